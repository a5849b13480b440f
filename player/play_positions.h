#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kavio {

// Where the user left each of the last videos played, so that playing one
// again can offer to go on from there. Kept in the user's data folder
// beside the download list, as a small JSON file written whole through a
// temporary file. A video is known by its file (the path with links
// resolved) and its size, so a file replaced by another under the same name
// starts from the beginning. A position near the start or the end is not
// worth offering: the entry is dropped instead.
class PlayPositions {
public:
    static constexpr int Capacity = 100;
    // Less than this from either end is no place to resume from.
    static constexpr qint64 EdgeMs = 5000;

    // file: where the positions are kept; DefaultFile() in the program.
    explicit PlayPositions(QString file);
    static QString DefaultFile();

    // Reads the kept positions; a missing or unreadable file is an empty
    // list (the positions are a convenience: nothing is asked or told).
    void Load();
    // The position to offer for the video at path, in milliseconds.
    std::optional<qint64> Find(const QString &path) const;
    // Notes where the video at path was left, as the most recent, and keeps
    // the file; the oldest beyond Capacity are dropped. durationMs 0: unknown.
    void Remember(const QString &path, qint64 positionMs, qint64 durationMs);
    // Drops the video's entry (it was played to its end).
    void Forget(const QString &path);

    int Count() const { return int(m_entries.size()); }

private:
    struct Entry {
        QString File;
        qint64 Size = 0;
        qint64 PositionMs = 0;
    };
    static Entry Key(const QString &path);
    void Save() const;

    QString m_file;
    std::vector<Entry> m_entries;  // the most recent first
};

// A position as the resume question shows it: "12:34", "1:02:03".
QString ResumeTimeText(qint64 ms);

}  // namespace kavio
