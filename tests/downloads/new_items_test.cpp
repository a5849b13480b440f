#include "core/kavio_error.h"
#include "downloads/download_list_model.h"
#include "downloads/new_items.h"
#include "support/stepping_clock.h"
#include "support/test_files.h"
#include "resolve/ytdlp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

namespace kavio {
namespace {

TEST(IsValidFileName, RefusesTheNineCharactersOnly)
{
    for (const char *bad : {"a\"b", "a*b", "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b"})
        EXPECT_FALSE(IsValidFileName(QString::fromLatin1(bad))) << bad;
    for (const char *good : {"", "my video", "tab\there", "dots.and-dashes_(1)"})
        EXPECT_TRUE(IsValidFileName(QString::fromLatin1(good))) << good;
}

TEST(ListLinePrefix, ListPrefixOfTheFirstTenSitesOrTheSiteNameAnd1000)
{
    EXPECT_EQ(ListLinePrefix(u"http://www.youtube.com/watch?v=1"), QStringLiteral("Youtube1000"));
    EXPECT_EQ(ListLinePrefix(u"http://www.ifilm.com/video/1"), QStringLiteral("IFilm1000"));
    EXPECT_EQ(ListLinePrefix(u"http://www.5min.com/Video/1"), QStringLiteral("5Min1000"));
    EXPECT_EQ(ListLinePrefix(u"http://www.example.com/v.flv"), QString());
    for (int i = 0; i < 2000; ++i) {
        const int n = DrawListNumber();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 8999);
    }
}

TEST(NameFromTitle, AHostileTitleBecomesAPlainFileName)
{
    struct Case {
        const char *name;
        QString title;
        QString expected;
    };
    const Case cases[] = {
        {"separators and reserved characters", QStringLiteral("AC/DC: Live \\ <Best> \"Hits\"?*|"),
         QStringLiteral("AC_DC_ Live _ _Best_ _Hits____")},
        {"dots that would hide it or climb", QStringLiteral("../../.bashrc"), QStringLiteral("_.._.bashrc")},
        {"only dots", QStringLiteral(" .. "), QString()},
        {"control and format characters",
         QStringLiteral("evil\u202Egpj.exe\x07\x1b[31mred\u200B"), QStringLiteral("evilgpj.exe[31mred")},
        {"white space of every kind", QStringLiteral("\tline\none\u2028two\u00a0 three  "),
         QStringLiteral("line one two three")},
        {"a character beyond the first plane", QStringLiteral("cat \U0001F431"), QStringLiteral("cat \U0001F431")},
        {"a broken surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), QStringLiteral("ab")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameFromTitle(c.title), c.expected);
        EXPECT_TRUE(IsValidFileName(c.expected));
    }
    // Ten thousand characters: cut at a character's end, within the bytes a file name has room for.
    const QString longTitle = QStringLiteral("\u00e9").repeated(10'000);
    const QString cut = NameFromTitle(longTitle);
    EXPECT_LE(cut.toUtf8().size(), MaxTitleNameBytes);
    EXPECT_GE(cut.toUtf8().size(), MaxTitleNameBytes - 1);
    EXPECT_EQ(cut, QStringLiteral("\u00e9").repeated(cut.size()));
}

TEST(NameFromTitle, AFreeTitleNameAvoidsTheListAndTheFolder)
{
    QTemporaryDir folder;
    test::Write(folder.filePath(QStringLiteral("Clip.webm")), "video");
    test::Write(folder.filePath(QStringLiteral("Clip (2).txt")), "not a video");
    ListIndex index({MakeNewItem(QStringLiteral("clip (2)"), QStringLiteral("http://a"), folder.path() + "/")});
    index.AddFilesOf(folder.path());
    EXPECT_EQ(index.FreeTitleName(QStringLiteral("Clip")), QStringLiteral("Clip (3)"));
    EXPECT_EQ(index.FreeTitleName(QStringLiteral("Other")), QStringLiteral("Other"));
}

// The list and its index answer the duplicate test alike.
TEST(IsInList, NameOrAddressIgnoringAsciiCaseOnly)
{
    const DownloadItemPtr item = MakeNewItem(QStringLiteral("Clip\u00c9"), QStringLiteral("http://www.youtube.com/watch?v=AbC"),
                                             QStringLiteral("/v/"));
    const QList<const TDownloadItem *> items{item.get()};
    const ListIndex index({item});
    const struct {
        const char16_t *name;
        const char16_t *url;
        bool inList;
    } cases[] = {
        {u"cLIP\u00c9", u"http://other", true},
        {u"other", u"HTTP://WWW.YOUTUBE.COM/WATCH?V=abc", true},
        {u"Clip\u00c9 ", u"http://www.youtube.com/watch?v=AbC ", false},
        {u"clip\u00e9", u"http://other", false},  // not an ASCII letter
        {u"Clip", u"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        EXPECT_EQ(IsInList(items, c.name, c.url), c.inList);
        EXPECT_EQ(index.Contains(c.name, c.url), c.inList);
    }
    EXPECT_FALSE(IsInList({}, u"Clip", u""));
    EXPECT_FALSE(ListIndex().Contains(u"Clip", u""));
}

// Draws numbers from a script, then fails the test if drawn again.
class ScriptedDraw {
public:
    explicit ScriptedDraw(std::initializer_list<int> numbers) : m_numbers(numbers) {}
    int operator()()
    {
        if (m_next >= m_numbers.size()) {
            ADD_FAILURE() << "drawn more often than the script says";
            return 0;
        }
        return m_numbers[m_next++];
    }

private:
    std::vector<int> m_numbers;
    std::size_t m_next = 0;
};

TEST(FreeName, DrawsAgainWhileTakenThenTakesTheLowestFreeNumber)
{
    ListIndex index;
    for (int n : {0, 1, 2, 5, 7})
        index.Add(QStringLiteral("YOUTUBE1000%1").arg(n), QStringLiteral("http://u/%1").arg(n));
    const QString prefix = QStringLiteral("Youtube1000");

    EXPECT_EQ(index.FreeName(prefix, ScriptedDraw{42}), QStringLiteral("Youtube100042"));
    EXPECT_EQ(index.FreeName(prefix, ScriptedDraw{5, 7, 8999}), QStringLiteral("Youtube10008999"));

    std::vector<int> allTaken(ListIndex::Draws, 5);
    const auto drawTaken = [&, i = std::size_t(0)]() mutable { return allTaken.at(i++); };
    EXPECT_EQ(index.FreeName(prefix, drawTaken), QStringLiteral("Youtube10003"));
    // Another site's names are its own.
    EXPECT_EQ(index.FreeName(QStringLiteral("Google1000"), ScriptedDraw{5}), QStringLiteral("Google10005"));
}

TEST(FreeName, EveryNumberOfTheRangeOnceThenNone)
{
    ListIndex index;
    QSet<QString> names;
    for (int i = 0; i < ListIndex::NumberCount; ++i) {
        const QString name = index.FreeName(QStringLiteral("Break1000"));
        ASSERT_FALSE(name.isEmpty()) << i;
        index.Add(name, QString::number(i));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), ListIndex::NumberCount);
    EXPECT_TRUE(names.contains(QStringLiteral("Break10000")));
    EXPECT_TRUE(names.contains(QStringLiteral("Break10008999")));
    EXPECT_EQ(index.FreeName(QStringLiteral("Break1000")), QString());
    EXPECT_EQ(index.FreeName(QStringLiteral("BREAK1000")), QString());
}

class ListFileTest : public testing::Test {
protected:
    QString Write(const QByteArray &bytes)
    {
        const QString path = dir.filePath("list.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    DownloadListModel list;
};

TEST_F(ListFileTest, LinesEndAtAnyLineBreakAndTheLastNeedsNone)
{
    const QString path = Write("a\rb\nc\r\n\r\n  \nlast");
    EXPECT_EQ(ReadListFile(path), (QStringList{"a", "b", "c", "", "  ", "last"}));
    EXPECT_EQ(ReadListFile(Write("")), QStringList());
}

TEST_F(ListFileTest, UnreadableFileThrowsNamingIt)
{
    try {
        ReadListFile(dir.filePath("missing.txt"));
        FAIL() << "no exception";
    } catch (const ListFileRefused &) {
        FAIL() << "a file that cannot be read is no refusal";
    } catch (const KavioError &error) {
        EXPECT_TRUE(QString::fromStdString(error.what()).contains(QStringLiteral("missing.txt")));
    }
}

TEST_F(ListFileTest, TooLargeOrBinaryFilesAreRefusedUnread)
{
    const QByteArray line = "http://www.youtube.com/watch?v=0123456789\n";
    QByteArray atLimit = line.repeated(MaxListFileBytes / line.size());
    atLimit.append(MaxListFileBytes - atLimit.size(), 'x');
    const struct {
        const char *name;
        QByteArray bytes;
        const char *refusal;  // what the message says; null when read
    } cases[] = {
        {"at the limit", atLimit, nullptr},
        {"one byte more", atLimit + "x", "larger than 16 MiB"},
        {"a NUL byte", "http://www.youtube.com/watch?v=1\n" + QByteArray(1, '\0') + "\n", "NUL bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.bytes);
        try {
            EXPECT_EQ(ReadListFile(path).size(), c.bytes.count('\n') + 1);
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const ListFileRefused &refused) {
            ASSERT_NE(c.refusal, nullptr) << refused.what();
            const QString message = QString::fromStdString(refused.what());
            EXPECT_TRUE(message.contains(QLatin1String(c.refusal))) << refused.what();
            EXPECT_TRUE(message.contains(path)) << refused.what();
        }
    }
}

TEST_F(ListFileTest, AddsOneItemPerNewWebAddressAndCountsTheRest)
{
    const QStringList lines{"http://www.youtube.com/watch?v=abc", "   ", "",
                            "http://www.example.com/unknown.flv", "http://www.vidilife.com/video/77",
                            "HTTP://WWW.YOUTUBE.COM/watch?v=ABC",  // same address in other case
                            "http://www.youtube.com/watch?v=abc",
                            "ftp://www.youtube.com/watch?v=ftp",   // a known site, but not the web
                            "www.youtube.com/watch?v=noscheme",    // a known site's, as lists have them
                            "mailto:someone@example.com",
                            "example.com/direct.mp4",              // no scheme and no known site
                            "  https://media.example/clip.mp4\t"};
    ListLoader loader(list, lines, QStringLiteral("/videos/"));
    loader.AddAll();

    ASSERT_EQ(list.Count(), 5);
    const QRegularExpression youtubeName("^Youtube1000\\d{1,4}$");
    const QRegularExpression videoName("^Video1000\\d{1,4}$");
    EXPECT_TRUE(youtubeName.match(list.Item(0)->Name).hasMatch()) << list.Item(0)->Name.toStdString();
    EXPECT_EQ(list.Item(0)->FilePath, QStringLiteral("/videos/") + list.Item(0)->Name + QStringLiteral(".flv"));
    EXPECT_TRUE(videoName.match(list.Item(1)->Name).hasMatch()) << list.Item(1)->Name.toStdString();
    EXPECT_TRUE(list.Item(2)->Name.startsWith(QStringLiteral("VidiLife1000")));
    EXPECT_EQ(list.Item(3)->Url, QStringLiteral("www.youtube.com/watch?v=noscheme"));
    EXPECT_EQ(list.Item(4)->Url, QStringLiteral("https://media.example/clip.mp4"));
    EXPECT_TRUE(videoName.match(list.Item(4)->Name).hasMatch()) << list.Item(4)->Name.toStdString();
    for (const DownloadItemPtr &item : list.Items())
        EXPECT_TRUE(item->TakesTitle) << item->Name.toStdString();

    const ListLoadCounts &counts = loader.Counts();
    EXPECT_EQ(counts.Added, 5);
    EXPECT_EQ(counts.Blank, 2);
    EXPECT_EQ(counts.AlreadyInList, 2);
    EXPECT_EQ(counts.NotWeb, 3);
    EXPECT_EQ(counts.NoFreeName, 0);
    EXPECT_EQ(ListLoadSummary(counts), QStringLiteral("5 rows added from the list file; 7 lines skipped:\n"
                                                      "2 already in the download list\n"
                                                      "3 not an http or https address\n"
                                                      "2 blank"));
}

TEST_F(ListFileTest, TheSummaryNamesWhereTheAddressesCameFrom)
{
    ListLoadCounts counts;
    counts.Added = 3;
    counts.AlreadyInList = 1;
    counts.DownloadedBefore = 2;
    const struct {
        AddedFrom from;
        const char *text;
    } cases[] = {
        {AddedFrom::ListFile, "3 rows added from the list file; 3 lines skipped:"},
        {AddedFrom::DroppedLinks, "3 rows added from the dropped links; 3 addresses skipped:"},
        {AddedFrom::CommandLine, "3 rows added from the command line; 3 addresses skipped:"},
        {AddedFrom::Browser, "3 rows added from the browser; 3 addresses skipped:"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ListLoadSummary(counts, c.from), QLatin1String(c.text) + QStringLiteral("\n1 already in the download list"
                                                                                        "\n2 downloaded before (View > History)"));
}

TEST_F(ListFileTest, EveryAddressOfOneSiteGetsANameAlsoPastTheRange)
{
    QStringList lines;
    for (int i = 0; i < ListIndex::NumberCount + 2; ++i)
        lines << QStringLiteral("http://video.google.com/videoplay?docid=%1").arg(i);
    lines << QStringLiteral("http://www.break.com/v/1");
    ListLoader loader(list, lines, QStringLiteral("/videos/"));
    loader.AddAll();

    EXPECT_EQ(loader.Counts().Added, ListIndex::NumberCount + 3);
    EXPECT_EQ(loader.Counts().NoFreeName, 0);
    QSet<QString> names;
    for (const DownloadItemPtr &item : list.Items())
        names.insert(item->Name.toLower());
    EXPECT_EQ(names.size(), list.Count());
    EXPECT_TRUE(names.contains(QStringLiteral("google10009000")));
    EXPECT_TRUE(names.contains(QStringLiteral("google10009001")));
    EXPECT_TRUE(list.Item(list.Count() - 1)->Name.startsWith(QStringLiteral("Break1000")));
}

TEST_F(ListFileTest, EachSliceEntersTheListAsOneInsertion)
{
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("http://www.break.com/v/%1").arg(i);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    // Each line takes a millisecond of the loader's clock.
    const test::SteppingClock clock(std::chrono::milliseconds(1));
    ListLoader loader(list, lines, QStringLiteral("/videos/"), {}, clock);

    EXPECT_TRUE(loader.AddSlice(std::chrono::nanoseconds(0)));  // one line at least
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(loader.AddSlice(std::chrono::milliseconds(20)));
    EXPECT_EQ(list.Count(), 21);
    // However much time there is, no more lines than a slice may take.
    EXPECT_TRUE(loader.AddSlice(std::chrono::hours(1), 99));
    EXPECT_EQ(list.Count(), 120);
    EXPECT_FALSE(loader.AddSlice(std::chrono::hours(1)));
    EXPECT_EQ(list.Count(), 300);
    ASSERT_EQ(inserted.size(), 4);
    EXPECT_EQ(inserted[1][1].toInt(), 1);
    EXPECT_EQ(inserted[1][2].toInt(), 20);
    EXPECT_EQ(inserted[2][1].toInt(), 21);
    EXPECT_EQ(inserted[2][2].toInt(), 119);
    EXPECT_EQ(inserted[3][1].toInt(), 120);
    EXPECT_EQ(inserted[3][2].toInt(), 299);
    EXPECT_EQ(list.IndexOf(list.Item(299).get()), 299);
    EXPECT_FALSE(ListLoader(list, {}, {}).AddSlice(std::chrono::hours(1)));
}

// A made name never leads a download to a file that is there: the folder's
// videos take their names as rows do, whatever kind the video turned out.
TEST_F(ListFileTest, MadeNamesAvoidTheVideoFilesOfTheFolder)
{
    const QString folder = dir.filePath("videos") + QLatin1Char('/');
    test::TakeEveryNameBut(folder, QStringLiteral("Youtube1000"), 4321);
    const QString mine = folder + QStringLiteral("Youtube10004321.txt");
    ListLoader loader(list, {QStringLiteral("http://www.youtube.com/watch?v=a"),
                             QStringLiteral("http://www.youtube.com/watch?v=b")}, folder);
    loader.AddAll();

    // The last free number of the range, then the first past it.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0)->Name, QStringLiteral("Youtube10004321"));
    EXPECT_EQ(list.Item(0)->FilePath, folder + QStringLiteral("Youtube10004321.flv"));
    EXPECT_EQ(list.Item(1)->Name, QStringLiteral("Youtube10009000"));
    EXPECT_EQ(loader.Counts().NoFreeName, 0);
    EXPECT_TRUE(QFile::exists(mine));
}

TEST(FreeName, AnEntryOfTheFolderTakesANameByAVideoExtensionOnly)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    for (const char *entry : {"Break10000.flv", "break10001.MP4", "Break10002.webm", "Break10003.wmv",
                              "Break10004.mov", "Break10005.avi", "Break10006.txt", "Break10007.flv.part",
                              "Break10008"})
        test::Write(QDir(folder).filePath(QString::fromLatin1(entry)), "user's");
    QDir(folder).mkdir(QStringLiteral("Break10009.flv"));
    QFile::link(QStringLiteral("/nowhere"), QDir(folder).filePath(QStringLiteral("Break100010.mp4")));

    ListIndex index;
    index.AddFilesOf(folder);
    index.AddFilesOf(dir.filePath("missing"));  // holds nothing
    QStringList names;
    for (int i = 0; i < 4; ++i) {
        names << index.FreeName(QStringLiteral("Break1000"), [] { return 0; });
        index.Add(names.last(), names.last());
    }
    // 0..5, 9 and 10 are taken; .txt, .part and no extension take nothing.
    EXPECT_EQ(names, (QStringList{"Break10006", "Break10007", "Break10008", "Break100011"}));
    EXPECT_FALSE(index.HasName(u"Break10000"));  // a file is no row
}

}  // namespace
}  // namespace kavio
