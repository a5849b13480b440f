/*
 * Hands the arguments, without the program's name, to RunGetCommand and exits with the status it
 * returns.
 */
#include "cli/get_command.h"
#include "core/os_services.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    kavio::RaiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return kavio::RunGetCommand(arguments, stdout, stderr);
}
