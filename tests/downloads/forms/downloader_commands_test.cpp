#include "downloads/forms/add_frm.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/playlist_frm.h"
#include "settings/settings.h"
#include "resolve/ytdlp.h"

#include "support/fake_message_box.h"
#include "support/event_wait.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"
#include "support/loopback_ports.h"
#include "support/stepping_clock.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QComboBox>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

// Texts in failure messages as they read.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

const QString kStopQuestion =
    QStringLiteral("This video is downloading now! \n\r Are you sure to stop download it now?");
const QString kDeleteOne = QStringLiteral("This video is downloading now! Are you sure to stop and delete this item?");
const QString kDeleteSeveral =
    QStringLiteral("Some of the videos can be downloading now! Are you sure to stop and delete all the items?");

// The commands over a list view, a Download button and the Add dialog, with
// the settings' downloads folder in the test's folder; the test server is
// every worker's proxy. Each line of a list file and each start takes a
// millisecond of the commands' clock, so that a long list loads in slices
// of twenty lines on any machine.
class DownloaderCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        view = new QTableView(&window);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setModel(&list);
        btnDownload = new QPushButton(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(btnDownload);
        SettingValues values;
        values.DownloadsFolder = dir.path() + "/videos/";
        settings.Apply(values, Settings::DownloadsFolder);
        addFrm = new TAddFrm(settings, &window);
        commands = std::make_unique<DownloaderCommands>(*view, *btnDownload, list, *addFrm, settings, clock);
        window.show();
    }

    void TearDown() override
    {
        commands.reset();
        qunsetenv("http_proxy");
    }

    // Runs the Add dialog's modal loop with the fields filled and Add pressed.
    void AddByDialog(const QString &name, const QString &url)
    {
        QTimer::singleShot(0, addFrm, [=, this] {
            addFrm->edtVideoName->setText(name);
            addFrm->edtVideoURL->setText(url);
            addFrm->btnAdd->click();
        });
        commands->btnAddClick();
    }

    void Select(const QList<int> &rows)
    {
        view->clearSelection();
        for (int row : rows)
            view->selectionModel()->select(list.index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    DownloadItemPtr Item(int row) const { return list.Item(row); }
    QString WriteFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    bool Settles(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 60'000); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &m : messages.shown)
            texts << m.text;
        return texts;
    }

    QTemporaryDir dir;
    HttpTestServer server;
    test::SteppingClock clock{std::chrono::milliseconds(1)};
    Settings settings;
    DownloadListModel list;
    QWidget window;
    QTableView *view = nullptr;
    QPushButton *btnDownload = nullptr;
    TAddFrm *addFrm = nullptr;
    std::unique_ptr<DownloaderCommands> commands;
    FakeMessageBox messages;
};

TEST_F(DownloaderCommandsTest, AddByTheDialogAndRefuseADuplicate)
{
    AddByDialog("clip", "http://www.youtube.com/watch?v=abc");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Cell(0, ColName), QStringLiteral("clip"));
    EXPECT_EQ(list.Cell(0, ColGetFrom), QStringLiteral("Youtube"));
    EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("0"));
    EXPECT_EQ(list.Cell(0, ColSize), QStringLiteral("0"));
    EXPECT_EQ(Item(0)->FilePath, dir.path() + "/videos/clip.flv");

    AddByDialog("CLIP", "http://www.break.com/other");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(Texts(), QStringList{"This video is in download list yet: \n\rName: CLIP\n\rURL: http://www.break.com/other"});

    list.SetDisplayModes({0, 0, 2});
    AddByDialog("other", "http://www.example.com/v?id=77");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Cell(1, ColGetFrom), QStringLiteral("77"));
}

TEST_F(DownloaderCommandsTest, LoadListAddsEveryNewWebAddressAndSaysWhatItSkipped)
{
    AddByDialog("clip", "http://www.youtube.com/watch?v=abc");
    test::FakePickers pickers;
    pickers.answers << WriteFile("list.txt", "http://www.youtube.com/watch?v=1\r\n\r\nhttp://www.youtube.com/watch?v=1\n"
                                             "http://nowhere.example/x\rHTTP://www.youtube.com/watch?v=ABC\n"
                                             "http://www.vidilife.com/v/2");
    commands->mnuLoadlistClick();
    EXPECT_EQ(pickers.filters, QStringList{"TXT files (*.txt);;All files (*)"});
    EXPECT_EQ(pickers.starts, QStringList{dir.path() + "/videos/"});
    ASSERT_EQ(list.Count(), 4);
    EXPECT_TRUE(Item(1)->Name.startsWith(QStringLiteral("Youtube1000")));
    EXPECT_TRUE(Item(2)->Name.startsWith(QStringLiteral("Video1000")));
    EXPECT_TRUE(Item(3)->Name.startsWith(QStringLiteral("VidiLife1000")));
    EXPECT_EQ(Texts(), QStringList{"3 rows added from the list file; 3 lines skipped:\n"
                                   "2 already in the download list\n"
                                   "1 blank"});
    EXPECT_EQ(messages.shown[0].kind, MessageBox::Information);

    commands->mnuLoadlistClick();  // cancelled: nothing
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(messages.shown.size(), 1);
}

