// The main window as the program makes it: the gauge and the line beside it,
// the list kept across a restart, a damaged list file, and keys that
// confirmed a dialog or a picker reaching the window behind it.
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/download_control.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/item_files.h"
#include "downloads/list_store.h"
#include "downloads/new_items.h"
#include "settings/forms/options_frm.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <climits>
#include <thread>

// Texts in failure messages as they read.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The list as its file holds it now; empty when there is none.
StoredList KeptList()
{
    const QByteArray bytes = ReadAll(ListStore::DefaultPath());
    return bytes.isEmpty() ? StoredList() : ListStore::Decode(bytes);
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(ListStore::DefaultPath());
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    }

    void TearDown() override
    {
        mainFrm.reset();
        QFile::remove(ListStore::DefaultPath());
        qunsetenv("http_proxy");
    }

    // The windows as the program makes them, shown and active.
    void Start(const Clock &clock = SteadyClock())
    {
        mainFrm = CreateWindows(clock);
        mainFrm->show();
        QApplication::setActiveWindow(mainFrm.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrm.get()));
    }

    // Ends the program's windows as an exit does and makes them again.
    void Restart()
    {
        mainFrm.reset();
        Start();
    }

    DownloadListModel &List() const { return mainFrm->DownloaderTab().List(); }
    template <typename Widget>
    Widget *Find(const char *name) const
    {
        auto *widget = mainFrm->findChild<Widget *>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QTableView *ListView() const { return Find<QTableView>("lvDownloader"); }
    QPushButton *DownloadButton() const { return Find<QPushButton>("btnDownload"); }

    DownloadItemPtr AddRow(const QString &name, const QString &url)
    {
        DownloadItemPtr item = MakeNewItem(name, url, mainFrm->AppSettings().Values().DownloadsFolder);
        List().AddItem(item);
        return item;
    }

    DownloadItemPtr Item(int row) const { return List().Item(row); }
    QString Cell(int row, int column) const { return List().Cell(row, column); }
    QString Speed() const { return Find<QLabel>("lblSpeed")->text(); }
    QString ToolTip(int row) const { return List().data(List().index(row, ColName), Qt::ToolTipRole).toString(); }
    void StartRow(int row)
    {
        ListView()->selectRow(row);
        DownloadButton()->click();
    }
    bool Settles(const std::function<bool()> &condition, int ms = 60'000) { return QTest::qWaitFor(condition, ms); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &m : messages->shown)
            texts << m.text;
        return texts;
    }

    HttpTestServer server;
    std::unique_ptr<FakeMessageBox> messages = std::make_unique<FakeMessageBox>();
    // For a test that moves the window's time by hand; it outlives the window.
    ManualClock clock;
    std::unique_ptr<TMainFrm> mainFrm;
};

// --- the pace beside the gauge ---

