#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace kavio {

// One running Kavio per user, so that one download list has one writer. The
// running instance holds a lock named after the application title beside the
// list, in the user's data folder (never the temporary or run-time folder,
// which TMPDIR and XDG_RUNTIME_DIR can move from one run to the next); a
// lock left by a process that has died counts as free.
class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();

    // True when this process is now the running instance; false when another
    // one holds the lock. Throws KavioError when the lock cannot be made at
    // all (with the cause) or the private temporary folder is refused: the
    // running instance needs both.
    bool TryAcquire();

    static QString LockPath();

private:
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace kavio
