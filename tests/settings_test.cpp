#include "core/kavio_error.h"
#include "core/workspace.h"
#include "core/paths.h"
#include "settings/settings_store.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {
namespace {

void ClearStore()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"), QStringLiteral("Kavio"))
        .clear();
}

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearStore();
        QFile::remove(AutoStartFile());
    }
    void TearDown() override { SetUp(); }
};

TEST_F(SettingsStore, FirstRunReadsNothingAndDefaultsLieUnderTheDocumentsFolder)
{
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    EXPECT_EQ(GetPersonalFolder(), documents);
    EXPECT_EQ(DefaultDownloadsFolder(), documents + QStringLiteral("/Kavio Downloads/"));
    EXPECT_EQ(DefaultConverterFolder(), documents + QStringLiteral("/Kavio Converted Video/"));

    EXPECT_EQ(ReadSetting(QStringLiteral("StatusAs")), QString());
    const StoredSettings s = ReadStoredSettings(5);
    EXPECT_FALSE(s.StatusAs || s.SizeAs || s.GetFrom || s.UrlInClipboard || s.DownloadsFolder || s.ConverterFolder);
    EXPECT_EQ(s.MainSkinIndex, 0);
}

TEST_F(SettingsStore, SevenValuesRoundTripAsText)
{
    // Folders keep every character, also those the file format treats specially.
    const QString downloads = QStringLiteral("/home/u/My Videos, old; \"best\" = 100%\\ñ/");
    const QString converted = QStringLiteral("/media/disk/#Converted [1]/");
    WriteSetting(QString::fromLatin1(SettingStatusAs), QStringLiteral("2"));
    WriteSetting(QString::fromLatin1(SettingSizeAs), QStringLiteral("1"));
    WriteSetting(QString::fromLatin1(SettingGetFrom), QStringLiteral("2"));
    WriteSetting(QString::fromLatin1(SettingUrlInClipboard), QStringLiteral("0"));
    WriteSetting(QString::fromLatin1(SettingDownloadsFolder), downloads);
    WriteSetting(QString::fromLatin1(SettingConverterFolder), converted);
    WriteSetting(QString::fromLatin1(SettingMainSkinIndex), QStringLiteral("4"));

    // Read back from the file itself, not from this process's cache.
    QSettings file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                       + QStringLiteral("/Quillmere/Kavio.conf"),
                   QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("DownloadsFolder")).toString(), downloads);
    EXPECT_EQ(file.value(QStringLiteral("MainSkinIndex")).toString(), QStringLiteral("4"));

    const StoredSettings s = ReadStoredSettings(5);
    EXPECT_EQ(s.StatusAs, 2);
    EXPECT_EQ(s.SizeAs, 1);
    EXPECT_EQ(s.GetFrom, 2);
    EXPECT_EQ(s.UrlInClipboard, false);
    EXPECT_EQ(s.DownloadsFolder, downloads);
    EXPECT_EQ(s.ConverterFolder, converted);
    EXPECT_EQ(s.MainSkinIndex, 4);
}

