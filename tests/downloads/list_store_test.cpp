// The kept download list: its file read back as written, damaged files kept
// aside, and the saver's pace, failures and final save.
#include "core/kavio_error.h"
#include "downloads/list_saver.h"
#include "downloads/list_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <sys/stat.h>

namespace kavio {
namespace {

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

ino_t Inode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// One item of each kind the list holds.
StoredList SampleList()
{
    StoredList list(4);
    list[0] = {"never started", "http://www.youtube.com/watch?v=a", "/v/never started.flv", FormatFlv, drNone, 0, 0,
               false, false, {}, 0};
    list[1] = {"done", "http://www.jibjab.com/b.flv", "/v/done.flv", FormatFlv, drNone, 5000, 5000, true, true, {}, 0,
               true};
    list[2] = {"failed", "http://www.example.com/c", "/v/failed.flv", FormatMp4, drCannotExtract, 0, 0,
               false, true, "page: server error 404"};
    list[3] = {QString::fromUtf8("halb fertig \u00e9\u6f22"), "https://www.example.com/d?x=1&y=\"2\"",
               QString::fromUtf8("/v/halb fertig \u00e9\u6f22.flv"), FormatWebm, drNone, 6 * kGiB, 5 * kGiB, false,
               true, {}};
    // Its partial file, named by the answer it holds, for a later start.
    list[3].Validator = "\"5f3a-17\"";
    list[3].ValidatorTotal = 6 * kGiB;
    // A line's made name that waits for its video's title, and a site yt-dlp named.
    list[0].TakesTitle = true;
    list[2].SiteName = QStringLiteral("vimeo");
    // A format and a quality chosen for rows that have not downloaded yet.
    list[0].ChosenFormat = QStringLiteral("136+ba/136");
    list[3].ChosenQuality = 4;
    return list;
}

class ListStoreTest : public testing::Test {
protected:
    QString Path() const { return dir.filePath("Quillmere/Kavio/download-list.json"); }

    QTemporaryDir dir;
    ListStore store{Path()};
};

TEST_F(ListStoreTest, ReadsBackWhatItWrote)
{
    const StoredList list = SampleList();
    store.Write(list);

    const ListStore::Loaded loaded = store.Load();
    EXPECT_TRUE(loaded.Problem.isEmpty()) << loaded.Problem.toStdString();
    EXPECT_EQ(ListStore::Take(loaded.Items), list);
    EXPECT_EQ(loaded.Bytes, ReadAll(Path()));
    for (const DownloadItemPtr &item : loaded.Items) {
        EXPECT_FALSE(item->Downloading);
        EXPECT_FALSE(item->PagePhase);
    }

    // The file says what it is and which version of the format it holds.
    const QJsonObject root = QJsonDocument::fromJson(ReadAll(Path())).object();
    EXPECT_EQ(root.value("kind").toString(), QStringLiteral("kavio-download-list"));
    EXPECT_EQ(root.value("version").toInt(), 1);

    store.Write({});
    EXPECT_TRUE(store.Load().Items.isEmpty());
}

TEST_F(ListStoreTest, EveryResultAndKindIsReadBack)
{
    StoredList list;
    for (int code = drNone; code <= drLastResult; ++code) {
        const QString name = QStringLiteral("result %1").arg(code);
        list.push_back({name, "http://www.example.com/" + name, "/v/" + name + ".flv", FormatFlv,
                        DownloadResult(code), 0, 0, false, true, {}, code == drServerError ? 503 : 0});
    }
    for (int kind = FormatFlv; kind <= FormatLast; ++kind) {
        const QString name = QStringLiteral("kind %1").arg(kind);
        list.push_back({name, "http://www.example.com/" + name, "/v/" + name, std::uint8_t(kind), drNone, 0, 0, false,
                        false, {}, 0});
    }
    store.Write(list);

    const ListStore::Loaded loaded = store.Load();
    EXPECT_TRUE(loaded.Problem.isEmpty()) << loaded.Problem.toStdString();
    EXPECT_EQ(ListStore::Take(loaded.Items), list);
}

TEST_F(ListStoreTest, NoFileIsAnEmptyList)
{
    const ListStore::Loaded loaded = store.Load();
    EXPECT_TRUE(loaded.Items.isEmpty());
    EXPECT_TRUE(loaded.Problem.isEmpty());
    EXPECT_FALSE(QFile::exists(Path()));
}

struct DamageCase {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedListTest : public ListStoreTest, public testing::WithParamInterface<DamageCase> {};

QByteArray WithItem(const QByteArray &item)
{
    return QByteArray(R"({"kind": "kavio-download-list", "version": 1, "items": [)") + item + "]}";
}

TEST_P(DamagedListTest, IsKeptAsideWhole)
{
    QDir().mkpath(QFileInfo(Path()).absolutePath());
    WriteAll(Path(), GetParam().bytes);
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 9, 7));

