// Runs one conversion through Kavio's queue and job, as the Converter tab
// does (the queue follows the job every 100 ms and at once when it ends),
// for scripts/bench-convert.sh. Not a test.
//
//   convert_job INPUT OUTPUT KIND [same]
// KIND is the kind's index (0 AVI ... 6 PSP, 7 MP4 H.264 ... 11 M4A). Exits 0
// when the conversion completed.
#include "converter/conversion_queue.h"
#include "core/workspace.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: convert_job INPUT OUTPUT KIND [same]\n");
        return 2;
    }
    kavio::Workspace::Create();
    kavio::Workspace::WriteConverter();
    QTemporaryDir kept;
    kavio::ConversionQueue queue(kept.filePath(QStringLiteral("queue.json")));
    int status = 1;
    QObject::connect(&queue, &kavio::ConversionQueue::Ended, &app,
                     [&](const kavio::ConversionQueue::Entry &entry, bool) {
                         status = entry.State == kavio::ConversionQueue::EntryState::Completed ? 0 : 1;
                         if (status != 0)
                             std::fprintf(stderr, "%s\n", qPrintable(entry.Cause.join(QLatin1Char('\n'))));
                         QCoreApplication::quit();
                     });
    queue.Add({QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), argc == 5});
    if (queue.Busy())
        QCoreApplication::exec();
    kavio::Workspace::Clean();
    return status;
}
