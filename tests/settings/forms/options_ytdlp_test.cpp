// The Options dialog's yt-dlp: the copy in use with where it comes from and
// its age, "Update now" and "Use the previous version" against a release
// served here, and the JavaScript runtime found.
#include "settings/forms/options_frm.h"
#include "settings/settings.h"
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "tools/install/tool_updates.h"
#include "tools/ytdlp_copies.h"
#include "tools/ytdlp_releases.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kavio {
namespace {

// Two small yt-dlp zipapps are built with known versions and served from this process, so the
// updates need no outside host. The release address is put in force before ToolUpdates and the
// dialog are built over the same Settings. The steps depend on each other: install the first
// version, serve and install the second, then go back to the first.
TEST(OptionsYtdlp, ShowsTheCopyInUseAndItsButtonsDoWhatTheySay)
{
    QTemporaryDir made;
    QByteArray first, second;
    // The builder may throw, and FAIL then ends the test with the reason, before a server or
    // dialog exists.
    try {
        first = test::MakeYtdlpZipapp(made.filePath(QStringLiteral("first")), QStringLiteral("2024.01.02"),
                                      test::RunningMain(QStringLiteral("2024.01.02")));
        second = test::MakeYtdlpZipapp(made.filePath(QStringLiteral("second")), QStringLiteral("2024.02.03"),
                                       test::RunningMain(QStringLiteral("2024.02.03")));
    } catch (const std::exception &error) {
        FAIL() << error.what();
    }
    ::setenv("no_proxy", "127.0.0.1", 1);
    test::HttpTestServer server;
    test::ServeYtdlpRelease(server, "/stable/", first);
    Settings settings;
    SettingValues values = settings.Values();
    values.YtdlpStableRelease = QString::fromStdString(server.Url("/stable/"));
    // Names just the stable address, so the other values stay as they were in force.
    settings.Apply(values, Settings::YtdlpStableRelease);
    ToolUpdates updates(settings, YtdlpCopies::Process());
    TOptionsFrm options(settings, {QStringLiteral("Light Windows")});
    options.SetToolUpdates(&updates);
    options.show();

    EXPECT_TRUE(options.cbKeepYtdlpUpdated->isChecked());
    EXPECT_EQ(options.cbYtdlpChannel->currentText(), QStringLiteral("Stable"));
    EXPECT_FALSE(options.btnYtdlpPrevious->isEnabled());
    // The machine may or may not have yt-dlp; where it has none, the check of the label's first
    // text is left out.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    // Polls the label for up to 30 seconds, since its text may arrive after the call that caused
    // it.
    const auto shows = [&](const QString &pattern) {
        const QRegularExpression form(pattern);
        return test::Settles([&] { return form.match(options.lblYtdlpVersion->text()).hasMatch(); }, 30'000);
    };
    if (!onPath.isEmpty())
        EXPECT_TRUE(shows(QStringLiteral("^yt-dlp [0-9.]+: the one on PATH \\(%1\\), ").arg(QRegularExpression::escape(onPath))))
            << options.lblYtdlpVersion->text().toStdString();

    // Waits up to 60 seconds for the whole message, so a failure text ends in a timeout and is
    // printed.
    const auto press = [&](QPushButton *button, const QString &said) {
        button->click();
        EXPECT_TRUE(test::Settles([&] { return options.lblYtdlpUpdate->text() == said; }, 60'000))
            << options.lblYtdlpUpdate->text().toStdString();
    };
    press(options.btnYtdlpUpdate, QStringLiteral("yt-dlp 2024.01.02 is installed"));
    EXPECT_TRUE(shows(QStringLiteral("^yt-dlp 2024\\.01\\.02: Kavio's own copy, \\d+ (day|month|year)s? old$")))
        << options.lblYtdlpVersion->text().toStdString();
    // The same address now serves the newer build, so the next press finds 2024.02.03 there.
    test::ServeYtdlpRelease(server, "/stable/", second);
    press(options.btnYtdlpUpdate, QStringLiteral("yt-dlp 2024.02.03 is installed"));
    EXPECT_TRUE(shows(QStringLiteral("^yt-dlp 2024\\.02\\.03: Kavio's own copy")));
    EXPECT_TRUE(options.btnYtdlpPrevious->isEnabled());
    options.btnYtdlpPrevious->click();
    // Read straight after the click with no waiting, so the switch back has to be finished within
    // the click itself.
    EXPECT_EQ(options.lblYtdlpUpdate->text(), QStringLiteral("yt-dlp 2024.01.02 is in use again"));
    EXPECT_TRUE(shows(QStringLiteral("^yt-dlp 2024\\.01\\.02: Kavio's own copy")));

    // The runtime found, or the offer to install Deno where none is usable.
    ASSERT_TRUE(test::Settles([&] { return options.lblJsRuntime->text() != QStringLiteral("Looking for one..."); }));
    // The offer to install must be visible exactly when no usable runtime was found, whichever
    // case this machine gives.
    const bool none = options.lblJsRuntime->text().startsWith(QStringLiteral("None that yt-dlp can use"));
    EXPECT_EQ(options.btnInstallDeno->isVisible(), none) << options.lblJsRuntime->text().toStdString();
    options.close();
}

}  // namespace
}  // namespace kavio
