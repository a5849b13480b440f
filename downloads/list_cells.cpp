#include "downloads/list_cells.h"

#include "core/download_item.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

namespace kavio {

QString KbText(std::int64_t bytes)
{
    return QString::number(BytesToKB(bytes));
}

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
    return plain.toString(double(whole) + double(part) / double(scale), 'f', decimals);
}

int Percentage(std::int64_t received, std::int64_t total)
{
    if (total <= 0 || received <= 0)
        return 0;
    return static_cast<int>(received * 100 / total);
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

QString RefreshStatusText(int statusAs, std::int64_t received, std::int64_t total)
{
    switch (statusAs) {
    case 1: return KbText(received);
    case 2: return MbText(received, 2);
    default: return QString::number(Percentage(received, total));
    }
}

QString RefreshSizeText(int sizeAs, std::int64_t total)
{
    return sizeAs == 1 ? MbText(total, 2) : KbText(total);
}

QString DownloadButtonCaption(const QList<const TDownloadItem *> &selected)
{
    if (selected.size() != 1)
        return QStringLiteral("Download");
    const TDownloadItem &item = *selected.front();
    if (item.Downloading)
        return QStringLiteral("Stop");
    if (item.Downloaded)
        return QStringLiteral("Downloaded");
    return QStringLiteral("Download");
}

}  // namespace kavio
