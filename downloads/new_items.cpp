/*
 * Turns page addresses into new download items, each with a name that is also the base of its file
 * name. ListIndex holds the names and addresses in use plus the video files of a folder, and both
 * ListLoader and NewItemOfPlaylist ask it for a name and then add the new pair to it. ListLoader
 * works through lines such as ReadListFile returns, collects a slice's items and hands them to the
 * list model in one call, while its counts feed ListLoadSummary. The index does not watch the
 * list, so each item made must be added to it before the next one is tried.
 */
#include "downloads/new_items.h"

#include "sites/site_table.h"
#include "core/hand_off.h"
#include "sites/text_functions.h"
#include "resolve/ytdlp.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <utility>

namespace kavio {

bool IsValidFileName(QStringView name)
{
    static constexpr QStringView forbidden = u"\"*/:<>?\\|";
    // An empty name passes, so a caller that needs a name must test for that separately.
    return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

QString ListLinePrefix(QStringView line)
{
    const SiteRow *row = FindSite(GetSiteId(line));
    if (!row)
        return {};
    // The number is later appended directly, so the prefix "Video1000" and the number 42 give
    // "Video100042".
    return row->listPrefix ? QString::fromLatin1(row->listPrefix)
                           : QString::fromLatin1(row->siteName) + QStringLiteral("1000");
}

int DrawListNumber()
{
    // The upper bound is exclusive and has to stay equal to ListIndex::NumberCount, which the
    // search for the lowest free number relies on.
    return int(QRandomGenerator::global()->bounded(9000));
}

QString ListLineAddress(const QString &line)
{
    return line.trimmed();
}

bool IsListAddress(const QString &address)
{
    // This test comes first because the one below refuses everything that contains "://". Without
    // a scheme, "site.example/a b" fails even for a known site, because of the space inside it.
    if (IsHandOffAddress(address))
        return true;
    // A known site's address may come without its scheme; with one, only
    // the web's.
    return !address.contains(QLatin1String("://")) && GetSiteId(address) != NoSite &&
           std::none_of(address.begin(), address.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

namespace {

// Letter case is ignored for ASCII letters only.
char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool EqualsAsciiNoCase(QStringView a, QStringView b)
{
    // The form of std::equal that takes both ends returns false for texts of different length, so
    // neither text is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](QChar x, QChar y) { return AsciiLower(x.unicode()) == AsciiLower(y.unicode()); });
}

QString FoldAsciiCase(QStringView text)
{
    // The characters start uninitialized, which is fine because the fold maps one character to one
    // and the transform writes each of them.
    QString folded(text.size(), Qt::Uninitialized);
    std::transform(text.begin(), text.end(), folded.begin(), [](QChar c) { return QChar(AsciiLower(c.unicode())); });
    return folded;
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

ListIndex::ListIndex(const QList<DownloadItemPtr> &items, qsizetype more)
{
    // Reserving for the rows still to come avoids rehashing during the inserts. Rows that share a
    // name or an address take up one key between them.
    m_names.reserve(items.size() + more);
    m_urls.reserve(items.size() + more);
    for (const DownloadItemPtr &item : items)
        Add(item->Name, item->Url);
}

bool operator==(const ListIndex::Key &a, const ListIndex::Key &b)
{
    // Must ignore exactly the same differences as qHash does. If one of them folded more letters
    // than the other, equal keys could land in different buckets and a lookup would miss them.
    return EqualsAsciiNoCase(a.Text, b.Text);
}

size_t qHash(const ListIndex::Key &key, size_t seed)
{
    // FNV-1a over the folded characters, then a final mix so that the low
    // bits, which pick the bucket, depend on every character.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (QChar c : key.Text) {
        h ^= AsciiLower(c.unicode());
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return size_t(h);
}

bool ListIndex::HasName(QStringView name) const
{
    return m_names.contains(Key{name.toString()});
}

bool ListIndex::HasUrl(QStringView url) const
{
    return m_urls.contains(Key{url.toString()});
}

void ListIndex::Add(const QString &name, const QString &url)
{
    m_names.insert(Key{name});
    m_urls.insert(Key{url});
}

void ListIndex::AddFilesOf(const QString &folder)
{
    // Every kind of entry counts: a folder or a link under the name keeps
    // the file from being made as much as a file does.
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Skips names without a dot (-1) and names whose only dot comes first (0), such as ".mp4",
        // which have nothing before the extension.
        if (dot <= 0)
            continue;
        const QStringView extension = QStringView(name).mid(dot);
        const bool video = std::any_of(VideoExtensions.begin(), VideoExtensions.end(), [&](const char *known) {
            return extension.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0;
        });
        // Stored without the extension, to be compared with a bare item name: "clip.part.MP4"
        // blocks the name "clip.part", whichever video extension the new file would get.
        if (video)
            m_files.insert(Key{name.left(dot)});
    }
}

QString ListIndex::FreeName(const QString &prefix, const std::function<int()> &draw)
{
    // m_takenBelow is keyed by plain QString, which is case-sensitive, so the prefix is folded to
    // let "Tube1000" and "tube1000" share one counter. The returned name still uses the prefix as
    // it was given.
    const QString folded = FoldAsciiCase(prefix);
    const auto taken = [&](int number) { return IsTaken(Key{folded + QString::number(number)}); };
    // Random draws usually hit a free number quickly while few are taken. The result of draw is
    // used without a range check, so a function passed in has to keep to the range itself.
    for (int i = 0; i < Draws; ++i) {
        const int number = draw();
        if (!taken(number))
            return prefix + QString::number(number);
    }
    // A prefix not seen before starts at 0. This is a reference into the hash, so the progress is
    // kept: with 0 to 2 taken it stops at 3, and a later search starts there instead of at 0.
    int &number = m_takenBelow[folded];
    while (number < NumberCount && taken(number))
        ++number;
    if (number == NumberCount)
        return {};
    return prefix + QString::number(number);
}

QString ListIndex::FreeNameOrLater(const QString &prefix)
{
    const QString name = FreeName(prefix);
    if (!name.isEmpty())
        return name;
    const QString folded = FoldAsciiCase(prefix);
    int &number = m_takenBelow[folded];
    while (number < std::numeric_limits<int>::max() && IsTaken(Key{folded + QString::number(number)}))
        ++number;
    return number == std::numeric_limits<int>::max() ? QString() : prefix + QString::number(number);
}

QString ListIndex::FreeTitleName(const QString &name) const
{
    if (!IsTaken(Key{name}))
        return name;
    for (int n = 2; n <= 9999; ++n) {
        // arg applies to the literal alone, before the concatenation, so a "%1" inside a title is
        // left as it is. With "Clip" and "Clip (2)" taken, the result is "Clip (3)".
        const QString numbered = name + QStringLiteral(" (%1)").arg(n);
        if (!IsTaken(Key{numbered}))
            return numbered;
    }
    return {};
}

DownloadItemPtr MakeNewItem(const QString &name, const QString &url, const QString &folder)
{
    // The name is not checked here, and the fields not set below keep their defaults.
    auto item = std::make_shared<TDownloadItem>();
    item->Name = name;
    item->Url = url;
    item->FilePath = ItemFilePath(folder, name);
    return item;
}

QStringList ReadListFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KavioError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QString tooLarge = QStringLiteral("The file \"%1\" is larger than 16 MiB, far too large for a list of "
                                            "addresses. It was not read.").arg(path);
    // Refuses an oversized file before any of it is loaded. The read below asks for one byte more
    // than the limit, so getting 16777217 bytes proves that there was too much.
    if (file.size() > MaxListFileBytes)
        throw ListFileRefused(tooLarge);
    // A device or a growing file may hold more than its size said.
    const QByteArray bytes = file.read(MaxListFileBytes + 1);
    // A failed read can still return some bytes, so the error is checked before the content is
    // judged; otherwise a truncated list would pass as a whole one.
    if (file.error() != QFileDevice::NoError)
        throw KavioError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    if (bytes.size() > MaxListFileBytes)
        throw ListFileRefused(tooLarge);
    // This also turns away UTF-16 text, where each ASCII character carries a zero byte.
    if (bytes.contains('\0'))
        throw ListFileRefused(QStringLiteral("The file \"%1\" is not a text file: it holds NUL bytes. A list file "
                                             "holds one page address a line. It was not read.").arg(path));

    // The pieces are views into bytes, which must stay alive and unchanged until the loop has
    // converted them to strings.
    const QList<QByteArrayView> split = SplitLines(bytes);
    QStringList lines;
    lines.reserve(split.size());
    for (QByteArrayView line : split)
        lines << QString::fromLocal8Bit(line);
    return lines;
}

QString ListLoadSummary(const ListLoadCounts &c, AddedFrom from)
{
    const auto count = [](int n, const char *one, const char *many) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    const char *source = "from the list file";
    switch (from) {
    case AddedFrom::ListFile: break;
    case AddedFrom::DroppedLinks: source = "from the dropped links"; break;
    case AddedFrom::CommandLine: source = "from the command line"; break;
    case AddedFrom::Browser: source = "from the browser"; break;
    }
    // SkippedAddresses leaves blank lines out, so they are added here to make the total match the
    // reasons listed below.
    const int skipped = c.SkippedAddresses() + c.Blank;
    const bool lines = from == AddedFrom::ListFile;
    QString text = count(c.Added, "row", "rows") + QStringLiteral(" added ") + QLatin1String(source) + QStringLiteral("; ") +
                   (lines ? count(skipped, "line", "lines") : count(skipped, "address", "addresses")) +
                   QStringLiteral(" skipped:");
    // Reasons with a count of zero are left out. With 3 added, 2 already in the list and 1 blank,
    // the text is "3 rows added from the list file; 3 lines skipped:" followed by "2 already in
    // the download list" and "1 blank", each on its own line.
    const auto reason = [&](int n, const QString &why) {
        if (n > 0)
            text += QStringLiteral("\n") + QString::number(n) + QLatin1Char(' ') + why;
    };
    reason(c.AlreadyInList, QStringLiteral("already in the download list"));
    reason(c.DownloadedBefore, QStringLiteral("downloaded before (View > History)"));
    reason(c.NotWeb, QStringLiteral("not an http or https address"));
    reason(c.NoFreeName, QStringLiteral("without a free name"));
    reason(c.Blank, QStringLiteral("blank"));
    return text;
}

// The index is sized from m_lines, not from the parameter, which has been moved from by then. This
// works because m_lines is declared before m_index, and members are initialized in declaration
// order. The list and the clock are held by reference and must outlive the loader.
ListLoader::ListLoader(DownloadListModel &list, QStringList lines, QString folder, QSet<QString> keptOut,
                       const Clock &clock)
    : m_list(list),
      m_clock(clock),
      m_lines(std::move(lines)),
      m_folder(std::move(folder)),
      m_keptOut(std::move(keptOut)),
      // Room for every line: a set that grows stops the window while it rehashes.
      m_index(list.Items(), m_lines.size())
{
    m_index.AddFilesOf(m_folder);
}

bool ListLoader::AddSlice(std::chrono::nanoseconds budget, qsizetype maxLines)
{
    const std::int64_t start = m_clock.NowNs();
    // The limits are tested only after a line has been added, so even a budget of zero makes
    // progress and a caller looping on the result comes to an end.
    for (qsizetype taken = 0; m_next < m_lines.size();) {
        // Each line is let go as it is taken, not all of them at the end.
        AddListLine(std::exchange(m_lines[m_next++], QString()));
        if (++taken >= maxLines || m_clock.NowNs() - start >= budget.count())
            break;
    }
    // Runs on each call, so the rows of this slice are in the list before the caller gets control
    // back.
    FlushRows();
    return m_next < m_lines.size();
}

void ListLoader::AddAll()
{
    // Continues from m_next, so it can also finish a list begun with AddSlice; the remaining rows
    // then enter as one insertion.
    while (m_next < m_lines.size())
        AddListLine(std::exchange(m_lines[m_next++], QString()));
    FlushRows();
}

// Each line raises exactly one counter, and the first test that matches decides which.
void ListLoader::AddListLine(const QString &line)
{
    const QString address = ListLineAddress(line);
    if (address.isEmpty()) {
        ++m_counts.Blank;
        return;
    }
    if (m_index.HasUrl(address)) {
        ++m_counts.AlreadyInList;
        return;
    }
    if (!IsListAddress(address)) {
        ++m_counts.NotWeb;
        return;
    }
    // This lookup is exact, unlike the index's: an address that differs from a kept-out one only
    // in letter case is not held back.
    if (m_keptOut.contains(address)) {
        ++m_counts.DownloadedBefore;
        return;
    }
    QString prefix = ListLinePrefix(address);
    if (prefix.isEmpty())
        prefix = QStringLiteral("Video1000");
    const QString name = m_index.FreeNameOrLater(prefix);
    if (name.isEmpty()) {
        ++m_counts.NoFreeName;
        return;
    }
    // Done at once, not in FlushRows, so that a repeat of the address later in the same slice is
    // found although the row is not in the list yet.
    m_index.Add(name, address);
    m_rows.append(MakeNewItem(name, address, m_folder));
    m_rows.last()->TakesTitle = true;
    ++m_counts.Added;
}

void ListLoader::FlushRows()
{
    // The exchange leaves m_rows empty, so the next slice does not insert the same items again.
    m_list.AddItems(std::exchange(m_rows, {}));
}

DownloadItemPtr NewItemOfPlaylist(ListIndex &index, const QString &url, const QString &title,
                                  const QString &folder)
{
    // Returning null leaves the index unchanged. The address is taken as given, neither trimmed
    // nor tested with IsListAddress.
    if (index.HasUrl(url))
        return nullptr;
    const QString titleName = NameFromTitle(title);
    QString prefix = ListLinePrefix(url);
    if (prefix.isEmpty())
        prefix = QStringLiteral("Video1000");
    const QString name = titleName.isEmpty() ? index.FreeName(prefix) : index.FreeTitleName(titleName);
    if (name.isEmpty())
        return nullptr;
    // From here the index counts the item as present, so the caller has to put the returned item
    // in the list to keep the two in step.
    index.Add(name, url);
    DownloadItemPtr item = MakeNewItem(name, url, folder);
    // A name made from the title is final; only a generated one may be replaced later.
    item->TakesTitle = titleName.isEmpty();
    return item;
}

}  // namespace kavio
