/*
 * Checks the settings as kept in memory and in their file, the autostart entry, and the private
 * run folder with the workspace inside it. File() opens the same file that Settings uses, so a
 * test can plant texts before a Settings is built or look at what was written afterwards. A fresh
 * Settings plays the part of the next run, while a signal spy on a living one shows which keys
 * were told as changed. The folder tests steer the code through environment variables, which have
 * to be put back afterwards because the whole process shares them. The fixtures clean up both
 * before and after a test, so what an aborted test left behind does not reach the next.
 */
#include "core/kavio_error.h"
#include "core/workspace.h"
#include "core/paths.h"
#include "settings/autostart.h"
#include "settings/desktop_entry.h"
#include "settings/settings.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {
namespace {

// The settings file as a user's earlier run left it, read and written
// behind the program's back.
QSettings File()
{
    // Callers use the result as a temporary: its destructor at the end of the statement writes
    // pending changes out, so a Settings built on the next line finds them.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"), QStringLiteral("Kavio"));
}

// The changed signals' keys, one entry a signal.
QList<Settings::Keys> Changes(const QSignalSpy &spy)
{
    // Keeps the order and number of signals, so comparing the whole list also catches a signal too
    // many.
    QList<Settings::Keys> keys;
    for (const QList<QVariant> &signal : spy)
        keys << signal.at(0).value<Settings::Keys>();
    return keys;
}

// Starts a test with no stored keys and no autostart entry, and leaves none behind for tests that
// do not use this fixture.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        File().clear();
        QFile::remove(AutoStartFile());
    }
    void TearDown() override { SetUp(); }
};

