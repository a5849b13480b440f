/*
 * Checks how the application starts, runs on and ends, with windows drawn offscreen. Tests in the
 * Shell fixture build the windows through CreateWindows or run the whole entry through RunKavio,
 * then read widgets, models and the messages a fake box recorded. Rules that need separate
 * processes launch the built program, or launch this test program again with --second-instance,
 * which main routes to RunSecondInstance. The settings store, the application object and the
 * environment variables are shared by the whole process, so a test that changes them has to put
 * them back before the next one runs.
 */
#include "app/about_frm.h"
#include "downloads/forms/add_frm.h"
#include "app/entry.h"
#include "app/kavio_application.h"
#include "core/kavio_error.h"
#include "app/main_frm.h"
#include "core/single_instance.h"
#include "app/skin_manager.h"
#include "core/workspace.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_filter.h"
#include "player/forms/player_tab.h"
#include "settings/forms/options_frm.h"
#include "core/paths.h"
#include "settings/autostart.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/shown_skin.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kavio {
namespace {

// Both names are given outright because applicationName here is "Kavio ver.1.0.3", so a default
// QSettings would open another store. StoreSeven uses the same pair; the two must stay alike, or
// stored values would survive into later tests.
void ClearStore()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"), QStringLiteral("Kavio"))
        .clear();
}

// Clears the store on both sides of a test: before, so that a start sees no settings but those the
// test writes, and after, so that nothing reaches tests outside this fixture.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { ClearStore(); }
    void TearDown() override
    {
        // The style sheet belongs to the application object, which outlives the test, so a skin
        // would otherwise still be in force when the next test starts.
        ClearStore();
        qApp->setStyleSheet({});
    }

    // The windows as the entry makes them, shown for the first time.
    std::unique_ptr<TMainFrm> Start()
    {
        auto mainFrm = CreateWindows();
        mainFrm->show();
        return mainFrm;
    }

    // Being a member, it is in place before the test body makes any window, and it collects
    // messages in the order they are shown.
    FakeMessageBox m_box;
};

TEST_F(Shell, MainWindowHasItsCaptionSizeTabsListAndButtons)
{
    const auto mainFrm = Start();
    EXPECT_EQ(mainFrm->windowTitle(), QStringLiteral("Kavio - Flash Video To Desktop Software"));
    // The version is part of the application name itself, while the caption above goes without it.
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Kavio ver.1.0.3"));
    // 602 x 484 at the standard font and scale, as small as it may be, and
    // larger when the user makes it so.
    EXPECT_EQ(mainFrm->centralWidget()->size(), QSize(602, 484));
    // Together with the next check this pins a window that opens at its smallest size yet is not
    // fixed.
    EXPECT_EQ(mainFrm->minimumSize(), mainFrm->size());
    EXPECT_GT(mainFrm->maximumWidth(), mainFrm->width());
    EXPECT_EQ(mainFrm->findChild<QLabel *>(QStringLiteral("lblVersion"))->text(), QStringLiteral("Version 1.0.3"));

    const QStringList tabs{QStringLiteral(" Flash Video Downloader "), QStringLiteral(" Flash Video Converter "),
                           QStringLiteral(" Flash Video Player ")};
    const auto *pageControl = mainFrm->findChild<QTabWidget *>(QStringLiteral("PageControl"));
    // An assertion that stops the test, since the loop below reads a fixed three captions.
    ASSERT_EQ(pageControl->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pageControl->tabText(i), tabs[i]);
    EXPECT_EQ(pageControl->currentWidget(), &mainFrm->DownloaderTab());

    // The list shows the core's model, through its search, with the captions
    // of the display in force.
    const auto *list = mainFrm->findChild<QTableView *>(QStringLiteral("lvDownloader"));
    ASSERT_EQ(list->model(), &mainFrm->DownloaderTab().ShownList());
    ASSERT_EQ(mainFrm->DownloaderTab().ShownList().sourceModel(), &mainFrm->DownloaderTab().List());
    // The units in the last two captions follow the display modes: "Status(%)" and "Size(KB)" go
    // with mode 0 of each, while the stored modes 2 and 1 used further down give "Status(MB)" and
    // "Size(MB)".
    const QStringList captions{QStringLiteral("Video Name"), QStringLiteral("Type"), QStringLiteral("Get From"),
                               QStringLiteral("Status(%)"), QStringLiteral("Size(KB)")};
    const int widths[] = {140, 40, 100, 75, 75};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        EXPECT_EQ(list->columnWidth(c), widths[c]);
    }

    const QStringList buttons{QStringLiteral("btnAdd &Add"), QStringLiteral("btnDelete &Delete"),
                              QStringLiteral("btnDownload Down&load"), QStringLiteral("btnGotoConvert &Convert"),
                              QStringLiteral("btnPlay &Play")};
    // Lists are compared in order, so this also pins the order in which the buttons were added to
    // the tab. Taking direct children alone keeps out buttons that sit inside nested widgets.
    QStringList shown;
    for (const QPushButton *button : mainFrm->DownloaderTab().findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        shown << button->objectName() + QLatin1Char(' ') + button->text();
    EXPECT_EQ(shown, buttons);

    // Climbs from the form's parent to its top-level window, so the check holds whichever widget
    // of the main window owns the form.
    EXPECT_EQ(mainFrm->DownloaderTab().AddFrm()->parentWidget()->window(), mainFrm.get());
    EXPECT_EQ(mainFrm->AboutFrm()->windowTitle(), QStringLiteral("About Kavio"));
    EXPECT_EQ(mainFrm->OptionsFrm()->windowTitle(), QStringLiteral("Kavio - Options"));
    EXPECT_TRUE(m_box.shown.isEmpty());
}

