// "Formats..." with the real yt-dlp on a page served here: from the Add
// dialog (the row it adds keeps the choice and, its name left empty, waits
// for the video's title) and from a row's pop-up menu, which starts with the
// row's own choice selected; a page yt-dlp cannot read says why.
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/formats_frm.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/http_test_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

class FormatsFrmTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("no_proxy", "127.0.0.1");
        server.Route("/two", Reply::Ok(R"(<html><head><title>Two &lt;b&gt;sizes&lt;/b&gt;</title></head><body><video poster="/p.jpg">
            <source src="/v240" type="video/mp4" label="240p" res="240">
            <source src="/v120" type="video/webm" label="120p" res="120"></video></body></html>)"));
        server.Route("/plain", Reply::Ok("<html><head><title>No video</title></head><body>Hello</body></html>"));
        view = new QTableView(&window);
        view->setModel(&list);
        btnDownload = new QPushButton(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(btnDownload);
        SettingValues values;
        values.DownloadsFolder = dir.path() + "/videos/";
        settings.Apply(values, Settings::DownloadsFolder);
        addFrm = new TAddFrm(settings, &window);
        commands = std::make_unique<DownloaderCommands>(*view, *btnDownload, list, *addFrm, settings);
        commands->Control().UseYtdlp = true;
        commands->Control().Ytdlp.Program = FindYtdlpOnPath();
        ASSERT_FALSE(commands->Control().Ytdlp.Program.isEmpty()) << "yt-dlp is not installed";
        window.show();
    }
    void TearDown() override
    {
        commands.reset();
        qunsetenv("no_proxy");
    }
    QString Url(const char *path) const { return QString::fromStdString(server.Url(path)); }

    // Once the formats are shown: what the list holds, row by row (the
    // first cell, and "*" for a marked row), then the answer.
    void OnFormatsShown(std::function<void(TFormatsFrm &)> answer)
    {
        TFormatsFrm *formats = addFrm->FormatsFrm;
        QObject::disconnect(shownConnection);
        shownConnection = QObject::connect(formats, &TFormatsFrm::FormatsShown, formats, [this, formats, answer] {
            rows.clear();
            for (int i = 0; i < formats->lvFormats->topLevelItemCount(); ++i) {
                const QTreeWidgetItem *row = formats->lvFormats->topLevelItem(i);
                rows << row->text(0) + (row->font(0).bold() ? QStringLiteral("*") : QString());
            }
            current = formats->lvFormats->currentItem() ? formats->lvFormats->currentItem()->text(0) : QString();
            // After the signal's own turn, as a user would answer.
            QTimer::singleShot(0, formats, [formats, answer] { answer(*formats); });
        });
    }
    static void Choose(TFormatsFrm &formats, const QString &first)
    {
        const QList<QTreeWidgetItem *> found = formats.lvFormats->findItems(first, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        formats.lvFormats->setCurrentItem(found[0]);
        formats.btnOk->click();
    }

    QTemporaryDir dir;
    HttpTestServer server;
    FakeMessageBox messages;
    Settings settings;
    DownloadListModel list;
    QWidget window;
    QTableView *view = nullptr;
    QPushButton *btnDownload = nullptr;
    TAddFrm *addFrm = nullptr;
    std::unique_ptr<DownloaderCommands> commands;
    QMetaObject::Connection shownConnection;
    QStringList rows;
    QString current;
};

TEST_F(FormatsFrmTest, TheAddDialogAndARowsMenuChooseAFormatOrAQuality)
{
    OnFormatsShown([](TFormatsFrm &formats) {
        EXPECT_EQ(formats.lblTitle->text(), QStringLiteral("Two <b>sizes</b> (1)"));
        // The page's words as written, never as markup (which could fetch pictures).
        EXPECT_EQ(formats.lblTitle->textFormat(), Qt::PlainText);
        Choose(formats, QStringLiteral("120p"));
    });
    QString shownFormat;
    QTimer::singleShot(0, addFrm, [&] {
        EXPECT_TRUE(addFrm->edtVideoName->text().isEmpty());
        EXPECT_FALSE(addFrm->btnFormats->isEnabled());
        addFrm->edtVideoURL->setText(Url("/two"));
        ASSERT_TRUE(addFrm->btnFormats->isEnabled());
        addFrm->btnFormats->click();
        shownFormat = addFrm->lblFormat->text();
        addFrm->btnAdd->click();
    });
    commands->btnAddClick();
    // The setting's quality is marked, and the format it takes; best first.
    EXPECT_EQ(rows, (QStringList{"Best*", "Up to 2160p", "Up to 1080p", "Up to 720p", "Up to 480p", "Sound only (M4A)",
                                 "Sound only (MP3)", "The video's own formats:", "240p*", "120p"}));
    EXPECT_EQ(current, QStringLiteral("Best"));
    EXPECT_EQ(shownFormat, QStringLiteral("Format: 120p webm (120p)"));
    ASSERT_EQ(list.Count(), 1);
    DownloadItemPtr item = list.Item(0);
    EXPECT_EQ(item->ChosenFormat, QStringLiteral("120p"));
    EXPECT_EQ(item->ChosenQuality, -1);
    EXPECT_TRUE(item->TakesTitle);
    EXPECT_TRUE(item->Name.startsWith(QStringLiteral("Video1000"))) << item->Name.toStdString();
    EXPECT_TRUE(messages.shown.isEmpty());

    // The row's menu starts on its own choice and takes another.
    commands->SelectRow(0);
    ASSERT_TRUE(commands->CanRun(DownloaderCommands::Formats));
    OnFormatsShown([](TFormatsFrm &formats) { Choose(formats, QStringLiteral("Up to 720p")); });
    commands->popFormatsClick();
    EXPECT_EQ(current, QStringLiteral("120p"));
    EXPECT_EQ(item->ChosenQuality, QualityUpTo720);
    EXPECT_TRUE(item->ChosenFormat.isEmpty());

    // A downloaded row has nothing to choose any more; with yt-dlp off, no row has.
    item->Downloaded = true;
    EXPECT_FALSE(commands->CanRun(DownloaderCommands::Formats));
    item->Downloaded = false;
    commands->Control().UseYtdlp = false;
    EXPECT_FALSE(commands->CanRun(DownloaderCommands::Formats));
    bool offered = true;
    QTimer::singleShot(0, addFrm, [&] {
        addFrm->edtVideoURL->setText(Url("/two"));
        offered = addFrm->btnFormats->isEnabled();
        addFrm->btnCancel->click();
    });
    commands->btnAddClick();
    EXPECT_FALSE(offered);
}

TEST_F(FormatsFrmTest, APageYtdlpCannotReadSaysWhyAndOffersNothing)
{
    TFormatsFrm &formats = *addFrm->FormatsFrm;
    bool okEnabled = true;
    QString state;
    OnFormatsShown([&](TFormatsFrm &frm) {
        okEnabled = frm.btnOk->isEnabled();
        state = frm.lblState->text();
        frm.btnOk->click();
        if (frm.isVisible())
            frm.btnCancel->click();
    });
    formats.Read(Url("/plain"), commands->Control().Ytdlp);
    formats.exec();
    EXPECT_FALSE(formats.Accepted);
    EXPECT_FALSE(okEnabled);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(state.contains(QStringLiteral("Unsupported URL"))) << state.toStdString();
}

}  // namespace
}  // namespace kavio
