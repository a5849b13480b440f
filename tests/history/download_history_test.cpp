// The download history: records kept across runs and looked up by address
// and by video, what other writers add, forgetting, and files that are
// damaged, hostile or no history at all.
#include "core/download_item.h"
#include "core/paths.h"
#include "history/download_history.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// Texts in failure messages as they read.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::ReadAll;

// What a history finds for each address: the record's name, or nothing.
struct FindCase {
    const char *address;
    // The Name the found record must have; nullptr means that nothing may be found for the
    // address.
    const char *found;
};

// Looks each address up and compares only the record's Name, so the records of a test need names
// that differ. The checks are EXPECTs that print the address, so one failing case does not hide
// the ones after it.
void ExpectFinds(const DownloadHistory &history, std::initializer_list<FindCase> cases)
{
    for (const FindCase &c : cases) {
        const std::optional<HistoryRecord> found = history.Find(QString::fromLatin1(c.address));
        if (c.found)
            EXPECT_TRUE(found && found->Name == QLatin1String(c.found)) << c.address;
        else
            EXPECT_FALSE(found) << c.address;
    }
}

// Builds a complete record in which only the arguments vary: the name "trip" gives the file
// "/videos/trip.mp4", which need not exist. The path is absolute because a line with a relative
// one is passed over on reading.
HistoryRecord Sample(const QString &url, const QString &name, const QString &id = {}, const QString &site = {})
{
    HistoryRecord record;
    record.Url = url;
    record.Name = name;
    record.VideoId = id;
    record.Site = site;
    record.File = QStringLiteral("/videos/") + name + QStringLiteral(".mp4");
    record.Size = 123456;
    // The 250 milliseconds are there for the comparisons after a reload: a file that kept whole
    // seconds only would give back an unequal record.
    record.When = QDateTime(QDate(2026, 3, 12), QTime(14, 5, 9, 250), Qt::UTC);
    return record;
}

// The first line of a history file, for tests that write the file by hand. Both fields count:
// another kind or a later version makes the whole file be refused, as the cases further down show.
const QByteArray kHeader = R"({"kind":"kavio-download-history","version":1})"
                           "\n";

// Gives each test an empty folder of its own. The history file does not exist at first; a test
// either records something or writes the file itself.
class DownloadHistoryTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path() const { return dir.filePath(QStringLiteral("download-history.jsonl")); }
    // Opens a new history object on the same file. It shares no memory with earlier ones, so it
    // plays the next run of the program, or a second program working on the file at the same time.
    std::unique_ptr<DownloadHistory> Loaded() const
    {
        auto history = std::make_unique<DownloadHistory>(Path());
        // The fixed time makes the name of a file moved aside predictable: 2026-04-01 09:30
        // becomes "2026-04-01-093000" in it.
        history->Load(QDateTime(QDate(2026, 4, 1), QTime(9, 30)));
        return history;
    }

    QTemporaryDir dir;
};

TEST_F(DownloadHistoryTest, LivesBesideTheDownloadList)
{
    EXPECT_EQ(DownloadHistory::DefaultPath(), DataFolder() + QStringLiteral("download-history.jsonl"));
}

