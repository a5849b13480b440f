#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kavio {

struct TDownloadItem;

// The cells of the download list. Every cell is computed from its item as
// it is at that moment and from the display modes: nothing shown is stored,
// so no rule can leave a cell behind another's, and a failed row shows its
// failure under every choice, after a change of the choices and after a
// restart alike.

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

// "FLV", "WMV", "MOV", "AVI", "MP4", "WEBM", "MKV", "M4A", "MP3"; empty otherwise.
QString FormatName(std::uint8_t format);

QString StatusCaption(int statusAs);
QString SizeCaption(int sizeAs);

// Where an address comes from, by the Get From choice: the host name (the
// site table's list name, "None" for no site), the full address or its
// video id.
QString GetFromText(int getFrom, QStringView url);

// One function per column. While a download runs its row shows the live
// figures ("parsing" and "extracting" while a page is read, megabytes with
// three decimals, "?" for a length not sent); at rest the figures of the
// video that is there (megabytes with two decimals). A failed row shows the
// failure's text under Get From and "error" under Status, a stopped one
// "stopped" under Status.
QString NameCell(const TDownloadItem &item);
QString TypeCell(const TDownloadItem &item);
QString GetFromCell(const TDownloadItem &item, int getFrom);
QString StatusCell(const TDownloadItem &item, int statusAs);
QString SizeCell(const TDownloadItem &item, int sizeAs);
// The cell of a column (ListColumn).
QString CellText(const TDownloadItem &item, int column, const DisplayModes &modes);

// The Download button's caption for the selected items.
QString DownloadButtonCaption(const QList<const TDownloadItem *> &selected);

}  // namespace kavio