TEST_F(SettingsStore, ValuesThatAreNotNumbersOrOutsideTheirListsAreLeftOut)
{
    struct Case {
        const char *name;
        QString stored;
        std::optional<int> expected;  // for the clipboard: 1 on, 0 off
    };
    const Case cases[] = {
        {SettingStatusAs, QStringLiteral("2"), 2},
        {SettingStatusAs, QStringLiteral("3"), std::nullopt},
        {SettingStatusAs, QStringLiteral("-1"), std::nullopt},  // a box with nothing selected
        {SettingStatusAs, QStringLiteral("abc"), std::nullopt},
        {SettingStatusAs, QStringLiteral("1.5"), std::nullopt},
        {SettingStatusAs, QStringLiteral("0x1"), std::nullopt},
        {SettingStatusAs, QStringLiteral(""), std::nullopt},
        {SettingSizeAs, QStringLiteral("1"), 1},
        {SettingSizeAs, QStringLiteral("2"), std::nullopt},
        {SettingGetFrom, QStringLiteral("99999999999"), std::nullopt},
        {SettingUrlInClipboard, QStringLiteral("5"), 1},
        {SettingUrlInClipboard, QStringLiteral("-1"), 1},
        {SettingUrlInClipboard, QStringLiteral("0"), 0},
        {SettingUrlInClipboard, QStringLiteral("yes"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.stored.toStdString());
        ClearStore();
        WriteSetting(QString::fromLatin1(c.name), c.stored);
        const StoredSettings s = ReadStoredSettings(5);
        const std::string name = c.name;
        std::optional<int> got;
        if (name == SettingStatusAs)
            got = s.StatusAs;
        else if (name == SettingSizeAs)
            got = s.SizeAs;
        else if (name == SettingGetFrom)
            got = s.GetFrom;
        else if (s.UrlInClipboard)
            got = *s.UrlInClipboard ? 1 : 0;
        EXPECT_EQ(got, c.expected);
    }

    // The skin always lands on a skin of the list.
    for (const auto &[stored, expected] : {std::pair{"4", 4}, {"5", 0}, {"-1", 0}, {"Wood", 0}}) {
        WriteSetting(QString::fromLatin1(SettingMainSkinIndex), QString::fromLatin1(stored));
        EXPECT_EQ(ReadStoredSettings(5).MainSkinIndex, expected) << stored;
    }
}

TEST_F(SettingsStore, AValueThatIsAListIsNoText)
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"), QStringLiteral("Kavio"))
        .setValue(QStringLiteral("DownloadsFolder"), QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_EQ(ReadSetting(QStringLiteral("DownloadsFolder")), QString());
    EXPECT_FALSE(ReadStoredSettings(5).DownloadsFolder);
}

// The Exec value as a launcher hands it to a POSIX shell: the string escapes
// undone, %% as a literal %. The quoting rules are the shell's own double
// quotes, so the shell is the strictest reader.
QString ExecCommandLine(const QString &value)
{
    QString line;
    for (int i = 0; i < value.size(); ++i) {
        // Takes the backslash and the character after it as one step, so an escaped backslash
        // isn't read again as the start of another escape. The file text \\$ becomes \$, which the
        // shell reads as a plain dollar inside double quotes. A lone backslash at the very end is
        // kept as it is.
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
    return line.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString ExecValue()
{
    // Returns the text after the first line starting with Exec=, whichever group it is in, and a
    // null string if the file can't be opened or has no such line. The escapes are left in for
    // ExecCommandLine to undo.
    QFile file(AutoStartFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

TEST_F(SettingsStore, AutoStartEntryStartsExactlyTheProgramWhateverItsPath)
{
    EXPECT_FALSE(IsAutoStart());

    // A program whose path a shell or launcher would split or expand.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/My Programs/it's $HOME `x` \"q\" 100% \\ & ;");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kavio run");
    const QString marker = dir.path() + QStringLiteral("/started");
    {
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
    EXPECT_EQ(started.readAll(), QByteArray("0\n"));

    SetAutoStart(false);
    EXPECT_FALSE(IsAutoStart());
    EXPECT_FALSE(QFile::exists(AutoStartFile()));
    SetAutoStart(false);  // removing an absent entry is nothing
}

TEST_F(SettingsStore, AutoStartIsOnWhenTheEntryNamesAnyProgram)
{
    QDir().mkpath(QFileInfo(AutoStartFile()).absolutePath());
    const auto writeEntry = [](const QByteArray &text) {
        QFile file(AutoStartFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    writeEntry("[Desktop Entry]\nType=Application\nExec=/opt/other copy/kavio\n");
    EXPECT_TRUE(IsAutoStart());
    writeEntry("[Desktop Entry]\nType=Application\nExec=\n");
    EXPECT_FALSE(IsAutoStart());
    writeEntry("[Other Group]\nExec=/usr/bin/kavio\n");
    EXPECT_FALSE(IsAutoStart());
    writeEntry("[Desktop Entry]\nExec=/usr/bin/kavio\nHidden=true\n");
    EXPECT_FALSE(IsAutoStart());
}

TEST_F(SettingsStore, AutoStartWriteFailureThrowsNamingTheEntry)
{
    // A file where the autostart folder belongs: no entry can be made (even as root).
    const QString folder = QFileInfo(AutoStartFile()).absolutePath();
    QDir(folder).removeRecursively();
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    try {
        SetAutoStart(true, QStringLiteral("/usr/bin/kavio"));
        ADD_FAILURE() << "no exception";
    } catch (const KavioError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(AutoStartFile())) << e.what();
    }
    EXPECT_FALSE(IsAutoStart());
    QFile::remove(folder);
}

// --- the private temporary folder and the workspace ---

QString PrivateFolder()
{
    // Follows TMPDIR at the time of the call. It has no slash at the end, while GetTempDir adds
    // one.
    return QDir::tempPath() + QStringLiteral("/kavio-%1").arg(geteuid());
}

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    // lstat looks at a link itself and not at its target. If the path is missing, the zeroed
    // struct gives mode 0, which can't pass for 0700. The mask drops the file type and keeps the
    // permission, setuid, setgid and sticky bits.
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Makes sure the user's private temporary folder is absent before and after each test, whatever
// kind of file a test put in its place.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        const QString folder = PrivateFolder();
        // A link has to be removed as a link: removeRecursively on it would empty the folder it
        // points to. The link is asked for first because isFile follows it.
        if (QFileInfo(folder).isSymLink() || QFileInfo(folder).isFile())
            QFile::remove(folder);
        else
            QDir(folder).removeRecursively();
    }
};

TEST_F(TempFolder, IsCreatedPrivateAndTightenedWhenLeftOpen)
{
    EXPECT_EQ(GetTempDir(), PrivateFolder() + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(PrivateFolder()), mode_t(0700));

    // The folder now exists with the right owner but open to all. GetTempDir has to correct the
    // mode of a folder it finds, not only of one it creates.
    chmod(QFile::encodeName(PrivateFolder()).constData(), 0777);
    EXPECT_EQ(GetTempDir(), PrivateFolder() + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(PrivateFolder()), mode_t(0700));
}

// Tries a link, a plain file and a folder with another owner under the expected name. Each has to
// end in an exception; putting up with any of them would let files be written where another user
// decides.
TEST_F(TempFolder, IsRefusedWhenSomeoneElseCouldControlIt)
{
    QTemporaryDir elsewhere;
    // The target is a folder of our own, and the link is still refused.
    ASSERT_TRUE(QFile::link(elsewhere.path(), PrivateFolder()));
    EXPECT_THROW(GetTempDir(), KavioError);
    Reset();

    QFile plain(PrivateFolder());
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_THROW(GetTempDir(), KavioError);
    Reset();

    // Only root can give a folder away, so other users stop here with the first two cases already
    // checked.
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_TRUE(QDir().mkdir(PrivateFolder()));
    ASSERT_EQ(chown(QFile::encodeName(PrivateFolder()).constData(), 65534, 65534), 0);
    EXPECT_THROW(GetTempDir(), KavioError);
}

// Sets an environment variable (unsets it for a null value) for the life of
// the object.
class ScopedEnv {
public:
    // Saves the old value before changing anything. qgetenv returns an empty array both for an
    // unset and for an empty variable, so whether it was set is remembered separately and restored
    // exactly.
    ScopedEnv(const char *name, const char *value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; a string literal does.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

TEST_F(TempFolder, AMissingOrUnusableTmpdirFallsBackToTmpNeverTheRoot)
{
    // Written out with /tmp because PrivateFolder would follow the TMPDIR under test.
    const QString fallback = QStringLiteral("/tmp/kavio-%1").arg(geteuid());
    // This is the user's real folder in /tmp, outside the fixture's reset. It is removed at the
    // end only if this test brought it about, and rmdir removes it only when empty.
    const bool existed = QFileInfo::exists(fallback);
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("a file")));
    QFile(QFile::decodeName(file)).open(QIODevice::WriteOnly);
    const QByteArray missing = QFile::encodeName(dir.filePath(QStringLiteral("missing")));
    // A typed variable, because a bare nullptr among the strings would leave the loop's list
    // without a single element type.
    const char *unset = nullptr;
    for (const char *tmpdir : {missing.constData(), file.constData(), "relative/tmp", "", "/", unset}) {
        SCOPED_TRACE(tmpdir ? tmpdir : "unset");
        // Lives for one round, so TMPDIR is back to its earlier value before the next one begins.
        const ScopedEnv env("TMPDIR", tmpdir);
        EXPECT_EQ(GetTempDir(), fallback + QLatin1Char('/'));
        EXPECT_EQ(ModeOf(fallback), mode_t(0700));
    }
    // The fallback must not create the folder that TMPDIR names.
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(missing)));
    if (!existed)
        QDir().rmdir(fallback);
}

// The variable's folder is used only if it is absolute, exists, is a real folder and has mode
// 0700. Otherwise the data folder is returned without an error.
TEST(RunTimeFolder, IsXdgRuntimeDirOnlyWhenItIsAPrivateFolderOfOursElseTheDataFolder)
{
    QTemporaryDir dir;
    const QString open = dir.filePath(QStringLiteral("open"));
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkdir(open);
    QDir().mkdir(runtime);
    // Set explicitly, since the mode mkdir gives depends on the umask of whoever runs the tests.
    chmod(QFile::encodeName(open).constData(), 0755);
    chmod(QFile::encodeName(runtime).constData(), 0700);
    // Points to the folder that is accepted under its own name, so only being a link can make it
    // fail.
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
        // An empty value unsets the variable, which covers a session that provides no run-time
        // folder.
        const ScopedEnv env("XDG_RUNTIME_DIR", c.value.isEmpty() ? nullptr : value.constData());
        EXPECT_EQ(RunTimeFolder(), c.folder) << c.value.toStdString();
    }
}

// Adds an executable named ffmpeg, found before any installed one, to the clean temporary folder.
// The tests then know the exact link target and need no real ffmpeg.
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
        // The old PATH stays behind the new folder so that other programs are still found.
        qputenv("PATH", bin.toUtf8() + ':' + m_savedPath);
    }
    void TearDown() override
    {
        // Also undoes the PATH that a test itself has replaced.
        qputenv("PATH", m_savedPath);
        TempFolder::TearDown();
    }
    static void Touch(const QString &name)
    {
        // Needs the workspace folder to exist, so Workspace::Create comes first. The single byte
        // only makes the file non-empty.
        QFile file(Workspace::FilePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("x");
    }

    QTemporaryDir m_bin;
    QString m_ffmpeg;
    QByteArray m_savedPath;
};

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
    // Makes a link that points nowhere. QFile::exists says false for it although the name is taken
    // and a new link would fail, so WriteConverter has to clear the name without relying on that
    // answer.
    QFile::remove(cnvrt);
    QFile::link(QStringLiteral("/nonexistent/ffmpeg"), cnvrt);
    Workspace::WriteConverter();
    EXPECT_EQ(QFileInfo(cnvrt).symLinkTarget(), m_ffmpeg);

    // Replaces the whole PATH with a folder that doesn't exist, so an installed ffmpeg can't be
    // found either.
    qputenv("PATH", m_bin.path().toUtf8() + "/none");
    EXPECT_THROW(Workspace::WriteConverter(), KavioError);
}