// The window's clock stands still unless the test moves it, and the video
// comes as the test lets it: its first mebibyte at one moment, the second
// two seconds later.
TEST_F(MainWindowTest, TheLineBesideTheGaugeTellsTheSelectedDownloadsPaceAndTimeLeft)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    constexpr std::int64_t size = 6 * kMiB;
    // Each mebibyte comes to three holds: a byte short of it, a byte past
    // it, and a byte after that.
    const std::vector<std::int64_t> marks{kMiB, 2 * kMiB};
    Reply video = Reply::Generated(size);
    std::vector<std::shared_ptr<test::Gate>> gates;
    for (const std::int64_t mark : marks) {
        for (const std::int64_t at : {mark - 1, mark + 1, mark + 2})
            video = std::move(video).HeldAt(at, gates.emplace_back(std::make_shared<test::Gate>()));
    }
    server.Route("http://www.jibjab.com/paced.flv", video);
    Start(clock);
    const DownloadItemPtr item = AddRow(QStringLiteral("paced"), QStringLiteral("http://www.jibjab.com/paced.flv"));
    AddRow(QStringLiteral("idle"), QStringLiteral("http://www.jibjab.com/idle.flv"));

    StartRow(0);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i > 0) {
            clock.Advance(std::chrono::seconds(2));
            gates[3 * i - 1]->Open();
        }
        const std::int64_t mark = marks[i];
        ASSERT_TRUE(Settles([&] { return item->Received == mark - 1; }, 60'000));
        // A transfer reports at most every 50 ms: at least that long passes
        // before the bytes at the mark come, so they are reported.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        gates[3 * i]->Open();
        ASSERT_TRUE(Settles([&] { return item->Received == mark + 1; }, 60'000));
        // A byte read after those is read after their report was raised.
        gates[3 * i + 1]->Open();
        ASSERT_TRUE(Settles([&] { return item->Received == mark + 2; }, 60'000));
        // Queued after that report: the window has handled it once this runs.
        bool handled = false;
        QMetaObject::invokeMethod(&mainFrm->DownloaderTab().Commands().Control(), [&] { handled = true; },
                                  Qt::QueuedConnection);
        ASSERT_TRUE(Settles([&] { return handled; }, 60'000));
    }
    // A mebibyte in two seconds; the four left at that pace. The timer writes the line.
    const QString line = QStringLiteral("512.0 KB/s, 0:08 left");
    EXPECT_TRUE(Settles([&] { return Speed() == line; }, 60'000)) << Speed().toStdString();

    // The row's tooltip tells the same.
    EXPECT_EQ(ToolTip(0), line);
    EXPECT_TRUE(ToolTip(1).isEmpty());

    // Another row, or none: nothing of it, at once. Back on the row: its pace again.
    ListView()->selectRow(1);
    EXPECT_TRUE(Speed().isEmpty());
    ListView()->clearSelection();
    EXPECT_TRUE(Speed().isEmpty());
    ListView()->selectRow(0);
    EXPECT_EQ(Speed(), line);

    // Stopped: the line empties.
    messages->answer = true;
    DownloadButton()->click();
    ASSERT_FALSE(item->Downloading);
    EXPECT_TRUE(Settles([&] { return Speed().isEmpty(); }, 60'000));
    EXPECT_TRUE(ToolTip(0).isEmpty());
}

// --- the list across a restart ---

TEST_F(MainWindowTest, TheListComesBackAfterARestartWithARunningDownloadStopped)
{
    server.Route("http://www.jibjab.com/running.flv", Reply::Stalled());
    server.Route("http://www.jibjab.com/done.flv", Reply::Ok("the whole video"));
    Start();
    AddRow(QStringLiteral("idle"), QStringLiteral("http://www.jibjab.com/idle.flv"));
    const DownloadItemPtr done = AddRow(QStringLiteral("done"), QStringLiteral("http://www.jibjab.com/done.flv"));
    const DownloadItemPtr running =
        AddRow(QStringLiteral("running"), QStringLiteral("http://www.jibjab.com/running.flv"));
    StartRow(1);
    ASSERT_TRUE(Settles([&] { return done->Downloaded && !done->Downloading; }));
    StartRow(2);
    ASSERT_TRUE(Settles([&] { return running->Received == 11; }));
    const QString partial = running->FilePath;

    // Written shortly after the changes, without waiting for an exit.
    ASSERT_TRUE(Settles([&] {
        const StoredList kept = KeptList();
        return kept.size() == 3 && kept[1].Downloaded && kept[2].Started;
    }));

    Restart();

    ASSERT_EQ(List().Count(), 3);
    EXPECT_EQ((QStringList{Cell(0, ColName), Cell(1, ColName), Cell(2, ColName)}),
              (QStringList{"idle", "done", "running"}));
    const DownloadItemPtr back = Item(2);
    EXPECT_FALSE(back->Downloading);
    EXPECT_FALSE(back->Downloaded);
    EXPECT_EQ(back->ResultCode, drNone);
    EXPECT_EQ(back->Received, 11);
    EXPECT_EQ(back->TotalSize, 100'000);
    EXPECT_EQ(back->FilePath, partial);
    EXPECT_EQ(ReadAll(partial), QByteArray("first bytes"));  // its partial file is where it was
    EXPECT_EQ((QStringList{Cell(2, ColStatus), Cell(2, ColSize)}), (QStringList{"stopped", "97"}));
    EXPECT_TRUE(Item(1)->Downloaded);
    EXPECT_EQ(Cell(1, ColStatus), QStringLiteral("100"));

    ListView()->selectRow(2);
    EXPECT_EQ(DownloadButton()->text(), QStringLiteral("Download"));
    ListView()->selectRow(1);
    EXPECT_EQ(DownloadButton()->text(), QStringLiteral("Downloaded"));

    // A rename after the restart takes the partial file Kavio wrote with it.
    RenameItem(*Item(2), QStringLiteral("renamed"));
    EXPECT_EQ(Item(2)->FilePath, QFileInfo(partial).dir().filePath(QStringLiteral("renamed.flv")));
    EXPECT_EQ(ReadAll(Item(2)->FilePath), QByteArray("first bytes"));
    EXPECT_FALSE(QFileInfo::exists(partial));

    // It downloads again from the start, like any stopped item.
    StartRow(2);
    EXPECT_TRUE(Item(2)->Downloading);
    EXPECT_TRUE(Settles([&] { return server.CountRequests("http://www.jibjab.com/running.flv") == 2; }));
}

// With "Maximum running downloads" set, a started selection beyond it reads
// "queued"; after a restart the running row is stopped and the queued ones
// wait again, then start in their order, one at a time.
TEST_F(MainWindowTest, QueuedRowsStayQueuedAcrossARestartAndThenRun)
{
    server.Route("http://www.jibjab.com/running.flv", Reply::Stalled());
    server.Route("http://www.jibjab.com/q1.flv", Reply::Ok("first"));
    server.Route("http://www.jibjab.com/q2.flv", Reply::Ok("second"));
    Start();
    const SettingValues before = mainFrm->AppSettings().Values();
    SettingValues limited = before;
    limited.MaxRunningDownloads = 1;
    mainFrm->AppSettings().Store(limited, false);
    AddRow(QStringLiteral("running"), QStringLiteral("http://www.jibjab.com/running.flv"));
    AddRow(QStringLiteral("q1"), QStringLiteral("http://www.jibjab.com/q1.flv"));
    AddRow(QStringLiteral("q2"), QStringLiteral("http://www.jibjab.com/q2.flv"));
    ListView()->selectAll();
    DownloadButton()->click();
    ASSERT_TRUE(Settles([&] { return Item(0)->Received == 11; }));
    EXPECT_EQ((QStringList{Cell(1, ColStatus), Cell(2, ColStatus)}), (QStringList{"queued", "queued"}));
    ASSERT_TRUE(Settles([&] {
        const StoredList kept = KeptList();
        return kept.size() == 3 && kept[1].Queued && kept[2].Queued;
    }));

    Restart();
    ASSERT_EQ(List().Count(), 3);
    EXPECT_EQ(Cell(0, ColStatus), QStringLiteral("stopped"));
    ASSERT_TRUE(Settles([&] { return Item(1)->Downloaded && Item(2)->Downloaded; }));
    EXPECT_EQ(ReadAll(Item(1)->FilePath), QByteArray("first"));
    EXPECT_EQ(ReadAll(Item(2)->FilePath), QByteArray("second"));
    EXPECT_EQ(server.CountRequests("http://www.jibjab.com/running.flv"), 1);
    mainFrm->AppSettings().Store(before, false);
}

// Through the real window: with "Start downloads as soon as they are
// added" the rows a hand-off adds start at once within the limit, the rest
// queued; File, Pause all stops every one of them; the tray's Resume all
// starts them again, the first asking only for the rest of its file.
TEST_F(MainWindowTest, AddedRowsStartAtOnceAndPauseAllAndResumeAllTakeThemAll)
{
    const auto held = std::make_shared<test::Gate>();
    Reply first = Reply::Generated(256 * 1024);
    first.ranges = true;
    first.headers.emplace_back("ETag", "\"a1\"");
    Reply whole = first;
    server.Route("http://www.jibjab.com/a.flv", Reply(first).HeldAt(64 * 1024, held));
    server.Route("http://www.jibjab.com/b.flv", Reply::Ok("second"));
    server.Route("http://www.jibjab.com/c.flv", Reply::Ok("third"));
    Start();
    const SettingValues before = mainFrm->AppSettings().Values();
    SettingValues values = before;
    values.StartOnAdd = true;
    values.MaxRunningDownloads = 1;
    mainFrm->AppSettings().Store(values, false);

    mainFrm->DownloaderTab().Commands().AddHandedAddresses(
        {"http://www.jibjab.com/a.flv", "http://www.jibjab.com/b.flv", "http://www.jibjab.com/c.flv"});
    ASSERT_EQ(List().Count(), 3);
    ASSERT_TRUE(held->WaitReached());
    ASSERT_TRUE(Settles([&] { return Item(0)->Received > 0; }));
    EXPECT_EQ((QStringList{Cell(1, ColStatus), Cell(2, ColStatus)}), (QStringList{"queued", "queued"}));

    Find<QAction>("mnuPauseAll")->trigger();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Cell(row, ColStatus), QStringLiteral("stopped")) << row;
    ASSERT_TRUE(Settles([&] { return !List().Session().HasJobOf(Item(0).get()); }));

    server.Route("http://www.jibjab.com/a.flv", whole);
    Find<QAction>("mnuTrayResumeAll")->trigger();
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && Item(1)->Downloaded && Item(2)->Downloaded; }))
        << Texts().join('|').toStdString();
    EXPECT_TRUE(ReadAll(Item(0)->FilePath).toStdString() == test::GeneratedBody(256 * 1024));
    EXPECT_EQ(ReadAll(Item(2)->FilePath), QByteArray("third"));
    const std::vector<test::Request> requests = server.Requests();
    const auto lastOfA = std::find_if(requests.rbegin(), requests.rend(), [](const test::Request &r) {
        return r.target == "http://www.jibjab.com/a.flv";
    });
    ASSERT_NE(lastOfA, requests.rend());
    EXPECT_EQ(lastOfA->headers.count("range"), 1u);
    held->Open();
    mainFrm->AppSettings().Store(before, false);
}

TEST_F(MainWindowTest, ADamagedListIsKeptAsideAndToldOnce)
{
    const QByteArray damaged = "{\"kind\": \"kavio-download-list\", \"version\": 1, \"items\": [";
    WriteAll(ListStore::DefaultPath(), damaged);

    Start();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(List().Count(), 0);
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].kind, MessageBox::Warning);
    const QStringList aside =
        QDir(QFileInfo(ListStore::DefaultPath()).absolutePath()).entryList({"download-list-damaged-*.json"});
    ASSERT_EQ(aside.size(), 1);
    const QString keptAs = QFileInfo(ListStore::DefaultPath()).absoluteDir().filePath(aside[0]);
    EXPECT_EQ(ReadAll(keptAs), damaged);
    EXPECT_TRUE(messages->shown[0].text.startsWith(
        QStringLiteral("The download list could not be read, so Kavio starts with an empty list. The file was "
                       "kept as \"%1\".\n\r")
            .arg(keptAs)))
        << messages->shown[0].text.toStdString();

    // The list is kept again from its next change; the next start is quiet.
    AddRow(QStringLiteral("new"), QStringLiteral("http://www.jibjab.com/new.flv"));
    ASSERT_TRUE(Settles([] { return KeptList().size() == 1; }));
    Restart();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(List().Count(), 1);
    EXPECT_EQ(ReadAll(keptAs), damaged);
}

TEST_F(MainWindowTest, AListThatCannotBeSavedIsToldOnce)
{
    Start();
    // A folder where the file belongs.
    QDir().mkpath(ListStore::DefaultPath());
    AddRow(QStringLiteral("a"), QStringLiteral("http://www.jibjab.com/a.flv"));
    ASSERT_TRUE(Settles([&] { return !messages->shown.isEmpty(); }));
    AddRow(QStringLiteral("b"), QStringLiteral("http://www.jibjab.com/b.flv"));
    mainFrm.reset();  // the exit's save fails too
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_TRUE(messages->shown[0].text.startsWith(QStringLiteral("The download list could not be saved")));
    EXPECT_TRUE(messages->shown[0].text.contains(ListStore::DefaultPath())) << messages->shown[0].text.toStdString();
    EXPECT_EQ(messages->shown[0].kind, MessageBox::Error);
    QDir(ListStore::DefaultPath()).removeRecursively();
}

// --- keys that confirmed a dialog ---

// The open picker as the desktop shows it (Qt's own dialog), in the folder
// of the file: its name is typed into the file name field and confirmed
// with Enter, whose press closes the picker.
class TypedFilePicker : public test::FakePickers {
public:
    explicit TypedFilePicker(QString file) : m_file(std::move(file)) {}

    QString OpenFile(QWidget *parent, const QString &filter, const QString &) override
    {
        QFileDialog dialog(parent);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(filter.split(QStringLiteral(";;")));
        dialog.setDirectory(QFileInfo(m_file).absolutePath());
        QTimer::singleShot(0, &dialog, [&] {
            auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                ADD_FAILURE() << "no file name field";
                dialog.reject();
                return;
            }
            QTest::keyClicks(edit, QFileInfo(m_file).fileName());
            QTest::keyPress(edit, Qt::Key_Return);
            if (dialog.isVisible()) {
                ADD_FAILURE() << "the picker did not take the file";
                dialog.reject();
            }
        });
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    }

private:
    QString m_file;
};

TEST_F(MainWindowTest, TheEnterThatConfirmsTheListPickerDoesNotActOnTheList)
{
    QTemporaryDir dir;
    const QString listFile = dir.filePath("links.txt");
    WriteAll(listFile, "http://www.youtube.com/watch?v=1\nhttp://www.jibjab.com/2.flv\n");
    Start();
    TypedFilePicker picker(listFile);
    ListView()->setFocus();

    QTest::keyClick(mainFrm.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(List().Count(), 2);
    // The picker took the press; its release comes to the list.
    QTest::keyRelease(ListView(), Qt::Key_Return);
    EXPECT_TRUE(messages->shown.isEmpty()) << Texts().join('|').toStdString();

    // An Enter of the list's own is still the Download command.
    QTest::keyClick(ListView(), Qt::Key_Return);
    EXPECT_EQ(Texts(), QStringList{"Please select a video to download!"});
}

// Answers every message box that opens with a key press, and notes its text.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(Qt::Key key) : m_key(key)
    {
        m_poll.setInterval(10);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == m_last)
                return;
            m_last = box;
            texts << box->text();
            QWidget *focus = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyPress(focus, m_key);
        });
        m_poll.start();
    }

    QStringList texts;

private:
    Qt::Key m_key;
    QTimer m_poll;
    QPointer<QMessageBox> m_last;
};

TEST_F(MainWindowTest, AKeyThatAnswersABoxOrAPickerDoesNotActAgainBehindIt)
{
    messages.reset();  // the real boxes, answered from the keyboard
    Start();

    // The list: Enter with nothing selected, the box answered with Enter.
    {
        BoxAnswerer enter(Qt::Key_Return);
        QTest::keyClick(ListView(), Qt::Key_Return);
        QTest::keyRelease(ListView(), Qt::Key_Return);
        EXPECT_EQ(enter.texts, QStringList{"Please select a video to download!"});
    }

    // The Add dialog (and its Item Properties mode): Enter with a field
    // empty, its box answered with Enter or Escape.
    TAddFrm *add = mainFrm->DownloaderTab().AddFrm();
    for (bool properties : {false, true}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(testing::Message() << (properties ? "properties " : "add ") << int(key));
            properties ? add->SetPropertiesMode() : add->SetAddMode();
            add->edtVideoName->clear();
            add->edtVideoURL->clear();
            add->show();
            QApplication::setActiveWindow(add);
            ASSERT_TRUE(QTest::qWaitForWindowActive(add));
            BoxAnswerer answer(key);
            QTest::keyClick(add->edtVideoURL, Qt::Key_Return);
            QTest::keyRelease(add->edtVideoURL, key);
            EXPECT_EQ(answer.texts, QStringList{"Please fill all the fields!"});
            EXPECT_TRUE(add->isVisible());  // an Escape that closed the box left the dialog open
            add->hide();
        }
    }
    add->SetAddMode();

    // The Options dialog's folder field: Enter opens the picker; the Enter
    // that closed the picker comes back and opens nothing.
    test::FakePickers pickers;
    TOptionsFrm *options = mainFrm->OptionsFrm();
    options->show();
    QTest::keyClick(options->edtSavePath, Qt::Key_Return);
    QTest::keyRelease(options->edtSavePath, Qt::Key_Return);
    EXPECT_EQ(pickers.captions, QStringList{"Select directory"});
    options->hide();
}

