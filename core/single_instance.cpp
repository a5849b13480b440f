#include "core/single_instance.h"

#include "core/app_title.h"
#include "core/paths.h"

namespace kavio {

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

QString SingleInstance::LockPath()
{
    return GetTempDir() + QString::fromLatin1(ApplicationTitle) + QStringLiteral(".lock");
}

bool SingleInstance::TryAcquire()
{
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(LockPath());
    return m_lock->tryLock(0);
}

}  // namespace kavio