TEST_F(DownloaderCommandsTest, NineThousandAddressesOfOneSiteAddNineThousandRowsWithoutAWord)
{
    QByteArray lines;
    for (int i = 0; i < 9000; ++i)
        lines += "http://www.youtube.com/watch?v=" + QByteArray::number(i) + "\n";
    lines += "\n";  // a blank line alone is nothing to tell
    commands->LoadListFile(WriteFile("list.txt", lines));
    EXPECT_EQ(list.Count(), 9000);
    EXPECT_TRUE(messages.shown.isEmpty()) << Texts().join('|').toStdString();
}

TEST_F(DownloaderCommandsTest, TooLargeAndBinaryListFilesAreRefusedWithTheirOwnMessage)
{
    const QString large = WriteFile("large.txt", "http://www.youtube.com/watch?v=1\n");
    ASSERT_TRUE(QFile::resize(large, 300 * 1024 * 1024));  // sparse: no time to write
    const QString binary = WriteFile("binary.txt", "http://www.youtube.com/watch?v=1\n\x7f" "ELF" + QByteArray(3, '\0') + "abc");
    for (const QString &path : {large, binary}) {
        SCOPED_TRACE(path.toStdString());
        messages.shown.clear();
        commands->LoadListFile(path);
        EXPECT_EQ(list.Count(), 0);
        ASSERT_EQ(messages.shown.size(), 1);
        EXPECT_FALSE(messages.shown[0].text.startsWith(AppExceptionText(QString())));
        EXPECT_TRUE(messages.shown[0].text.contains(path));
        EXPECT_EQ(messages.shown[0].kind, MessageBox::Error);
    }
    EXPECT_TRUE(messages.shown[0].text.contains(QStringLiteral("not a text file")));
}

// Failures that end a command are shown where they happen, with the
// program's error text, and change nothing.
TEST_F(DownloaderCommandsTest, ALoadListFileThatCannotBeReadIsShownAndAddsNothing)
{
    AddByDialog("clip", "http://www.youtube.com/watch?v=abc");
    test::FakePickers pickers;
    pickers.answers << dir.filePath("missing.txt");
    commands->mnuLoadlistClick();

    EXPECT_EQ(list.Count(), 1);
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(messages.shown[0].text.startsWith(AppExceptionText(QString())));
    EXPECT_TRUE(messages.shown[0].text.contains(dir.filePath("missing.txt")));
    EXPECT_EQ(messages.shown[0].kind, MessageBox::Error);
}

TEST_F(DownloaderCommandsTest, DownloadCommandByTheItemsState)
{
    server.Route("http://www.jibjab.com/a.flv", Reply::Ok("video a"));
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    AddByDialog("b", "http://www.jibjab.com/b.flv");

    view->clearSelection();
    commands->btnDownloadClick();  // nothing selected
    Select({0});
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    commands->btnDownloadClick();
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && !Item(0)->Downloading; }));
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Downloaded"));
    commands->btnDownloadClick();  // downloaded already

    Item(1)->ResultCode = drNoConnection;
    Select({1});
    commands->btnDownloadClick();  // failed: the message, no start
    EXPECT_FALSE(Item(1)->Downloading);

    EXPECT_EQ(Texts(), (QStringList{"Please select a video to download!", "This video was downloaded yet!",
                                    "Cannot connect to internet"}));
    EXPECT_EQ(messages.shown[2].kind, MessageBox::Error);
}

TEST_F(DownloaderCommandsTest, DownloadingRowAsksBeforeStoppingByButtonDoubleClickAndEnter)
{
    server.Route("http://www.jibjab.com/slow.flv", Reply::Stalled());
    AddByDialog("slow", "http://www.jibjab.com/slow.flv");
    Select({0});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Received > 0; }));

    messages.answer = false;
    commands->btnDownloadClick();
    emit view->doubleClicked(list.index(0, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Texts(), (QStringList{kStopQuestion, kStopQuestion, kStopQuestion}));
    EXPECT_TRUE(Item(0)->Downloading);

    messages.answer = true;
    commands->btnDownloadClick();
    EXPECT_FALSE(Item(0)->Downloading);
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    EXPECT_EQ(messages.shown.last().kind, MessageBox::Warning);
    EXPECT_EQ(messages.shown.last().buttons, MessageBox::YesNo);
    // The row looks stopped, with what it has, under every Status choice.
    for (int statusAs : {0, 1, 2}) {
        list.SetDisplayModes({statusAs, 0, 0});
        EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("stopped"));
    }
    EXPECT_EQ(list.Cell(0, ColSize), QStringLiteral("97"));  // the 100,000 bytes announced
}

