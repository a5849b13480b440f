#pragma once

#include "core/content_sniff.h"

#include <QString>

#include <optional>

namespace kavio {

// The two play slots of the workspace, used in turn: slot A is the workspace
// itself, slot B its subfolder "1". A slot holds the player document and,
// once something is played there, the video beside it as "content" with the
// video's own extension (content.flv, content.mp4, ...); the document plays
// that file by its relative name. PlayCounter picks the slot: odd A, even B.
// Every play request advances it, also one for a file that is not there, so
// the slot Copy To reads is the counter's, not necessarily the one last
// filled.
class PlaySlots {
public:
    // The paths of one slot.
    struct Slot {
        QString Movie;   // the player document
        QString Folder;  // where the video goes, with a trailing separator
    };

    // movieSource: where the player document is read from (a Qt resource).
    explicit PlaySlots(QString movieSource);

    int PlayCounter = 1;

    // The slot a counter value selects.
    static Slot SlotOf(int counter);
    // The current slot's folder: where Copy To takes the video from.
    QString CurrentFolder() const { return SlotOf(PlayCounter).Folder; }

    // The start-up load: the counter back to 1 and the document written to
    // slot A, or to slot B when slot A holds a video left by an earlier run.
    // Returns the document to load. Throws KavioError when it cannot write.
    QString InitialLoad();

    // A play request for the file at path: the counter advances; when a
    // regular file is there, the new slot's folder and document are written
    // and the slot is returned, for the video to be placed in it. Throws
    // KavioError when the slot cannot be written.
    std::optional<Slot> PrepareSlot(const QString &path);

private:
    void WriteMovie(const Slot &slot) const;

    QString m_movieSource;
};

// The extension a video keeps in its slot, with its dot and in lower case:
// its own when it is one a slot may hold, else the one its content shows
// (a file named "clip" that holds MP4 plays as content.mp4), else ".flv".
QString PlayedExtension(const QString &fileName, ContentKind content);
// Whether a slot may hold a video under this extension (with its dot, in
// any case).
bool IsPlayedExtension(const QString &extension);
// The video's file in a slot folder.
QString PlayedVideoPath(const QString &slotFolder, const QString &extension);

// The name Copy To writes: the chosen name with its extension replaced by
// the played video's (".flv" for Flash video); a name without one gets it.
QString CopyTargetName(const QString &chosen, const QString &extension);

}  // namespace kavio
