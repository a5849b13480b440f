// Runs one conversion through Kavio's job logic, polled every 100 ms as the
// window's timer does and at once when the job ends, as the window does, for
// scripts/bench-convert.sh. Not a test.
//
//   convert_job INPUT OUTPUT KIND [same]
// KIND is the kind's index (0 AVI ... 6 PSP). Exits 0 when the job completed.
#include "converter/conversion_job.h"
#include "core/workspace.h"

#include <QCoreApplication>

#include <cstdio>

#include <poll.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: convert_job INPUT OUTPUT KIND [same]\n");
        return 2;
    }
    kavio::Workspace::Create();
    kavio::Workspace::WriteConverter();
    kavio::ConversionJob job;
    const bool same = argc == 5;
    if (!job.Start({QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), same})) {
        std::fprintf(stderr, "%s\n", qPrintable(job.ErrorLines().join(QLatin1Char('\n'))));
        return 1;
    }
    for (;;) {
        // As the window: a look every 100 ms, and one as soon as the job ends.
        pollfd end{job.EndSignal(), POLLIN, 0};
        ::poll(&end, end.fd >= 0 ? 1 : 0, 100);
        switch (job.Poll()) {
        case kavio::ConversionJob::State::Running:
            continue;
        case kavio::ConversionJob::State::Completed:
            kavio::Workspace::Clean();
            return 0;
        default:
            std::fprintf(stderr, "%s\n", qPrintable(job.ErrorLines().join(QLatin1Char('\n'))));
            return 1;
        }
    }
}