// A stop is the row's latest word: a row that had failed, was started again
// by a several-start and stopped, starts again on Download; the start makes
// it a running row again, and its end what that end says.
TEST_F(DownloaderCommandsTest, AStoppedRowStartsOnDownloadWhateverCameBefore)
{
    server.Route("http://www.jibjab.com/a.flv", Reply::Ok("video a"));
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    Item(0)->ResultCode = drNoConnection;
    Item(0)->Stopped = true;
    Select({0});
    EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("stopped"));
    commands->btnDownloadClick();
    EXPECT_TRUE(messages.shown.isEmpty()) << Texts().join('|').toStdString();
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && !Item(0)->Downloading; }));
    EXPECT_FALSE(Item(0)->Stopped);
    EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("100"));
}

// Retry starts the selected failed rows again, through the real worker, and
// nothing else of the selection; their failure is gone once they run.
TEST_F(DownloaderCommandsTest, RetryStartsTheFailedRowsAgain)
{
    server.RouteSequence("http://www.jibjab.com/a.flv", {Reply::Status(503), Reply::Ok("video a")});
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    AddByDialog("b", "http://www.jibjab.com/b.flv");
    Select({0});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return commands->Control().LiveJobCount() == 0; }));
    ASSERT_EQ(StateOf(*Item(0)), ItemState::Failed);
    EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("error"));

    Select({0, 1});
    EXPECT_TRUE(commands->CanRun(DownloaderCommands::Retry));
    commands->mnuRetryClick();
    EXPECT_TRUE(Item(0)->Downloading);
    EXPECT_FALSE(Item(1)->Downloading);
    EXPECT_EQ(Item(0)->ResultCode, drNone);
    EXPECT_TRUE(Item(0)->Cause.isEmpty());
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && !Item(0)->Downloading; }));
    EXPECT_EQ(test::ReadAll(Item(0)->FilePath), QByteArray("video a"));
    EXPECT_FALSE(commands->CanRun(DownloaderCommands::Retry));
    commands->mnuRetryClick();  // nothing failed: nothing starts
    EXPECT_FALSE(Item(1)->Downloading);
    EXPECT_TRUE(messages.shown.isEmpty()) << Texts().join('|').toStdString();
}

TEST_F(DownloaderCommandsTest, AFailureWithACauseTellsBoth)
{
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    Item(0)->ResultCode = drTransferCut;
    Item(0)->Cause = QStringLiteral("Connection reset by peer");
    Select({0});
    commands->btnDownloadClick();
    EXPECT_FALSE(Item(0)->Downloading);
    EXPECT_EQ(Texts(), QStringList{"The download was cut short!\n\rConnection reset by peer"});
}

struct CauseMessageCase {
    const char *name;
    bool closedPort;  // the page is on a port where nothing listens; else it answers 404
    const char *message;
};

void PrintTo(const CauseMessageCase &c, std::ostream *os) { *os << c.name; }

class FailureMessageTest : public DownloaderCommandsTest, public testing::WithParamInterface<CauseMessageCase> {};

// A real run fails; Download on the failed row then tells the code's message
// and the first cause met.
TEST_P(FailureMessageTest, DownloadOnTheFailedRowTellsTheCause)
{
    const CauseMessageCase &c = GetParam();
    std::string url = "http://www.example.com/watch";
    if (c.closedPort) {
        url = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/watch";
        qputenv("no_proxy", "127.0.0.1");
    } else {
        server.Route(url, Reply::Status(404));
    }
    AddByDialog("clip", QString::fromStdString(url));
    Select({0});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return commands->Control().LiveJobCount() == 0; }));
    qunsetenv("no_proxy");
    ASSERT_EQ(Item(0)->ResultCode, drCannotExtract);

    messages.shown.clear();
    commands->btnDownloadClick();
    EXPECT_EQ(Texts(), QStringList{QString::fromLatin1(c.message)});
    EXPECT_EQ(messages.shown.front().kind, MessageBox::Error);
    EXPECT_FALSE(Item(0)->Downloading);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureMessageTest, testing::Values(
    CauseMessageCase{"PageNotFound", false, "Cannot extract direct video URL!\n\rpage: server error 404"},
    CauseMessageCase{"ClosedPort", true,
                     "Cannot extract direct video URL!\n\rpage: cannot connect to the server: connection refused"}),
    [](const auto &info) { return std::string(info.param.name); });