TEST_F(SettingsTest, AFirstRunHasTheDefaultsWithTheFoldersUnderTheDocumentsFolder)
{
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    EXPECT_EQ(GetPersonalFolder(), documents);
    const Settings settings;
    const SettingValues &v = settings.Values();
    // Compared as one vector, so a failure prints all four values together.
    EXPECT_EQ((std::vector<int>{v.StatusAs, v.SizeAs, v.GetFrom, v.MainSkinIndex}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(v.UrlInClipboard);
    EXPECT_EQ(v.DownloadsFolder, documents + QStringLiteral("/Kavio Downloads/"));
    EXPECT_EQ(v.ConverterFolder, documents + QStringLiteral("/Kavio Converted Video/"));
    EXPECT_FALSE(settings.AutoStart());
    EXPECT_TRUE(File().allKeys().isEmpty());  // reading writes nothing
}

// Follows one set of values through the signal, the texts in the file and a second Settings, then
// stores again unchanged, stores "none", and stores a single key.
TEST_F(SettingsTest, StoreWritesEveryValueAsTheTextEarlierRunsReadAndANewRunReadsThemBack)
{
    SettingValues values;
    values.StatusAs = 2;
    values.SizeAs = 1;
    values.GetFrom = 2;
    values.UrlInClipboard = false;
    // Folders keep every character, also those the file format treats specially.
    values.DownloadsFolder = QStringLiteral("/home/u/My Videos, old; \"best\" = 100%\\ñ/");
    values.ConverterFolder = QStringLiteral("/media/disk/#Converted [1]/");
    values.MainSkinIndex = 4;
    values.ConvertAfterDownload = 9;
    values.UseYtdlp = false;
    values.YtdlpProgram = QStringLiteral("/opt/yt dlp/bin/yt-dlp");
    values.VideoQuality = 6;
    values.CookieBrowser = 3;
    values.MaxRunningDownloads = 8;
    values.LimitSpeed = true;
    values.SpeedLimitKBps = 500;
    values.ConnectionsPerDownload = 8;
    values.KeepYtdlpUpdated = false;
    values.YtdlpChannel = 1;
    values.YtdlpStableRelease = QStringLiteral("https://mirror.test/yt-dlp/stable/");
    values.YtdlpNightlyRelease = QStringLiteral("https://mirror.test/yt-dlp/nightly/");
    values.DenoRelease = QStringLiteral("https://mirror.test/deno/");
    values.ListColumnWidths = QStringLiteral("210,40,100,75,90");
    values.StartOnAdd = true;
    values.PerSiteLimit = 2;
    values.SiteWaitSeconds = 30;
    values.ScheduleOn = true;
    values.ScheduleFrom = QStringLiteral("01:15");
    values.ScheduleTo = QStringLiteral("07:45");
    Settings settings;
    QSignalSpy changed(&settings, &Settings::changed);
    settings.Store(values, false);
    EXPECT_EQ(settings.Values(), values);
    // One signal has to carry all the keys at once. The 28 values make 25 keys, because
    // PerSiteLimit and SiteWaitSeconds share SitePacing, and ScheduleOn, ScheduleFrom and
    // ScheduleTo share Schedule.
    const Settings::Keys every = Settings::StatusAs | Settings::SizeAs | Settings::GetFrom | Settings::UrlInClipboard
                                 | Settings::DownloadsFolder | Settings::ConverterFolder | Settings::MainSkinIndex
                                 | Settings::ConvertAfterDownload | Settings::UseYtdlp | Settings::YtdlpProgram
                                 | Settings::VideoQuality | Settings::CookieBrowser
                                 | Settings::MaxRunningDownloads | Settings::LimitSpeed | Settings::SpeedLimitKBps
                                 | Settings::ConnectionsPerDownload | Settings::KeepYtdlpUpdated
                                 | Settings::YtdlpChannel | Settings::YtdlpStableRelease
                                 | Settings::YtdlpNightlyRelease | Settings::DenoRelease
                                 | Settings::ListColumnWidths | Settings::StartOnAdd | Settings::SitePacing
                                 | Settings::Schedule;
    EXPECT_EQ(Changes(changed), QList<Settings::Keys>{every});

    // Read back from the file itself, not from this process's cache.
    QSettings file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                       + QStringLiteral("/Quillmere/Kavio.conf"),
                   QSettings::IniFormat);
    QStringList texts;
    // These are the names in the file, and some differ from the fields: URLInClipboard is
    // UrlInClipboard, CookiesFromBrowser is CookieBrowser, and KeepYtdlpUpToDate is
    // KeepYtdlpUpdated. Renaming one would lose what users have stored. The order here must match
    // the expected list below.
    for (const char *name : {"StatusAs", "SizeAs", "GetFrom", "URLInClipboard", "DownloadsFolder", "ConverterFolder",
                             "MainSkinIndex", "ConvertAfterDownload", "UseYtdlp", "YtdlpProgram", "VideoQuality",
                             "CookiesFromBrowser", "MaxRunningDownloads", "LimitSpeed", "SpeedLimitKBps",
                             "ConnectionsPerDownload", "KeepYtdlpUpToDate", "YtdlpChannel", "YtdlpStableRelease",
                             "YtdlpNightlyRelease", "DenoRelease", "ListColumnWidths", "StartOnAdd", "PerSiteLimit",
                             "SiteWaitSeconds", "ScheduleOn", "ScheduleFrom", "ScheduleTo"})
        texts << file.value(QLatin1String(name)).toString();
    // Booleans are stored as "1" and "0", not as "true" and "false".
    EXPECT_EQ(texts, (QStringList{"2", "1", "2", "0", values.DownloadsFolder, values.ConverterFolder, "4", "9", "0",
                                  values.YtdlpProgram, "6", "3", "8", "1", "500", "8", "0", "1",
                                  values.YtdlpStableRelease, values.YtdlpNightlyRelease, values.DenoRelease,
                                  values.ListColumnWidths, "1", "2", "30", "1", "01:15", "07:45"}));
    EXPECT_EQ(Settings().Values(), values);

    // Stored again unchanged: written again, nothing changed in force.
    File().clear();
    // With the file emptied first, finding StatusAs again proves that Store writes even when
    // nothing differs from the values in force. The spy still holds the one signal of the first
    // Store.
    settings.Store(values, false);
    EXPECT_EQ(Changes(changed).size(), 1);
    EXPECT_EQ(File().value(QStringLiteral("StatusAs")).toString(), QStringLiteral("2"));

    // "none" is kept as well, and read back as none.
    values.ConvertAfterDownload = -1;
    settings.Store(values, false);
    // A missing key would also read back as -1, so the text itself is checked to show that the
    // choice was really written.
    EXPECT_EQ(File().value(QStringLiteral("ConvertAfterDownload")).toString(), QStringLiteral("-1"));
    EXPECT_EQ(Settings().Values().ConvertAfterDownload, -1);

    // One choice made outside the dialog is written alone and told alone.
    File().clear();
    // Drops the signals of the stores above, the change to -1 included, so that the next
    // comparison sees StoreSome alone.
    changed.clear();
    values.LimitSpeed = false;
    values.SpeedLimitKBps = 7;  // not named: neither written nor in force
    settings.StoreSome(values, Settings::LimitSpeed);
    EXPECT_EQ(Changes(changed), QList<Settings::Keys>{Settings::LimitSpeed});
    EXPECT_EQ(File().allKeys(), QStringList{"LimitSpeed"});
    EXPECT_FALSE(Settings().Values().LimitSpeed);
    // 500 comes from the first Store; the 7 handed over with LimitSpeed was ignored.
    EXPECT_EQ(settings.Values().SpeedLimitKBps, 500);
}

// Plants one text at a time and reads it with a new Settings. A text that is no whole decimal
// number, or lies outside its range, gives the default and is not moved to the nearest limit:
// ConnectionsPerDownload takes 16, but 17 and 0 both give 4.
TEST_F(SettingsTest, StoredTextsThatAreNoNumbersOrOutsideTheirListsLeaveTheDefault)
{
    struct Case {
        const char *name;
        QString stored;
        int expected;  // for the clipboard: 1 on, 0 off
    };
    // Most rows sit on either side of a limit: StatusAs ends at 2, MainSkinIndex at 5,
    // ConvertAfterDownload at 11 and MaxRunningDownloads at 999. Defaults are not always 0:
    // SpeedLimitKBps falls back to 1024 and ConvertAfterDownload to -1. Of the four clipboard
    // texts, "0" alone turns the choice off.
    const Case cases[] = {
        {"StatusAs", QStringLiteral("2"), 2},
        {"StatusAs", QStringLiteral("3"), 0},
        {"StatusAs", QStringLiteral("-1"), 0},  // an earlier box with nothing selected
        {"StatusAs", QStringLiteral("abc"), 0},
        {"StatusAs", QStringLiteral("1.5"), 0},
        {"StatusAs", QStringLiteral("0x1"), 0},
        {"StatusAs", QStringLiteral(""), 0},
        {"SizeAs", QStringLiteral("1"), 1},
        {"SizeAs", QStringLiteral("2"), 0},
        {"GetFrom", QStringLiteral("99999999999"), 0},
        {"URLInClipboard", QStringLiteral("5"), 1},
        {"URLInClipboard", QStringLiteral("-1"), 1},
        {"URLInClipboard", QStringLiteral("0"), 0},
        {"URLInClipboard", QStringLiteral("yes"), 1},
        {"MainSkinIndex", QStringLiteral("5"), 5},
        {"MainSkinIndex", QStringLiteral("6"), 0},
        {"MainSkinIndex", QStringLiteral("Wood"), 0},
        {"ConvertAfterDownload", QStringLiteral("11"), 11},
        {"ConvertAfterDownload", QStringLiteral("12"), -1},
        {"ConvertAfterDownload", QStringLiteral("-2"), -1},
        {"ConvertAfterDownload", QStringLiteral("mp4"), -1},
        {"VideoQuality", QStringLiteral("6"), 6},
        {"VideoQuality", QStringLiteral("7"), 0},
        {"CookiesFromBrowser", QStringLiteral("4"), 0},
        {"UseYtdlp", QStringLiteral("0"), 0},
        {"MaxRunningDownloads", QStringLiteral("999"), 999},
        {"MaxRunningDownloads", QStringLiteral("1000"), 0},
        {"MaxRunningDownloads", QStringLiteral("-1"), 0},
        {"SpeedLimitKBps", QStringLiteral("0"), 1024},
        {"SpeedLimitKBps", QStringLiteral("10000000"), 10'000'000},
        {"ConnectionsPerDownload", QStringLiteral("16"), 16},
        {"ConnectionsPerDownload", QStringLiteral("17"), 4},
        {"ConnectionsPerDownload", QStringLiteral("0"), 4},
        {"KeepYtdlpUpToDate", QStringLiteral("0"), 0},
        {"YtdlpChannel", QStringLiteral("1"), 1},
        {"YtdlpChannel", QStringLiteral("2"), 0},
        {"PerSiteLimit", QStringLiteral("99"), 99},
        {"PerSiteLimit", QStringLiteral("100"), 0},
        {"SiteWaitSeconds", QStringLiteral("3600"), 3600},
        {"SiteWaitSeconds", QStringLiteral("-5"), 0},
        {"StartOnAdd", QStringLiteral("1"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.stored.toStdString());
        // Removes the row before, so that the key under test is the sole one in the file.
        File().clear();
        File().setValue(QLatin1String(c.name), c.stored);
        // Copied into v, because the Settings it comes from is gone at the end of the statement.
        const SettingValues v = Settings().Values();
        // Keyed by the names in the file. A row whose name is missing here makes at() throw, so a
        // new setting in the table needs an entry in this map too.
        const std::map<std::string, int> read{{"StatusAs", v.StatusAs},
                                              {"SizeAs", v.SizeAs},
                                              {"GetFrom", v.GetFrom},
                                              {"URLInClipboard", v.UrlInClipboard ? 1 : 0},
                                              {"MainSkinIndex", v.MainSkinIndex},
                                              {"ConvertAfterDownload", v.ConvertAfterDownload},
                                              {"VideoQuality", v.VideoQuality},
                                              {"CookiesFromBrowser", v.CookieBrowser},
                                              {"UseYtdlp", v.UseYtdlp ? 1 : 0},
                                              {"MaxRunningDownloads", v.MaxRunningDownloads},
                                              {"SpeedLimitKBps", v.SpeedLimitKBps},
                                              {"ConnectionsPerDownload", v.ConnectionsPerDownload},
                                              {"KeepYtdlpUpToDate", v.KeepYtdlpUpdated ? 1 : 0},
                                              {"YtdlpChannel", v.YtdlpChannel},
                                              {"PerSiteLimit", v.PerSiteLimit},
                                              {"SiteWaitSeconds", v.SiteWaitSeconds},
                                              {"StartOnAdd", v.StartOnAdd ? 1 : 0}};
        EXPECT_EQ(read.at(c.name), c.expected);
    }

    // A value that reads back as a list is no text; an empty folder is none.
    File().setValue(QStringLiteral("DownloadsFolder"), QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
    // A list of two entries has no single text in Qt and converts to an empty string, so both
    // folders come down to the same rule: empty means the default.
    File().setValue(QStringLiteral("ConverterFolder"), QString());
    EXPECT_EQ(Settings().Values().DownloadsFolder, DefaultDownloadsFolder());
    EXPECT_EQ(Settings().Values().ConverterFolder, DefaultConverterFolder());
}

// Apply changes the values in force without touching the file, and its mask decides which fields
// of the argument count.
TEST_F(SettingsTest, ApplyPutsOnlyTheNamedValuesInForceAndTellsWhatChanged)
{
    Settings settings;
    QSignalSpy changed(&settings, &Settings::changed);
    SettingValues values;
    values.MainSkinIndex = 3;
    values.StatusAs = 2;
    settings.Apply(values, Settings::MainSkinIndex);
    settings.Apply(values, Settings::MainSkinIndex);  // no change: no signal
    values.DownloadsFolder = QStringLiteral("/new/");
    // GetFrom is named too, but it equals the value in force, so the signal carries
    // DownloadsFolder alone.
    settings.Apply(values, Settings::DownloadsFolder | Settings::GetFrom);
    EXPECT_EQ(Changes(changed), (QList<Settings::Keys>{Settings::MainSkinIndex, Settings::DownloadsFolder}));
    EXPECT_EQ(settings.Values().MainSkinIndex, 3);
    // The argument held StatusAs 2 all along, but no call named it.
    EXPECT_EQ(settings.Values().StatusAs, 0);
    EXPECT_TRUE(File().allKeys().isEmpty());  // nothing stored
}

// Leaving the Options dialog without OK, with and without stored values.
TEST_F(SettingsTest, PutStoredBackRestoresWhatIsStoredAndKeepsTheRestAsTheRuleSays)
{
    SettingValues edited;
    edited.StatusAs = 1;
    edited.SizeAs = 1;
    edited.GetFrom = 2;
    edited.UrlInClipboard = false;
    edited.DownloadsFolder = QStringLiteral("/edited/dl/");
    edited.ConverterFolder = QStringLiteral("/edited/conv/");
    edited.MainSkinIndex = 3;
    edited.ConvertAfterDownload = 8;

    // Both rounds use the same edits; what differs is whether the file holds an earlier choice to
    // go back to.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "first run");
        File().clear();
        SettingValues kept;
        // The stored values differ from the edited ones and from the defaults, so each result
        // below shows which of the three it came from.
        kept.DownloadsFolder = QStringLiteral("/stored/dl/");
        kept.ConverterFolder = QStringLiteral("/stored/conv/");
        kept.MainSkinIndex = 2;
        kept.ConvertAfterDownload = 10;
        if (stored)
            Settings().Store(kept, false);
        // Built after the store, since it takes up the stored values when it is made.
        Settings settings;
        settings.Apply(edited, Settings::MainSkinIndex);  // the preview
        // Attached after the preview, so the preview's own signal is not counted.
        QSignalSpy changed(&settings, &Settings::changed);

        // The result is what the dialog goes on showing, which can differ from the values now in
        // force: StatusAs is 1 in shown and 0 in inForce.
        const SettingValues shown = settings.PutStoredBack(edited);
        const SettingValues &inForce = settings.Values();

        // The display choices: still chosen in the dialog, not in force.
        EXPECT_EQ((std::vector<int>{shown.StatusAs, shown.SizeAs, shown.GetFrom}), (std::vector<int>{1, 1, 2}));
        EXPECT_EQ((std::vector<int>{inForce.StatusAs, inForce.SizeAs, inForce.GetFrom}), (std::vector<int>{0, 0, 0}));
        // The skin: the stored one, else the first.
        EXPECT_EQ(inForce.MainSkinIndex, stored ? 2 : 0);
        // The clipboard choice and the folders: the stored ones, else the edited ones.
        EXPECT_EQ(inForce.UrlInClipboard, stored);
        EXPECT_EQ(inForce.DownloadsFolder, stored ? kept.DownloadsFolder : edited.DownloadsFolder);
        EXPECT_EQ(inForce.ConverterFolder, stored ? kept.ConverterFolder : edited.ConverterFolder);
        EXPECT_EQ(shown.MainSkinIndex, inForce.MainSkinIndex);
        EXPECT_EQ(shown.DownloadsFolder, inForce.DownloadsFolder);
        // The kind to convert downloads to: the stored one, else none.
        EXPECT_EQ(shown.ConvertAfterDownload, stored ? 10 : -1);
        EXPECT_EQ(inForce.ConvertAfterDownload, shown.ConvertAfterDownload);

        // With stored values the folders and the clipboard choice in force were already right, so
        // just the skin changes, from the previewed 3 back to 2. On a first run the skin goes from
        // 3 to 0, and the edited clipboard choice and both folders replace the defaults.
        // ConvertAfterDownload is in neither set, as 10 or -1 was in force before.
        const Settings::Keys expected = stored ? Settings::Keys(Settings::MainSkinIndex)
                                               : Settings::MainSkinIndex | Settings::UrlInClipboard
                                                     | Settings::DownloadsFolder | Settings::ConverterFolder;
        EXPECT_EQ(Changes(changed), QList<Settings::Keys>{expected});
        // Present in the stored round because the Store above wrote it, and still absent after a
        // first run.
        EXPECT_EQ(File().contains(QStringLiteral("StatusAs")), stored);  // nothing written
    }
}

// The Exec value as a launcher hands it to a POSIX shell: the string escapes
// undone, %% as a literal %. The quoting rules are the shell's own double
// quotes, so the shell is the strictest reader.
QString ExecCommandLine(const QString &value)
{
    // Undoes one layer of escaping and leaves the quoting for the shell. Two backslashes before a
    // dollar sign within double quotes become one, and the shell then takes the dollar sign
    // literally.
    QString line;
    for (int i = 0; i < value.size(); ++i) {
        // The second character is consumed together with the backslash, so the latter half of a
        // pair cannot start a new escape. A lone backslash at the very end is kept as it is.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            line += next == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                    : next == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                    : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                    : next == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                                               : next;
        } else {
            line += value[i];
        }
    }
    // Done after the string escapes, on the finished line: "100%%" becomes "100%".
    return line.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Gives the text after the first line that starts with "Exec=", whatever group it is in, and a
// null string if the file cannot be opened or has no such line.
QString ExecValue()
{
    QFile file(AutoStartFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

// Runs the entry for real instead of comparing its text: the script notes how many arguments it
// got, so a path that was split or expanded shows up as a missing marker or a wrong count.
TEST_F(SettingsTest, AutoStartEntryStartsExactlyTheProgramWhateverItsPath)
{
    EXPECT_FALSE(IsAutoStart());

    // A program whose path a shell or launcher would split or expand.
    QTemporaryDir dir;
    // Holds blanks, both kinds of quote, a variable, a command substitution, a percent sign, a
    // backslash and two shell operators, all of which must reach the program's path unchanged.
    const QString folder = dir.path() + QStringLiteral("/My Programs/it's $HOME `x` \"q\" 100% \\ & ;");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kavio run");
    const QString marker = dir.path() + QStringLiteral("/started");
    {
        // The block closes the file, which flushes it; Linux refuses to run a file that is still
        // open for writing.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $# > '" + marker.toUtf8() + "'\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SetAutoStart(true, program);
    EXPECT_TRUE(IsAutoStart());
    // The desktop's own checker accepts the entry.
    EXPECT_EQ(QProcess::execute(QStringLiteral("desktop-file-validate"), {AutoStartFile()}), 0);
    // Started with no arguments, and nothing else ran.
    EXPECT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ExecCommandLine(ExecValue())}), 0);
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // The shell's $# leaves out the program itself, so 0 means that the whole Exec value named the
    // program.
    EXPECT_EQ(started.readAll(), QByteArray("0\n"));

    SetAutoStart(false);
    EXPECT_FALSE(IsAutoStart());
    EXPECT_FALSE(QFile::exists(AutoStartFile()));
    SetAutoStart(false);  // removing an absent entry is nothing

    // A path of plain characters stays plain, as the installed menu entry's does.
    EXPECT_EQ(DesktopExecArgument(QStringLiteral("/opt/kavio-1.0/bin/kavio_x+y")),
              QStringLiteral("/opt/kavio-1.0/bin/kavio_x+y"));
}

TEST_F(SettingsTest, AutoStartIsOnWhenTheEntryNamesAnyProgram)
{
    // The fixture removes the entry but does not make its folder, so writing by hand needs the
    // folder made first.
    QDir().mkpath(QFileInfo(AutoStartFile()).absolutePath());
    // The assertion returns from this lambda alone; the test itself goes on after a failed write.
    const auto writeEntry = [](const QByteArray &text) {
        QFile file(AutoStartFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // Made before any entry exists, so the changing answers below show that AutoStart() looks at
    // the file anew at each call.
    const Settings settings;
    // The path is another program's, and its blank is not even quoted: the entry still counts as
    // on, since it names something to start.
    writeEntry("[Desktop Entry]\nType=Application\nExec=/opt/other copy/kavio\n");
    EXPECT_TRUE(settings.AutoStart());
    writeEntry("[Desktop Entry]\nType=Application\nExec=\n");
    EXPECT_FALSE(settings.AutoStart());
    // An Exec line counts under [Desktop Entry] alone.
    writeEntry("[Other Group]\nExec=/usr/bin/kavio\n");
    EXPECT_FALSE(settings.AutoStart());
    // In the desktop entry standard, Hidden=true means that the entry is to be treated as deleted.
    writeEntry("[Desktop Entry]\nExec=/usr/bin/kavio\nHidden=true\n");
    EXPECT_FALSE(settings.AutoStart());
}

// Fixes the order within Store: the values are stored and put in force first and the entry comes
// last, so a failed entry costs the user none of the other choices.
TEST_F(SettingsTest, AnAutoStartEntryThatCannotBeWrittenThrowsAfterTheValuesAreStored)
{
    // A file where the autostart folder belongs: no entry can be made (even as root).
    const QString folder = QFileInfo(AutoStartFile()).absolutePath();
    QDir(folder).removeRecursively();
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Settings settings;
    SettingValues values;
    values.StatusAs = 1;
    try {
        settings.Store(values, true);
        ADD_FAILURE() << "no exception";
    } catch (const KavioError &e) {
        // The message has to name the entry's path, so the user can tell what could not be
        // written.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(AutoStartFile())) << e.what();
    }
    EXPECT_FALSE(settings.AutoStart());
    EXPECT_EQ(settings.Values().StatusAs, 1);
    EXPECT_EQ(File().value(QStringLiteral("StatusAs")).toString(), QStringLiteral("1"));
    settings.Store(values, false);  // off needs no entry
    // Takes the blocking file away, or later tests could not make the folder. The fixture removes
    // just the entry.
    QFile::remove(folder);
}

// --- the private run-time folder and the workspace ---

// Where the run folder lies under the tests' own private XDG_RUNTIME_DIR.
QString PrivateFolder()
{
    // Reads the variable at each call, so within a ScopedEnv that changes it this names another
    // place. There is no slash at the end, while GetTempDir() gives one.
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kavio");
}

// Uses lstat, so a link in the last place is judged itself and not through its target, unless the
// path ends in a slash.
mode_t ModeOf(const QString &path)
{
    // Zeroed first, so a path that does not exist gives mode 0 and fails a comparison with 0700.
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    // Drops the file type and keeps the permissions with the setuid, setgid and sticky bits, so a
    // stray special bit fails the comparison too.
    return st.st_mode & 07777;
}

// Sets an environment variable (unsets it for a null value) for the life of
// the object.
class ScopedEnv {
public:
    // m_had is kept beside the old value because qgetenv gives an empty array both for an unset
    // variable and for an empty one.
    ScopedEnv(const char *name, const char *value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Nested objects on one variable end in reverse order, so each puts back what it found.
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the callers pass
    // literals.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        const QString folder = PrivateFolder();
        // A link has to go by itself: isSymLink is asked first, as isFile looks through a link and
        // says no for one to a folder.
        if (QFileInfo(folder).isSymLink() || QFileInfo(folder).isFile())
            QFile::remove(folder);
        else
            QDir(folder).removeRecursively();
    }
    // The folders a run made in a temporary directory.
    static QStringList MadeIn(const QString &tmp)
    {
        // For user 1000 the pattern is "kavio-1000-*"; the dash before the star leaves out the
        // fixed name "kavio-1000" that a test plants.
        return QDir(tmp).entryList({QStringLiteral("kavio-%1-*").arg(geteuid())}, QDir::Dirs | QDir::Hidden);
    }
};

TEST_F(TempFolder, IsKavioInAPrivateRuntimeDirMadePrivateAndTightenedWhenLeftOpen)
{
    EXPECT_EQ(GetTempDir(), PrivateFolder() + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(PrivateFolder()), mode_t(0700));

    // Opens the existing folder to everybody; the next call must take the same folder and bring it
    // back to 0700.
    chmod(QFile::encodeName(PrivateFolder()).constData(), 0777);
    EXPECT_EQ(GetTempDir(), PrivateFolder() + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(PrivateFolder()), mode_t(0700));
}

// Without a private XDG_RUNTIME_DIR the folder has a random name in the
// temporary directory; names planted there beforehand, the fixed name of
// old included, neither block nor steer it, and the runs after take the
// same folder again.
TEST_F(TempFolder, ElseAFolderOfARandomNameInTmpdirThatPlantedNamesCannotTake)
{
    QTemporaryDir tmp;
    QTemporaryDir elsewhere;
    const QString fixedName = tmp.filePath(QStringLiteral("kavio-%1").arg(geteuid()));
    // If the code followed this planted link, its files would land in elsewhere, which is
    // therefore checked to be empty.
    ASSERT_TRUE(QFile::link(elsewhere.path(), fixedName));
    const QByteArray tmpdir = QFile::encodeName(tmp.path());
    const ScopedEnv env("TMPDIR", tmpdir.constData());
    const QByteArray open = QFile::encodeName(tmp.filePath(QStringLiteral("open")));
    QDir().mkdir(tmp.filePath(QStringLiteral("open")));
    // Mode 0755 lets others read and enter it, which is enough for it not to count as a private
    // run-time directory.
    chmod(open.constData(), 0755);

    QString first;
    {
        // Holds for this block alone, so the later block starts from the original variable.
        const ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
        first = GetTempDir();
    }
    EXPECT_TRUE(first.startsWith(tmp.filePath(QStringLiteral("kavio-%1-").arg(geteuid())))) << first.toStdString();
    EXPECT_EQ(ModeOf(first), mode_t(0700));
    // One match, so the call left no trial folders behind.
    EXPECT_EQ(MadeIn(tmp.path()).size(), 1);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    {
        // Another run: an XDG_RUNTIME_DIR open to others counts as none.
        const ScopedEnv openRuntime("XDG_RUNTIME_DIR", open.constData());
        // Both ways of having no private directory lead to the same remembered folder, not to a
        // second one.
        EXPECT_EQ(GetTempDir(), first);
    }

    // The remembered folder taken over by someone else (here: replaced by
    // a link) is passed over for a new one, quietly.
    QDir(first).removeRecursively();
    // GetTempDir() ends its result in a slash, and cleanPath takes it off so that the link gets
    // the folder's own name.
    ASSERT_TRUE(QFile::link(elsewhere.path(), QDir::cleanPath(first)));
    // Lasts to the end of the test, for both calls of GetTempDir() that follow.
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const QString second = GetTempDir();
    EXPECT_NE(second, first);
    EXPECT_EQ(ModeOf(second), mode_t(0700));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root";
    // A folder of another user under the remembered name.
    QFile::remove(QDir::cleanPath(first));
    // The folder is emptied out and made again under the same name, then given to user 65534, so
    // nothing but its owner tells it from the remembered one.
    QDir(second).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(QDir::cleanPath(second)));
    ASSERT_EQ(chown(QFile::encodeName(QDir::cleanPath(second)).constData(), 65534, 65534), 0);
    // The same directory as before, written with a slash at its end. The temporary bytes may go
    // after this statement, since setting the variable copies them.
    const ScopedEnv again("TMPDIR", QFile::encodeName(tmp.path() + QLatin1Char('/')).constData());
    const QString third = GetTempDir();
    EXPECT_NE(third, second);
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(third).constData(), &st), 0);
    // A different name is not enough: the new folder must belong to the user running the test.
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(TempFolder, AMissingOrUnusableTmpdirFallsBackToTmpNeverTheRoot)
{
    const QString fallback = QStringLiteral("/tmp/kavio-%1-").arg(geteuid());
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("a file")));
    QFile(QFile::decodeName(file)).open(QIODevice::WriteOnly);
    const QByteArray missing = QFile::encodeName(dir.filePath(QStringLiteral("missing")));
    // A typed null pointer, because a bare nullptr in the list below would keep the compiler from
    // deducing its element type.
    const char *unset = nullptr;
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    QString made;
    // In turn a missing folder, a plain file, a relative path, an empty value, the root, and no
    // value; each one must end in /tmp with a private folder.
    for (const char *tmpdir : {missing.constData(), file.constData(), "relative/tmp", "", "/", unset}) {
        SCOPED_TRACE(tmpdir ? tmpdir : "unset");
        const ScopedEnv env("TMPDIR", tmpdir);
        made = GetTempDir();
        EXPECT_TRUE(made.startsWith(fallback)) << made.toStdString();
        EXPECT_EQ(ModeOf(made), mode_t(0700));
    }
    // The missing folder must not be made just because TMPDIR names it.
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(missing)));
    // This folder is in the real /tmp, where no QTemporaryDir clears it away. rmdir leaves it
    // alone if it holds anything.
    QDir().rmdir(made);
}

