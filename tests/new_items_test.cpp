/*
 * Checks the way from a text file of video addresses to rows in the download list. ReadListFile
 * splits the file into lines, and AddListLine takes them one at a time, naming each new item after
 * its site with an appended number. The small helpers for names, renaming and duplicates are
 * tested first as plain functions; the fixture then supplies a temporary folder and a fresh list
 * for reading and adding.
 */
#include "core/kavio_error.h"
#include "downloads/download_list_model.h"
#include "downloads/new_items.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kavio {
namespace {

TEST(IsValidFileName, RefusesTheNineCharactersOnly)
{
    for (const char *bad : {"a\"b", "a*b", "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b"})
        EXPECT_FALSE(IsValidFileName(QString::fromLatin1(bad))) << bad;
    // The empty name and a name with a tab both pass, so a true result does not mean that the name
    // is non-empty.
    for (const char *good : {"", "my video", "tab\there", "dots.and-dashes_(1)"})
        EXPECT_TRUE(IsValidFileName(QString::fromLatin1(good))) << good;
}

TEST(ListLineName, PrefixOfTheSiteAndTheDrawnNumber)
{
    // The number follows the fixed 1000 without padding: 42 gives 100042 and 0 gives 10000, so the
    // names vary in length.
    EXPECT_EQ(ListLineName(u"http://www.youtube.com/watch?v=1", 42), QStringLiteral("Youtube100042"));
    EXPECT_EQ(ListLineName(u"http://www.ifilm.com/video/1", 0), QStringLiteral("IFilm10000"));
    EXPECT_EQ(ListLineName(u"http://www.5min.com/Video/1", 8999), QStringLiteral("5Min10008999"));
    EXPECT_EQ(ListLineName(u"http://www.example.com/v.flv", 7), QString());
    for (int i = 0; i < 2000; ++i) {
        const int n = DrawListNumber();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 8999);
    }
}

TEST(RenameItem, TheFileFollowsTheNameInItsOwnFolderUntilTheFirstStart)
{
    // Each folder ends in a slash because the expected path is plainly folder, name and ".flv"
    // joined together.
    for (const QString folder : {QStringLiteral("/srv/video dl/"), QStringLiteral("/"), QStringLiteral("videos/")}) {
        SCOPED_TRACE(folder.toStdString());
        const DownloadItemPtr item = MakeNewItem(QStringLiteral("old"), QStringLiteral("http://x/v"), folder);
        EXPECT_EQ(item->FilePath, folder + QStringLiteral("old.flv"));
        RenameItem(*item, QStringLiteral("new name"));
        EXPECT_EQ(item->Name, QStringLiteral("new name"));
        EXPECT_EQ(item->FilePath, folder + QStringLiteral("new name.flv"));

        item->Started = true;  // a file may exist from now on
        RenameItem(*item, QStringLiteral("later"));
        EXPECT_EQ(item->Name, QStringLiteral("later"));
        EXPECT_EQ(item->FilePath, folder + QStringLiteral("new name.flv"));
    }
}

TEST(IsInList, NameOrAddressIgnoringAsciiCase)
{
    TDownloadItem item;
    item.Name = QStringLiteral("Clip");
    item.Url = QStringLiteral("http://www.youtube.com/watch?v=AbC");
    const QList<const TDownloadItem *> items{&item};
    EXPECT_TRUE(IsInList(items, u"cLIP", u"http://other"));
    EXPECT_TRUE(IsInList(items, u"other", u"HTTP://WWW.YOUTUBE.COM/WATCH?V=abc"));
    // Case is ignored but spaces are not: one trailing space on both the name and the address is
    // enough for neither to match.
    EXPECT_FALSE(IsInList(items, u"Clip ", u"http://www.youtube.com/watch?v=AbC "));
    EXPECT_FALSE(IsInList({}, u"Clip", u""));
}

class ListFileTest : public testing::Test {
protected:
    QString Write(const QByteArray &bytes)
    {
        // The path is the same on each call and WriteOnly truncates, so a second Write replaces
        // the first text. The QFile closes on return, which flushes the bytes before a reader
        // opens the file.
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
    // The CR LF after "c" counts as one break and the next CR LF ends an empty line. Blank lines
    // are kept here; AddListLine is what drops them.
    EXPECT_EQ(ReadListFile(path), (QStringList{"a", "b", "c", "", "  ", "last"}));
    EXPECT_EQ(ReadListFile(Write("")), QStringList());
}

TEST_F(ListFileTest, UnreadableFileThrowsNamingIt)
{
    try {
        ReadListFile(dir.filePath("missing.txt"));
        FAIL() << "no exception";
    } catch (const KavioError &error) {
        EXPECT_TRUE(QString::fromStdString(error.what()).contains(QStringLiteral("missing.txt")));
    }
}

TEST_F(ListFileTest, AddsOneItemPerNewAddressOfAKnownSite)
{
    const QStringList lines{"http://www.youtube.com/watch?v=abc", "   ", "",
                            "http://www.example.com/unknown.flv", "http://www.vidilife.com/video/77",
                            "HTTP://WWW.YOUTUBE.COM/watch?v=ABC",  // same address in other case
                            "http://www.youtube.com/watch?v=abc"};
    for (const QString &line : lines)
        AddListLine(list, line, QStringLiteral("/videos/"), 0);

    // Of the seven lines, two are blank, one is of an unknown site and two repeat the first
    // address, which leaves two.
    ASSERT_EQ(list.Count(), 2);
    const QRegularExpression youtubeName("^Youtube1000\\d{1,4}$");
    EXPECT_TRUE(youtubeName.match(list.Item(0)->Name).hasMatch()) << list.Item(0)->Name.toStdString();
    EXPECT_EQ(list.Item(0)->FilePath, QStringLiteral("/videos/") + list.Item(0)->Name + QStringLiteral(".flv"));
    EXPECT_EQ(list.Cell(0, ColGetFrom), QStringLiteral("YouTube"));
    EXPECT_TRUE(list.Item(1)->Name.startsWith(QStringLiteral("VidiLife1000")));
}

TEST_F(ListFileTest, NewRowsShowTheChosenGetFrom)
{
    const QString url = QStringLiteral("http://www.metacafe.com/watch/123/clip");
    EXPECT_EQ(NewRowGetFromText(0, url), QStringLiteral("Metacafe"));  // the site name, not the list name
    EXPECT_EQ(NewRowGetFromText(1, url), url);
    EXPECT_EQ(NewRowGetFromText(2, url), QStringLiteral("clip"));
    // An index outside the choices gives the same text as 0.
    EXPECT_EQ(NewRowGetFromText(-1, url), QStringLiteral("Metacafe"));
}

}  // namespace
}  // namespace kavio
