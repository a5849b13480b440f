// What the window tells through the desktop's notifications while it is
// away in the tray: finished downloads and conversions with their Open and
// Open Folder buttons, boxes that only inform, and the clipboard's offers
// with their Add button. The notification service is a fake here; its bus
// is tested in tests/platform/.
#include "app/entry.h"
#include "app/main_frm.h"
#include "converter/forms/converter_tab.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_store.h"
#include "downloads/new_items.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/converter_media.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

class DesktopNotices : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The download list is kept in a file between runs. Without this a saved list could bring
        // rows into the test, and the last test counts exactly one.
        QFile::remove(ListStore::DefaultPath());
        // The items carry addresses on a public host; the proxy variable sends those requests to
        // the test's own server, which answers by the full address.
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        main = CreateWindows();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    void TearDown() override
    {
        // The window goes first, while the fakes and the server still exist; the list file goes
        // last, so that nothing written up to then reaches the next test.
        main.reset();
        qunsetenv("http_proxy");
        QFile::remove(ListStore::DefaultPath());
    }

    DownloadListModel &List() const { return main->DownloaderTab().List(); }

    // Runs one download as a user would: adds the item, selects its row and triggers the menu's
    // action. It returns once Downloading is false, whether the reply was a success or an error.
    // The notification may come later than that, so callers wait for the count of notices
    // themselves.
    DownloadItemPtr Download(const QString &name, const Reply &reply)
    {
        server.Route("http://www.jibjab.com/" + name.toStdString() + ".flv", reply);
        DownloadItemPtr item = MakeNewItem(name, QStringLiteral("http://www.jibjab.com/") + name + ".flv",
                                           dir.path() + QLatin1Char('/'));
        List().AddItem(item);
        auto *view = main->findChild<QTableView *>(QStringLiteral("lvDownloader"));
        // Rows of earlier downloads stay in the list, so the selection is replaced, not extended;
        // the action then meets just the new row.
        view->selectionModel()->select(List().index(List().IndexOf(item.get()), 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        main->findChild<QAction *>(QStringLiteral("mnuDownload"))->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !item->Downloading; }, 60'000)) << name.toStdString();
        return item;
    }

    // One line for each notice, oldest first, such as "clip: Downloaded [Open,Open Folder]"; a
    // notice without buttons ends in "[]".
    QStringList Lines() const
    {
        QStringList lines;
        for (const Notice &notice : notifications.notices) {
            QStringList buttons;
            for (const Notice::Action &action : notice.Actions)
                buttons << action.Label;
            lines << notice.Title + QStringLiteral(": ") + notice.Text + QStringLiteral(" [")
                         + buttons.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        return lines;
    }

    QTemporaryDir dir;
    HttpTestServer server;
    test::FakeTray tray;
    test::FakeNotifications notifications;
    FakeMessageBox box;
    test::FakeShell shell;
    // Declared last, so it is also destroyed before the fakes above it if a test ends without
    // TearDown's reset.
    std::unique_ptr<TMainFrm> main;
};

TEST_F(DesktopNotices, FinishedDownloadsAndConversionsOfferTheirFileWhileTheWindowIsAway)
{
    Download(QStringLiteral("seen"), Reply::Ok("video"));
    EXPECT_TRUE(notifications.notices.isEmpty()) << "the window shows it";

    // Closing is refused, hence the false: the window goes into the tray and the program runs on.
    ASSERT_FALSE(main->close());
    ASSERT_TRUE(main->IsAway());
    const DownloadItemPtr clip = Download(QStringLiteral("clip"), Reply::Ok("video"));
    // Waiting for each notice before the next event fixes their order, which the comparison of
    // Lines() below relies on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.notices.size() == 1; }, 60'000));
    Download(QStringLiteral("gone"), Reply::Status(404));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.notices.size() == 2; }, 60'000));
    // The failed download offers no buttons, so this press can only belong to clip's notice.
    ASSERT_TRUE(notifications.Press(QStringLiteral("Open Folder")));
    EXPECT_EQ(shell.shownInFolder, QStringList{clip->FilePath});

    // The end of the queue is told by its conversion's notification alone:
    // no box stands on the desktop without its window.
    const QString input = dir.filePath(QStringLiteral("in.flv"));
    test::MakeFlv(input, test::FlvCodecs::SorensonMp3, 1);
    const QString output = dir.filePath(QStringLiteral("out.avi"));
    main->ConverterTab().edtFlashVideoPath->setText(input);
    main->ConverterTab().edtConvertPath->setText(output);
    main->ConverterTab().btnConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.notices.size() == 3; }, 60'000));
    EXPECT_EQ(Lines(), (QStringList{"clip: Downloaded [Open,Open Folder]",
                                    "gone: The server answered with an error! []",
                                    "out.avi: Converting was completed! [Open,Open Folder]"}));
    // Both clip's and out.avi's notices have an Open button by now; the path expected next is the
    // conversion's, the newer of the two.
    ASSERT_TRUE(notifications.Press(QStringLiteral("Open")));
    EXPECT_EQ(shell.opened, QStringList{output});
    // A box for the end of the queue could still come while it is busy, so the check that none was
    // shown waits until it is idle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->ConverterTab().Queue().Busy(); }, 60'000));
    EXPECT_TRUE(box.shown.isEmpty());
    EXPECT_TRUE(tray.messages.isEmpty()) << "the desktop's service took them all";
}