// RunTimeFolder() gives the directory itself, with a slash added and no folder of its own below
// it. Whatever does not pass leads to the data folder.
TEST(RunTimeFolder, IsXdgRuntimeDirOnlyWhenItIsAPrivateFolderOfOursElseTheDataFolder)
{
    QTemporaryDir dir;
    const QString open = dir.filePath(QStringLiteral("open"));
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkdir(open);
    QDir().mkdir(runtime);
    chmod(QFile::encodeName(open).constData(), 0755);
    // Set outright, because the mode that mkdir gives depends on the umask.
    chmod(QFile::encodeName(runtime).constData(), 0700);
    // The target would pass by itself, so this row shows that a link is refused even when it leads
    // to a private folder.
    QFile::link(runtime, link);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                         + QStringLiteral("/Quillmere/Kavio/");
    EXPECT_EQ(DataFolder(), data);
    const struct {
        QString value;
        QString folder;
    } cases[] = {
        {runtime, runtime + QLatin1Char('/')},
        {open, data},
        {link, data},
        {dir.filePath(QStringLiteral("missing")), data},
        {QStringLiteral("relative"), data},
        {QString(), data},
    };
    for (const auto &c : cases) {
        const QByteArray value = QFile::encodeName(c.value);
        // An empty value in the table stands for an unset variable. The encoded bytes have a name
        // of their own above, so the pointer is still valid here.
        const ScopedEnv env("XDG_RUNTIME_DIR", c.value.isEmpty() ? nullptr : value.constData());
        EXPECT_EQ(RunTimeFolder(), c.folder) << c.value.toStdString();
    }
}