// A page the real yt-dlp reads as a playlist: the window shows its videos,
// on its own thread, all checked; OK adds a row per checked video in the
// page's order, named after its title beside the list's names and the
// folder's files, with the quality chosen there, and an address the list
// holds already is not added again; a range checks exactly what it names;
// Cancel leaves the row failed as it was.
TEST_F(DownloaderCommandsTest, APlaylistPageOffersItsVideosAsRows)
{
    commands->Control().UseYtdlp = true;
    commands->Control().Ytdlp.Program = FindYtdlpOnPath();
    ASSERT_FALSE(commands->Control().Ytdlp.Program.isEmpty()) << "yt-dlp is not installed";
    qputenv("no_proxy", "127.0.0.1");
    server.Route("/list", Reply::Ok(R"(<html><head><title>Four</title></head><body><div id="p"></div><script>
        jwplayer("p").setup({"playlist": [{"file": "/s/1", "title": "First"}, {"file": "/s/2", "title": "Sec/ond"},
                                          {"file": "/s/3", "title": "First"}, {"file": "/s/4", "title": "Kept"}]});
        </script></body></html>)"));
    const auto url = [this](const char *path) { return QString::fromStdString(server.Url(path)); };
    QDir().mkpath(dir.filePath("videos"));
    WriteFile("videos/Sec_ond.mp4", "already here");
    AddByDialog("Kept", url("/s/4"));

    struct Case {
        const char *name;
        std::function<void(TPlaylistFrm &)> answer;
        QStringList rows;  // the names of the rows added
        QStringList titles;  // what the dialog listed, as it listed it
        QString cause;
    };
    const QString offered = QStringLiteral("yt-dlp: the page holds 4 videos");
    const Case cases[] = {
        {"Cancel", [](TPlaylistFrm &frm) { frm.btnCancel->click(); }, {}, {"1 First", "2 Sec/ond", "3 First", "4 Kept"},
         offered},
        {"all, the quality chosen",
         [](TPlaylistFrm &frm) {
             frm.cbQuality->setCurrentIndex(1 + QualityUpTo720);
             frm.btnOk->click();
         },
         {"First", "Sec_ond (2)", "First (2)"}, {}, QStringLiteral("the page holds 4 videos; they were added as rows")},
        {"a range",
         [](TPlaylistFrm &frm) {
             frm.edtRange->setText(QStringLiteral("1, 3-"));
             frm.edtRangeChange();
             frm.btnOk->click();
         },
         {"First", "First (2)"}, {}, QStringLiteral("the page holds 4 videos; 3 of them were added as rows")},
        {"none, then all",
         [](TPlaylistFrm &frm) {
             frm.btnNoneClick();
             EXPECT_FALSE(frm.btnOk->isEnabled());
             frm.btnAllClick();
             frm.btnOk->click();
         },
         {"First", "Sec_ond (2)", "First (2)"}, {}, QStringLiteral("the page holds 4 videos; they were added as rows")},
        {"a range that names nothing",
         [](TPlaylistFrm &frm) {
             frm.edtRange->setText(QStringLiteral("5-2"));
             frm.edtRangeChange();
             EXPECT_FALSE(frm.lblRangeProblem->text().isEmpty());
             EXPECT_EQ(frm.Checked().size(), 4);
             frm.btnCancel->click();
         },
         {}, {}, offered},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        while (list.rowCount() > 1)
            list.RemoveRow(1);
        AddByDialog("list", url("/list"));
        Select({1});
        QStringList listed;
        bool answered = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            TPlaylistFrm *frm = commands->PlaylistFrm();
            if (answered || !frm || !frm->isVisible())
                return;
            answered = true;
            EXPECT_EQ(frm->thread(), QThread::currentThread());
            for (int i = 0; i < frm->lvEntries->topLevelItemCount(); ++i)
                listed << frm->lvEntries->topLevelItem(i)->text(0) + ' ' + frm->lvEntries->topLevelItem(i)->text(1);
            c.answer(*frm);
        });
        look.start();
        commands->btnDownloadClick();
        ASSERT_TRUE(Settles([&] { return commands->Control().LiveJobCount() == 0 && answered; }));
        if (!c.titles.isEmpty())
            EXPECT_EQ(listed, c.titles);
        EXPECT_TRUE(messages.shown.isEmpty());
        EXPECT_EQ(Item(1)->ResultCode, drCannotExtract);
        EXPECT_EQ(Item(1)->Cause, c.cause);
        QStringList names;
        for (int row = 2; row < list.rowCount(); ++row) {
            names << Item(row)->Name;
            EXPECT_FALSE(Item(row)->Downloading);
            EXPECT_EQ(Item(row)->ChosenQuality, QString(c.name).contains("quality") ? QualityUpTo720 : -1);
        }
        EXPECT_EQ(names, c.rows);
        if (c.rows.size() == 3)
            EXPECT_EQ(Item(4)->Url, url("/s/3"));
    }
    qunsetenv("no_proxy");
}

