#pragma once

#include <QString>

#include <optional>

namespace kavio {

// The two play slots of the workspace, used in turn: slot A is the workspace
// itself, slot B its subfolder "1". A slot holds the player document and,
// once something is played there, the video as content.flv beside it; the
// document plays that file by its relative name. PlayCounter picks the slot:
// odd A, even B. Every play request advances it, also one for a file that is
// not there, so the slot Copy To reads is the counter's, not necessarily
// the one last filled.
class PlaySlots {
public:
    // The paths of one slot.
    struct Slot {
        QString Movie;  // the player document
        QString Video;  // content.flv
    };

    // movieSource: where the player document is read from (a Qt resource).
    explicit PlaySlots(QString movieSource);

    int PlayCounter = 1;

    // The slot a counter value selects.
    static Slot SlotOf(int counter);
    // content.flv of the current slot: the source of Copy To.
    QString CurrentVideo() const { return SlotOf(PlayCounter).Video; }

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

// The name Copy To writes: the chosen name with its extension replaced by
// ".flv"; a name without one gets it.
QString FlvTargetName(const QString &chosen);

}  // namespace kavio
