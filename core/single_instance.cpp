#include "core/single_instance.h"

#include "core/app_title.h"
#include "core/kavio_error.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace kavio {

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

QString SingleInstance::LockPath()
{
    // Beside the kept download list, which is what one writer must hold:
    // two runs that would share the list find the same lock, whatever their
    // TMPDIR or XDG_RUNTIME_DIR (a second login or su can have another).
    return DataFolder() + QString::fromLatin1(ApplicationTitle) + QStringLiteral(".lock");
}

bool SingleInstance::TryAcquire()
{
    if (m_lock && m_lock->isLocked())
        return true;
    const QString path = LockPath();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        throw KavioError(QStringLiteral("Cannot create the folder %1 for the lock of the running Kavio").arg(folder));
    m_lock = std::make_unique<QLockFile>(path);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return false;
        throw KavioError(QStringLiteral("Cannot write the lock of the running Kavio %1: %2")
                             .arg(path, m_lock->error() == QLockFile::PermissionError
                                            ? QStringLiteral("permission denied")
                                            : QStringLiteral("the file could not be made")));
    }
    GetTempDir();
    return true;
}

}  // namespace kavio
