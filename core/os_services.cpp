#include "core/os_services.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace kavio {

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0 || limit.rlim_max != RLIM_INFINITY)
        return;
    // An unlimited hard limit still stops at the system's most per process.
    QFile most(QStringLiteral("/proc/sys/fs/nr_open"));
    bool ok = false;
    const rlim_t nrOpen = most.open(QIODevice::ReadOnly) ? most.readAll().trimmed().toULongLong(&ok) : 0;
    if (ok && nrOpen > limit.rlim_cur) {
        raised.rlim_cur = nrOpen;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
}

void MakeThisThreadNicer(int notches)
{
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0)
        return;
    setpriority(PRIO_PROCESS, thread, now + notches);
}

bool IsOutOfDescriptors(long error)
{
    return error == EMFILE || error == ENFILE;
}

QString ErrorWords(int error)
{
    // Out of descriptors, for the process or for the whole system: the same
    // to whoever reads it.
    if (IsOutOfDescriptors(error))
        return QStringLiteral("too many open files");
    // Untranslated, as every other cause, and safe on any thread.
    const char *description = strerrordesc_np(error);
    if (!description)
        return QStringLiteral("error %1").arg(error);
    QString words = QString::fromLatin1(description);
    if (!words.isEmpty())
        words[0] = words[0].toLower();
    return words;
}

}  // namespace kavio