TEST_F(DownloaderCommandsTest, SeveralSelectedStartWithoutAQuestion)
{
    server.Route("http://www.jibjab.com/a.flv", Reply::Ok("a"));
    server.Route("http://www.jibjab.com/b.flv", Reply::Ok("b"));
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    AddByDialog("b", "http://www.jibjab.com/b.flv");
    Item(1)->ResultCode = drCannotExtract;  // a failed item runs again this way
    Select({0, 1});
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && Item(1)->Downloaded; }));
    EXPECT_TRUE(messages.shown.isEmpty());
}

// "Start downloads as soon as they are added": rows of the dialog (which
// selects its row) and of a list start at once, within the limit on running
// downloads, the rest queued in list order. Pause all stops every one of
// them, the queued ones too, as Stop does; Resume all starts the stopped
// ones again, and they download.
TEST_F(DownloaderCommandsTest, StartOnAddKeepsTheLimitAndPauseAllAndResumeAllTakeEveryRow)
{
    const auto held = std::make_shared<test::Gate>();
    server.Route("http://www.jibjab.com/a.flv", Reply::Ok("video a").HeldAt(-1, held));
    SettingValues values = settings.Values();
    values.StartOnAdd = true;
    values.MaxRunningDownloads = 1;
    settings.Apply(values, Settings::StartOnAdd | Settings::MaxRunningDownloads);

    AddByDialog("a", "http://www.jibjab.com/a.flv");
    EXPECT_EQ(commands->SelectedRows(), QList<int>{0});
    ASSERT_TRUE(held->WaitReached());
    commands->AddListLines({"http://www.jibjab.com/b.flv", "http://www.jibjab.com/c.flv"});
    ASSERT_EQ(list.Count(), 3);
    EXPECT_TRUE(Item(0)->Downloading && !Item(0)->Queued);
    EXPECT_EQ(StateOf(*Item(1)), ItemState::Queued);
    EXPECT_EQ(StateOf(*Item(2)), ItemState::Queued);

    // The first answer stays held: the stopped download never gets it.
    commands->mnuPauseAllClick();
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(StateOf(*Item(row)), ItemState::Stopped) << row;
        EXPECT_EQ(list.Cell(row, ColStatus), QStringLiteral("stopped")) << row;
    }
    EXPECT_EQ(server.CountRequests("http://www.jibjab.com/b.flv"), 0);

    for (const char *name : {"a", "b", "c"})
        server.Route("http://www.jibjab.com/" + std::string(name) + ".flv", Reply::Ok(std::string("video ") + name));
    commands->mnuResumeAllClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && Item(1)->Downloaded && Item(2)->Downloaded; }))
        << list.Cell(0, ColStatus).toStdString() << " " << list.Cell(1, ColStatus).toStdString() << " "
        << list.Cell(2, ColStatus).toStdString() << " requests " << server.Requests().size() << " "
        << Texts().join('|').toStdString();
    EXPECT_TRUE(messages.shown.isEmpty()) << Texts().join('|').toStdString();
    held->Open();
}

// A download whose file is there and is not Kavio's asks before it is
// replaced: No keeps the file and starts nothing, Yes replaces it; the file
// is the item's own from then on.
TEST_F(DownloaderCommandsTest, AFileThatIsThereAsksBeforeItIsReplaced)
{
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("video bytes"));
    server.Route("http://www.jibjab.com/next.flv", Reply::Ok("next"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("videos")));
    const QString file = WriteFile("videos/clip.flv", "mine");
    AddByDialog("clip", "http://www.jibjab.com/clip.flv");
    AddByDialog("next", "http://www.jibjab.com/next.flv");
    Select({0});

    commands->btnDownloadClick();
    EXPECT_EQ(Texts(), QStringList{"clip.flv already exists. Replace it?"});
    EXPECT_EQ(messages.shown[0].kind, MessageBox::Warning);
    EXPECT_EQ(messages.shown[0].buttons, MessageBox::YesNo);
    EXPECT_FALSE(Item(0)->Downloading);
    EXPECT_FALSE(Item(0)->Started);
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("0"));
    EXPECT_EQ(test::ReadAll(file), QByteArray("mine"));
    EXPECT_TRUE(server.Requests().empty());

    messages.answer = true;
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && !Item(0)->Downloading; }));
    EXPECT_EQ(test::ReadAll(file), QByteArray("video bytes"));
    EXPECT_TRUE(Item(0)->MayReplaceFile);

    // Its own file now: started again with another row, nothing is asked.
    messages.shown.clear();
    Select({0, 1});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && Item(1)->Downloaded && !list.Item(0)->Downloading; }));
    EXPECT_TRUE(messages.shown.isEmpty()) << Texts().join('|').toStdString();
}

