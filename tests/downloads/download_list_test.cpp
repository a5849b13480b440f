/*
 * Checks the download list from its number texts up to the Qt model that shows the rows. Plain
 * functions are called directly; table-driven cases put a TDownloadItem into some state, hand it
 * to a DownloadListModel and read cells, captions, tooltips and signals as a view would. Items are
 * shared between test and model, so a test can change one in place and read its row again.
 * Expected texts with decimals depend on the default locale and run inside a LocaleScope. Pace
 * depends on time, which comes from a hand-moved clock or from sample times written in the tables.
 */
#include "downloads/download_list_model.h"
#include "downloads/list_cells.h"
#include "downloads/list_store.h"
#include "downloads/speed_meter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <chrono>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kavio {
namespace {

// Both sizes are 64-bit so that products such as 5 * kGiB (5,368,709,120) are computed without
// overflowing an int.
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;

// Runs a test body under a given default locale and restores the previous one.
class LocaleScope {
public:
    explicit LocaleScope(QLocale::Language language, QLocale::Territory territory)
        : m_saved(QLocale())
    {
        // The member initializer has already stored the old default by now; changing the default
        // before that would make the destructor restore the wrong locale.
        QLocale::setDefault(QLocale(language, territory));
    }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST(NumberTexts, MegabytesUseTheLocalesSeparatorAndNoGrouping)
{
    {
        LocaleScope english(QLocale::English, QLocale::UnitedStates);
        EXPECT_EQ(MbText(3 * kMiB / 2, 2), QStringLiteral("1.50"));
        EXPECT_EQ(MbText(kMiB, 3), QStringLiteral("1.000"));
        // 1023 bytes are about 0.00098 MB. Rounding would give 0.001, so the expected 0.000 pins
        // down that the text is cut off, not rounded.
        EXPECT_EQ(MbText(1023, 3), QStringLiteral("0.000"));
        // Four digits before the point are enough to reveal a group separator: with grouping, this
        // would read 4,096.00.
        EXPECT_EQ(MbText(4 * kGiB, 2), QStringLiteral("4096.00"));
    }
    {
        LocaleScope german(QLocale::German, QLocale::Germany);
        EXPECT_EQ(MbText(3 * kMiB / 2, 2), QStringLiteral("1,50"));
        EXPECT_EQ(MbText(4 * kGiB, 3), QStringLiteral("4096,000"));
    }
}

TEST(NumberTexts, KilobytesAndPercentages)
{
    // Kilobytes are whole and cut off as well: one byte short of 1024 still reads 0.
    EXPECT_EQ(KbText(1023), QStringLiteral("0"));
    EXPECT_EQ(KbText(kMiB), QStringLiteral("1024"));
    EXPECT_EQ(KbText(5 * kGiB), QStringLiteral("5242880"));
    // 25,000,000 * 100 is 2,500,000,000, more than a signed 32-bit int holds. The exact share,
    // 83.33, is cut to 83.
    EXPECT_EQ(Percentage(25'000'000, 30'000'000), 83);  // no overflow
    EXPECT_EQ(Percentage(9 * kGiB / 2, 5 * kGiB), 90);
    // An unknown whole arrives as 0 and has to give 0 percent instead of a division by zero.
    EXPECT_EQ(Percentage(100, 0), 0);
    EXPECT_EQ(Percentage(0, 100), 0);
    EXPECT_EQ(Percentage(100, 100), 100);
}

TEST(TypeCell, NamesEveryKind)
{
    // The position in this list is the format number passed to FormatName, so the order matters.
    // The last two numbers have no name and give an empty text.
    const QStringList names{"FLV", "WMV", "MOV", "AVI", "MP4", "WEBM", "MKV", "M4A", "MP3", "", ""};
    for (int format = 0; format < names.size(); ++format)
        EXPECT_EQ(FormatName(std::uint8_t(format)), names[format]) << format;
    TDownloadItem odd;
    odd.Format = 77;  // a kind this Kavio does not know reads as the first
    EXPECT_EQ(TypeCell(odd), QStringLiteral("FLV"));
    // A container without a kind of its own is told by its file's extension.
    TDownloadItem other;
    other.Format = FormatOther;
    // The folder name has a dot too. Only the part after the file name's own dot may count, and it
    // is shown in capitals.
    other.FilePath = QStringLiteral("/v/clip.one/film.ogv");
    EXPECT_EQ(TypeCell(other), QStringLiteral("OGV"));
    // With no dot in the file name, the one in the folder must not be taken for an extension; the
    // cell falls back to FLV.
    other.FilePath = QStringLiteral("/v/clip.one/film");
    EXPECT_EQ(TypeCell(other), QStringLiteral("FLV"));
}

TEST(DownloadButtonCaption, FollowsTheOneSelectedItem)
{
    TDownloadItem idle, running, done;
    running.Downloading = true;
    done.Downloaded = true;
    EXPECT_EQ(DownloadButtonCaption({}), QStringLiteral("Download"));
    EXPECT_EQ(DownloadButtonCaption({&idle}), QStringLiteral("Download"));
    EXPECT_EQ(DownloadButtonCaption({&running}), QStringLiteral("Stop"));
    EXPECT_EQ(DownloadButtonCaption({&done}), QStringLiteral("Downloaded"));
    // With two items selected, the caption goes back to Download even though both are running; the
    // state counts only when exactly one item is selected.
    EXPECT_EQ(DownloadButtonCaption({&running, &running}), QStringLiteral("Download"));
}

// Every state an item goes through, under the three kinds of display
// choice: the row's Type and its Get From, Status and Size cells, the gauge
// and the tooltip; after a change of the choices and after the list was
// saved and read again. A running download comes back stopped.
using Cells = std::array<const char *, 3>;  // Get From, Status, Size

struct StateCase {
    const char *name;
    // Runs on an item that already has its name, URL and file path, so a case sets only what makes
    // up its state.
    std::function<void(TDownloadItem &)> set;
    const char *type;
    // The outer index is the position in kChoices; a new entry there needs a further set of cells
    // in each case.
    std::array<Cells, 3> cells;  // under kChoices
    int gaugePercent;
    // The text expected at rest and again after loading; empty when the row has no failure to
    // tell.
    const char *toolTip;
    // Left empty, the loaded row must show the same cells as before. Running cases fill it in,
    // since their live words and figures turn into those of a stopped row.
    std::optional<std::array<Cells, 3>> afterLoad;  // when it differs
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in its
// messages; otherwise it would dump the bytes of the struct.
void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

// The numbers stand for Status, Size and Get From, in that order. Status is percent, KB or MB for
// 0, 1, 2; Size is KB or MB for 0, 1; Get From is site, URL or video id for 0, 1, 2.
const std::array<DisplayModes, 3> kChoices{{{0, 0, 0}, {1, 1, 1}, {2, 0, 2}}};
const char *const kUrl = "http://www.youtube.com/watch?v=abc123";

class ItemStateTest : public testing::TestWithParam<StateCase> {
protected:
    // Walks from ColGetFrom to ColSize and so relies on these columns lying side by side with
    // Status between them, the same order as in Cells.
    static QStringList Row(const DownloadListModel &model)
    {
        QStringList row;
        for (int column = ColGetFrom; column <= ColSize; ++column)
            row << model.data(model.index(0, column)).toString();
        return row;
    }
    static QStringList Expected(const Cells &cells) { return {cells[0], cells[1], cells[2]}; }

