/*
 * Chooses the slot folder for each play request, writes the player document into it and settles
 * the names of the videos beside it. PrepareSlot leaves the video itself to the caller, which
 * builds its path with PlayedExtension and PlayedVideoPath. PlayCounter is the state that ties a
 * request to the folder CurrentFolder later reports.
 */
#include "player/play_slots.h"

#include "core/kavio_error.h"
#include "core/paths.h"
#include "core/workspace.h"

#include <QDir>
#include <QFileInfo>

namespace kavio {

PlaySlots::PlaySlots(QString movieSource) : m_movieSource(std::move(movieSource)) {}

// Counter 3 gives the workspace folder, 4 its subfolder. Names are appended directly, so the
// workspace path must end in a separator.
PlaySlots::Slot PlaySlots::SlotOf(int counter)
{
    QString folder = Workspace::Folder();
    if (counter % 2 == 0)
        folder += QString::fromLatin1(Workspace::SecondSlotName) + QLatin1Char('/');
    return {folder + QString::fromLatin1(Workspace::PlayerMovieName), folder};
}

QString PlaySlots::InitialLoad()
{
    // The counter stays 1 even when slot B's document is returned: CurrentFolder still names slot
    // A, where the earlier video lies, and the next PrepareSlot moves to slot B.
    PlayCounter = 1;
    Slot slot = SlotOf(1);
    for (const char *extension : Workspace::PlayedVideoExtensions) {
        if (QFileInfo::exists(PlayedVideoPath(slot.Folder, QLatin1String(extension)))) {
            slot = SlotOf(2);
            break;
        }
    }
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

bool IsPlayedExtension(const QString &extension)
{
    for (const char *known : Workspace::PlayedVideoExtensions) {
        if (extension.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString PlayedExtension(const QString &fileName, ContentKind content)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The name wins over the content: "a.b.MP4" gives ".mp4" whatever it holds, while "clip.part"
    // is decided by the switch below.
    if (dot > 0 && IsPlayedExtension(name.mid(dot)))
        return name.mid(dot).toLower();
    // Each extension returned here needs to be in Workspace::PlayedVideoExtensions, because
    // InitialLoad and the placer look for leftover videos through that list.
    switch (content) {
    case ContentKind::Mp4: return QStringLiteral(".mp4");
    case ContentKind::Matroska: return QStringLiteral(".mkv");
    case ContentKind::Avi: return QStringLiteral(".avi");
    case ContentKind::Asf: return QStringLiteral(".wmv");
    case ContentKind::MpegPs: return QStringLiteral(".mpg");
    case ContentKind::MpegTs: return QStringLiteral(".ts");
    case ContentKind::Ogg: return QStringLiteral(".ogg");
    case ContentKind::Mp3: return QStringLiteral(".mp3");
    case ContentKind::Wav: return QStringLiteral(".wav");
    default: return QStringLiteral(".flv");
    }
}

QString PlayedVideoPath(const QString &slotFolder, const QString &extension)
{
    return slotFolder + QLatin1String(Workspace::PlayedVideoStem) + extension;
}

QString CopyTargetName(const QString &chosen, const QString &extension)
{
    // Whatever follows the last dot is replaced: "/v/my.clip.avi" with ".mp4" becomes
    // "/v/my.clip.mp4", but "/v/my.clip" becomes "/v/my.mp4".
    const QFileInfo info(chosen);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden file's name, not an extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    // Cut from the chosen text itself, so a relative folder stays relative and its separator is
    // kept.
    const QString folder = chosen.left(chosen.size() - name.size());
    return folder + stem + extension;
}

}  // namespace kavio