// Adds to the clean run folder an executable ffmpeg of its own, so the converter's link has a
// known target whether or not the machine has ffmpeg.
class WorkspaceFiles : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // A stand-in ffmpeg first on the PATH.
        m_savedPath = qgetenv("PATH");
        const QString bin = m_bin.path();
        QFile ffmpeg(bin + QStringLiteral("/ffmpeg"));
        ASSERT_TRUE(ffmpeg.open(QIODevice::WriteOnly));
        ffmpeg.write("#!/bin/sh\n");
        ffmpeg.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_ffmpeg = ffmpeg.fileName();
        // Put in front of the old PATH, not in its place, so this ffmpeg is found first and other
        // programs can still be found.
        qputenv("PATH", bin.toUtf8() + ':' + m_savedPath);
    }
    void TearDown() override
    {
        // Needed even after a test that set PATH itself, as the converter test does.
        qputenv("PATH", m_savedPath);
        TempFolder::TearDown();
    }
    // The name is taken relative to the workspace, so Workspace::Create() must have run, and a
    // subfolder such as "1" must exist before files in it.
    static void Touch(const QString &name)
    {
        QFile file(Workspace::FilePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("x");
    }

    QTemporaryDir m_bin;
    QString m_ffmpeg;
    QByteArray m_savedPath;
};

