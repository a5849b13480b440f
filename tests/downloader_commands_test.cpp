/*
 * Drives the downloader's commands through a real table view, Download button, Add dialog and list
 * model, then checks list cells, button captions and the messages shown. Downloads really run, but
 * requests reach a local HTTP server through the proxy variable, so made-up pages on real host
 * names can be answered. A test usually adds rows by the dialog, selects some, calls a command and
 * then waits with the event loop running for the item's state to change. Questions and errors go
 * to a fake message box, which records them and answers with whatever the test has set.
 */
#include "downloads/forms/add_frm.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_commands.h"

#include "fake_message_box.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"
#include "support/loopback_ports.h"
#include "support/no_room_for_threads.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

// The tests compare message texts whole, so the "\n\r" order and the spacing around it are part of
// what is expected.
const QString kStopQuestion = QStringLiteral(
    "This video is downloading now! Notice: Video sites do not support resume downloading. \n\r Are you sure to "
    "stop download it now?");
const QString kDeleteOne = QStringLiteral("This video is downloading now! Are you sure to stop and delete this item?");
const QString kDeleteSeveral =
    QStringLiteral("Some of the videos can be downloading now! Are you sure to stop and delete all the items?");

// Announces 100,000 bytes but carries only the 11 of "first bytes", so a download gets Received
// above zero and then stays unfinished until a test stops or deletes it.
Reply Stall()
{
    Reply r;
    r.kind = Reply::Kind::Stall;
    r.body = "first bytes";
    r.announcedLength = 100'000;
    return r;
}

// The Downloader tab as the main window lays it out: the list view over the
// list model, the Download button, the Add dialog, the live settings; the
// test server is every worker's proxy.
class DownloaderCommandsTest : public testing::Test {
protected:
    // The commands object is built last because it takes the view, button, list and dialog by
    // reference, and the view must already have its model.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Has to be set before a worker starts; otherwise requests for the made-up URLs would
        // leave for the real hosts.
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        view = new QTableView(&window);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setModel(&list);
        // The caption starts with a mnemonic ampersand, so a later check for plain "Download" also
        // proves that the commands have rewritten it.
        btnDownload = new QPushButton(QStringLiteral("Down&load"), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(btnDownload);
        addFrm = new TAddFrm(&window);
        // Both settings are read through lambdas at the time of use, so a test can change getFrom
        // between two commands without building the object again.
        commands = std::make_unique<DownloaderCommands>(
            *view, *btnDownload, list, *addFrm,
            DownloaderCommands::LiveSettings{[this] { return dir.path() + "/videos/"; }, [this] { return getFrom; }});
        window.show();
    }

    void TearDown() override
    {
        // Destroyed by hand while everything it refers to is alive. Left to the destructor it
        // would go after messages, which is declared later and so destroyed first.
        commands.reset();
        qunsetenv("http_proxy");
    }

    // Runs the Add dialog's modal loop with the fields filled and Add pressed.
    void AddByDialog(const QString &name, const QString &url)
    {
        // Must be queued before btnAddClick, which blocks in the modal loop: the zero timer fires
        // inside that loop and fills in the dialog. Queued afterwards, nothing would ever press
        // Add.
        QTimer::singleShot(0, addFrm, [=, this] {
            addFrm->edtVideoName->setText(name);
            addFrm->edtVideoURL->setText(url);
            addFrm->btnAdd->click();
        });
        commands->btnAddClick();
    }