TEST_F(Shell, FirstRunShowsTheDefaults)
{
    // SetUp has emptied the store, so everything read below is a default.
    const auto mainFrm = Start();
    const TOptionsFrm *options = mainFrm->OptionsFrm();
    QStringList skins;
    for (int i = 0; i < options->cbSkin->count(); ++i)
        skins << options->cbSkin->itemText(i);
    EXPECT_EQ(skins, (QStringList{QStringLiteral("Light Windows"), QStringLiteral("Windows Neutral"),
                                  QStringLiteral("Windows Vista"), QStringLiteral("Wood Skin"),
                                  QStringLiteral("Office Style"), QStringLiteral("Desktop")}));
    EXPECT_EQ(options->cbSkin->currentIndex(), 0);
    EXPECT_EQ(test::ShownSkin(), 0);
    EXPECT_EQ(options->cbStatus->currentIndex(), 0);
    EXPECT_EQ(options->cbSize->currentIndex(), 0);
    EXPECT_EQ(options->cbGetFrom->currentIndex(), 0);
    EXPECT_TRUE(options->cbAutoAddUrl->isChecked());
    // The trailing slash is part of the folder setting, here as in the stored values used by other
    // tests.
    EXPECT_EQ(options->edtSavePath->text(), QDir::homePath() + QStringLiteral("/Documents/Kavio Downloads/"));
    EXPECT_EQ(options->edtConverterPath->text(),
              QDir::homePath() + QStringLiteral("/Documents/Kavio Converted Video/"));
}

// A settings file as an earlier run left it.
void StoreSeven(const QString &statusAs, const QString &downloads, const QString &skin)
{
    // A local object, so the values are written out when the function returns, before the caller
    // starts the windows. The four values that are not parameters differ from the first-run
    // defaults (index 0, index 0, checked, a folder under the home), which lets a test tell a
    // value that was read from one left alone.
    QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"), QStringLiteral("Kavio"));
    file.setValue(QStringLiteral("StatusAs"), statusAs);
    file.setValue(QStringLiteral("SizeAs"), QStringLiteral("1"));
    file.setValue(QStringLiteral("GetFrom"), QStringLiteral("2"));
    file.setValue(QStringLiteral("URLInClipboard"), QStringLiteral("0"));
    file.setValue(QStringLiteral("DownloadsFolder"), downloads);
    file.setValue(QStringLiteral("ConverterFolder"), QStringLiteral("/srv/converted/"));
    file.setValue(QStringLiteral("MainSkinIndex"), skin);
}

