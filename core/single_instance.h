#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace kavio {

// One running Kavio per user. The running instance holds a lock named after
// the application title in the user's private temporary folder; a lock left
// by a process that has died counts as free.
class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();

    // True when this process is now the running instance. Throws KavioError
    // when the private temporary folder is refused.
    bool TryAcquire();

    static QString LockPath();

private:
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace kavio