    void Select(const QList<int> &rows)
    {
        // The calls below add to the selection, so the old one is cleared first; an empty list
        // therefore leaves nothing selected. The Rows flag widens the column 0 index to the full
        // row.
        view->clearSelection();
        for (int row : rows)
            view->selectionModel()->select(list.index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    DownloadItemPtr Item(int row) const { return list.Item(row); }
    // Keeps processing events while it waits, which a plain sleep would not do, and returns false
    // if the condition is still unmet after 10 seconds.
    bool Settles(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 10'000); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &m : messages.shown)
            texts << m.text;
        return texts;
    }

    // Members are destroyed in reverse order, so the window and its child widgets go before the
    // list model that the view shows, and the server and folder outlast both.
    QTemporaryDir dir;
    HttpTestServer server;
    DownloadListModel list;
    QWidget window;
    QTableView *view = nullptr;
    QPushButton *btnDownload = nullptr;
    TAddFrm *addFrm = nullptr;
    int getFrom = 0;
    std::unique_ptr<DownloaderCommands> commands;
    FakeMessageBox messages;
};

TEST_F(DownloaderCommandsTest, AddByTheDialogAndRefuseADuplicate)
{
    AddByDialog("clip", "http://www.youtube.com/watch?v=abc");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Cell(0, ColName), QStringLiteral("clip"));
    EXPECT_EQ(list.Cell(0, ColGetFrom), QStringLiteral("YouTube"));
    EXPECT_EQ(list.Cell(0, ColStatus), QStringLiteral("0"));
    EXPECT_EQ(list.Cell(0, ColSize), QStringLiteral("0.0"));
    EXPECT_EQ(Item(0)->FilePath, dir.path() + "/videos/clip.flv");

    // The name clashes with "clip" although case and URL differ, so names are compared without
    // case. The message quotes the refused entry, not the one already listed.
    AddByDialog("CLIP", "http://www.break.com/other");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(Texts(), QStringList{"This video is in download list yet: \n\rName: CLIP\n\rURL: http://www.break.com/other"});

    // Takes effect on the next add; with this setting the cell shows 77, taken from "id=77" in the
    // URL.
    getFrom = 2;
    AddByDialog("other", "http://www.example.com/v?id=77");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Cell(1, ColGetFrom), QStringLiteral("77"));
}

