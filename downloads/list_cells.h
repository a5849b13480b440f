#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kavio {

struct TDownloadItem;

// How the list shows its Status, Size and Get From cells; the values are the
// indexes of the Options dialog's boxes. Unknown values fall back to the first
// choice of each.
struct DisplayModes {
    int StatusAs = 0;  // 0 percent, 1 KB, 2 MB
    int SizeAs = 0;    // 0 KB, 1 MB
    int GetFrom = 0;   // 0 host name, 1 full URL, 2 video id
};

enum ListColumn { ColName = 0, ColType = 1, ColGetFrom = 2, ColStatus = 3, ColSize = 4, ColumnCount = 5 };

// Whole kilobytes, no grouping.
QString KbText(std::int64_t bytes);
// Megabytes with exactly `decimals` digits after the locale's decimal
// separator, cut after the last digit shown.
QString MbText(std::int64_t bytes, int decimals, const QLocale &locale = QLocale());
// Whole percent of received in total; 0 when the total is unknown.
int Percentage(std::int64_t received, std::int64_t total);

// "FLV", "WMV", "MOV", "AVI", "MP4", "WEBM"; empty otherwise.
QString FormatName(std::uint8_t format);

QString StatusCaption(int statusAs);
QString SizeCaption(int sizeAs);

// The Get From cell of an address; host names come from the site table's list names.
QString GetFromText(int getFrom, QStringView url);

// The Status and Size cells a refresh writes, from the item's counts as they are now.
QString RefreshStatusText(int statusAs, std::int64_t received, std::int64_t total);
QString RefreshSizeText(int sizeAs, std::int64_t total);

// The Download button's caption for the selected items.
QString DownloadButtonCaption(const QList<const TDownloadItem *> &selected);

}  // namespace kavio