TEST_F(Shell, StoredSettingsReachTheDialogTheListAndTheSkinOncePerRun)
{
    // Skin "3" counts from zero: in the order of the first-run list that is "Wood Skin".
    StoreSeven(QStringLiteral("2"), QStringLiteral("/srv/video dl/"), QStringLiteral("3"));
    const auto mainFrm = Start();
    const TOptionsFrm *options = mainFrm->OptionsFrm();
    EXPECT_EQ(options->cbStatus->currentIndex(), 2);
    EXPECT_EQ(options->cbSize->currentIndex(), 1);
    EXPECT_EQ(options->cbGetFrom->currentIndex(), 2);
    EXPECT_FALSE(options->cbAutoAddUrl->isChecked());
    EXPECT_EQ(options->edtSavePath->text(), QStringLiteral("/srv/video dl/"));
    EXPECT_EQ(options->edtConverterPath->text(), QStringLiteral("/srv/converted/"));
    EXPECT_EQ(options->cbSkin->currentIndex(), 3);
    EXPECT_EQ(test::ShownSkin(), 3);
    // The dialog and the list each hold the mode, so both are checked: a start that filled in the
    // dialog alone would leave the captions at "%" and "KB".
    const DownloadListModel &model = mainFrm->DownloaderTab().List();
    EXPECT_EQ(model.Modes().StatusAs, 2);
    EXPECT_EQ(model.headerData(ColStatus, Qt::Horizontal).toString(), QStringLiteral("Status(MB)"));
    EXPECT_EQ(model.headerData(ColSize, Qt::Horizontal).toString(), QStringLiteral("Size(MB)"));

    // Later activations (after a dialog, after the tray) read nothing again.
    StoreSeven(QStringLiteral("1"), QStringLiteral("/elsewhere/"), QStringLiteral("1"));
    // The store now holds other values for the status, the downloads folder and the skin, so a
    // second read would show in the checks below.
    mainFrm->AboutFrm()->show();
    mainFrm->AboutFrm()->close();
    mainFrm->hide();
    mainFrm->show();
    mainFrm->activateWindow();
    // Activation reaches the window through the event loop, so it has to turn before anything can
    // be concluded.
    QCoreApplication::processEvents();
    // A second fill of the box would add the names again and give 12.
    EXPECT_EQ(options->cbSkin->count(), 6);
    EXPECT_EQ(options->cbStatus->currentIndex(), 2);
    EXPECT_EQ(options->edtSavePath->text(), QStringLiteral("/srv/video dl/"));
    EXPECT_EQ(test::ShownSkin(), 3);
}

TEST_F(Shell, UnreadableStoredValuesLeaveTheDefaults)
{
    // Three kinds of bad value: a word where a number belongs, an empty folder, and skin 7 where
    // the six skins end at index 5. Each has to fall back by itself to what a first run shows.
    StoreSeven(QStringLiteral("two"), QString(), QStringLiteral("7"));
    const auto mainFrm = Start();
    const TOptionsFrm *options = mainFrm->OptionsFrm();
    EXPECT_EQ(options->cbStatus->currentIndex(), 0);
    EXPECT_EQ(mainFrm->DownloaderTab().List().Modes().StatusAs, 0);
    EXPECT_EQ(options->edtSavePath->text(), DefaultDownloadsFolder());
    EXPECT_EQ(options->cbSkin->currentIndex(), 0);
}

TEST_F(Shell, WorkspaceIsMadeAtStartWithAFreshConverterAndGoneAfterExit)
{
    // Made ahead of the start so that an old plain file can stand where the converter link
    // belongs. A link cannot be created over an existing name, so the start has to replace the
    // file.
    Workspace::Create();
    const QString cnvrt = Workspace::FilePath(QStringLiteral("cnvrt"));
    {
        // The inner block closes the file, and so writes it out, before the start looks at it.
        QFile stale(cnvrt);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("left by an earlier run");
    }
    auto mainFrm = Start();
    // Needs ffmpeg on the PATH of the test run; without it the start shows a message, as the next
    // test provokes, and the checks here fail.
    EXPECT_TRUE(QFileInfo(cnvrt).isSymLink());
    EXPECT_EQ(QFileInfo(cnvrt).symLinkTarget(),
              QFileInfo(QStandardPaths::findExecutable(QStringLiteral("ffmpeg"))).absoluteFilePath());
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 1);
    EXPECT_TRUE(m_box.shown.isEmpty());

    // Destroying the main window ends the life of the workspace; no further call is made to remove
    // it.
    mainFrm.reset();
    EXPECT_FALSE(QFileInfo::exists(Workspace::Folder()));
}

