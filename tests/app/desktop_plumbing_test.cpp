// Kavio's plumbing on the desktop, through its entry and the real program
// as a later start: the browser host's manifests where the browsers look,
// the desktop's activation token and the files to play handed to the
// running Kavio, the start hidden in the tray, and the autostart entry that
// asks for it.
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_tab.h"
#include "player/forms/player_tab.h"
#include "platform/window_activation.h"
#include "settings/autostart.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/converter_media.h"
#include "support/fake_platform.h"
#include "support/service_in_place.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace kavio {
namespace {

// Records each activation and its token, and shows the window as the real
// one does.
class RecordingActivation : public WindowActivation {
public:
    void Activate(QWidget *window, const QString &token) override
    {
        tokens << token;
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
    }
    QStringList tokens;

private:
    test::ServiceInPlace<WindowActivation> m_inPlace{this};
};

QString ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// `kavio ARGUMENTS` with the environment changed as given; its exit status.
int RunProgram(const QStringList &arguments, const QList<std::pair<QString, QString>> &environment = {})
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : environment) {
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KAVIO_BINARY), arguments);
    if (!program.waitForFinished(30'000))
        return -1;
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

TEST(BrowserHost, ItsManifestsGoWhereEachBrowserLooksForThem)
{
    QTemporaryDir home;
    QTemporaryDir config;
    const QString name = QStringLiteral("/example.quillmere.kavio.json");
    ASSERT_EQ(RunProgram({QStringLiteral("--install-browser-host")},
                         {{"HOME", home.path()}, {"XDG_CONFIG_HOME", config.path()}}),
              0);
    const QString host = QFileInfo(QStringLiteral(KAVIO_BINARY)).absolutePath() + QStringLiteral("/kavio-browser-host");
    for (const QString &manifest : {config.path() + "/chromium/NativeMessagingHosts" + name,
                                    config.path() + "/google-chrome/NativeMessagingHosts" + name,
                                    home.path() + "/.mozilla/native-messaging-hosts" + name}) {
        EXPECT_TRUE(ReadFile(manifest).contains(QStringLiteral("\"path\": \"%1\"").arg(host))) << manifest.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.config/chromium"));

    // Where XDG_CONFIG_HOME is not set, or is not an absolute path, ~/.config.
    for (const QString &configHome : {QString(), QStringLiteral("relative/config")}) {
        QTemporaryDir other;
        ASSERT_EQ(RunProgram({QStringLiteral("--install-browser-host")},
                             {{"HOME", other.path()}, {"XDG_CONFIG_HOME", configHome}}),
                  0);
        EXPECT_TRUE(QFileInfo::exists(other.path() + "/.config/chromium/NativeMessagingHosts" + name));
        EXPECT_TRUE(QFileInfo::exists(other.path() + "/.config/google-chrome/NativeMessagingHosts" + name));
    }
}

// The program's entry in this process, the fakes in place; `during` runs
// once the window is up, and the run ends when it returns.
class Entry : public testing::Test {
protected:
    void Run(const QStringList &arguments, const std::function<void(TMainFrm &)> &during)
    {
        QTimer::singleShot(0, qApp, [&] {
            TMainFrm *main = nullptr;
            for (QWidget *window : QApplication::topLevelWidgets())
                main = main ? main : qobject_cast<TMainFrm *>(window);
            if (main)
                during(*main);
            QCoreApplication::exit(main ? 0 : 5);
        });
        EXPECT_EQ(RunKavio(*static_cast<KavioApplication *>(qApp), arguments), 0);
    }

    // A later start of the real program, waited for while this one runs on.
    int LaterStart(const QStringList &arguments, const QList<std::pair<QString, QString>> &environment = {})
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : environment)
            env.insert(name, value);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KAVIO_BINARY), arguments);
        if (!QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 30'000))
            return -1;
        return program.exitCode();
    }

    test::FakeTray tray;
    test::FakeNotifications notifications;
    FakeMessageBox box;
    RecordingActivation activation;
};