// Whatever has the name "cnvrt" is replaced: a plain file, a working link or a dangling one. The
// link must end up at the ffmpeg found on PATH.
TEST_F(WorkspaceFiles, ConverterIsALinkToFfmpegWrittenAfreshAtEveryStart)
{
    Workspace::Create();
    EXPECT_EQ(Workspace::Folder(), PrivateFolder() + QStringLiteral("/kavXtmp/"));
    EXPECT_EQ(ModeOf(Workspace::Folder()), mode_t(0700));

    const QString cnvrt = Workspace::FilePath(QStringLiteral("cnvrt"));
    Touch(QStringLiteral("cnvrt"));  // a stale file of an earlier run
    Workspace::WriteConverter();
    EXPECT_TRUE(QFileInfo(cnvrt).isSymLink());
    EXPECT_EQ(QFileInfo(cnvrt).symLinkTarget(), m_ffmpeg);

    // Again over the link, and over a link whose target has gone.
    Workspace::WriteConverter();
    QFile::remove(cnvrt);
    // Qt's exists() looks through links and says no for this one, though the name is taken, so a
    // plain check for existence would not be enough before linking.
    QFile::link(QStringLiteral("/nonexistent/ffmpeg"), cnvrt);
    Workspace::WriteConverter();
    EXPECT_EQ(QFileInfo(cnvrt).symLinkTarget(), m_ffmpeg);

    // The one folder on PATH does not exist, so no ffmpeg can be found and the call must throw;
    // TearDown puts PATH back.
    qputenv("PATH", m_bin.path().toUtf8() + "/none");
    EXPECT_THROW(Workspace::WriteConverter(), KavioError);
}

