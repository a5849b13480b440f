#include "downloads/new_items.h"

#include "core/kavio_error.h"
#include "downloads/download_list_model.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace kavio {

bool IsValidFileName(QStringView name)
{
    static constexpr QStringView forbidden = u"\"*/:<>?\\|";
    return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

QString ListLineName(QStringView line, int number)
{
    const SiteRow *row = FindSite(GetSiteId(line));
    if (!row)
        return {};
    const QString prefix = row->listPrefix ? QString::fromLatin1(row->listPrefix)
                                           : QString::fromLatin1(row->siteName) + QStringLiteral("1000");
    return prefix + QString::number(number);
}

int DrawListNumber()
{
    return int(QRandomGenerator::global()->bounded(9000));
}

namespace {

// Letter case is ignored for ASCII letters only.
bool EqualsAsciiNoCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

// The one rule for an item's file name.
QString ItemFilePath(const QString &folder, const QString &name)
{
    return folder + name + QStringLiteral(".flv");
}

}  // namespace

bool IsInList(const QList<const TDownloadItem *> &items, QStringView name, QStringView url)
{
    return std::any_of(items.begin(), items.end(), [&](const TDownloadItem *item) {
        return EqualsAsciiNoCase(item->Name, name) || EqualsAsciiNoCase(item->Url, url);
    });
}

DownloadItemPtr MakeNewItem(const QString &name, const QString &url, const QString &folder)
{
    auto item = std::make_shared<TDownloadItem>();
    item->Name = name;
    item->Url = url;
    item->FilePath = ItemFilePath(folder, name);
    return item;
}

void RenameItem(TDownloadItem &item, const QString &name)
{
    item.Name = name;
    if (item.Started)
        return;
    // Names hold no separator, so the folder text is everything up to the last one.
    const QString folder = item.FilePath.left(item.FilePath.lastIndexOf(QLatin1Char('/')) + 1);
    item.FilePath = ItemFilePath(folder, name);
}

QString NewRowGetFromText(int getFrom, const QString &url)
{
    switch (getFrom) {
    case 1: return url;
    case 2: return GetVideoId(url);
    default: return GetSiteName(url);
    }
}

QStringList ReadListFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KavioError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw KavioError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));

    QStringList lines;
    for (QByteArrayView line : SplitLines(bytes))
        lines << QString::fromLocal8Bit(line);
    return lines;
}

void AddListLine(DownloadListModel &list, const QString &line, const QString &folder, int getFrom)
{
    if (IsBlank(line))
        return;
    const QString name = ListLineName(line, DrawListNumber());
    QList<const TDownloadItem *> items;
    for (const DownloadItemPtr &item : list.Items())
        items << item.get();
    if (IsBlank(name) || IsInList(items, name, line))
        return;
    list.AddItem(MakeNewItem(name, line, folder), NewRowGetFromText(getFrom, line));
}

}  // namespace kavio