    const ListStore::Loaded loaded = store.Load(now);

    EXPECT_TRUE(loaded.Items.isEmpty());
    EXPECT_FALSE(loaded.Problem.isEmpty());
    EXPECT_EQ(loaded.KeptAs, dir.filePath("Quillmere/Kavio/download-list-damaged-2024-03-05-140907.json"));
    EXPECT_EQ(ReadAll(loaded.KeptAs), GetParam().bytes);
    EXPECT_FALSE(QFile::exists(Path()));

    // A second one in the same second does not take the first one's place.
    WriteAll(Path(), "again");
    const ListStore::Loaded second = store.Load(now);
    EXPECT_EQ(second.KeptAs, dir.filePath("Quillmere/Kavio/download-list-damaged-2024-03-05-140907-2.json"));
    EXPECT_EQ(ReadAll(loaded.KeptAs), GetParam().bytes);
}

const char *kGoodItem =
    R"({"name": "a", "url": "http://x/a", "file": "/v/a.flv", "format": 0, "result": 0, "total": 0,)"
    R"( "received": 0, "downloaded": false, "started": false})";

// The good item with one field changed, or left out when the value is undefined.
QByteArray GoodItemWith(const QString &field, const QJsonValue &value)
{
    QJsonObject item = QJsonDocument::fromJson(kGoodItem).object();
    if (value.isUndefined())
        item.remove(field);
    else
        item[field] = value;
    return QJsonDocument(item).toJson(QJsonDocument::Compact);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedListTest, testing::Values(
    DamageCase{"Empty", ""},
    DamageCase{"CutShort", WithItem(kGoodItem).left(60)},
    DamageCase{"NotJson", "name=a\nurl=http://x/a\n"},
    DamageCase{"AnArray", "[]"},
    DamageCase{"AnotherKind", R"({"kind": "playlist", "version": 1, "items": []})"},
    DamageCase{"NewerVersion", R"({"kind": "kavio-download-list", "version": 2, "items": []})"},
    DamageCase{"NoItems", R"({"kind": "kavio-download-list", "version": 1})"},
    DamageCase{"ItemNotAnObject", WithItem("3")},
    DamageCase{"ItemWithoutName", WithItem(GoodItemWith("name", QJsonValue::Undefined))},
    DamageCase{"NegativeCount", WithItem(GoodItemWith("received", -5))},
    DamageCase{"BrokenCount", WithItem(GoodItemWith("total", 0.5))},
    DamageCase{"UnknownKind", WithItem(GoodItemWith("format", int(FormatLast) + 1))},
    DamageCase{"UnknownResult", WithItem(GoodItemWith("result", 42))},
    DamageCase{"FlagAsText", WithItem(GoodItemWith("downloaded", "no"))},
    DamageCase{"ConsentAsText", WithItem(GoodItemWith("mayReplaceFile", "yes"))},
    DamageCase{"StoppedAsText", WithItem(GoodItemWith("stopped", 1))},
    DamageCase{"ValidatorWithoutItsLength", WithItem(GoodItemWith("validator", "\"v1\""))},
    DamageCase{"UnknownQuality", WithItem(GoodItemWith("quality", 7))},
    DamageCase{"FormatThatIsAnOption", WithItem(GoodItemWith("ytdlpFormat", "--exec=rm"))},
    // One bad item among good ones spoils the file: no item goes missing unseen.
    DamageCase{"OneBadAmongGood", WithItem((std::string(kGoodItem) + ", " + kGoodItem + ", 7").c_str())}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ListStoreTest, AGoodItemAloneReads)
{
    QDir().mkpath(QFileInfo(Path()).absolutePath());
    WriteAll(Path(), WithItem(kGoodItem));
    const ListStore::Loaded loaded = store.Load();
    EXPECT_TRUE(loaded.Problem.isEmpty()) << loaded.Problem.toStdString();
    ASSERT_EQ(loaded.Items.size(), 1);
    EXPECT_TRUE(loaded.Items[0]->Cause.isEmpty());
}

// An empty validator with a length names no answer: the row reads as one
// without either, as it is written back (the reader's fuzzer found it).
TEST_F(ListStoreTest, AnEmptyValidatorWithALengthReadsAsNeither)
{
    QJsonObject item = QJsonDocument::fromJson(kGoodItem).object();
    item["validator"] = "";
    item["validatorTotal"] = 1000;
    const StoredList list = ListStore::Decode(WithItem(QJsonDocument(item).toJson(QJsonDocument::Compact)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ValidatorTotal, 0);
    EXPECT_EQ(ListStore::Decode(ListStore::Encode(list)), list);
}

// A list kept before the consent to replace was kept: a row that was
// started wrote its file, as far as anyone can tell.
TEST_F(ListStoreTest, WithoutTheConsentAStartedRowsFileIsItsOwn)
{
    QJsonObject consentKept = QJsonDocument::fromJson(kGoodItem).object();
    consentKept["started"] = true;
    consentKept["mayReplaceFile"] = false;
    const struct {
        const char *name;
        QByteArray item;
        bool mayReplaceFile;
    } cases[] = {
        {"never started", kGoodItem, false},
        {"started", GoodItemWith("started", true), true},
        {"started, the consent kept", QJsonDocument(consentKept).toJson(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StoredList list = ListStore::Decode(WithItem(c.item));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(ListStore::MakeItem(list[0])->MayReplaceFile, c.mayReplaceFile);
    }
}

// A stopped row comes back stopped, and so does one still running when the
// list is written; a list kept before the stop was kept takes a row started
// and neither downloaded nor failed for stopped.
TEST_F(ListStoreTest, StoppedAndRunningRowsComeBackStopped)
{
    const auto item = [](const char *name, bool started, bool stopped, bool downloading, bool queued = false) {
        DownloadItemPtr made = ListStore::MakeItem(
            {name, QStringLiteral("http://www.example.com/") + name, QStringLiteral("/v/") + name + ".flv", FormatFlv,
             drNone, 1000, started ? 400 : 0, false, started, {}, 0, started, stopped});
        made->Downloading = downloading;
        made->Queued = queued;
        return made;
    };
    // A row waiting for room comes back waiting, also one that had run before.
    store.Write(ListStore::Take({item("stopped", true, true, false), item("running", true, false, true),
                                 item("new", false, false, false), item("queued", false, false, true, true),
                                 item("queued again", true, false, true, true)}));
    const ListStore::Loaded loaded = store.Load();
    ASSERT_EQ(loaded.Items.size(), 5);
    EXPECT_EQ(StateOf(*loaded.Items[0]), ItemState::Stopped);
    EXPECT_EQ(StateOf(*loaded.Items[1]), ItemState::Stopped);
    EXPECT_EQ(loaded.Items[1]->Received, 400);
    EXPECT_EQ(StateOf(*loaded.Items[2]), ItemState::Idle);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.Items[i]->Queued, i >= 3);
        EXPECT_FALSE(loaded.Items[i]->Downloading);
        EXPECT_EQ(loaded.Items[i]->Stopped, i < 2);
    }
    EXPECT_EQ(loaded.Items[4]->Received, 400);

    QJsonObject failed = QJsonDocument::fromJson(GoodItemWith("started", true)).object();
    failed["result"] = int(drNoConnection);
    const struct {
        const char *name;
        QByteArray item;
        bool stopped;
    } before[] = {
        {"never started", kGoodItem, false},
        {"started", GoodItemWith("started", true), true},
        {"started and failed", QJsonDocument(failed).toJson(), false},
    };
    for (const auto &c : before) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListStore::Decode(WithItem(c.item)).at(0).Stopped, c.stopped);
    }
}

TEST_F(ListStoreTest, AFileThatCannotBeReadIsKeptAsideToo)
{
    QDir().mkpath(Path());  // a folder where the file belongs
    const ListStore::Loaded loaded = store.Load();
    EXPECT_TRUE(loaded.Items.isEmpty());
    EXPECT_FALSE(loaded.Problem.isEmpty());
    EXPECT_TRUE(QFileInfo(loaded.KeptAs).isDir());
    EXPECT_FALSE(QFile::exists(Path()));
}

TEST_F(ListStoreTest, AWriteThatFailsSaysWhere)
{
    WriteAll(dir.filePath("plain"), "x");
    QDir().mkpath(dir.filePath("folder/download-list.json"));
    // A folder that cannot be made, and a file that is a folder.
    for (const QString &path : {dir.filePath("plain/download-list.json"), dir.filePath("folder/download-list.json")}) {
        try {
            ListStore(path).Write(SampleList());
            ADD_FAILURE() << "no failure for " << path.toStdString();
        } catch (const KavioError &e) {
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(QFileInfo(path).absolutePath())) << e.what();
        }
    }
}

