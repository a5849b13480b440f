#include "player/play_slots.h"

#include "core/kavio_error.h"
#include "core/paths.h"
#include "core/workspace.h"

#include <QDir>
#include <QFileInfo>

namespace kavio {

PlaySlots::PlaySlots(QString movieSource) : m_movieSource(std::move(movieSource)) {}

PlaySlots::Slot PlaySlots::SlotOf(int counter)
{
    QString folder = Workspace::Folder();
    if (counter % 2 == 0)
        folder += QString::fromLatin1(Workspace::SecondSlotName) + QLatin1Char('/');
    return {folder + QString::fromLatin1(Workspace::PlayerMovieName),
            folder + QString::fromLatin1(Workspace::PlayedVideoName)};
}

QString PlaySlots::InitialLoad()
{
    PlayCounter = 1;
    Slot slot = SlotOf(1);
    if (QFileInfo::exists(slot.Video))
        slot = SlotOf(2);
    WriteMovie(slot);
    return slot.Movie;
}

std::optional<PlaySlots::Slot> PlaySlots::PrepareSlot(const QString &path)
{
    ++PlayCounter;
    // Only a regular file can be placed: a device or a pipe would never end
    // its copy.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    const Slot slot = SlotOf(PlayCounter);
    WriteMovie(slot);
    return slot;
}

void PlaySlots::WriteMovie(const Slot &slot) const
{
    const QString folder = QFileInfo(slot.Movie).path();
    if (!QDir().mkpath(folder))
        throw KavioError(QStringLiteral("Cannot create the folder %1").arg(folder));
    SaveResourceToFile(slot.Movie, m_movieSource);
}

QString FlvTargetName(const QString &chosen)
{
    const QFileInfo info(chosen);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden file's name, not an extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString folder = chosen.left(chosen.size() - name.size());
    return folder + stem + QStringLiteral(".flv");
}

}  // namespace kavio