// Several rows ask once for every file in the way, a link too: No starts
// only the others.
TEST_F(DownloaderCommandsTest, SeveralRowsAskOnceForAllTheFilesInTheWay)
{
    for (const char *name : {"a", "b", "c"})
        server.Route(QStringLiteral("http://www.jibjab.com/%1.flv").arg(name).toStdString(), Reply::Ok(name));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("videos")));
    const QString mine = WriteFile("videos/a.flv", "mine");
    const QString link = dir.filePath("videos/c.flv");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.flv"), link));
    for (const char *name : {"a", "b", "c"})
        AddByDialog(name, QStringLiteral("http://www.jibjab.com/%1.flv").arg(name));

    Select({0, 1, 2});
    commands->btnDownloadClick();
    EXPECT_EQ(Texts(), QStringList{"These files already exist:\n\ra.flv\n\rc.flv\n\rReplace them? No keeps them and "
                                   "starts only the others."});
    ASSERT_TRUE(Settles([&] { return Item(1)->Downloaded && !Item(1)->Downloading; }));
    EXPECT_FALSE(Item(0)->Started);
    EXPECT_FALSE(Item(2)->Started);
    EXPECT_EQ(test::ReadAll(mine), QByteArray("mine"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere.flv")));
    EXPECT_EQ(server.Requests().size(), 1u);

    // b's file is its own: only a's is asked about, in the words for one.
    messages.shown.clear();
    messages.answer = true;
    Select({0, 1});
    commands->btnDownloadClick();
    EXPECT_EQ(Texts(), QStringList{"a.flv already exists. Replace it?"});
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && Item(1)->Downloaded && !Item(0)->Downloading; }));
    EXPECT_EQ(test::ReadAll(mine), QByteArray("a"));
}

TEST_F(DownloaderCommandsTest, DeleteAsksOnlyForDownloadingOrSeveralRows)
{
    server.Route("http://www.jibjab.com/slow.flv", Reply::Stalled());
    for (const char *name : {"idle", "slow", "x", "y", "z"})
        AddByDialog(name, QStringLiteral("http://www.jibjab.com/%1.flv").arg(name));
    Select({0});
    commands->btnDeleteClick();  // idle: gone at once
    ASSERT_EQ(list.Count(), 4);
    EXPECT_TRUE(messages.shown.isEmpty());

    Select({0});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Received > 0; }));
    messages.answer = false;
    commands->btnDeleteClick();
    EXPECT_EQ(list.Count(), 4);
    // Yes to the stop, No to its file: the file stays.
    messages.answers = {true, false};
    commands->btnDeleteClick();
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(Texts(), (QStringList{kDeleteOne, kDeleteOne, "Also delete the files?"}));
    EXPECT_EQ(messages.shown[2].buttons, MessageBox::YesNoDefaultNo);

    // Three rows, none downloading: still asked; the rows between stay.
    AddByDialog("w", "http://www.jibjab.com/w.flv");
    Select({0, 2, 3});
    messages.answer = false;
    commands->btnDeleteClick();
    EXPECT_EQ(list.Count(), 4);
    messages.answer = true;
    commands->btnDeleteClick();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Cell(0, ColName), QStringLiteral("y"));
    // Rows without files of their own are not asked about files.
    EXPECT_EQ(Texts().mid(3), (QStringList{kDeleteSeveral, kDeleteSeveral}));
    EXPECT_TRUE(QFile::exists(dir.path() + "/videos/slow.flv"));
}