TEST_F(Shell, AWorkspaceFileThatCannotBeWrittenIsShownAndTheWindowStillOpens)
{
    const QByteArray path = qgetenv("PATH");
    // The PATH is empty of programs just for the start and is put back before any check, so that a
    // failing assertion cannot leave later tests without ffmpeg.
    qputenv("PATH", "/nonexistent");
    auto mainFrm = Start();
    qputenv("PATH", path);
    ASSERT_EQ(m_box.shown.size(), 1);
    EXPECT_EQ(m_box.shown[0].text, AppExceptionText(QStringLiteral("ffmpeg was not found on the PATH")));
    EXPECT_EQ(m_box.shown[0].kind, MessageBox::Error);
    EXPECT_TRUE(mainFrm->isVisible());
    // The filled skin box shows that the start went on past the failed file and still loaded the
    // options.
    EXPECT_EQ(mainFrm->OptionsFrm()->cbSkin->count(), 6);
}

// Throws from its event handler what it is told to.
class Thrower : public QObject {
public:
    std::function<void()> action;
    int handled = 0;

protected:
    bool event(QEvent *e) override
    {
        // Events of other types, such as those Qt sends when an object changes thread, keep their
        // normal handling.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Counted before the action, because an action that throws never gets to the line after
        // it.
        ++handled;
        if (action)
            action();
        return true;
    }
};

TEST_F(Shell, ExceptionsReachingTheEventLoopAreShownAndTheProgramGoesOn)
{
    EXPECT_EQ(AppExceptionText(QStringLiteral("boom")),
              QStringLiteral("Sorry! Error occured! Please contact the developers.\n\rError: boom"));

    Thrower thrower;
    // Three rounds: a standard exception, a thrown int, and an event without an action. Two
    // messages but three handled events prove that the loop still delivers after each failure.
    thrower.action = [] { throw std::runtime_error("boom"); };
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    // An int has no text of its own, so it exercises the case where the thrown object is not a
    // standard exception.
    thrower.action = [] { throw 42; };
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    thrower.action = nullptr;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    EXPECT_EQ(thrower.handled, 3);
    ASSERT_EQ(m_box.shown.size(), 2);
    EXPECT_EQ(m_box.shown[0].text, AppExceptionText(QStringLiteral("boom")));
    EXPECT_EQ(m_box.shown[0].kind, MessageBox::Error);
    EXPECT_EQ(m_box.shown[0].buttons, MessageBox::Ok);
    // An empty text leaves just the fixed introduction, so this check leaves open what is said
    // about the int.
    EXPECT_TRUE(m_box.shown[1].text.startsWith(AppExceptionText(QString())));
}

