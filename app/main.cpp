#include "app/entry.h"
#include "app/kavio_application.h"

int main(int argc, char *argv[])
{
    kavio::KavioApplication app(argc, argv);
    return kavio::RunKavio(app);
}