TEST_F(DownloadHistoryTest, RecordsComeBackNextRunAndAreFoundUnderTheFormsOfTheirAddress)
{
    {
        // This block ends the first history before the second is loaded, so what is checked below
        // can only have come from the file.
        auto history = Loaded();
        EXPECT_TRUE(history->IsEmpty());
        history->Record(Sample(QStringLiteral("http://www.Media.example/clips/trip.mp4"), QStringLiteral("trip")));
        HistoryRecord later = Sample(QStringLiteral("https://pages.example/watch?v=1&list=2"), QStringLiteral("page"));
        later.When = later.When.addDays(1);
        later.Title = QString::fromUtf8("Unser Ausflug \u00e9");
        history->Record(later);
    }
    auto history = Loaded();
    ASSERT_EQ(history->Records().size(), 2);
    // Compares the whole record, with the address spelled as it was given: the capital M stays,
    // although lookups ignore the case of the host.
    EXPECT_EQ(history->Records()[0], Sample(QStringLiteral("http://www.Media.example/clips/trip.mp4"), QStringLiteral("trip")));
    EXPECT_EQ(history->Records()[1].Title, QString::fromUtf8("Unser Ausflug \u00e9"));
    EXPECT_EQ(history->PassedOver(), 0);

    ExpectFinds(*history, {
        {"http://www.media.example/clips/trip.mp4", "trip"},
        {"https://media.example/clips/trip.mp4", "trip"},
        {"HTTP://MEDIA.EXAMPLE:80/clips/trip.mp4#t=10", "trip"},
        {"http://media.example/clips/trip.mp4/", "trip"},
        {"  http://media.example/clips/trip.mp4\t", "trip"},
        {"http://media.example/clips/TRIP.mp4", nullptr},   // a path's letter case is the server's
        {"http://media.example:8080/clips/trip.mp4", nullptr},
        {"https://pages.example/watch?v=1&list=2", "page"},
        {"https://pages.example/watch?v=1", nullptr},
        {"ftp://media.example/clips/trip.mp4", nullptr},
        {"not an address", nullptr},
        {"", nullptr},
    });
}

TEST_F(DownloadHistoryTest, FindsTheLatestOfTheSameVideoAtTheSameSite)
{
    auto history = Loaded();
    history->Record(Sample(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), QStringLiteral("first"),
                           QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("youtube")));
    // The same video under another form of address and two days later, so a lookup by video has
    // two candidates and must give this one.
    HistoryRecord again = Sample(QStringLiteral("https://www.youtube.com/shorts/dQw4w9WgXcQ"), QStringLiteral("again"),
                                 QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("youtube"));
    again.When = again.When.addDays(2);
    history->Record(again);
    history->Record(Sample(QStringLiteral("https://videos.example.co.uk/v/4711"), QStringLiteral("uk"),
                           QStringLiteral("4711"), QStringLiteral("example")));
    // Recorded without a site and with an id of three characters. The lookup below adds "?x=1", so
    // the address itself no longer matches and only the id could find it; the four characters of
    // "4711" are enough.
    history->Record(Sample(QStringLiteral("https://short.example/v/ab1"), QStringLiteral("short"), QStringLiteral("ab1")));

    // None of these addresses was recorded in this form, so each hit comes from the id, standing
    // whole as a part of the path or as a value in the query, together with the site. For
    // "example.co.uk" the site is "example" and not "co", or other.co.uk would match too.
    ExpectFinds(*history, {
        {"https://m.youtube.com/watch?v=dQw4w9WgXcQ&t=42", "again"},
        {"https://youtube.com/embed/dQw4w9WgXcQ", "again"},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQX", nullptr},  // a part holds the id, not whole
        {"https://other.example/watch?v=dQw4w9WgXcQ", nullptr},     // the same id at another site
        {"https://www.example.co.uk/play?id=4711", "uk"},
        {"https://other.co.uk/play?id=4711", nullptr},
        {"https://short.example/v/ab1?x=1", nullptr},                // too short an id to look for
    });
    // The site was recorded as "youtube", so its letter case must not matter here. The ASSERT
    // keeps the next line from reading an empty optional.
    ASSERT_TRUE(history->FindVideo(QStringLiteral("YouTube"), QStringLiteral("dQw4w9WgXcQ")));
    EXPECT_EQ(history->FindVideo(QStringLiteral("YouTube"), QStringLiteral("dQw4w9WgXcQ"))->Name, QStringLiteral("again"));
    EXPECT_FALSE(history->FindVideo(QStringLiteral("vimeo"), QStringLiteral("dQw4w9WgXcQ")));
    // Empty arguments match nothing, not even the record that was stored without a site.
    EXPECT_FALSE(history->FindVideo({}, {}));
}