TEST_F(DownloaderCommandsTest, LoadListAddsEveryNewLineOfAKnownSite)
{
    QFile file(dir.filePath("list.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Mixes CRLF, LF and a lone CR as line ends, with a blank line and no end after the last line.
    // Of the four URLs, the repeated one and the one of an unknown site are dropped, which leaves
    // two rows.
    file.write("http://www.youtube.com/watch?v=1\r\n\r\nhttp://www.youtube.com/watch?v=1\nhttp://nowhere.example/x\r"
               "http://www.vidilife.com/v/2");
    file.close();
    test::FakePickers pickers;
    // Only one answer is queued, so the second load below finds none left and counts as cancelled.
    pickers.answers << file.fileName();
    commands->mnuLoadlistClick();
    EXPECT_EQ(pickers.filters, QStringList{"TXT files (*.txt);;All files (*)"});
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(Item(1)->Name.startsWith(QStringLiteral("VidiLife1000")));

    commands->mnuLoadlistClick();  // cancelled: nothing
    EXPECT_EQ(list.Count(), 2);
}

// Failures that end a command are shown where they happen, with the
// program's error text, and change nothing.
TEST_F(DownloaderCommandsTest, ALoadListFileThatCannotBeReadIsShownAndAddsNothing)
{
    // One row is there beforehand, so the count of 1 below shows that a failed load neither adds
    // rows nor empties the list.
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

TEST_F(DownloaderCommandsTest, ADownloadWhoseThreadCannotStartIsShownAndTheItemStaysIdle)
{
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    AddByDialog("b", "http://www.jibjab.com/b.flv");
    // Covers both ways to start: a single selected row and several at once.
    for (const QList<int> &rows : {QList<int>{0}, QList<int>{0, 1}}) {
        Select(rows);
        {
            // The block confines the shortage to the command itself; the checks after it run once
            // the guard is gone.
            test::NoRoomForThreads noThreads;
            if (!noThreads.Active())
                GTEST_SKIP() << "the address space cannot be limited here";
            commands->btnDownloadClick();
        }
        EXPECT_FALSE(Item(0)->Downloading);
        EXPECT_FALSE(Item(1)->Downloading);
        EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    }
    // One message for each pass: the two-row pass reports the failure once, not once per row.
    ASSERT_EQ(messages.shown.size(), 2);
    for (const auto &shown : messages.shown)
        EXPECT_TRUE(shown.text.startsWith(AppExceptionText(QString()))) << shown.text.toStdString();
    EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(DownloaderCommandsTest, DownloadCommandByTheItemsState)
{
    server.Route("http://www.jibjab.com/a.flv", Reply::Ok("video a"));
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    AddByDialog("b", "http://www.jibjab.com/b.flv");

    commands->btnDownloadClick();  // nothing selected
    Select({0});
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    commands->btnDownloadClick();
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Stop"));
    // Waits for both flags, so that the caption is read only after the item has stopped counting
    // as downloading.
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && !Item(0)->Downloading; }));
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Downloaded"));
    commands->btnDownloadClick();  // downloaded already

    // The failure is set by hand, so no route is needed for this URL: a single failed row shows
    // its message instead of starting again.
    Item(1)->ResultCode = drNoConnection;
    Select({1});
    commands->btnDownloadClick();  // failed: the message, no start
    EXPECT_FALSE(Item(1)->Downloading);

    // Four clicks give three messages, because the one that started the download showed none.
    EXPECT_EQ(Texts(), (QStringList{"Please select a video to download!", "This video was downloaded yet!",
                                    "Cannot connect to internet"}));
    EXPECT_EQ(messages.shown[2].kind, MessageBox::Error);
}

TEST_F(DownloaderCommandsTest, DownloadingRowAsksBeforeStoppingByButtonDoubleClickAndEnter)
{
    server.Route("http://www.jibjab.com/slow.flv", Stall());
    AddByDialog("slow", "http://www.jibjab.com/slow.flv");
    Select({0});
    commands->btnDownloadClick();
    // Waits for the first bytes, so that the row is truly in progress before the attempts to stop
    // it.
    ASSERT_TRUE(Settles([&] { return Item(0)->Received > 0; }));

    messages.answer = false;
    commands->btnDownloadClick();
    emit view->doubleClicked(list.index(0, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Texts(), (QStringList{kStopQuestion, kStopQuestion, kStopQuestion}));
    EXPECT_TRUE(Item(0)->Downloading);

    messages.answer = true;
    commands->btnDownloadClick();
    // Checked with no wait, so the flag must already be cleared when the command returns.
    EXPECT_FALSE(Item(0)->Downloading);
    EXPECT_EQ(btnDownload->text(), QStringLiteral("Download"));
    EXPECT_EQ(messages.shown.last().kind, MessageBox::Warning);
    EXPECT_EQ(messages.shown.last().buttons, MessageBox::YesNo);
}

TEST_F(DownloaderCommandsTest, AFailureWithACauseTellsBoth)
{
    AddByDialog("a", "http://www.jibjab.com/a.flv");
    // With a cause present the message is the code's text, "\n\r" and the cause; without one, as
    // for drNoConnection above, the code's text stands alone.
    Item(0)->ResultCode = drTransferCut;
    Item(0)->Cause = QStringLiteral("Connection reset by peer");
    Select({0});
    commands->btnDownloadClick();
    EXPECT_FALSE(Item(0)->Downloading);
    EXPECT_EQ(Texts(), QStringList{"The download was cut short!\n\rConnection reset by peer"});
}

struct CauseMessageCase {
    // Also becomes the end of the test's name, so it must be unique and hold only characters that
    // googletest accepts there.
    const char *name;
    bool closedPort;  // the page is on a port where nothing listens; else it answers 404
    const char *message;
};

// googletest finds this by argument lookup and prints the name in reports; without it the struct
// would be dumped as raw bytes.
void PrintTo(const CauseMessageCase &c, std::ostream *os) { *os << c.name; }

// Uses WithParamInterface rather than TestWithParam, because the fixture already derives from
// testing::Test and a second such base would clash.
class FailureMessageTest : public DownloaderCommandsTest, public testing::WithParamInterface<CauseMessageCase> {};

// A real run fails; Download on the failed row then tells the code's message
// and the first cause met.
TEST_P(FailureMessageTest, DownloadOnTheFailedRowTellsTheCause)
{
    const CauseMessageCase &c = GetParam();
    std::string url = "http://www.example.com/watch";
    if (c.closedPort) {
        url = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/watch";
        // Makes the worker connect straight to the closed port. Through the proxy the test server
        // would take the connection, and nothing would be refused.
        qputenv("no_proxy", "127.0.0.1");
    } else {
        server.Route(url, Reply::Status(404));
    }
    AddByDialog("clip", QString::fromStdString(url));
    Select({0});
    commands->btnDownloadClick();
    // Waits for the worker itself to be gone, not just for a result code, so the environment is
    // changed below only when no worker is left to read it.
    ASSERT_TRUE(Settles([&] { return commands->Control().LiveWorkerCount() == 0; }));
    qunsetenv("no_proxy");
    ASSERT_EQ(Item(0)->ResultCode, drCannotExtract);

    // Drops whatever the run itself may have shown, so that the comparison covers the second click
    // alone.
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

// Several rows skip the checks made for a single one: row 1 carries a failure code that would
// bring up a message if it were selected alone, yet here it starts.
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

TEST_F(DownloaderCommandsTest, DeleteAsksOnlyForDownloadingOrSeveralRows)
{
    server.Route("http://www.jibjab.com/slow.flv", Stall());
    for (const char *name : {"idle", "slow", "x", "y", "z"})
        AddByDialog(name, QStringLiteral("http://www.jibjab.com/%1.flv").arg(name));
    Select({0});
    commands->btnDeleteClick();  // idle: gone at once
    ASSERT_EQ(list.Count(), 4);
    EXPECT_TRUE(messages.shown.isEmpty());

    // Row 0 is now "slow", since deleting "idle" moved the others up by one.
    Select({0});
    commands->btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return Item(0)->Received > 0; }));
    messages.answer = false;
    commands->btnDeleteClick();
    EXPECT_EQ(list.Count(), 4);
    messages.answer = true;
    commands->btnDeleteClick();
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(Texts(), (QStringList{kDeleteOne, kDeleteOne}));

    // Three rows, none downloading: still asked; the rows between stay.
    AddByDialog("w", "http://www.jibjab.com/w.flv");
    // The rows are now x, y, z, w, so this picks x, z and w around y. The gap matters: once x is
    // removed, z moves from row 2 to row 1, and deleting by the old numbers would hit the wrong
    // rows.
    Select({0, 2, 3});
    messages.answer = false;
    commands->btnDeleteClick();
    EXPECT_EQ(list.Count(), 4);
    messages.answer = true;
    commands->btnDeleteClick();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Cell(0, ColName), QStringLiteral("y"));
    // Skips the two single-row questions already checked above.
    EXPECT_EQ(Texts().mid(2), (QStringList{kDeleteSeveral, kDeleteSeveral}));
    EXPECT_TRUE(QFile::exists(dir.path() + "/videos/slow.flv"));  // files stay
}

TEST_F(DownloaderCommandsTest, PropertiesRenameAnItemThatIsNotDownloading)
{
    server.Route("http://www.jibjab.com/slow.flv", Stall());
    AddByDialog("first", "http://www.jibjab.com/first.flv");
    AddByDialog("slow", "http://www.jibjab.com/slow.flv");

    // The checks in the timer run while the dialog is open; those after the call make sure that
    // the shared dialog has its Add title and caption back for the next use.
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
    // Called without a queued click, because the command must refuse before opening the dialog; an
    // open one would wait with nobody to close it.
    commands->popPropertiesClick();
    EXPECT_EQ(Texts(), QStringList{"Please stop the download item before to edit the properties!"});

    messages.answer = true;
    commands->btnDownloadClick();  // stop
    rename("first");  // another item's name is allowed; a started item keeps its file
    EXPECT_EQ(Item(1)->Name, QStringLiteral("first"));
    // Only Name has changed: the download had begun writing slow.flv, so the path stays, whereas
    // row 0, never started, moved to renamed.flv.
    EXPECT_EQ(Item(1)->FilePath, dir.path() + "/videos/slow.flv");
}

}  // namespace
}  // namespace kavio