TEST_F(DesktopNotices, ABoxThatOnlyInformsBecomesANotificationWhileTheWindowIsAwayAndAQuestionStaysABox)
{
    Inform(main.get(), QStringLiteral("shown as a box"));
    ASSERT_EQ(box.shown.size(), 1);

    // Minimised counts as away too, not just hidden in the tray.
    main->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->IsAway(); }, 60'000));
    // This and the question below are both warnings, so the icon does not decide; what differs is
    // that the question needs an answer, which a notification could not give. The "\n\r" must
    // arrive as a single "\n".
    Inform(main.get(), QStringLiteral("first line\n\rsecond line"), MessageBox::Warning);
    EXPECT_TRUE(Messages().Show(QStringLiteral("Asked?"), MessageBox::Warning, MessageBox::YesNo, main.get())
                == box.answer);
    // The first box and the question: the message sent in between is not among them.
    ASSERT_EQ(box.shown.size(), 2);
    EXPECT_EQ(box.shown[1].text, QStringLiteral("Asked?"));
    ASSERT_EQ(notifications.notices.size(), 1);
    EXPECT_EQ(notifications.notices[0].Title, QStringLiteral("Kavio"));
    EXPECT_EQ(notifications.notices[0].Text, QStringLiteral("first line\nsecond line"));

    // A click on it brings the window back.
    notifications.notices[0].Clicked();
    EXPECT_TRUE(main->IsShowing());
}

TEST_F(DesktopNotices, ACopiedAddressIsOfferedWithAnAddButton)
{
    test::FakeClipboard clipboard;
    SettingValues values = main->AppSettings().Values();
    values.WatchClipboard = true;
    values.DownloadsFolder = dir.path() + QLatin1Char('/');
    // The flags name the two settings changed here.
    main->AppSettings().Apply(values, Settings::WatchClipboard | Settings::DownloadsFolder);
    const QString page = QStringLiteral("https://www.youtube.com/watch?v=z9");
    clipboard.Copy(page);
    // The window is still showing: unlike a finished download, the offer does not depend on its
    // being away.
    ASSERT_EQ(Lines(), QStringList{"Add to Kavio?: " + page + " [Add]"});
    ASSERT_TRUE(notifications.Press(QStringLiteral("Add")));
    ASSERT_EQ(List().rowCount(), 1);
    EXPECT_EQ(List().Item(0)->Url, page);
    // A click on the notification adds it too; the list holds it, so nothing is added twice.
    notifications.notices[0].Clicked();
    EXPECT_EQ(List().rowCount(), 1);
}

}  // namespace
}  // namespace kavio