TEST_F(DownloaderCommandsTest, PropertiesRenameAnItemThatIsNotDownloading)
{
    server.Route("http://www.jibjab.com/slow.flv", Reply::Stalled());
    AddByDialog("first", "http://www.jibjab.com/first.flv");
    AddByDialog("slow", "http://www.jibjab.com/slow.flv");

    auto rename = [&](const QString &name) {
        QTimer::singleShot(0, addFrm, [=, this] {
            EXPECT_EQ(addFrm->windowTitle(), QStringLiteral("Kavio - Item Properties"));
            EXPECT_EQ(addFrm->btnAdd->text(), QStringLiteral("Apply"));
            EXPECT_TRUE(addFrm->edtVideoURL->isReadOnly());
            addFrm->edtVideoName->setText(name);
            addFrm->btnAdd->click();
        });
        commands->popPropertiesClick();
        EXPECT_EQ(addFrm->windowTitle(), QStringLiteral("Kavio - Add"));
        EXPECT_EQ(addFrm->btnAdd->text(), QStringLiteral("Add"));
    };

    Select({0});
    rename("renamed");  // never started: the file name follows
    EXPECT_EQ(list.Cell(0, ColName), QStringLiteral("renamed"));
    EXPECT_EQ(Item(0)->FilePath, dir.path() + "/videos/renamed.flv");
    EXPECT_EQ(Item(0)->Url, QStringLiteral("http://www.jibjab.com/first.flv"));

    Select({1});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(1)->Received > 0; }));
    commands->popPropertiesClick();
    EXPECT_EQ(Texts(), QStringList{"Please stop the download item before to edit the properties!"});

    messages.answer = true;
    commands->btnDownloadClick();  // stop
    rename("first");  // a stopped item's partial file goes with its name
    EXPECT_EQ(Item(1)->Name, QStringLiteral("first"));
    EXPECT_EQ(Item(1)->FilePath, dir.path() + "/videos/first.flv");
    // What the stopped transfer wrote, also on its way out, is in it.
    EXPECT_TRUE(Settles([&] { return test::ReadAll(Item(1)->FilePath) == "first bytes"; }));
    EXPECT_FALSE(QFile::exists(dir.path() + "/videos/slow.flv"));
}


// --- drops on the list ---

// Drags a browser or a file manager would make, let go over the list.
class ListDropTest : public DownloaderCommandsTest {
protected:
    // True when the list took the drag and the drop.
    bool Drop(const QMimeData &data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
    {
        QWidget *surface = view->viewport();
        const QPoint at = surface->rect().center();
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at + QPoint(1, 1), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &drop);
        // Never a move: the source keeps what was dragged.
        EXPECT_NE(drop.dropAction(), Qt::MoveAction);
        return drop.isAccepted();
    }

    static std::unique_ptr<QMimeData> Links(const QStringList &addresses)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString &address : addresses)
            urls << QUrl(address);
        data->setUrls(urls);
        data->setText(addresses.join('\n'));
        return data;
    }

    static std::unique_ptr<QMimeData> Text(const QString &text)
    {
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        return data;
    }

    // Answers the Add dialog whenever it shows: notes the address it shows,
    // names the video and presses Add.
    void AnswerAddDialog(const QString &name)
    {
        QObject::connect(&answerer, &QTimer::timeout, addFrm, [=, this] {
            if (!addFrm->isVisible())
                return;
            shownAddresses << addFrm->edtVideoURL->text();
            addFrm->edtVideoName->setText(name);
            addFrm->btnAdd->click();
        });
        answerer.start(10);
    }

    QTimer answerer;
    QStringList shownAddresses;
};

TEST_F(ListDropTest, OneLinkOpensTheAddDialogWithItsAddress)
{
    test::FakeClipboard clipboard;
    clipboard.text = QStringLiteral("http://www.break.com/from/the/clipboard");
    SettingValues values;
    values.UrlInClipboard = true;
    settings.Apply(values, Settings::UrlInClipboard);
    AnswerAddDialog(QStringLiteral("dropped"));

    const QString link = QStringLiteral("http://www.youtube.com/watch?v=dropped");
    for (const auto &data : {Links({link}), Text(QStringLiteral("  ") + link + QStringLiteral("\r\n"))}) {
        ASSERT_TRUE(Drop(*data));
        ASSERT_TRUE(Settles([&] { return list.Count() == 1; }));
        EXPECT_EQ(shownAddresses.takeFirst(), link);  // the dropped address, not the clipboard's
        EXPECT_EQ(list.Cell(0, ColName), QStringLiteral("dropped"));
        EXPECT_EQ(Item(0)->Url, link);
        list.RemoveRow(0);
    }
    // The next Add shows the clipboard again.
    answerer.stop();
    QTimer::singleShot(0, addFrm, [this] {
        shownAddresses << addFrm->edtVideoURL->text();
        addFrm->btnCancel->click();
    });
    commands->btnAddClick();
    EXPECT_EQ(shownAddresses, QStringList{clipboard.text});
}