TEST_F(Entry, ALaterStartHandsItsActivationTokenAndTheFileToPlayToTheRunningKavio)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.flv"));
    test::MakeFlv(clip, test::FlvCodecs::SorensonMp3, 1);
    Run({}, [&](TMainFrm &main) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        main.close();  // into the tray
        ASSERT_FALSE(main.isVisible());

        // As the desktop's "Open With" starts it: the file, and Wayland's token.
        QSignalSpy started(&main.PlayerTab(), &TPlayerTab::MovieStarted);
        ASSERT_EQ(LaterStart({QUrl::fromLocalFile(clip).toString()}, {{"XDG_ACTIVATION_TOKEN", "wayland-token-1"}}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return activation.tokens.contains("wayland-token-1"); }, 60'000))
            << activation.tokens.join(',').toStdString();
        EXPECT_TRUE(main.isVisible());
        ASSERT_TRUE(started.wait(30'000) || started.count() == 1);
        EXPECT_EQ(main.findChild<QTabWidget *>(QStringLiteral("PageControl"))->currentWidget(), &main.PlayerTab());
        EXPECT_TRUE(box.shown.isEmpty());

        // X11's startup id, and no address: the window only comes forward.
        main.close();
        ASSERT_EQ(LaterStart({}, {{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "launcher-42_TIME1234"}}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return activation.tokens.contains("launcher-42_TIME1234"); }, 60'000))
            << activation.tokens.join(',').toStdString();

        // The start with the desktop of a Kavio that runs already shows nothing.
        main.close();
        const qsizetype activations = activation.tokens.size();
        ASSERT_EQ(LaterStart({QStringLiteral("--hidden")}), 0);
        // A later hand-off is the sentinel: it came after, and nothing came between.
        ASSERT_EQ(LaterStart({}, {{"XDG_ACTIVATION_TOKEN", "sentinel"}}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return activation.tokens.contains("sentinel"); }, 60'000));
        EXPECT_EQ(activation.tokens.mid(activations), QStringList{"sentinel"});
    });
}

// The browser's host starts Kavio with its links, or hands them over, as the
// browser's; a user's later start hands its own over as the command line's.
TEST_F(Entry, TheBrowsersLinksAreToldAsTheBrowsersAndALaterStartsAsTheCommandLines)
{
    const QString a = QStringLiteral("http://media.example/entry-a.mp4");
    const QString b = QStringLiteral("http://media.example/entry-b.mp4");
    const QString c = QStringLiteral("http://media.example/entry-c.mp4");
    const QString d = QStringLiteral("http://media.example/entry-d.mp4");
    Run({QStringLiteral("--from-browser"), a, a, b}, [&](TMainFrm &main) {
        const DownloadListModel &list = main.DownloaderTab().List();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list.Items().isEmpty() && list.Items().last()->Url == b; }, 10'000));
        ASSERT_EQ(box.shown.size(), 1);
        EXPECT_EQ(box.shown[0].text, QStringLiteral("2 rows added from the browser; 1 address skipped:\n"
                                                    "1 already in the download list"));
        ASSERT_EQ(LaterStart({QStringLiteral("--from-browser"), c, b}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.shown.size() == 2; }, 10'000));
        EXPECT_EQ(box.shown[1].text, QStringLiteral("1 row added from the browser; 1 address skipped:\n"
                                                    "1 already in the download list"));
        ASSERT_EQ(LaterStart({d, c}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.shown.size() == 3; }, 10'000));
        EXPECT_EQ(box.shown[2].text, QStringLiteral("1 row added from the command line; 1 address skipped:\n"
                                                    "1 already in the download list"));
        EXPECT_EQ(list.Items().last()->Url, d);
    });
}

TEST_F(Entry, HiddenStartsInTheTrayOrMinimisedWhereThereIsNone)
{
    Run({QStringLiteral("--hidden")}, [&](TMainFrm &main) {
        QTest::qWait(0);
        EXPECT_FALSE(main.isVisible());
        EXPECT_TRUE(tray.shown);
        EXPECT_TRUE(main.IsAway());
    });
    tray.available = false;
    Run({QStringLiteral("--hidden")}, [&](TMainFrm &main) {
        EXPECT_TRUE(main.isMinimized());
        EXPECT_TRUE(main.IsAway());
    });
    EXPECT_TRUE(activation.tokens.isEmpty());
}

TEST(AutoStart, StartHiddenMakesTheEntryStartKavioHidden)
{
    Settings settings;
    SettingValues values = settings.Values();
    values.StartHidden = true;
    settings.Store(values, true);
    const QString entry = ReadFile(AutoStartFile());
    EXPECT_TRUE(entry.contains(QRegularExpression(QStringLiteral("\nExec=\\S+ --hidden\n")))) << entry.toStdString();
    values.StartHidden = false;
    settings.Store(values, true);
    EXPECT_FALSE(ReadFile(AutoStartFile()).contains(QStringLiteral("--hidden")));
    settings.Store(values, false);
    EXPECT_FALSE(QFileInfo::exists(AutoStartFile()));
}

// The Player's volume and mute as the user left them come back with the
// next run.
TEST(PlayerSound, TheVolumeAndTheMuteAreKeptForTheNextRun)
{
    test::FakeTray tray;
    test::FakeNotifications notifications;
    FakeMessageBox box;
    const auto playerDocument = [](TMainFrm &main) {
        main.findChild<QTabWidget *>(QStringLiteral("PageControl"))->setCurrentWidget(&main.PlayerTab());
        EXPECT_TRUE(QTest::qWaitFor([&] { return main.PlayerTab().Document() != nullptr; }, 60'000));
        return main.PlayerTab().Document();
    };
    {
        const auto main = CreateWindows();
        main->show();
        QQuickItem *document = playerDocument(*main);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->property("volume").toInt(), 100) << "full volume at first";
        document->setProperty("volumePos", 12);  // a volume of 40
        document->setProperty("muted", true);
        ASSERT_EQ(document->property("volume").toInt(), 40);
    }
    const auto main = CreateWindows();
    main->show();
    QQuickItem *document = playerDocument(*main);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->property("volume").toInt(), 40);
    EXPECT_TRUE(document->property("muted").toBool());
}

}  // namespace
}  // namespace kavio