TEST_F(Shell, AnExceptionOnAnotherThreadIsShownOnTheWindowThread)
{
    QThread thread;
    Thrower thrower;
    thrower.action = [] { throw std::runtime_error("off the window thread"); };
    // From here on the object's events are handled by the other thread's loop, so the throw
    // happens there and not in the test's own thread.
    thrower.moveToThread(&thread);
    thread.start();
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // Waits while turning this thread's event loop; a plain blocking wait would keep the message
    // from being shown on it. It gives up after 60 seconds, and the size check below then fails.
    QTest::qWaitFor([&] { return !m_box.shown.isEmpty(); }, 60'000);
    // The thread is stopped before the first assertion: a failed one returns at once, and
    // destroying a QThread that still runs aborts the program. It also has to end before the
    // thrower it serves is destroyed.
    thread.quit();
    thread.wait();
    ASSERT_EQ(m_box.shown.size(), 1);
    EXPECT_EQ(m_box.shown[0].text, AppExceptionText(QStringLiteral("off the window thread")));
    EXPECT_EQ(m_box.shown[0].thread, qApp->thread());
}

TEST_F(Shell, AnAutoStartEntryThatCannotBeWrittenReachesTheHandlerFromAClick)
{
    const QString folder = QFileInfo(AutoStartFile()).absolutePath();
    // A plain file takes the folder's place, so the entry's path cannot exist. Unlike withdrawn
    // permissions, this stops root as well.
    QDir(folder).removeRecursively();
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, [] { SetAutoStart(true); });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // Removed before the checks, so that a failed assertion does not leave the file in the way of
    // later tests.
    QFile::remove(folder);

    ASSERT_EQ(m_box.shown.size(), 1);
    EXPECT_TRUE(m_box.shown[0].text.startsWith(AppExceptionText(QString())));
    EXPECT_TRUE(m_box.shown[0].text.contains(AutoStartFile())) << m_box.shown[0].text.toStdString();
}

// Gives the share of pixels, from 0 to 1, whose three colour differences add up to more than 30.
// From grey 240 to grey 230 the sum is 10 + 10 + 10 = 30 and the pixel counts as the same; one
// step more in one channel makes 31 and it differs. The first image must not be empty, since its
// pixel count is the divisor.
double DifferingShare(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    // A skin may change the size of a window, so the second image is fitted to the first and both
    // can be walked with the same coordinates.
    const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(x.size());
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > 30)
                ++differing;
        }
    return double(differing) / (x.width() * x.height());
}

TEST_F(Shell, EverySkinChangesTheLookOfEveryWindow)
{
    const auto mainFrm = Start();
    TOptionsFrm *options = mainFrm->OptionsFrm();
    // The page is chosen once, before any picture, so that all the pictures show the same controls
    // and differ by skin alone.
    options->PageControl->setCurrentIndex(1);
    options->show();
    QList<QImage> mains, dialogs;
    for (int skin = 0; skin < int(SkinManager::SkinNames().size()); ++skin) {
        SkinManager::SetSkin(skin);
        ASSERT_EQ(test::ShownSkin(), skin);
        mains << mainFrm->grab().toImage();
        dialogs << options->grab().toImage();
    }
    // Compares each pair once, 15 pairs for six skins. As b is always above a, the Desktop skin,
    // last in the list, can turn up in a pair only as b, which is why the lower bound looks at b
    // alone.
    for (int a = 0; a < mains.size(); ++a)
        for (int b = a + 1; b < mains.size(); ++b) {
            // The Desktop skin wears the desktop's palette, here Qt's own
            // light one, near the first skin's light greys.
            const double share = b == SkinManager::DesktopSkin ? 0.1 : 0.3;
            EXPECT_GT(DifferingShare(mains[a], mains[b]), share) << "main window, skins " << a << " and " << b;
            EXPECT_GT(DifferingShare(dialogs[a], dialogs[b]), share) << "options, skins " << a << " and " << b;
        }
    // With the variable unset or empty the loop does not run. Otherwise it names a folder that
    // must already exist, since saving a picture creates none.
    const QString shots = qEnvironmentVariable("KAVIO_SKIN_SHOTS");
    for (int i = 0; !shots.isEmpty() && i < mains.size(); ++i) {
        mains[i].save(shots + QStringLiteral("/skin-%1.png").arg(i));
        dialogs[i].save(shots + QStringLiteral("/options-%1.png").arg(i));
    }
}

TEST_F(Shell, SaveResourceToFileReplacesTheFile)
{
    const QString target = GetTempDir() + QStringLiteral("resource-copy");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // If the copy were written over the old file without cutting it, any bytes beyond the
        // length of the resource would stay and the comparison would fail.
        old.write(QByteArray(100000, 'x'));
    }
    SaveResourceToFile(target, QStringLiteral(":/skins/wood_skin.qss"));
    QFile copy(target), source(QStringLiteral(":/skins/wood_skin.qss"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), source.readAll());
    // A resource that does not exist has to raise an error, even though the target itself can be
    // written.
    EXPECT_THROW(SaveResourceToFile(target, QStringLiteral(":/skins/none.qss")), KavioError);
    QFile::remove(target);
}