TEST_F(ListDropTest, SeveralLinksAreAddedAsListLines)
{
    AnswerAddDialog(QStringLiteral("never asked"));
    const auto data = Links({"http://www.youtube.com/watch?v=1", "ftp://www.youtube.com/watch?v=ftp",
                             "http://www.jibjab.com/2.flv", "https://www.vidilife.com/v/3"});
    ASSERT_TRUE(Drop(*data));
    ASSERT_TRUE(Settles([&] { return list.Count() == 3; }));
    EXPECT_EQ(Item(0)->Url, QStringLiteral("http://www.youtube.com/watch?v=1"));
    EXPECT_EQ(Item(2)->Url, QStringLiteral("https://www.vidilife.com/v/3"));
    EXPECT_TRUE(Item(1)->Name.startsWith(QStringLiteral("JibJab1000"))) << Item(1)->Name.toStdString();

    // Text of a few lines: its addresses, the rest of it left out; a
    // duplicate is skipped as a list file's would be.
    ASSERT_TRUE(Drop(*Text("My videos:\nhttp://www.youtube.com/watch?v=1\nhttp://www.break.com/index/4.html\n"
                           "http://www.dailymotion.com/video/x5\n")));
    ASSERT_TRUE(Settles([&] { return list.Count() == 5; }));
    EXPECT_EQ(Item(4)->Url, QStringLiteral("http://www.dailymotion.com/video/x5"));
    EXPECT_TRUE(shownAddresses.isEmpty());
}

TEST_F(ListDropTest, ADropWhileAListLoadsIsAddedAfterIt)
{
    AnswerAddDialog(QStringLiteral("never asked"));
    constexpr int kLines = 9000;  // every name one site's list can give
    QStringList lines;
    for (int i = 0; i < kLines; ++i)
        lines << QStringLiteral("http://www.jibjab.com/%1.flv").arg(i);
    // Dropped while the list loads: the loader hands out names from what the
    // list held when it began, so nothing may come in between.
    const auto data = Links({"http://www.jibjab.com/0.flv", "http://www.youtube.com/watch?v=dropped"});
    int rowsAtTheDrop = -1;
    QTimer::singleShot(0, view, [&] {
        rowsAtTheDrop = list.Count();
        ASSERT_TRUE(Drop(*data));
    });
    commands->LoadListFile(WriteFile("long.txt", lines.join('\n').toUtf8()));
    ASSERT_TRUE(Settles([&] { return list.Count() == kLines + 1; }));
    EXPECT_GT(rowsAtTheDrop, 0) << "the drop came before the load";
    EXPECT_LT(rowsAtTheDrop, kLines) << "the drop came after the load";
    EXPECT_EQ(Item(kLines)->Url, QStringLiteral("http://www.youtube.com/watch?v=dropped"));
    QSet<QString> names;
    for (int row = 0; row < list.Count(); ++row)
        names.insert(Item(row)->Name);
    EXPECT_EQ(names.size(), list.Count());
    EXPECT_TRUE(shownAddresses.isEmpty());
}

TEST_F(ListDropTest, ATextFileFromTheFileManagerIsLoadedAsAList)
{
    QFile file(dir.filePath("links"));  // text without a .txt name is text too
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("http://www.youtube.com/watch?v=a\r\nhttp://www.jibjab.com/b.flv\r\n");
    file.close();
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(file.fileName())});

    EXPECT_FALSE(Drop(*data, Qt::MoveAction));  // only to be moved: the file would go
    ASSERT_TRUE(Drop(*data));
    ASSERT_TRUE(Settles([&] { return list.Count() == 2; }));
    EXPECT_EQ(Item(1)->Url, QStringLiteral("http://www.jibjab.com/b.flv"));
}

TEST_F(ListDropTest, WhatIsNotAWebAddressNorATextFileIsRefused)
{
    QFile video(dir.filePath("clip.flv"));
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write(QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0\x12\0\x02\x8b", 17));
    video.close();
    QDir(dir.path()).mkdir("folder");

    std::vector<std::unique_ptr<QMimeData>> refused;
    refused.push_back(Links({"ftp://www.youtube.com/watch?v=1", "mailto:someone@example.com"}));
    refused.push_back(Links({"javascript:alert(1)"}));
    refused.push_back(Text(QStringLiteral("just some words")));
    refused.push_back(Text(QStringLiteral("www.youtube.com/watch?v=no-scheme")));
    refused.push_back(std::make_unique<QMimeData>());
    refused.back()->setUrls({QUrl::fromLocalFile(video.fileName()), QUrl::fromLocalFile(dir.filePath("folder"))});
    refused.push_back(std::make_unique<QMimeData>());
    refused.back()->setHtml(QStringLiteral("<a href=\"http://www.youtube.com/watch?v=1\">clip</a>"));

    for (const auto &data : refused) {
        SCOPED_TRACE(data->formats().join(' ').toStdString() + " " + data->text().toStdString());
        EXPECT_FALSE(Drop(*data));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(messages.shown.isEmpty());
}

}  // namespace
}  // namespace kavio