// Goes through three endings: nothing left over, a marker left by a stopped conversion, and a
// conversion still running.
TEST_F(WorkspaceFiles, ExitRemovesTheFilesAndTheFoldersUnlessAMarkerIsLeft)
{
    Workspace::Create();
    Workspace::WriteConverter();
    // A numbered subfolder with files of its own has to go as well, or the workspace could not be
    // removed.
    QDir().mkdir(Workspace::FilePath(QStringLiteral("1")));
    for (const char *name : {"player.qml", "content.flv", "1/player.qml", "1/content.flv", "~tmp.sh", "~tmp.prg",
                             "~tmp.log"})
        Touch(QString::fromLatin1(name));
    Workspace::Clean();
    EXPECT_FALSE(QFileInfo::exists(Workspace::Folder()));
    EXPECT_TRUE(QFileInfo::exists(m_ffmpeg));  // the link went, not its target

    // A stopped conversion's marker stays, and so does the folder holding it.
    Workspace::Create();
    Workspace::WriteConverter();
    Touch(QStringLiteral("~tmp.cnv"));
    Workspace::Clean();
    // QDir::System makes the listing include dangling links, so a leftover "cnvrt" would show even
    // if its target had gone.
    EXPECT_EQ(QDir(Workspace::Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("~tmp.cnv")});

    // A conversion still running keeps what it opens and writes.
    Workspace::WriteConverter();
    for (const char *name : {"player.qml", "~tmp.sh", "~tmp.prg", "~tmp.log"})
        Touch(QString::fromLatin1(name));
    // With true the converter link and the "~tmp" files stay, while "player.qml" still goes, as
    // the conversion does not need it.
    Workspace::Clean(true);
    // Sorted by name, because the order in which a folder lists its files is not fixed.
    EXPECT_EQ(QDir(Workspace::Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              QStringList({"cnvrt", "~tmp.cnv", "~tmp.log", "~tmp.prg", "~tmp.sh"}));
}

}  // namespace
}  // namespace kavio