// Goes through three endings: everything finished, a conversion stopped, a conversion still
// running. Each starts from what the one before left.
TEST_F(WorkspaceFiles, ExitRemovesTheFilesAndTheFoldersUnlessAMarkerIsLeft)
{
    Workspace::Create();
    Workspace::WriteConverter();
    // A second set of player files lives in a numbered subfolder. Clean has to empty and remove it
    // too, or the workspace folder couldn't go.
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
    // The converter link is removed, but ~tmp.cnv stays, so the folder isn't empty and stays with
    // it.
    Workspace::Clean();
    EXPECT_EQ(QDir(Workspace::Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("~tmp.cnv")});

    // A conversion still running keeps what it opens and writes.
    Workspace::WriteConverter();
    for (const char *name : {"player.qml", "~tmp.sh", "~tmp.prg", "~tmp.log"})
        Touch(QString::fromLatin1(name));
    // True says that a conversion is running. Of the files here only player.qml goes; the
    // converter link, the script, the program, the log and the marker stay.
    Workspace::Clean(true);
    // Sorted by name so that the result can be compared with a fixed list. QDir::System makes
    // links that point nowhere show up too.
    EXPECT_EQ(QDir(Workspace::Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              QStringList({"cnvrt", "~tmp.cnv", "~tmp.log", "~tmp.prg", "~tmp.sh"}));
}

}  // namespace
}  // namespace kavio