// Names another user planted in the temporary directory before the start
// (the fixed name of old as a link, and, as root, as a folder of another
// user) neither stop Kavio nor steer its files, and it says nothing of them.
TEST_F(Shell, NamesPlantedInTheTemporaryFolderNeitherStopNorSteerAStart)
{
    // Without a run-time folder the workspace goes under the temporary directory, where the names
    // below are set up.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    // For user id 1000 and /tmp this is /tmp/kavio-1000.
    const QString planted = QDir::tempPath() + QStringLiteral("/kavio-%1").arg(geteuid());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    const QString foreign = QDir::tempPath() + QStringLiteral("/kavio-%1-planted").arg(geteuid());
    // Giving a folder to another user takes root, so other users run the test with the link alone;
    // the later removal then simply finds nothing.
    if (geteuid() == 0) {
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    // Ends the run once its loop turns, however long the start takes.
    QTimer quit;
    // The timer repeats, so a quit that comes before the application's main loop runs is followed
    // by another 100 ms later.
    QObject::connect(&quit, &QTimer::timeout, qApp, &QCoreApplication::quit);
    quit.start(100);
    EXPECT_EQ(RunKavio(*static_cast<KavioApplication *>(qApp)), 0);
    // Asked for while the environment is still the one the run had, because the folder depends on
    // it; after the next line the answer would be another place.
    const QString workspace = Workspace::Folder();
    qputenv("XDG_RUNTIME_DIR", runtime);
    QFile::remove(planted);
    QDir().rmdir(foreign);
    EXPECT_TRUE(m_box.shown.isEmpty()) << m_box.shown.value(0).text.toStdString();
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());  // nothing was written through the link
    // The slash matters: a name that merely begins with the planted one, as /tmp/kavio-1000-x
    // does, is allowed, while anything inside /tmp/kavio-1000/ is not.
    EXPECT_FALSE(workspace.startsWith(planted + QLatin1Char('/'))) << workspace.toStdString();
    EXPECT_FALSE(workspace.startsWith(foreign)) << workspace.toStdString();
    struct stat st {};
    // The parent is examined, as the workspace itself goes away with the run. lstat looks at the
    // name and does not follow it, so a link there would be judged by its own owner and mode.
    ASSERT_EQ(lstat(QFile::encodeName(QDir::cleanPath(workspace + QStringLiteral("/.."))).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    // No rights for group or others: 0700 & 077 is 0 and passes, 0755 & 077 is 055 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// --- single instance, with real processes ---

QString StartSecondInstance(int *exitCode, const QProcessEnvironment &environment)
{
    // Runs this same test program in its second role and returns what it printed. On a timeout the
    // exit code is left as the caller set it, and the text returned matches no expected output.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--second-instance")});
    if (!second.waitForFinished(60'000)) {
        second.kill();
        second.waitForFinished();
        return QStringLiteral("did not end");
    }
    *exitCode = second.exitCode();
    return QString::fromUtf8(second.readAllStandardOutput());
}

// The real program, started with the environment; null when it did not
// come up.
std::unique_ptr<QProcess> StartFirstInstance(const QProcessEnvironment &environment)
{
    // Left by an earlier first run that was killed.
    QDir(Workspace::Folder()).removeRecursively();
    auto first = std::make_unique<QProcess>();
    first->setProcessEnvironment(environment);
    first->start(QStringLiteral(KAVIO_BINARY), {});
    if (!first->waitForStarted())
        return nullptr;
    // The workspace is made once the lock is held, where that environment
    // has it (its run-time folder is chosen by it).
    QString workspace;
    {
        // Workspace::Folder answers for the environment of the calling process, so this process
        // takes on the child's two variables for that one call and then puts its own back.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmpdir = qgetenv("TMPDIR");
        for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            if (environment.contains(QLatin1String(name)))
                qputenv(name, environment.value(QLatin1String(name)).toLocal8Bit());
            else
                qunsetenv(name);
        }
        workspace = Workspace::Folder();
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmpdir);
    }
    // Holding back until the folder appears matters: a second instance started sooner could win
    // the lock and become the first.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(workspace); }, 60'000))
        return nullptr;
    return first;
}

// SIGKILL gives the process no chance to tidy up, so its lock and workspace stay behind as after a
// crash. The wait makes sure it is really gone before another instance is started.
void Kill(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
}

// A second start that reaches the running Kavio hands over to it and ends
// without a window or a box; one that cannot reach it (another run-time
// folder holds its socket) says "The Kavio is running yet!".
TEST(SingleInstanceRule, ASecondStartHandsOverOrIsRefusedWithTheMessageAndNoWindowWhateverItsTemporaryFolder)
{
    QTemporaryDir otherTmp;
    QTemporaryDir otherRunTime;
    // Takes the environment by value, so the shared one stays as it is. A null string removes the
    // variable; any other value sets it.
    const auto with = [](QProcessEnvironment environment, const char *name, const QString &value) {
        if (value.isNull())
            environment.remove(QString::fromLatin1(name));
        else
            environment.insert(QString::fromLatin1(name), value);
        return environment;
    };
    const QProcessEnvironment shared = QProcessEnvironment::systemEnvironment();
    const QProcessEnvironment noRunTime = with(shared, "XDG_RUNTIME_DIR", QString());
    // What PrintingBox prints for the refusal, with the kind and buttons as plain numbers.
    const QString refused = QStringLiteral("shown: The Kavio is running yet! kind 0 buttons 0\n");
    // Each row gives the two environments and whether the second start can reach the first. The
    // folder "gone" is just a composed name that is never created.
    const struct {
        const char *what;
        QProcessEnvironment first;
        QProcessEnvironment second;
        bool reached;
    } cases[] = {
        {"the same environment", shared, shared, true},
        {"another TMPDIR", shared, with(shared, "TMPDIR", otherTmp.path()), true},
        {"a TMPDIR that does not exist", shared, with(shared, "TMPDIR", otherTmp.filePath(QStringLiteral("gone"))),
         true},
        {"no run-time folder, another TMPDIR", noRunTime, with(noRunTime, "TMPDIR", otherTmp.path()), true},
        {"another run-time folder", shared, with(shared, "XDG_RUNTIME_DIR", otherRunTime.path()), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<QProcess> first = StartFirstInstance(c.first);
        ASSERT_TRUE(first) << "the first instance did not start";
        // A value the second instance does not return, so a run that timed out cannot pass for a
        // success.
        int exitCode = -1;
        // A start that hands over prints the window count alone; a refused one prints the message
        // line first. In both cases the count is 0 and the exit code is 0.
        EXPECT_EQ(StartSecondInstance(&exitCode, c.second),
                  (c.reached ? QString() : refused) + QStringLiteral("windows shown: 0\n"));
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(first->state(), QProcess::Running);
        // A new first instance is started for the next row, possibly with another environment, so
        // this one must not still hold the lock.
        Kill(*first);
    }
    EXPECT_FALSE(QFileInfo::exists(otherTmp.filePath(QStringLiteral("kavio-%1").arg(geteuid()))))
        << "a refused start makes no folder of its own";

    // A first instance that died leaves a lock that no longer counts.
    SingleInstance next;
    EXPECT_TRUE(next.TryAcquire());
}

TEST(SingleInstanceRule, ALockThatCannotBeMadeStopsTheStartWithItsCause)
{
    // The data folder, where the lock goes, is a file.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    // The data folder's path ends in a slash; without it the same path can name a plain file.
    const QString data = DataFolder().chopped(1);
    QDir(data).removeRecursively();
    QDir().mkpath(QFileInfo(data).path());
    {
        QFile blocker(data);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // This test has no fixture, so it brings its own box, in place before the entry runs.
    FakeMessageBox box;
    EXPECT_EQ(RunKavio(*static_cast<KavioApplication *>(qApp)), 1);
    QFile::remove(data);
    qputenv("XDG_RUNTIME_DIR", runtime);
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_TRUE(box.shown[0].text.startsWith(AppExceptionText(QString())));
    EXPECT_TRUE(box.shown[0].text.contains(data)) << box.shown[0].text.toStdString();
    // Hidden windows count as well, so this shows that the start stopped before making any, not
    // just before showing them.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// The limits of a running process as /proc tells them: "Max open files" soft and hard.
QStringList OpenFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    // Read in one go, because files under /proc report a size of 0 and a loop that tests for the
    // end could stop before the first line.
    for (const QByteArray &line : limits.readAll().split('\n')) {
        // Cuts the 14 characters of the label, then splits on blanks: "Max open files   1024
        // 4096   files" gives 1024, 4096 and the unit, of which the first two are kept.
        if (line.startsWith("Max open files"))
            return QString::fromLatin1(line.mid(14)).split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 2);
    }
    // An empty list also stands for a process whose limits could not be read; callers check for
    // two entries.
    return {};
}

TEST(OpenFileLimit, TheProgramRaisesItsSoftLimitToTheHardOne)
{
    QProcess kavio;
    // Runs in the child between fork and exec, so the test's own limit is untouched. Only the soft
    // limit is lowered; the hard one stays for the program to raise it to.
    kavio.setChildProcessModifier([] {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    kavio.start(QStringLiteral(KAVIO_BINARY), {});
    ASSERT_TRUE(kavio.waitForStarted());
    // The limit is raised first thing in main; until then it is the one given.
    QStringList limits;
    QTest::qWaitFor(
        [&] {
            // Kept outside the lambda, so the last reading is still there for the checks once the
            // process has been killed.
            limits = OpenFileLimits(kavio.processId());
            return limits.size() == 2 && limits[0] != QStringLiteral("64");
        },
        60'000);
    ::kill(pid_t(kavio.processId()), SIGKILL);
    kavio.waitForFinished();
    ASSERT_EQ(limits.size(), 2);
    EXPECT_EQ(limits[0], limits[1]);
    // Holds only where the hard limit is not itself 64; otherwise a raised limit could not be told
    // from the given one.
    EXPECT_NE(limits[0], QStringLiteral("64"));
}

// Counts the windows that are shown.
class ShowCounter : public QObject {
public:
    int shown = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The filter sits on the application and so sees the Show events of child widgets too;
        // isWindow leaves those out, and the type test before it makes the cast valid.
        if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow())
            ++shown;
        return false;
    }
};

// The second process: the entry with a message box that prints.
int RunSecondInstance(KavioApplication &app)
{
    class PrintingBox : public MessageBox {
    public:
        bool Show(const QString &text, Kind kind, Buttons buttons, QWidget *) override
        {
            // Goes to standard output, which the parent process reads and compares word for word;
            // a change to this format has to be made in the expected text as well.
            std::printf("shown: %s kind %d buttons %d\n", qPrintable(text), int(kind), int(buttons));
            return false;
        }
    } box;
    SetMessageBox(&box);
    ShowCounter counter;
    // Installed before the entry runs, so that a window shown at any point of the start is
    // counted.
    app.installEventFilter(&counter);
    QTimer::singleShot(5000, &app, &QCoreApplication::quit);  // were it let in, it would not wait forever
    const int code = RunKavio(app);
    std::printf("windows shown: %d\n", counter.shown);
    return code;
}

}  // namespace
}  // namespace kavio

int main(int argc, char **argv)
{
    // A second instance shares its parent's home; everything else gets its own.
    const bool second = argc > 1 && std::string(argv[1]) == "--second-instance";
    // Made before the application and destroyed after it, so that the paths the program looks up
    // lie in the temporary home throughout. A second instance inherits that home through its
    // environment, which is how it finds the first one's lock.
    std::unique_ptr<TempHome> home;
    if (!second)
        home = std::make_unique<TempHome>();
    // Also when ctest lists the tests, which it does without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kavio::KavioApplication app(argc, argv);
    // Returns before the test framework is set up, so this role runs no tests and its output holds
    // nothing but its own lines.
    if (second)
        return kavio::RunSecondInstance(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