    // GoogleTest builds a new fixture for each test, so this locale is in force for the whole body
    // and is undone afterwards.
    LocaleScope locale{QLocale::English, QLocale::UnitedStates};
};

TEST_P(ItemStateTest, EveryCellFollowsTheItemUnderEveryChoice)
{
    const StateCase &c = GetParam();
    auto item = std::make_shared<TDownloadItem>();
    item->Name = QStringLiteral("clip");
    item->Url = QString::fromLatin1(kUrl);
    item->FilePath = QStringLiteral("/videos/clip.flv");
    // Comes after the common fields so that a case could override them, and before the model sees
    // the item.
    c.set(*item);

    DownloadListModel model;
    model.AddItem(item);
    // Attached after AddItem, so the count further down covers the SetDisplayModes calls alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Ends on the first choice again, to show that a switch back leaves nothing of the later
    // choices in the cells.
    for (int choice : {0, 1, 2, 0}) {
        SCOPED_TRACE(choice);
        model.SetDisplayModes(kChoices[choice]);
        EXPECT_EQ(Row(model), Expected(c.cells[choice]));
    }
    // One dataChanged for each of the four calls; a signal for each cell or column would make this
    // count larger.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(model.Cell(0, ColName), QStringLiteral("clip"));
    EXPECT_EQ(model.Cell(0, ColType), QString::fromLatin1(c.type));
    const GaugeShare gauge = GaugeOf(*item);
    // Whole is used as a divisor, so GaugeOf has to return a non-zero one even for a new item
    // whose sizes are both 0.
    EXPECT_EQ(gauge.Done * 100 / gauge.Whole, c.gaugePercent);
    const QString toolTip = model.data(model.index(0, ColStatus), Qt::ToolTipRole).toString();
    // A running row's tooltip tells its pace, which needs history on a clock; that is tested with
    // DownloadListTest further down.
    if (!item->Downloading)
        EXPECT_EQ(toolTip, QString::fromLatin1(c.toolTip));

    DownloadListModel loaded;
    // Takes the item through the complete round trip: a snapshot, its encoded form, the decoded
    // records and a new item. One item goes in, so front() is its record.
    loaded.AddItems({ListStore::MakeItem(ListStore::Decode(ListStore::Encode(ListStore::Take({item}))).front())});
    for (int choice : {0, 1, 2}) {
        SCOPED_TRACE(choice);
        loaded.SetDisplayModes(kChoices[choice]);
        // The loaded model is a separate one with a separate item, so matching cells can come only
        // from what was stored.
        EXPECT_EQ(Row(loaded), Expected(c.afterLoad.value_or(c.cells)[choice]));
    }
    EXPECT_EQ(loaded.Cell(0, ColType), QString::fromLatin1(c.type));
    // Asks through the Name column, while the check above used Status: the tooltip belongs to the
    // row, not to one cell.
    EXPECT_EQ(loaded.data(loaded.index(0, ColName), Qt::ToolTipRole).toString(), QString::fromLatin1(c.toolTip));
}

// The sets follow kChoices, so the zeros differ in form: the second shows Size in MB as 0.00, the
// third shows Status in MB as 0.00.
const std::array<Cells, 3> kNewCells{{{"Youtube", "0", "0"}, {kUrl, "0", "0.00"}, {"abc123", "0.00", "0"}}};
// A row that was running when the list was written comes back stopped.
const std::array<Cells, 3> kStoppedEmpty{
    {{"Youtube", "stopped", "0"}, {kUrl, "stopped", "0.00"}, {"abc123", "stopped", "0"}}};

INSTANTIATE_TEST_SUITE_P(States, ItemStateTest, testing::Values(
    StateCase{"New", [](TDownloadItem &) {}, "FLV", kNewCells, 0, "", std::nullopt},
    // The counts are the page's while it is read: no part of the video.
    StateCase{"Parsing", [](TDownloadItem &i) {
                  // With PagePhase set, the 40,000 in both counters must appear nowhere: the gauge
                  // stays at 0 although the counts are equal, and the size is 0 after loading.
                  i.Downloading = i.Started = i.PagePhase = true;
                  i.TotalSize = i.Received = 40'000;
              }, "FLV",
              {{{"Youtube", "parsing", "extracting"}, {kUrl, "parsing", "extracting"},
                {"abc123", "parsing", "extracting"}}}, 0, "", kStoppedEmpty},
    StateCase{"DownloadingWithALength", [](TDownloadItem &i) {
                  i.Downloading = i.Started = true;
                  // 30,000,000 bytes are 29,296.875 KB, cut to 29296, and 28.6102 MB. While
                  // running, MB has three decimals, 28.610; the stopped row read back has two,
                  // 28.61.
                  i.TotalSize = 30'000'000;
                  // In MB this is 23.8418, which is cut to 23.841 where rounding would give
                  // 23.842. In KB it is 24,414.06, shown as 24414.
                  i.Received = 25'000'000;
              }, "FLV",
              {{{"Youtube", "83", "29296"}, {kUrl, "24414", "28.610"}, {"abc123", "23.841", "29296"}}}, 83, "",
              std::array<Cells, 3>{{{"Youtube", "stopped", "29296"}, {kUrl, "stopped", "28.61"},
                                    {"abc123", "stopped", "29296"}}}},
    StateCase{"DownloadingWithoutALength", [](TDownloadItem &i) {
                  i.Downloading = i.Started = true;
                  // Bytes are known but the whole is not: Size reads ?, the percentage stays 0,
                  // and 5000 bytes show as 4 KB or 0.004 MB. Once loaded, the row has size 0, not
                  // the received count.
                  i.Received = 5000;
              }, "FLV",
              {{{"Youtube", "0", "?"}, {kUrl, "4", "?"}, {"abc123", "0.004", "?"}}}, 0, "",
              kStoppedEmpty},
    StateCase{"Downloaded", [](TDownloadItem &i) {
                  i.Downloaded = i.Started = true;
                  i.TotalSize = i.Received = 2 * kMiB;
              }, "FLV",
              {{{"Youtube", "100", "2048"}, {kUrl, "2048", "2.00"}, {"abc123", "2.00", "2048"}}}, 100, "",
              std::nullopt},
    // A stream, or a server that sent no length: the video is whole all the same.
    StateCase{"DownloadedWithoutALength", [](TDownloadItem &i) {
                  i.Downloaded = i.Started = true;
                  i.Format = FormatMp4;
                  // TotalSize stays 0 here. Since the item is downloaded, the received count
                  // serves as the size and the gauge is full.
                  i.Received = 2 * kMiB;
              }, "MP4",
              {{{"Youtube", "100", "2048"}, {kUrl, "2048", "2.00"}, {"abc123", "2.00", "2048"}}}, 100, "",
              std::nullopt},
    // It failed at its page: the page's counts are no bytes of the video.
    StateCase{"FailedWithoutBytes", [](TDownloadItem &i) {
                  i.Started = i.PagePhase = true;
                  i.TotalSize = i.Received = 40'000;
                  // A result code on a row at rest puts the failure text into Get From under each
                  // of the three choices and error into Status; the tooltip adds the cause after a
                  // dash.
                  i.ResultCode = drCannotExtract;
                  i.Cause = QStringLiteral("page: server error 404");
              }, "FLV",
              {{{"can not extract URL", "error", "0"}, {"can not extract URL", "error", "0.00"},
                {"can not extract URL", "error", "0"}}}, 0, "can not extract URL - page: server error 404",
              std::nullopt},
    StateCase{"FailedWithBytes", [](TDownloadItem &i) {
                  i.Started = i.MayReplaceFile = true;
                  // Unlike a failure at the page, these counts belong to the video: 2929 KB or
                  // 2.86 MB stays visible and the gauge keeps its 33 percent.
                  i.TotalSize = 3'000'000;
                  i.Received = 1'000'000;
                  i.ResultCode = drTransferCut;
                  i.Cause = QStringLiteral("video: the connection broke off");
              }, "FLV",
              {{{"download cut short", "error", "2929"}, {"download cut short", "error", "2.86"},
                {"download cut short", "error", "2929"}}}, 33,
              "download cut short - video: the connection broke off", std::nullopt},
    // Started, and idle again without a stop: a start that could not be made.
    StateCase{"StartedAndIdle", [](TDownloadItem &i) {
                  i.Started = i.MayReplaceFile = true;
                  i.TotalSize = 4 * kMiB;
                  // With neither a stop nor a result code, Status goes on showing figures: 1 of 4
                  // MiB is 25 percent, 1024 KB or 1.00 MB.
                  i.Received = kMiB;
              }, "FLV",
              {{{"Youtube", "25", "4096"}, {kUrl, "1024", "4.00"}, {"abc123", "1.00", "4096"}}}, 25, "",
              std::nullopt},
    StateCase{"Stopped", [](TDownloadItem &i) {
                  // The Stopped flag replaces the figure in Status by a word under each choice,
                  // but the gauge still shows the 25 percent reached.
                  i.Started = i.MayReplaceFile = i.Stopped = true;
                  i.TotalSize = 4 * kMiB;
                  i.Received = kMiB;
              }, "FLV",
              {{{"Youtube", "stopped", "4096"}, {kUrl, "stopped", "4.00"}, {"abc123", "stopped", "4096"}}}, 25, "",
              std::nullopt},
    // A stop after a failed row was started again is the row's latest word.
    StateCase{"StoppedAfterAFailure", [](TDownloadItem &i) {
                  i.Started = i.MayReplaceFile = i.Stopped = true;
                  // The old result code is still set, yet Stopped takes precedence: Get From shows
                  // the source again and the tooltip is empty.
                  i.ResultCode = drTransferCut;
                  i.TotalSize = 4 * kMiB;
                  i.Received = kMiB;
              }, "FLV",
              {{{"Youtube", "stopped", "4096"}, {kUrl, "stopped", "4.00"}, {"abc123", "stopped", "4096"}}}, 25, "",
              std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// A list of three rows at rest: a YouTube video at 25,000,000 of 30,000,000
// bytes, a video of no known site that sent no length, and one above 4 GiB.
class DownloadListTest : public testing::Test {
protected:
    // The order of these calls fixes the rows: youtube is 0, unknown 1 and huge 2. The tests below
    // use these numbers directly.
    void SetUp() override
    {
        youtube = Add(QStringLiteral("clip"), QStringLiteral("http://www.youtube.com/watch?v=abc123"), 30'000'000, 25'000'000);
        unknown = Add(QStringLiteral("other"), QStringLiteral("http://www.example.com/media/film.flv"), 0, 1023);
        huge = Add(QStringLiteral("huge"), QStringLiteral("http://www.godtube.com/view=big?src=flurl.com"), 5 * kGiB, 9 * kGiB / 2);
    }

    // The item is shared: the fixture keeps one reference and the model gets another, so tests can
    // alter a row's data through the returned pointer.
    DownloadItemPtr Add(const QString &name, const QString &url, std::int64_t total, std::int64_t received)
    {
        auto item = std::make_shared<TDownloadItem>();
        item->Name = name;
        item->Url = url;
        item->TotalSize = total;
        item->Received = received;
        model.AddItem(item);
        return item;
    }

    QStringList Column(int column) const
    {
        QStringList cells;
        for (int row = 0; row < model.Count(); ++row)
            cells << model.data(model.index(row, column)).toString();
        return cells;
    }

    QString Header(int column) const { return model.headerData(column, Qt::Horizontal).toString(); }

    LocaleScope locale{QLocale::English, QLocale::UnitedStates};
    // Declared before the model, which is constructed with it, so the clock is built first and
    // destroyed last.
    ManualClock clock;
    DownloadListModel model{clock};
    DownloadItemPtr youtube, unknown, huge;
};

struct ChoiceCase {
    const char *name;
    DisplayModes modes;
    const char *statusCaption;
    const char *sizeCaption;
    // Each list holds one text for each row, in the order in which SetUp adds them.
    QStringList getFrom, status, size;
};

void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

// DownloadListTest is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DisplayChoiceTest : public DownloadListTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(DisplayChoiceTest, CaptionsAndEveryRowFollowTheChoices)
{
    const ChoiceCase &c = GetParam();
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);

    model.SetDisplayModes(c.modes);

    EXPECT_EQ(Header(ColStatus), QString::fromLatin1(c.statusCaption));
    EXPECT_EQ(Header(ColSize), QString::fromLatin1(c.sizeCaption));
    // Both captions may change, but the model has to announce them in a single signal.
    EXPECT_EQ(headers.count(), 1);
    EXPECT_EQ(Column(ColGetFrom), c.getFrom);
    EXPECT_EQ(Column(ColStatus), c.status);
    EXPECT_EQ(Column(ColSize), c.size);
    EXPECT_EQ(Column(ColName), (QStringList{"clip", "other", "huge"}));
    EXPECT_EQ(Column(ColType), (QStringList{"FLV", "FLV", "FLV"}));
}

// The third URL has another site's name in its query, yet the host decides what is shown. A host
// that is not known reads None, and its id is the file name from the URL.
const QStringList kHosts{"Youtube", "None", "God Tube"};
const QStringList kIds{"abc123", "film.flv", "flurl.com"};
const QStringList kUrls{"http://www.youtube.com/watch?v=abc123", "http://www.example.com/media/film.flv",
                        "http://www.godtube.com/view=big?src=flurl.com"};

// At rest, MB figures have two decimals. The huge row, 4.5 of 5 GiB, gives 90 percent, 4718592 KB
// or 4608.00 MB. Numbers outside the known choices must act like 0 in captions and cells alike.
INSTANTIATE_TEST_SUITE_P(DisplayChoices, DisplayChoiceTest, testing::Values(
    ChoiceCase{"PercentKbHost", {0, 0, 0}, "Status(%)", "Size(KB)", kHosts, {"83", "0", "90"}, {"29296", "0", "5242880"}},
    ChoiceCase{"KbMbUrl", {1, 1, 1}, "Status(KB)", "Size(MB)", kUrls, {"24414", "0", "4718592"}, {"28.61", "0.00", "5120.00"}},
    ChoiceCase{"MbKbVideoId", {2, 0, 2}, "Status(MB)", "Size(KB)", kIds, {"23.84", "0.00", "4608.00"}, {"29296", "0", "5242880"}},
    ChoiceCase{"UnknownChoices", {7, 9, 5}, "Status(%)", "Size(KB)", kHosts, {"83", "0", "90"}, {"29296", "0", "5242880"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct LiveCase {
    const char *name;
    int statusAs, sizeAs;
    std::int64_t total, received;
    const char *status, *size;
};

void PrintTo(const LiveCase &c, std::ostream *os) { *os << c.name; }

class LiveFiguresTest : public DownloadListTest, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveFiguresTest, ARunningDownloadShowsItsFiguresByTheChoices)
{
    const LiveCase &c = GetParam();
    model.SetDisplayModes({c.statusAs, c.sizeAs, 0});
    // Read after the modes are set, so that a later difference in the other rows can come only
    // from the change to the first item.
    const QStringList before = Column(ColStatus);
    // The item is changed behind the model's back, with no report. The cells must still be right,
    // so they have to be worked out from the item whenever they are read.
    youtube->Downloading = true;
    youtube->TotalSize = c.total;
    youtube->Received = c.received;
    EXPECT_EQ(model.Cell(0, ColStatus), QString::fromLatin1(c.status));
    EXPECT_EQ(model.Cell(0, ColSize), QString::fromLatin1(c.size));
    EXPECT_EQ(Column(ColStatus).mid(1), before.mid(1));  // other rows as they were
}

// The running row shows MB with three decimals, as in 28.610 and 5120.000. The last two cases use
// 4,831,838,208 received bytes, more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(DisplayChoices, LiveFiguresTest, testing::Values(
    LiveCase{"Percent30MB", 0, 0, 30'000'000, 25'000'000, "83", "29296"},
    LiveCase{"KbMb30MB", 1, 1, 30'000'000, 25'000'000, "24414", "28.610"},
    LiveCase{"Mb30MB", 2, 0, 30'000'000, 25'000'000, "23.841", "29296"},
    LiveCase{"MbAt1023Bytes", 2, 1, 30'000'000, 1023, "0.000", "28.610"},
    LiveCase{"PercentAbove4GiB", 0, 1, 5 * kGiB, 9 * kGiB / 2, "90", "5120.000"},
    LiveCase{"KbAbove4GiB", 1, 0, 5 * kGiB, 9 * kGiB / 2, "4718592", "5242880"}),
    [](const auto &info) { return std::string(info.param.name); });

// A view asks again for what changed: a report or a change of an item makes
// its row show anew, and nothing of an item no longer in the list.
TEST_F(DownloadListTest, ReportsAndChangesShowTheirRowAnew)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // This item is in row 1 and the next one in row 2, so signal i must name row i + 1.
    model.UpdateProgress(unknown.get(), 500, false);
    model.ItemChanged(huge.get());
    ASSERT_EQ(changed.count(), 2);
    for (int i = 0; i < 2; ++i) {
        // The first two arguments of dataChanged are the top left and bottom right index; together
        // they must span the whole row and no other.
        const auto first = changed[i][0].value<QModelIndex>(), last = changed[i][1].value<QModelIndex>();
        EXPECT_EQ(first.row(), i + 1);
        EXPECT_EQ(last.row(), i + 1);
        EXPECT_EQ(first.column(), 0);
        EXPECT_EQ(last.column(), ColumnCount - 1);
    }

    std::weak_ptr<TDownloadItem> weak = unknown;
    model.RemoveRow(1);
    EXPECT_EQ(model.Count(), 2);
    // Removing row 1 moves huge up from 2 to 1, and the lookup by item has to follow.
    EXPECT_EQ(model.IndexOf(huge.get()), 1);
    EXPECT_EQ(model.IndexOf(unknown.get()), -1);
    // The fixture's own reference still keeps the item alive, so the pointer is valid; the model
    // just has no row for it and must send no signal.
    model.UpdateProgress(unknown.get(), 50, false);
    model.ItemChanged(unknown.get());
    EXPECT_EQ(changed.count(), 2);
    // This drops the test's last reference. The weak pointer can expire only if the model let go
    // of the item in RemoveRow.
    unknown.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(DownloadListTest, ManyRowsEnterAtOnceAndShowQuickly)
{
    QList<DownloadItemPtr> items;
    for (int i = 0; i < 5000; ++i) {
        auto item = std::make_shared<TDownloadItem>();
        item->Name = QStringLiteral("v%1").arg(i);
        item->Url = QStringLiteral("http://www.vidilife.com/v/%1").arg(i);
        item->TotalSize = 1000;
        item->Received = i % 1000;
        items << item;
    }
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.AddItems(items);
    // One insertion signal for the whole batch; adding the items singly would send 5000.
    EXPECT_EQ(inserted.count(), 1);
    model.SetDisplayModes({});
    // The three rows from SetUp come first, so the last new item is in row 5002. It has 4999 %
    // 1000 = 999 of 1000 bytes, which is cut to 99 percent.
    EXPECT_EQ(model.IndexOf(items.last().get()), model.Count() - 1);
    EXPECT_EQ(model.Cell(5002, ColGetFrom), QStringLiteral("VidiLife"));
    EXPECT_EQ(model.Cell(5002, ColStatus), QStringLiteral("99"));
}

TEST_F(DownloadListTest, TheTooltipTellsThePaceWhileDownloadingAndTheCauseOfAFailure)
{
    // A row at rest without a failure gives an invalid value rather than an empty string.
    EXPECT_FALSE(model.data(model.index(0, ColName), Qt::ToolTipRole).isValid());

    unknown->ResultCode = drNoConnection;
    unknown->Cause = QStringLiteral("page: cannot connect to the server");
    EXPECT_EQ(model.data(model.index(1, ColStatus), Qt::ToolTipRole).toString(),
              QStringLiteral("no Internet connection - page: cannot connect to the server"));
    // Started again and downloaded, it keeps its code but the failure is past.
    unknown->Downloaded = true;
    EXPECT_FALSE(model.data(model.index(1, ColStatus), Qt::ToolTipRole).isValid());

    // A pace needs a second of history; the meter reads the model's clock.
    youtube->Downloading = true;
    youtube->Received = 1000;
    // The first report gives the meter a single sample, which is not yet enough for a pace.
    model.UpdateProgress(youtube.get(), 1000, false);
    EXPECT_FALSE(model.data(model.index(0, ColName), Qt::ToolTipRole).isValid());
    EXPECT_TRUE(model.RateText(youtube.get()).isEmpty());
    // One millisecond short of the minimum span there must still be no text; the next step reaches
    // the span exactly.
    clock.Advance(std::chrono::milliseconds(SpeedMeter::MinimumSpanMs - 1));
    EXPECT_TRUE(model.RateText(youtube.get()).isEmpty());
    clock.Advance(std::chrono::milliseconds(1));
    // 29,998,000 bytes are then left. At 1000 B/s they take 29,998 seconds, which is 8:19:58.
    youtube->Received = 2000;
    model.UpdateProgress(youtube.get(), 2000, false);
    // A thousand bytes in a second; the rest of 30,000,000 at that pace.
    EXPECT_EQ(model.RateText(youtube.get()), QStringLiteral("1000 B/s, 8:19:58 left"));
    EXPECT_EQ(model.data(model.index(0, ColGetFrom), Qt::ToolTipRole).toString(),
              QStringLiteral("1000 B/s, 8:19:58 left"));

    // The page phase has no pace, and a row that is not downloading none.
    youtube->PagePhase = true;
    EXPECT_TRUE(model.RateText(youtube.get()).isEmpty());
    youtube->PagePhase = false;
    youtube->Downloading = false;
    EXPECT_TRUE(model.RateText(youtube.get()).isEmpty());
}

// The meter is fed moments of a made-up clock: a table of transfers and
// what they show at a moment.
struct PaceCase {
    const char *name;
    std::vector<std::pair<std::int64_t, std::int64_t>> samples;  // ms, bytes so far
    // The moment of the question, in the same milliseconds as the samples; it may lie after the
    // last one, which is how a stall is expressed.
    std::int64_t now;
    std::optional<double> bytesPerSecond;
};

void PrintTo(const PaceCase &c, std::ostream *os) { *os << c.name; }

class PaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(PaceTest, AveragesTheLastFewSeconds)
{
    const PaceCase &c = GetParam();
    SpeedMeter meter;
    for (const auto &[at, received] : c.samples)
        meter.Add(at, received);
    const std::optional<double> pace = meter.BytesPerSecond(c.now);
    // Stops the test on a mismatch, because the code below reads the expected value whenever there
    // is a pace.
    ASSERT_EQ(pace.has_value(), c.bytesPerSecond.has_value());
    if (pace) {
        EXPECT_NEAR(*pace, *c.bytesPerSecond, 0.5);
    }
}

// 1000 bytes every 50 ms for `seconds`, from `from`.
std::vector<std::pair<std::int64_t, std::int64_t>> Steady(std::int64_t from, double seconds, std::int64_t bytes0 = 0)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> samples;
    // The end is included: one second gives 21 samples from 0 to 1000 ms, the last at 20,000
    // bytes. Each step adds 50 * 20 = 1000 bytes, a pace of 20,000 per second.
    for (std::int64_t t = 0; t <= std::int64_t(seconds * 1000); t += 50)
        samples.emplace_back(from + t, bytes0 + t * 20);
    return samples;
}

std::vector<std::pair<std::int64_t, std::int64_t>> Concat(std::vector<std::pair<std::int64_t, std::int64_t>> a,
                                                          const std::vector<std::pair<std::int64_t, std::int64_t>> &b)
{
    // Works on its own copy of the first series. The second should start later, since the samples
    // reach the meter in this order.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The window is five seconds. In StallFills it begins at 7,000 ms with 140,000 bytes; 200,000 -
// 140,000 over 5 s gives 12,000. In OneBurst it begins at 5,050 ms, where the count was 101,000. A
// history shorter than the window is divided by its own length: 40,000 bytes in 2 s give 20,000.
INSTANTIATE_TEST_SUITE_P(Transfers, PaceTest, testing::Values(
    PaceCase{"NoSamples", {}, 1000, std::nullopt},
    PaceCase{"LessThanASecond", Steady(0, 0.9), 900, std::nullopt},
    PaceCase{"ASecond", Steady(0, 1), 1000, 20'000},
    PaceCase{"LongSteady", Steady(0, 30), 30'000, 20'000},
    // 20 kB/s for 10 s, then 100 kB/s for 2.5 s: half of the window each.
    PaceCase{"ChangeOfPace",
             Concat(Steady(0, 10), {{10'500, 250'000}, {11'000, 300'000}, {11'500, 350'000}, {12'000, 400'000},
                                    {12'500, 450'000}}),
             12'500, (2.5 * 20'000 + 2.5 * 100'000) / 5.0},
    // A burst in one read does not jump the figure: it counts over the window.
    PaceCase{"OneBurst", Concat(Steady(0, 10), {{10'050, 400'000}}), 10'050, (400'000.0 - 101'000.0) / 5.0},
    // Silence after 10 s at 20 kB/s: two seconds in, 3/5 of the window
    // still holds data; after a full window nothing is left.
    PaceCase{"StallFills", Steady(0, 10), 12'000, 12'000},
    PaceCase{"StallEmpties", Steady(0, 10), 16'000, 0},
    // A count below the last one is a new fetch: its history starts there.
    PaceCase{"NewFetchStartsOver", Concat(Steady(0, 10), Steady(20'000, 0.5)), 20'500, std::nullopt},
    PaceCase{"NewFetchAfterASecond", Concat(Steady(0, 10), Steady(20'000, 2)), 22'000, 20'000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RateTexts, SpeedAndTimeLeft)
{
    LocaleScope english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        std::optional<double> pace;
        std::int64_t total, received;
        const char *text;
    };
    // Time left appears only with a known total and a pace above zero, and it is rounded up, so a
    // tiny remainder still reads 0:01. 1023.6 moves on to 1.0 KB/s instead of showing 1024 B/s.
    // Hours appear once they are needed: 10,805 seconds read 3:00:05.
    const Case cases[] = {
        {std::nullopt, 1000, 10, ""},
        {0, 0, 10, "0 B/s"},
        {0, 1000, 10, "0 B/s"},  // stalled: no end in sight
        {512.4, 0, 10, "512 B/s"},
        {1023.6, 0, 10, "1.0 KB/s"},
        {1.4 * kMiB, 0, 10, "1.4 MB/s"},
        {1.4 * kMiB, 60 * kMiB + 10, 10, "1.4 MB/s, 0:43 left"},  // 42.86 s, rounded up
        {200 * 1024, 200 * 1024 * 65, 0, "200.0 KB/s, 1:05 left"},
        {1024, 3 * 3600 * 1024 + 5 * 1024, 0, "1.0 KB/s, 3:00:05 left"},
        {3.5 * kGiB, 7 * kGiB, 0, "3.5 GB/s, 0:02 left"},
        {5000 * kGiB, 7 * kGiB, 0, "5000.0 GB/s, 0:01 left"},
        {100, 1000, 2000, "100 B/s, 0:00 left"},  // more than announced
    };
    for (const Case &c : cases)
        EXPECT_EQ(RateText(c.pace, c.total, c.received), QString::fromLatin1(c.text)) << c.text;

    // Starts while the English scope is still open. The scopes end in reverse order, so this one
    // restores English first and the other then restores the original default.
    LocaleScope german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(SpeedText(1.5 * kMiB), QStringLiteral("1,5 MB/s"));
}

}  // namespace
}  // namespace kavio
