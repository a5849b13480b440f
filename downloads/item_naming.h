#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace kavio {

struct TDownloadItem;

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

}  // namespace kavio