// --- the saver ---

class ListSaverTest : public ListStoreTest {
protected:
    std::unique_ptr<ListSaver> MakeSaver(const QString &path, const Clock &clock = SteadyClock())
    {
        return std::make_unique<ListSaver>(
            ListStore(path),
            [this] {
                ++takes;
                return list;
            },
            QByteArray(), clock);
    }

    StoredList Written(const QString &path) { return ListStore::Decode(ReadAll(path)); }
    bool Settles(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 60'000); }

    StoredList list = SampleList();
    int takes = 0;
};

TEST_F(ListSaverTest, ABurstOfChangesIsOneWriteOfTheLatestList)
{
    auto saver = MakeSaver(Path());
    for (int i = 0; i < 100; ++i) {
        list[0].Received = i;
        saver->Changed();
    }
    ASSERT_TRUE(Settles([&] { return QFile::exists(Path()); }));
    saver->WaitWritten();
    EXPECT_EQ(takes, 1);
    EXPECT_EQ(Written(Path()), list);
}

// The saver's clock stands still unless the test moves it; its timer only
// wakes it, and the test may wake it at any moment.
TEST_F(ListSaverTest, TakesTheListAtMostTwiceASecond)
{
    ManualClock clock;
    auto saver = MakeSaver(Path(), clock);
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    saver->Changed();
    clock.Advance(ms(saver->DelayMs - 1));
    saver->TakeWhenDue();
    EXPECT_EQ(takes, 0) << "taken before the delay after the change";
    clock.Advance(ms(1));
    saver->TakeWhenDue();
    EXPECT_EQ(takes, 1);

    // Changes all through the next half second: one take, at its end.
    for (int at = 0; at < saver->MinimumGapMs - 20; at += 20) {
        ++list[0].Received;
        saver->Changed();
        saver->TakeWhenDue();
        clock.Advance(ms(20));
    }
    clock.Advance(ms(19));
    saver->TakeWhenDue();
    EXPECT_EQ(takes, 1) << "taken again within half a second";
    clock.Advance(ms(1));
    saver->TakeWhenDue();
    EXPECT_EQ(takes, 2);
    saver->WaitWritten();
    EXPECT_EQ(Written(Path()), list);

    // Left to itself, the saver's timer takes the next change when it is due.
    ++list[0].Received;
    saver->Changed();
    clock.Advance(ms(saver->MinimumGapMs));
    ASSERT_TRUE(Settles([&] { return takes == 3; }));
    saver->WaitWritten();
    EXPECT_EQ(Written(Path()), list);
}

TEST_F(ListSaverTest, AListThatReadsTheSameIsNotWrittenAgain)
{
    auto saver = MakeSaver(Path());
    saver->SaveNow();
    const ino_t first = Inode(Path());
    saver->Changed();
    ASSERT_TRUE(Settles([&] { return takes == 2; }));
    saver->WaitWritten();
    EXPECT_EQ(Inode(Path()), first);

    list[1].Name = QStringLiteral("renamed");
    saver->SaveNow();
    EXPECT_NE(Inode(Path()), first);
}

TEST_F(ListSaverTest, AFailureIsToldOnceUntilAWriteSucceeds)
{
    QDir().mkpath(QFileInfo(Path()).absolutePath());
    QDir().mkpath(Path());  // a folder in the file's way
    auto saver = MakeSaver(Path());
    QSignalSpy failed(saver.get(), &ListSaver::SaveFailed);
    QSignalSpy succeeded(saver.get(), &ListSaver::SaveSucceeded);

    saver->Changed();
    ASSERT_TRUE(Settles([&] { return failed.count() == 1; }));
    EXPECT_TRUE(failed[0][0].toString().contains(Path())) << failed[0][0].toString().toStdString();
    EXPECT_THROW(saver->SaveNow(), KavioError);
    EXPECT_EQ(failed.count(), 1);

    QDir(Path()).removeRecursively();
    saver->Changed();
    ASSERT_TRUE(Settles([&] { return succeeded.count() == 1; }));
    EXPECT_EQ(Written(Path()), list);

    QFile::remove(Path());
    QDir().mkpath(Path());
    ++list[0].Received;
    saver->Changed();
    ASSERT_TRUE(Settles([&] { return failed.count() == 2; }));
}

TEST_F(ListSaverTest, SaveNowWritesTheListAsItIsAndNothingOlderFollows)
{
    ManualClock clock;
    auto saver = MakeSaver(Path(), clock);
    saver->Changed();  // waiting for its turn
    list[2].Cause = QStringLiteral("the latest");
    saver->SaveNow();
    EXPECT_EQ(Written(Path()), list);
    EXPECT_EQ(takes, 1);

    // The change that was waiting was taken along: long past its turn,
    // nothing more is taken.
    clock.Advance(std::chrono::milliseconds(10 * (saver->DelayMs + saver->MinimumGapMs)));
    saver->TakeWhenDue();
    saver->WaitWritten();
    EXPECT_EQ(takes, 1);
    EXPECT_EQ(Written(Path()), list);
}

}  // namespace
}  // namespace kavio
