#pragma once

#include "core/download_item.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kavio {

// The files on disk that belong to a row, and what a rename or a delete of
// the row does to them. Only what Kavio wrote for the row (TDownloadItem::
// OwnFile) ever moves or goes; a file the user had there stays where it is.

// The files beside a video's file named after it: NAME.EXT followed by
// anything (a plan of its parts, yt-dlp's NAME.EXT.part), and yt-dlp's parts
// of a video it merges, named after NAME alone (NAME.f137.mp4.part,
// NAME.temp.mp4). Whole paths, sorted.
QStringList CompanionFiles(const QString &file);

// The files a delete of the row may remove: its file, where Kavio wrote it,
// and the companions Kavio and yt-dlp leave beside such a file while it is
// partial (never another file named after it, such as the user's subtitles).
QStringList FilesOfItem(const TDownloadItem &item);

// Why the row may not be renamed to the name: another row has it (in any
// ASCII letter case), or the row's folder holds an entry that its file
// would become (NAME with a video kind's extension, or with its file's own).
// Empty when it may.
QString NameRefusal(const QList<DownloadItemPtr> &items, const TDownloadItem &item, const QString &name);

// Gives the row a new name, and its file follows it in its folder, its
// extension kept. A file Kavio wrote for the row is moved with its
// companions, never onto an entry that is there (the move is refused as a
// whole, nothing moved, with the entry named); the row keeps what it knows
// of the file. Otherwise only the row's target follows, and the consent to
// replace a file stays with the file it was given for. Throws KavioError in
// plain words, the row and its files as they were, when a file cannot be
// moved.
void RenameItem(TDownloadItem &item, const QString &name);

// Removes the files (never through a link: a link is removed as itself).
// The failures, each "NAME: cause"; none when all went.
QStringList DeleteFiles(const QStringList &files);

}  // namespace kavio