// --- the gauge ---

struct GaugeCase {
    const char *name;
    bool select;
    qint64 total, received;
    bool pageRead;     // the counts are of a page the item read on the way
    const char *text;  // what it shows after
};

void PrintTo(const GaugeCase &c, std::ostream *os) { *os << c.name; }

class GaugeTest : public MainWindowTest, public testing::WithParamInterface<GaugeCase> {};

TEST_P(GaugeTest, FollowsTheCurrentItem)
{
    const GaugeCase &c = GetParam();
    Start();
    auto item = std::make_shared<TDownloadItem>();
    item->TotalSize = c.total;
    item->Received = c.received;
    item->PagePhase = c.pageRead;
    List().AddItem(std::make_shared<TDownloadItem>());
    List().AddItem(item);
    auto *gauge = Find<QProgressBar>("ProgressBar");
    gauge->setRange(0, 40);
    gauge->setValue(30);
    const auto showsTheItem = [&] {
        EXPECT_EQ(gauge->minimum(), 0);
        EXPECT_EQ(gauge->text(), QString::fromLatin1(c.text));
        // No figure of another item or an earlier tick stays.
        if (!c.select || c.total == 0 || c.pageRead) {
            EXPECT_EQ(gauge->value(), 0);
        } else if (c.total <= INT_MAX) {
            EXPECT_EQ(gauge->maximum(), c.total);
            EXPECT_EQ(gauge->value(), c.received);
        }
    };
    // A new selection shows at once; the tab's ticks after it keep it, and
    // without one the ticks show it.
    int ticks = 0;
    QObject::connect(Find<QTimer>("tmrGauge"), &QTimer::timeout, [&] { ++ticks; });
    if (c.select) {
        ListView()->selectRow(1);
        showsTheItem();
    } else {
        ListView()->clearSelection();
    }
    ASSERT_TRUE(Settles([&] { return ticks >= 2; }, 60'000));
    showsTheItem();
}

constexpr qint64 kGiB = qint64(1) << 30;

INSTANTIATE_TEST_SUITE_P(
    , GaugeTest,
    testing::Values(GaugeCase{"NothingSelected", false, 1000, 500, false, "0%"},
                    GaugeCase{"NoLengthYet", true, 0, 0, false, "0%"},
                    GaugeCase{"UnknownLengthWhileReceiving", true, 0, 5000, false, "0%"},
                    GaugeCase{"OnlyAPageRead", true, 1000, 1000, true, "0%"},
                    GaugeCase{"KnownLength", true, 1000, 250, false, "25%"},
                    GaugeCase{"Done", true, 1000, 1000, false, "100%"},
                    GaugeCase{"AboveFourGiB", true, 6 * kGiB, 3 * kGiB, false, "50%"},
                    GaugeCase{"AboveFourGiBNearlyDone", true, 5 * kGiB, 5 * kGiB - 1000, false, "99%"},
                    GaugeCase{"LargestSize", true, INT64_MAX, INT64_MAX / 2 + 1, false, "50%"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavio
