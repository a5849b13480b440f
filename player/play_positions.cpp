/*
 * Keeps a list of playback positions in memory and mirrors it to a JSON file. Find, Remember and
 * Forget identify a video through Key, so different paths to one existing file meet in the same
 * entry. Remember rewrites the file on each call, Forget when it removed something. Load has to
 * come before the first Remember, or that call's save replaces the stored list with the new entry
 * alone.
 */
#include "player/play_positions.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace kavio {

namespace {

constexpr const char *kKind = "kavio-play-positions";
constexpr int kVersion = 1;
// A file far larger than a hundred entries is no file of ours.
constexpr qint64 kMaxFileSize = 1 << 20;

}  // namespace

PlayPositions::PlayPositions(QString file) : m_file(std::move(file)) {}

QString PlayPositions::DefaultFile()
{
    return DataFolder() + QStringLiteral("play-positions.json");
}

// The canonical path is empty for a file that does not exist; the absolute path then stands in, so
// an entry can still be matched by name. The position stays 0 for the caller to fill in.
PlayPositions::Entry PlayPositions::Key(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return {canonical.isEmpty() ? info.absoluteFilePath() : canonical, info.size(), 0};
}

void PlayPositions::Load()
{
    m_entries.clear();
    QFile file(m_file);
    if (file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly))
        return;
    // Malformed JSON yields an empty object, which fails the kind test below and leaves the list
    // empty.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    if (root.value(QStringLiteral("kind")).toString() != QLatin1String(kKind)
        || root.value(QStringLiteral("version")).toInt() != kVersion)
        return;
    for (const QJsonValue &value : root.value(QStringLiteral("videos")).toArray()) {
        const QJsonObject video = value.toObject();
        // A missing or non-numeric field reads as -1, which the check below drops without losing
        // the other entries.
        Entry entry{video.value(QStringLiteral("file")).toString(),
                    qint64(video.value(QStringLiteral("size")).toDouble(-1)),
                    qint64(video.value(QStringLiteral("position")).toDouble(-1))};
        if (entry.File.isEmpty() || entry.Size < 0 || entry.PositionMs <= 0)
            continue;
        m_entries.push_back(entry);
        // The file is in list order, most recent first, so stopping here keeps the newest.
        if (Count() == Capacity)
            break;
    }
}

std::optional<qint64> PlayPositions::Find(const QString &path) const
{
    const Entry key = Key(path);
    for (const Entry &entry : m_entries) {
        // The first entry with this path decides: a different size ends the search with no
        // position.
        if (entry.File == key.File)
            return entry.Size == key.Size ? std::optional<qint64>(entry.PositionMs) : std::nullopt;
    }
    return std::nullopt;
}

void PlayPositions::Remember(const QString &path, qint64 positionMs, qint64 durationMs)
{
    Entry entry = Key(path);
    entry.PositionMs = positionMs;
    // The old entry goes before the new position is judged, so stopping near either end also
    // clears an earlier position.
    std::erase_if(m_entries, [&entry](const Entry &e) { return e.File == entry.File; });
    // For a video of 60000 ms, positions 5000 to 55000 are kept, 4999 and 55001 are not. One
    // shorter than 10000 ms is never kept when its duration is known.
    const bool nearEnd = durationMs > 0 && positionMs > durationMs - EdgeMs;
    if (positionMs >= EdgeMs && !nearEnd) {
        m_entries.insert(m_entries.begin(), entry);
        if (Count() > Capacity)
            m_entries.resize(Capacity);
    }
    Save();
}

void PlayPositions::Forget(const QString &path)
{
    const QString file = Key(path).File;
    if (std::erase_if(m_entries, [&file](const Entry &e) { return e.File == file; }) > 0)
        Save();
}

void PlayPositions::Save() const
{
    QJsonArray videos;
    for (const Entry &entry : m_entries)
        videos.append(QJsonObject{{QStringLiteral("file"), entry.File},
                                  {QStringLiteral("size"), double(entry.Size)},
                                  {QStringLiteral("position"), double(entry.PositionMs)}});
    const QJsonObject root{{QStringLiteral("kind"), QLatin1String(kKind)},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("videos"), videos}};
    // A folder or file that cannot be written costs only the offer to resume.
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile file(m_file);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

QString ResumeTimeText(qint64 ms)
{
    // Negative input counts as 0 and fractions are cut: 3599999 gives 59:59, 3600000 gives
    // 1:00:00.
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

}  // namespace kavio