TEST_F(DownloadHistoryTest, ForgettingRewritesTheFileAndKeepsWhatAnotherWriterAdded)
{
    // Loaded before the other writer adds its record, so this object does not know of "three" when
    // it is told to forget "one".
    auto window = Loaded();
    const HistoryRecord one = Sample(QStringLiteral("https://a.example/1.mp4"), QStringLiteral("one"));
    const HistoryRecord two = Sample(QStringLiteral("https://a.example/2.mp4"), QStringLiteral("two"));
    window->Record(one);
    window->Record(two);

    // Another program's history on the same file (kavio-get) adds one.
    auto other = Loaded();
    const HistoryRecord three = Sample(QStringLiteral("https://a.example/3.mp4"), QStringLiteral("three"));
    other->Record(three);

    QSignalSpy reset(window.get(), &DownloadHistory::RecordsReset);
    // Forgetting has to start from what the file holds now. Rewriting it from this object's own
    // list, which is one and two, would lose "three".
    window->Forget({one});
    // One signal covers both changes, the record that went and the one that was picked up.
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(window->Records(), (QList<HistoryRecord>{two, three}));
    EXPECT_FALSE(window->Find(one.Url));
    EXPECT_TRUE(window->Find(three.Url));
    EXPECT_EQ(Loaded()->Records(), (QList<HistoryRecord>{two, three}));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("XXXX")).size(), 0);
    // The name begins with a dot, so without QDir::Hidden the list would be empty whatever was
    // left behind.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".download-history-*")}, QDir::Files | QDir::Hidden).size(), 0);

    // The other one reads what changed when it looks again, and only then.
    QSignalSpy otherReset(other.get(), &DownloadHistory::RecordsReset);
    // The first Refresh finds the rewritten file and signals once; the second finds nothing new,
    // so the count stays at 1.
    other->Refresh();
    EXPECT_EQ(other->Records(), (QList<HistoryRecord>{two, three}));
    other->Refresh();
    EXPECT_EQ(otherReset.size(), 1);
    // Its own record is no change to it.
    other->Record(one);
    other->Refresh();
    EXPECT_EQ(otherReset.size(), 1);
    // Here the added record is news, and it comes last, in the file's order. Having been forgotten
    // once does not keep "one" from being recorded again.
    window->Refresh();
    EXPECT_EQ(window->Records(), (QList<HistoryRecord>{two, three, one}));
}

