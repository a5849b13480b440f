/*
 * Turns a download item into the texts of the list's columns. CellText picks the function for a
 * column; the cell functions ask StateOf for the row's state and VideoCountsOf for its bytes, then
 * hand the figures to the number helpers. A failure that has a text takes over the Get From cell
 * and turns Status into an error, whatever the display modes say. Nothing is kept between calls.
 */
#include "downloads/list_cells.h"

#include "core/download_item.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <algorithm>
#include <limits>

namespace kavio {

QString KbText(std::int64_t bytes)
{
    return QString::number(BytesToKB(bytes));
}

// Whole and fractional megabytes are computed apart, in integers, so the remainder times the scale
// stays small. 1572864 bytes with 3 decimals: whole 1, remainder 524288, part 524288 * 1000 /
// 1048576 = 500, shown as 1.500. Zero and negative counts give 0 with its decimals.
QString MbText(std::int64_t bytes, int decimals, const QLocale &locale)
{
    // Cut, not rounded, like the kilobytes: 1023 bytes are 0.000 MB, never 0.001.
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const std::int64_t whole = bytes <= 0 ? 0 : bytes / (1024 * 1024);
    const std::int64_t part = bytes <= 0 ? 0 : (bytes % (1024 * 1024)) * scale / (1024 * 1024);
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    // toString rounds, but the value is already cut to this many decimals, so no digit is carried
    // up.
    return plain.toString(double(whole) + double(part) / double(scale), 'f', decimals);
}

int Percentage(std::int64_t received, std::int64_t total)
{
    // Also keeps a zero total out of the division below.
    if (total <= 0 || received <= 0)
        return 0;
    // Counts near the 64-bit limit (a server's announced length) would
    // overflow at "* 100".
    const __int128 percent = static_cast<__int128>(received) * 100 / total;
    // Not capped at 100: 300 bytes of 200 give 150. Only what an int cannot hold is cut.
    return static_cast<int>(std::min<__int128>(percent, std::numeric_limits<int>::max()));
}

QString FormatName(std::uint8_t format)
{
    switch (format) {
    case FormatFlv: return QStringLiteral("FLV");
    case FormatWmv: return QStringLiteral("WMV");
    case FormatMov: return QStringLiteral("MOV");
    case FormatAvi: return QStringLiteral("AVI");
    case FormatMp4: return QStringLiteral("MP4");
    case FormatWebm: return QStringLiteral("WEBM");
    case FormatMkv: return QStringLiteral("MKV");
    case FormatM4a: return QStringLiteral("M4A");
    case FormatMp3: return QStringLiteral("MP3");
    }
    return {};
}

QString StatusCaption(int statusAs)
{
    switch (statusAs) {
    case 1: return QStringLiteral("Status(KB)");
    case 2: return QStringLiteral("Status(MB)");
    default: return QStringLiteral("Status(%)");
    }
}

QString SizeCaption(int sizeAs)
{
    return sizeAs == 1 ? QStringLiteral("Size(MB)") : QStringLiteral("Size(KB)");
}

QString GetFromText(int getFrom, QStringView url)
{
    switch (getFrom) {
    case 1: return url.toString();
    case 2: return GetVideoId(url);
    default: return GetListName(url);
    }
}

namespace {

// The failure a row shows in place of its Get From text; empty when the
// row has not failed or its code has no text.
QString FailureText(const TDownloadItem &item)
{
    return StateOf(item) == ItemState::Failed ? ResultCellText(item.ResultCode, item.HttpStatus) : QString();
}

}  // namespace

QString NameCell(const TDownloadItem &item)
{
    return item.Name;
}

QString TypeCell(const TDownloadItem &item)
{
    // A kind Kavio has no name for is told by its file's extension.
    if (item.Format == FormatOther) {
        // The dot must come after the last slash with at least one character between them:
        // "/a/clip.ts" gives TS, while "/a.b/clip" and "/a/.clip" have no extension and fall
        // through to the name below.
        const qsizetype dot = item.FilePath.lastIndexOf(QLatin1Char('.'));
        if (dot > item.FilePath.lastIndexOf(QLatin1Char('/')) + 1)
            return item.FilePath.mid(dot + 1).toUpper();
    }
    const QString name = FormatName(item.Format);
    return name.isEmpty() ? QStringLiteral("FLV") : name;
}

QString GetFromCell(const TDownloadItem &item, int getFrom)
{
    const QString failure = FailureText(item);
    if (!failure.isEmpty())
        return failure;
    // A site yt-dlp read is known by the name it gave.
    if (getFrom != 1 && getFrom != 2 && !item.SiteName.isEmpty())
        return item.SiteName;
    return GetFromText(getFrom, item.Url);
}

QString StatusCell(const TDownloadItem &item, int statusAs)
{
    const ItemState state = StateOf(item);
    if (state == ItemState::Resolving)
        return QStringLiteral("parsing");
    if (state == ItemState::Queued)
        return QStringLiteral("queued");
    if (state == ItemState::Stopped)
        return QStringLiteral("stopped");
    // A failed row whose code has no text gets past this check and shows its figures instead.
    if (!FailureText(item).isEmpty())
        return QStringLiteral("error");
    const VideoCounts counts = VideoCountsOf(item);
    switch (statusAs) {
    case 1: return KbText(counts.Received);
    case 2: return MbText(counts.Received, state == ItemState::Transferring ? 3 : 2);
    default:
        // A downloaded video is all there, whatever its figures say.
        return QString::number(state == ItemState::Downloaded ? 100 : Percentage(counts.Received, counts.Total));
    }
}

QString SizeCell(const TDownloadItem &item, int sizeAs)
{
    const ItemState state = StateOf(item);
    if (state == ItemState::Resolving)
        return QStringLiteral("extracting");
    const VideoCounts counts = VideoCountsOf(item);
    if (state == ItemState::Transferring) {
        // Only a running row shows an unknown length as "?"; at rest the same total goes on to the
        // number helpers.
        if (counts.Total <= 0)
            return QStringLiteral("?");
        return sizeAs == 1 ? MbText(counts.Total, 3) : KbText(counts.Total);
    }
    return sizeAs == 1 ? MbText(counts.Total, 2) : KbText(counts.Total);
}

QString CellText(const TDownloadItem &item, int column, const DisplayModes &modes)
{
    switch (column) {
    case ColName: return NameCell(item);
    case ColType: return TypeCell(item);
    case ColGetFrom: return GetFromCell(item, modes.GetFrom);
    case ColStatus: return StatusCell(item, modes.StatusAs);
    case ColSize: return SizeCell(item, modes.SizeAs);
    }
    return {};
}

QString DownloadButtonCaption(const QList<const TDownloadItem *> &selected)
{
    if (selected.size() != 1)
        return QStringLiteral("Download");
    const TDownloadItem &item = *selected.front();
    // Tested before Downloaded, so a row with both flags set can still be stopped.
    if (item.Downloading)
        return QStringLiteral("Stop");
    if (item.Downloaded)
        return QStringLiteral("Downloaded");
    return QStringLiteral("Download");
}

}  // namespace kavio
