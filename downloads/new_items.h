#pragma once

#include "core/download_item.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kavio {

class DownloadListModel;

// How items enter the list: by the Add dialog or from a list file of page
// addresses. Names become file names, so they are checked and generated here.

// False when the text holds a character a file name cannot: " * / : < > ? \ |
bool IsValidFileName(QStringView name);

// The name a list-file line gets: the first ten sites' list-file prefix, any
// later site's name followed by "1000", then the drawn number (0..8999) in
// decimal. Empty for an address of no supported site.
QString ListLineName(QStringView line, int number);

// A fresh number for ListLineName.
int DrawListNumber();

// True when an item has the name or the address, each compared without
// regard to ASCII letter case.
bool IsInList(const QList<const TDownloadItem *> &items, QStringView name, QStringView url);

// A new item. Its file is the folder text (which ends with its separator)
// followed directly by the name and ".flv".
DownloadItemPtr MakeNewItem(const QString &name, const QString &url, const QString &folder);

// Gives the item a new name. Its file follows the name, in the folder it
// was added to, as long as no file has been written for it; after its first
// start the file stays where it is.
void RenameItem(TDownloadItem &item, const QString &name);

// The Get From text of a new row: 1 the full address, 2 its video id, the
// site name otherwise.
QString NewRowGetFromText(int getFrom, const QString &url);

// The lines of a list file: 8-bit text, lines ending at CR, LF or CR LF, a
// last line without an ending included. Throws KavioError naming the file
// when it cannot be read.
QStringList ReadListFile(const QString &path);

// Adds the item of one list-file line, or nothing: blank lines, addresses of
// no supported site and duplicates are skipped without a word.
void AddListLine(DownloadListModel &list, const QString &line, const QString &folder, int getFrom);

}  // namespace kavio