TEST_F(DownloadHistoryTest, LinesThatHoldNoRecordArePassedOverAndTheRestKept)
{
    // A line with everything a record needs. It is repeated between the bad lines to show that
    // reading goes on after each of them.
    const QByteArray good = R"({"url":"https://a.example/good.mp4","file":"/v/good.mp4","name":"good","size":5,)"
                            R"("date":"2026-03-12T14:05:09.000Z"})";
    const QByteArray bad[] = {
        "not json at all",
        "[1, 2, 3]",
        R"({"url":"file:///etc/passwd","file":"/v/a.mp4","name":"a","size":5,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"ftp://a.example/x","file":"/v/a.mp4","name":"a","size":5,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"videos/a.mp4","name":"a","size":5,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"/v/../../etc/passwd","name":"a","size":5,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"/v/a.mp4","name":"a\u001b[2J","size":5,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"/v/a.mp4","name":"a","size":-1,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"/v/a.mp4","name":"a","size":"5","date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"/v/a.mp4","name":"a","size":5,"date":"yesterday"})",
        R"({"url":"https://a.example/x","file":"/v/a.mp4","name":["a"],"size":5,"date":"2026-03-12T14:05:09Z"})",
        R"({"url":"https://a.example/x","file":"/v/a.mp4","name":")" + QByteArray(DownloadHistory::MaxLineBytes, 'n') +
            R"(","size":5,"date":"2026-03-12T14:05:09Z"})",
        // Cut by a crash: the last line, without its end.
        R"({"url":"https://a.example/cut.mp4","file":"/v/cut.mp4","na)",
    };
    // One good line comes first and one after each bad line, which makes 14 good lines for 13 bad
    // ones.
    QByteArray file = kHeader + good + "\n";
    for (const QByteArray &line : bad)
        file += line + "\n" + good + "\n";
    // Takes off the last good line with its line end, so that the cut line is the last in the file
    // and 13 good ones remain.
    file.chop(good.size() + 1);
    file.chop(1);  // the cut line has no end
    test::Write(Path(), file);

    auto history = Loaded();
    EXPECT_TRUE(history->Problem().isEmpty()) << history->Problem().toStdString();
    // The good lines are all the same, and each counts as a record: equal records are not merged.
    EXPECT_EQ(history->Records().size(), qsizetype(std::size(bad)));
    EXPECT_EQ(history->PassedOver(), int(std::size(bad)));
    EXPECT_TRUE(history->Find(QStringLiteral("https://a.example/good.mp4")));
    EXPECT_FALSE(history->Find(QStringLiteral("https://a.example/x")));

    // A record after the cut line is a line of its own, and reads back.
    history->Record(Sample(QStringLiteral("https://a.example/after.mp4"), QStringLiteral("after")));
    auto again = Loaded();
    // This is the check that matters for the cut line. Had the new record been written straight
    // behind it, the two would form one unreadable line, and the count of lines passed over would
    // still be 13.
    EXPECT_TRUE(again->Find(QStringLiteral("https://a.example/after.mp4")));
    EXPECT_EQ(again->PassedOver(), int(std::size(bad)));
}

TEST_F(DownloadHistoryTest, AFileThatIsNoHistoryIsMovedAsideAndNeverWrittenThrough)
{
    // A folder apart from the history's, so emptying that one between the cases cannot touch the
    // file the link points to.
    QTemporaryDir outside;
    const QString elsewhere = outside.filePath(QStringLiteral("someone's notes.txt"));
    struct Case {
        const char *name;
        // Called in the loop, after the folder has been emptied. It returns void because ASSERT
        // needs that; a failed ASSERT in it leaves only this function and not the test.
        std::function<void()> make;
        const char *problem;
    };
    const Case cases[] = {
        {"NotJson", [&] { test::Write(Path(), "<html>hello</html>\n"); }, "not a Kavio download history"},
        {"AnotherKind", [&] { test::Write(Path(), R"({"kind":"kavio-download-list","version":1})" "\n"); },
         "not a Kavio download history"},
        {"ALaterVersion", [&] { test::Write(Path(), R"({"kind":"kavio-download-history","version":2})" "\n"); },
         "a history of format version 2, this Kavio reads version 1"},
        {"ALink",
         [&] {
             test::Write(elsewhere, "my own notes\n");
             ASSERT_TRUE(QFile::link(elsewhere, Path()));
         },
         "not a plain file"},
        {"AFifo", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(Path()).constData(), 0600), 0); }, "not a plain file"},
        {"TooLarge",
         [&] {
             test::Write(Path(), kHeader);
             // Growing the file by resize passes the limit by one byte without writing that much
             // data. The header is valid, so the size is what gets the file refused.
             ASSERT_TRUE(QFile(Path()).resize(DownloadHistory::MaxFileBytes + 1));
         },
         "larger than 64 MiB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // QDir::System is needed to list the fifo. The folder must be empty because every case
        // loads with the same time and expects the same name for the file moved aside. Removing a
        // link leaves its target alone.
        for (const QString &name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(dir.filePath(name));
        c.make();
        auto history = Loaded();
        EXPECT_EQ(history->Problem(), QLatin1String(c.problem));
        EXPECT_TRUE(history->IsEmpty());
        EXPECT_EQ(history->KeptAs(), dir.filePath(QStringLiteral("download-history-damaged-2026-04-01-093000.jsonl")));
        // exists() follows a link, so the second test accepts a moved link for itself, whatever
        // has become of its target.
        EXPECT_TRUE(QFileInfo(history->KeptAs()).exists() || QFileInfo(history->KeptAs()).isSymLink());
        // A new history takes the old one's place.
        history->Record(Sample(QStringLiteral("https://a.example/new.mp4"), QStringLiteral("new")));
        // Exactly one record shows that nothing of the old file was carried over, and that the new
        // file has a valid header.
        EXPECT_EQ(Loaded()->Records().size(), 1);
        EXPECT_FALSE(QFileInfo(Path()).isSymLink());
    }
    // Checked after all the cases: neither moving the link aside nor recording afterwards wrote to
    // the file behind it.
    EXPECT_EQ(ReadAll(elsewhere), "my own notes\n");
}

TEST_F(DownloadHistoryTest, AWriteThatFailsIsToldAndTheRecordKeptForTheRun)
{
    // A folder that cannot be made, whoever runs the test: a file is in its way.
    test::Write(dir.filePath(QStringLiteral("in the way")), "x");
    // The path leads through a plain file as if it were a folder, which fails for root as well,
    // where taking away permissions would not.
    DownloadHistory history(dir.filePath(QStringLiteral("in the way/download-history.jsonl")));
    history.Load();
    QSignalSpy failed(&history, &DownloadHistory::WriteFailed);
    history.Record(Sample(QStringLiteral("https://a.example/1.mp4"), QStringLiteral("one")));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0][0].toString().contains(QStringLiteral("cannot create the folder"))) << failed[0][0].toString().toStdString();
    // Nothing reached the disk, so this record is found in memory alone.
    EXPECT_TRUE(history.Find(QStringLiteral("https://a.example/1.mp4")));
}

TEST_F(DownloadHistoryTest, ADownloadIsRecordedWithItsSiteItsFileAndItsSizeNow)
{
    auto history = Loaded();
    // Replaces the history's clock, so the time of each record can be compared exactly.
    history->Now = [] { return QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC); };
    const QString file = dir.filePath(QStringLiteral("clip.mp4"));
    // The size is read from this file when the download is recorded; the items below are given
    // none.
    test::Write(file, QByteArray(4321, 'v'));
    struct Case {
        const char *url;
        const char *siteName;  // as yt-dlp named it
        const char *site;      // as recorded
        const char *recordedUrl;
    };
    const Case cases[] = {
        {"https://www.vimeo.example/76979871", "Vimeo", "Vimeo", "https://www.vimeo.example/76979871"},
        {"www.youtube.com/watch?v=abc", "", "YouTube", "http://www.youtube.com/watch?v=abc"},
        {"https://media.example/clip.mp4", "", "", "https://media.example/clip.mp4"},
    };
    for (const Case &c : cases) {
        TDownloadItem item;
        item.Url = QString::fromLatin1(c.url);
        item.Name = QStringLiteral("clip");
        item.FilePath = file;
        item.SiteName = QString::fromLatin1(c.siteName);
        RecordDownload(*history, item, QStringLiteral("A clip"), QStringLiteral("76979871"));
        const HistoryRecord &record = history->Records().last();
        EXPECT_EQ(record.Url, QLatin1String(c.recordedUrl));
        EXPECT_EQ(record.Site, QLatin1String(c.site)) << c.url;
        EXPECT_EQ(record.File, file);
        EXPECT_EQ(record.Size, 4321);
        EXPECT_EQ(record.Name, QStringLiteral("clip"));
        EXPECT_EQ(record.Title, QStringLiteral("A clip"));
        EXPECT_EQ(record.VideoId, QStringLiteral("76979871"));
        EXPECT_EQ(record.When, QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC));
    }
    EXPECT_EQ(Loaded()->Records(), history->Records());
    // The address given without a scheme is found under its completed form.
    EXPECT_TRUE(history->Find(QStringLiteral("http://www.youtube.com/watch?v=abc")));
}

}  // namespace
}  // namespace kavio
