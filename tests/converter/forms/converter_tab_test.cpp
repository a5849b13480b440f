// The Converter tab with the fake message box and pickers and the real
// ffmpeg: the list's Convert, Load FLV, Save To, the kinds, Convert into the
// queue, Stop and the queue's buttons with their messages, and the main
// window's entries, exit and conversion of finished downloads.
#include "downloads/forms/downloader_tab.h"
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "converter/forms/converter_tab.h"
#include "converter/output_kinds.h"
#include "core/workspace.h"
#include "downloads/download_list_model.h"
#include "downloads/new_items.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/converter_media.h"
#include "support/event_wait.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"
#include "support/test_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QAbstractItemModel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>
#include <sys/wait.h>

namespace kavio {
namespace {

// A control of the window by its object name.
template <typename Widget>
Widget *Child(const QObject *root, const char *name)
{
    // findChild searches the whole tree below root and gives null when no child has that name and
    // type. The callers use the result at once, so a renamed control shows up as a crash of the
    // test and not as a failed expectation.
    return root->findChild<Widget *>(QLatin1String(name));
}

using test::FedInput;
using test::FlvCodecs;

// The boxes are compared with these texts as whole strings; a failure's reason follows kError
// after "\n\r".
const QString kCompleted = QStringLiteral("Converting was completed!");
const QString kError = QStringLiteral("It was an error during converting!");

// The two flags are set independently, so a test can build a row that is both downloading and
// downloaded and see which check comes first.
DownloadItemPtr Item(const QString &filePath, bool downloading, bool downloaded)
{
    // The name is the file name without its last extension: "/v/my clip.flv" gives "my clip", and
    // the same name ends the Url below.
    auto item = std::make_shared<TDownloadItem>();
    // A row the kept list can hold, so that the next window reads it back.
    item->Name = QFileInfo(filePath).completeBaseName();
    item->Url = QStringLiteral("http://www.example.com/") + item->Name;
    item->FilePath = filePath;
    item->Downloading = downloading;
    item->Downloaded = downloaded;
    return item;
}

// Runs a lone tab without the main window. The workspace and converter are put in place before the
// tab is built, and the tab is gone before the workspace is cleaned, so a job has its files for as
// long as the tab can run one.
class ConverterTabTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Workspace::Create();
        Workspace::WriteConverter();
        // The folder is given as a function that reads m_converterFolder at the time of the call,
        // so a test can change the setting under a living tab. The queue's file lies in the
        // temporary folder, which keeps one test's queue from reaching the next.
        m_tab = std::make_unique<TConverterTab>(
            TConverterTab::LiveSettings{[this] { return m_converterFolder; }, {}, m_dir.filePath(QStringLiteral("queue.json"))},
            m_clock);
        m_tab->show();
    }

    void TearDown() override
    {
        // The rows are removed from the last to the first, so that a removal does not shift the
        // rows still to be visited. This comes before Stop because stopping the running job starts
        // the next waiting one; with the waiting ones gone there is nothing to start. The loop
        // goes round again until the tab and its queue are both idle.
        while (m_tab->Converting() || m_tab->Queue().Busy()) {
            for (int row = int(m_tab->Queue().Entries().size()) - 1; row >= 0; --row)
                m_tab->Queue().Remove(row);
            m_tab->btnStopClick();
        }
        // The tab goes before the workspace is cleaned, so that it does not outlive the files its
        // jobs use.
        m_tab.reset();
        Workspace::Clean();
    }

    QString Path(const QString &name) const { return m_dir.filePath(name); }

    // Makes an H.264/AAC clip of the given length once per test and hands out the same file after
    // that. The length is in the name, so Flv(1) is clip1.flv and Flv(8) is clip8.flv, and clips
    // of different lengths do not overwrite each other.
    QString Flv(int seconds = 1)
    {
        const QString path = Path(QStringLiteral("clip%1.flv").arg(seconds));
        if (!QFileInfo::exists(path))
            test::MakeFlv(path, FlvCodecs::H264Aac, seconds);
        return path;
    }

    // The event loop, for as long as it takes the tab to see its jobs end.
    void RunToEnd() { EXPECT_TRUE(test::Settles([this] { return !m_tab->Queue().Busy(); }, 120'000)); }

    // The queue as the tab shows it: input, kind and state of each row.
    QStringList QueueRows() const
    {
        // Read through the view's model, so the tests compare what the user sees and not the
        // queue's own entries. A finished row reads "clip2.flv | MOV video | done".
        QStringList rows;
        const QAbstractItemModel *model = m_tab->lvQueue->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            rows << cells.join(QStringLiteral(" | "));
        }
        return rows;
    }

    // The texts in the order the boxes were shown. Comparing the whole list also catches a box too
    // many, which a look at the first one would miss.
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &shown : m_box.shown)
            texts << shown.text;
        return texts;
    }

    // The six controls a job locks, and the button, as "on"/"off" and its caption.
    QString Controls() const
    {
        QStringList states;
        // The order here is the order of the words in the result: the two path fields, the two
        // buttons beside them, the kinds, and the quality box. A locked quality box alone would
        // read "on on on on on off | Convert".
        for (const QWidget *control :
             std::initializer_list<const QWidget *>{m_tab->edtFlashVideoPath, m_tab->edtConvertPath, m_tab->btnLoadFLV,
                                                    m_tab->btnSaveTo, m_tab->rgVideoType, m_tab->cbSameQuality})
            states << (control->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
        return states.join(QLatin1Char(' ')) + QStringLiteral(" | ") + m_tab->btnConvert->text()
               + (m_tab->btnConvert->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }

    QTemporaryDir m_dir;
    // Ends in a slash, and the expected outputs have this text followed directly by the file name:
    // "/setting/folder/" and first.flv give "/setting/folder/first.wmv" for the WMV kind.
    QString m_converterFolder = QStringLiteral("/setting/folder/");
    // Not handed to the tab, yet it records the boxes the tab shows, so it has to exist before the
    // tab does anything. Its answer is what a Yes/No question gets.
    FakeMessageBox m_box;
    test::FakePickers m_pickers;
    // The tab's time, which only the test moves.
    ManualClock m_clock;
    // Declared last, so that it would be destroyed before the clock, the fakes and the folder text
    // it works with, even without the reset in TearDown.
    std::unique_ptr<TConverterTab> m_tab;
};

// What Controls() gives for a tab that is free. It is expected after refusals, failures and
// finished jobs, and also while a job runs, because a running job does not lock the tab.
const QString kUnlocked = QStringLiteral("on on on on on on | Convert");

// Pins the state of a fresh tab, captions included, before any test below changes it.
TEST_F(ConverterTabTest, StartsIdleWithItsCaptionsAndTheFirstKind)
{
    EXPECT_EQ(Controls(), kUnlocked);
    EXPECT_EQ(m_tab->OutputKind(), KindAvi);
    EXPECT_TRUE(m_tab->edtFlashVideoPath->isReadOnly());
    EXPECT_EQ(m_tab->rgVideoType->title(), QStringLiteral(" Convert To "));
    EXPECT_EQ(m_tab->gbConvertSettings->title(), QStringLiteral(" Conversion Settings "));
    EXPECT_EQ(m_tab->lblFlashVideoPath->text(), QStringLiteral("Flash video file path /locate FLV video file/"));
    EXPECT_EQ(m_tab->btnLoadFLV->text(), QStringLiteral("Load FLV ..."));
    EXPECT_EQ(m_tab->lblConvertPath->text(), QStringLiteral("Convert video path"));
    EXPECT_EQ(m_tab->btnSaveTo->text(), QStringLiteral("Save To ..."));
    EXPECT_EQ(m_tab->cbSameQuality->text(),
              QStringLiteral("Use the same quality as in the original flash file /Notice: this will increase file size/"));
    QStringList captions;
    // A caption's place in the expected list is the kind's number, so adding a kind or changing
    // the order of kinds means changing this list with it.
    for (int kind = 0; kind < OutputKindCount; ++kind)
        captions << m_tab->VideoTypeItem(kind)->text();
    EXPECT_EQ(captions, QStringList({"AVI video", "MPEG video", "WMV video", "MOV video", "MP4 video", "3GP video",
                                     "PSP video", "MP4 H.264/AAC", "WEBM VP9/Opus",
                                     "MKV copy", "MP3 sound", "M4A sound"}));
    EXPECT_EQ(m_tab->gbQueue->title(), QStringLiteral(" Queue "));
    EXPECT_EQ(QueueRows(), QStringList());
    EXPECT_FALSE(m_tab->btnStop->isEnabled());
    EXPECT_FALSE(m_tab->cbSameQuality->isChecked());
    EXPECT_EQ(m_tab->ConvertProgressBar->value(), 0);
}

// The refused cases come first and the accepted one last: the fields are not cleared between
// cases, and each refusal is expected to leave the input path empty.
TEST_F(ConverterTabTest, ListConvertChecksInOrderThenTakesTheFileWithTheDocumentsFolder)
{
    // The second row has both flags set. Were "downloaded" looked at first, that row would be
    // accepted, so its message proves that "downloading" is checked before it.
    struct Case {
        const char *what;
        DownloadItemPtr item;
        const char *message;  // nullptr: taken
    } const cases[] = {
        {"nothing selected", nullptr, "Please select a file!"},
        {"downloading (the first check)", Item(QStringLiteral("/v/a.flv"), true, true),
         "Cannot convert now - downloading the file!"},
        {"not downloaded", Item(QStringLiteral("/v/a.flv"), false, false),
         "Cannot convert - first need to download the file!"},
        {"downloaded", Item(QStringLiteral("/v/my clip.flv"), false, true), nullptr},
    };
    // A kind other than the first, so that the ".mpg" expected below shows that the proposed
    // output follows the chosen kind.
    m_tab->SetOutputKind(KindMpeg);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so after the loop the list holds what the last, accepted case
        // showed, which is expected to be nothing.
        m_box.shown.clear();
        const bool taken = m_tab->btnGotoConvertClick(c.item.get());
        EXPECT_EQ(taken, c.message == nullptr);
        if (c.message) {
            ASSERT_EQ(m_box.shown.size(), 1);
            EXPECT_EQ(m_box.shown[0].text, QLatin1String(c.message));
            EXPECT_EQ(m_box.shown[0].kind, MessageBox::Information);
            EXPECT_TRUE(m_tab->edtFlashVideoPath->text().isEmpty());
        }
    }
    EXPECT_TRUE(m_box.shown.isEmpty());
    EXPECT_EQ(m_tab->edtFlashVideoPath->text(), QStringLiteral("/v/my clip.flv"));
    // The documents folder, not the converter-folder setting.
    EXPECT_EQ(m_tab->edtConvertPath->text(), GetPersonalFolder() + QStringLiteral("/Kavio Converted Video/my clip.mpg"));

    // An output path already there stays; the input follows the list.
    m_tab->edtConvertPath->setText(QStringLiteral("/keep/me.avi"));
    // The item is a temporary that lives until the end of this statement, so the tab has to take
    // what it needs from it during the call.
    EXPECT_TRUE(m_tab->btnGotoConvertClick(Item(QStringLiteral("/w/b.flv"), false, true).get()));
    EXPECT_EQ(m_tab->edtFlashVideoPath->text(), QStringLiteral("/w/b.flv"));
    EXPECT_EQ(m_tab->edtConvertPath->text(), QStringLiteral("/keep/me.avi"));
}

// The three calls share one tab: a cancel leaves both paths empty, the first file fills both, and
// the second replaces the input but not the output that is now there.
TEST_F(ConverterTabTest, LoadFlvTakesAnyFlvAndNamesTheOutputInTheConverterFolder)
{
    m_tab->SetOutputKind(KindWmv);
    // One answer for each click below, in order. The empty one stands for a cancelled picker.
    m_pickers.answers = {QString(), QStringLiteral("/in/first.flv"), QStringLiteral("/in/second.flv")};

    m_tab->btnLoadFLVClick();  // cancelled
    EXPECT_TRUE(m_tab->edtFlashVideoPath->text().isEmpty());
    EXPECT_TRUE(m_tab->edtConvertPath->text().isEmpty());

    m_tab->btnLoadFLVClick();
    EXPECT_EQ(m_tab->edtFlashVideoPath->text(), QStringLiteral("/in/first.flv"));
    EXPECT_EQ(m_tab->edtConvertPath->text(), QStringLiteral("/setting/folder/first.wmv"));

    // Changed so that a newly proposed output would be seen: it would read "/changed/second.wmv"
    // and not the path from the first load.
    m_converterFolder = QStringLiteral("/changed/");
    m_tab->btnLoadFLVClick();  // the output path is not blank now
    EXPECT_EQ(m_tab->edtFlashVideoPath->text(), QStringLiteral("/in/second.flv"));
    EXPECT_EQ(m_tab->edtConvertPath->text(), QStringLiteral("/setting/folder/first.wmv"));

    // Three filters for three clicks, as the cancelled picker was opened too.
    EXPECT_EQ(m_pickers.filters, QStringList(3, kMediaFilesFilter));
    EXPECT_TRUE(m_box.shown.isEmpty());
}

// The cases build on each other: the kind and the path left by one are what the next starts from.
// Their order therefore matters, both for the two cases that change nothing and for the offered
// types checked at the end.
TEST_F(ConverterTabTest, SaveToSelectsTheKindByTheChosenFileType)
{
    // The file type is the place in the dialog's filter list, counted from 1, and not the kind's
    // number. MOV has no entry there, so 4 is MP4 and not MOV. The chosen type wins over the typed
    // extension: "/x/clip.avi" with type 4 becomes "/x/clip.mp4".
    struct Case {
        const char *answer;
        int fileType;
        int kind;
        const char *path;
    } const cases[] = {
        {"/x/clip", 6, KindPsp, "/x/clip.psp"},
        {"/x/clip.avi", 4, KindMp4, "/x/clip.mp4"},
        {"/y.d/other.mpg", 2, KindMpeg, "/y.d/other.mpg"},
        {"/z/kept", 0, KindMpeg, "/z/kept.mpg"},  // a type outside the filter keeps the kind
        {"", 1, KindMpeg, "/z/kept.mpg"},         // cancelled: nothing changes
        {"/t/today.avi", 7, KindMp4H264, "/t/today.mp4"},
        {"/t/today", 8, KindWebm, "/t/today.webm"},
        {"/t/today.webm", 9, KindMkvCopy, "/t/today.mkv"},
        {"/t/song.wav", 10, KindMp3, "/t/song.mp3"},
        {"/t/song.mp3", 11, KindM4a, "/t/song.m4a"},
    };
    // Shows up as the first offered type, 3, since WMV stands third in the filter.
    m_tab->SetOutputKind(KindWmv);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        m_pickers.answers = {QLatin1String(c.answer)};
        m_pickers.fileTypes = {c.fileType};
        // The typed name ends up with the extension of the resulting kind, also when the type is 0
        // and the kind stays: "/z/kept" becomes "/z/kept.mpg" because the case before it left MPEG
        // selected.
        m_tab->btnSaveToClick();
        EXPECT_EQ(m_tab->OutputKind(), c.kind);
        EXPECT_EQ(m_tab->edtConvertPath->text(), QLatin1String(c.path));
    }
    EXPECT_EQ(m_pickers.filters.first(),
              QStringLiteral("AVI files (*.avi);;MPEG files  (*.mpg);;WMV files (*.wmv);;MP4 files (*.mp4);;"
                             "3GP files (*.3gp);;PSP files (*.psp);;MP4 H.264 files (*.mp4);;WEBM files (*.webm);;"
                             "MKV files (*.mkv);;MP3 files (*.mp3);;M4A files (*.m4a)"));
    // The dialog offers the current kind's type first.
    EXPECT_EQ(m_pickers.offeredTypes, QList<int>({3, 6, 4, 2, 2, 2, 7, 8, 9, 10}));
}

// A blank path stays as it is, spaces included. Otherwise the last extension of the file name is
// replaced, or one is added where there is none.
TEST_F(ConverterTabTest, ChangingTheKindRewritesTheOutputsExtension)
{
    // In "/v.d/noext" the dot belongs to the folder, so ".wmv" is added and the folder is left
    // alone. In "/v/a.b.c" just the last part goes, which gives "/v/a.b.3gp".
    struct Case {
        const char *before;
        int kind;
        const char *after;
    } const cases[] = {
        {"", KindMov, ""},
        {"   ", KindMpeg, "   "},
        {"/v/a.avi", KindMpeg, "/v/a.mpg"},
        {"/v.d/noext", KindWmv, "/v.d/noext.wmv"},
        {"/v/a.b.c", Kind3gp, "/v/a.b.3gp"},
        {"/v/a.flv", KindWebm, "/v/a.webm"},
        {"/v/a.mp4", KindM4a, "/v/a.m4a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        // Start from another kind, so that the click below is a real change; clicking a radio
        // button that is already checked does not toggle it. The path is set after this, as a
        // change of kind may rewrite the text.
        m_tab->SetOutputKind(c.kind == KindAvi ? KindMpeg : KindAvi);
        m_tab->edtConvertPath->setText(QLatin1String(c.before));
        m_tab->VideoTypeItem(c.kind)->click();
        EXPECT_EQ(m_tab->edtConvertPath->text(), QLatin1String(c.after));
    }
}

// A missing, blank or folder input gives one error box, while a blank output is passed over in
// silence. Nothing is started in any of these cases and the tab stays free.
TEST_F(ConverterTabTest, ConvertNeedsAnExistingInputAndAnOutputPath)
{
    struct Case {
        QString input;
        QString output;
        QStringList messages;
    } const cases[] = {
        {Path(QStringLiteral("missing.flv")), Path(QStringLiteral("o.avi")), {"Cannot find the FLV file!"}},
        {QString(), Path(QStringLiteral("o.avi")), {"Cannot find the FLV file!"}},
        {m_dir.path(), Path(QStringLiteral("o.avi")), {"Cannot find the FLV file!"}},  // a folder
        {Flv(), QStringLiteral("  "), {}},                                             // nothing said
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        m_box.shown.clear();
        m_tab->edtFlashVideoPath->setText(c.input);
        m_tab->edtConvertPath->setText(c.output);
        m_tab->btnConvert->click();
        EXPECT_EQ(Texts(), c.messages);
        for (const auto &shown : m_box.shown)
            EXPECT_EQ(shown.kind, MessageBox::Error);
        EXPECT_FALSE(m_tab->Converting());
        EXPECT_EQ(Controls(), kUnlocked);
        // The marker file is there while a conversion runs, as the exit test below shows, so its
        // absence means that no converter was started.
        EXPECT_FALSE(QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)));
    }
}

// What cannot be converted is said plainly in the error box, before any
// question and before anything runs.
TEST_F(ConverterTabTest, ConvertRefusesWhatCannotBeConvertedInPlainWords)
{
    const QString playlist = Path(QStringLiteral("stream.flv"));
    // Plain playlist text under an .flv name: the refusal has to come from the content, since the
    // extension looks right.
    test::Write(playlist, "#EXTM3U\n#EXTINF:1.0,\n/somewhere/local.ts\n#EXT-X-ENDLIST\n");
    // The link points at the folder it lies in, so "linked/clip1.flv" and "clip1.flv" are one file
    // under two paths. Comparing the paths as text would not notice this, and the conversion would
    // write over its own input.
    ASSERT_TRUE(QFile::link(m_dir.path(), Path(QStringLiteral("linked"))));
    const QString source = Flv();
    // Read before the attempts, to be compared at the end with what the input holds after them.
    const QByteArray sourceBytes = test::ReadAll(source);
    const struct {
        const char *what;
        QString input, output, message;
    } cases[] = {
        {"a playlist named .flv", playlist, Path(QStringLiteral("stream.avi")),
         QStringLiteral("Cannot convert - the file is a playlist, not a video!")},
        {"the input through a linked folder", source, Path(QStringLiteral("linked/clip1.flv")),
         QStringLiteral("Cannot convert - the output file is the input file itself! Choose another output file.")},
    };
    m_box.answer = true;  // a question would be answered Yes: there must be none
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_box.shown.clear();
        m_tab->edtFlashVideoPath->setText(c.input);
        m_tab->edtConvertPath->setText(c.output);
        m_tab->btnConvert->click();
        EXPECT_EQ(Texts(), QStringList{c.message});
        // value(0) gives a default entry when nothing was shown, so a missing box is a failed
        // expectation here and not an access past the end.
        EXPECT_EQ(m_box.shown.value(0).kind, MessageBox::Error);
        EXPECT_FALSE(m_tab->Converting());
        EXPECT_EQ(Controls(), kUnlocked);
        EXPECT_FALSE(QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)));
    }
    EXPECT_EQ(test::ReadAll(source), sourceBytes);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("stream.avi"))));
}

// An output that is there is replaced only after a Yes: the box's, or the
// Save To picker's own question about that very file.
TEST_F(ConverterTabTest, AnExistingOutputIsReplacedOnlyAfterAYes)
{
    // All five cases aim at this one path, so what differs is how it got into the field and which
    // answer is ready.
    const QString output = Path(QStringLiteral("kept.avi"));
    const QString asked = QStringLiteral("kept.avi already exists. Replace it?");
    m_tab->edtFlashVideoPath->setText(Flv());
    // The order counts: the fourth case relies on the third, whose pick of kept.avi still holds
    // when the same path is typed again. In the last one the user picked kept.mpg and the type
    // turned it into kept.avi. The picker could have asked about kept.mpg at most, so the tab has
    // to ask about kept.avi itself.
    const struct {
        const char *how;
        std::function<void()> choose;  // puts the output path in place
        bool answer;
        QStringList questions;
        bool replaced;
    } cases[] = {
        {"proposed, No", [&] { m_tab->edtConvertPath->setText(output); }, false, {asked}, false},
        {"proposed, Yes", [&] { m_tab->edtConvertPath->setText(output); }, true, {asked}, true},
        {"picked with Save To",
         [&] {
             m_pickers.answers = {output};
             m_pickers.fileTypes = {1};
             m_tab->btnSaveToClick();
         },
         false, {}, true},
        {"the picked file typed again", [&] { m_tab->edtConvertPath->setText(output); }, false, {}, true},
        {"picked with another extension, No",
         [&] {
             m_pickers.answers = {Path(QStringLiteral("kept.mpg"))};
             m_pickers.fileTypes = {1};
             m_tab->btnSaveToClick();
         },
         false, {asked}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Written afresh for each case, because a case that replaces the file leaves a converted
        // video there.
        test::Write(output, "the user's own file");
        test::Write(Path(QStringLiteral("kept.mpg")), "another file");
        m_box.shown.clear();
        m_box.answer = c.answer;
        c.choose();
        // Makes sure that the path under test is in place, above all for the last case, where the
        // extension is rewritten from .mpg to .avi.
        ASSERT_EQ(m_tab->edtConvertPath->text(), output);
        m_tab->btnConvert->click();
        // Returns without a long wait when the answer was No, as then nothing was queued.
        RunToEnd();
        QStringList questions;
        // A finished job adds its own box, so the Yes/No boxes are picked out before they are
        // compared.
        for (const auto &shown : m_box.shown)
            if (shown.buttons == MessageBox::YesNo)
                questions << shown.text;
        EXPECT_EQ(questions, c.questions);
        if (c.replaced) {
            EXPECT_EQ(Texts().last(), kCompleted);
            // The codec the AVI kind writes, which proves that the file is a fresh conversion and
            // not the text put there before.
            EXPECT_EQ(test::ProbeFile(output).video, QStringLiteral("msmpeg4v3"));
        } else {
            EXPECT_EQ(Texts(), c.questions);  // nothing else said
            EXPECT_EQ(test::ReadAll(output), QByteArray("the user's own file"));
            EXPECT_FALSE(QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)));
        }
        EXPECT_EQ(Controls(), kUnlocked);
    }
}

// The state is looked at twice: right after the click, before the event loop has run, and again
// when the queue has run out.
TEST_F(ConverterTabTest, ConvertQueuesTheJobLeavesTheTabFreeAndSaysWhenItIsDone)
{
    m_tab->edtFlashVideoPath->setText(Flv(2));
    // Neither of the two folders exists yet. The probe at the end finds the file there, so they
    // have to be made on the way.
    m_tab->edtConvertPath->setText(Path(QStringLiteral("new folder/deeper/clip.mov")));
    m_tab->SetOutputKind(KindMov);
    m_tab->cbSameQuality->setChecked(true);
    m_tab->btnConvert->click();
    EXPECT_TRUE(m_tab->Converting());
    EXPECT_EQ(Controls(), kUnlocked) << "free for the next conversion";
    EXPECT_TRUE(m_tab->btnStop->isEnabled());
    EXPECT_TRUE(m_tab->ConvertProgressBar->isTextVisible());
    // Compared by its beginning, as what follows "converting" depends on how far the job has come.
    EXPECT_TRUE(QueueRows().value(0).startsWith(QStringLiteral("clip2.flv | MOV video | converting ")));

    RunToEnd();
    EXPECT_EQ(Texts(), QStringList{kCompleted});
    EXPECT_EQ(m_box.shown[0].kind, MessageBox::Information);
    EXPECT_EQ(QueueRows(), QStringList{"clip2.flv | MOV video | done"});
    EXPECT_FALSE(m_tab->btnStop->isEnabled());
    EXPECT_EQ(m_tab->ConvertProgressBar->text(), QStringLiteral("100%"));
    EXPECT_EQ(test::ProbeFile(Path(QStringLiteral("new folder/deeper/clip.mov"))).video, QStringLiteral("h264"));
}

// What waited in the kept queue when Kavio last ended is asked about once
// the window runs: No leaves it stopped, Yes runs it.
TEST_F(ConverterTabTest, AKeptQueueAsksBeforeItsWaitingConversionsRun)
{
    // A file of its own, apart from the queue of the fixture's tab, which is alive at the same
    // time.
    const QString kept = Path(QStringLiteral("kept.json"));
    // Called for each round, so that the Yes round begins with two waiting conversions whatever
    // the No round left in the file.
    const auto write = [&] {
        QJsonArray conversions;
        for (const char *name : {"one.mkv", "two.mkv"})
            conversions.append(QJsonObject{{"input", Flv()}, {"output", Path(QLatin1String(name))},
                                           {"kind", KindMkvCopy}, {"state", "waiting"}});
        test::Write(kept, QJsonDocument(QJsonObject{{"kind", "kavio-conversion-queue"}, {"version", 1},
                                                    {"conversions", conversions}})
                              .toJson());
    };
    const QString question = QStringLiteral("2 conversions are waiting. Start them?");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        write();
        m_box.shown.clear();
        m_box.answers = {yes};
        // A second tab, built from the kept file and destroyed at the end of the round, also when
        // the No round leaves through continue.
        TConverterTab tab(TConverterTab::LiveSettings{[this] { return m_converterFolder; }, {}, kept});
        // Looked at before the event loop gets a turn: the queue has been read by now, but the
        // question has not been put yet.
        EXPECT_FALSE(tab.Queue().IsRunning()) << "nothing runs before the answer";
        ASSERT_TRUE(test::Settles([&] { return !m_box.shown.isEmpty(); }, 10'000));
        EXPECT_EQ(m_box.shown[0].text, question);
        EXPECT_EQ(m_box.shown[0].buttons, MessageBox::YesNo);
        if (!yes) {
            EXPECT_FALSE(tab.Queue().Busy());
            // The second entry is checked because it would still be waiting if the No had merely
            // kept the first from running.
            EXPECT_EQ(tab.Queue().Entries().value(1).State, ConversionQueue::EntryState::Stopped);
            continue;
        }
        EXPECT_TRUE(tab.Queue().IsRunning());
        ASSERT_TRUE(test::Settles([&] { return !tab.Queue().Busy(); }, 120'000));
        // The second output is there once the queue has gone through both. MKV copy keeps the
        // source's H.264.
        EXPECT_EQ(test::ProbeFile(Path(QStringLiteral("two.mkv"))).video, QStringLiteral("h264"));
    }
}

// The tab follows its jobs by itself: only the event loop runs here.
TEST_F(ConverterTabTest, FollowsItsJobToTheEndByItself)
{
    m_tab->edtFlashVideoPath->setText(Flv(1));
    m_tab->edtConvertPath->setText(Path(QStringLiteral("prompt.avi")));
    // Set up before the click, so that an end that comes very early is counted as well.
    QSignalSpy ended(m_tab.get(), &TConverterTab::ConversionEnded);
    m_tab->btnConvert->click();
    ASSERT_TRUE(m_tab->Converting());
    // wait() runs the event loop and returns false when the time is up, so a signal that does not
    // come is a failed test and not a hang.
    ASSERT_TRUE(ended.wait(60'000));
    EXPECT_FALSE(m_tab->Converting());
    EXPECT_EQ(Texts(), QStringList{kCompleted});
    EXPECT_EQ(Controls(), kUnlocked);
}

// Convert while a job runs queues the next; the queue's buttons move and
// remove what waits; Stop ends the running one silently and the next
// starts; the gauge line gives the pace and the time left meanwhile; once
// the queue has run out one box says how it went, naming what failed.
TEST_F(ConverterTabTest, ConvertWhileAJobRunsQueuesAndStopMovesOn)
{
    // An input that arrives in parts as the test hands them out. The job on it cannot reach its
    // end meanwhile, which keeps row 0 running while the rows behind it are queued, moved and
    // removed.
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(8)));
    const QString corrupt = Path(QStringLiteral("corrupt.flv"));
    // The length 13 is given because the literal holds zero bytes; without it the array would stop
    // after the first five. The start looks like an FLV file and the rest is filler, so the
    // converter opens it and then fails for want of codec parameters.
    test::Write(corrupt, QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13) + QByteArray(10'000, 'x'));
    const auto queue = [&](const QString &source, const QString &output, int kind) {
        m_tab->edtFlashVideoPath->setText(source);
        m_tab->edtConvertPath->setText(Path(output));
        m_tab->SetOutputKind(kind);
        m_tab->btnConvert->click();
    };
    queue(Path(QStringLiteral("fed.flv")), QStringLiteral("fed.avi"), KindAvi);
    queue(Flv(1), QStringLiteral("one.mkv"), KindMkvCopy);
    queue(corrupt, QStringLiteral("broken.mp3"), KindMp3);
    queue(Flv(1), QStringLiteral("one.m4a"), KindM4a);
    // mid(1) leaves out the running row, whose text changes with its progress.
    EXPECT_EQ(QueueRows().mid(1), QStringList({"clip1.flv | MKV copy | waiting",
                                               "corrupt.flv | MP3 sound | waiting", "clip1.flv | M4A sound | waiting"}));
    EXPECT_TRUE(m_box.shown.isEmpty());

    // The last one up before the corrupt one; the first waiting one removed.
    m_tab->lvQueue->selectRow(3);
    EXPECT_TRUE(m_tab->btnQueueUp->isEnabled());
    EXPECT_FALSE(m_tab->btnQueueDown->isEnabled());
    // Moves the M4A job from row 3 to row 2, so the rows after the running one are MKV copy, M4A,
    // corrupt. Removing row 1 then leaves M4A, corrupt.
    m_tab->btnQueueUp->click();
    m_tab->lvQueue->selectRow(1);
    m_tab->btnQueueRemove->click();
    m_tab->lvQueue->selectRow(0);
    EXPECT_FALSE(m_tab->btnQueueRemove->isEnabled()) << "the running one is stopped, not removed";
    EXPECT_FALSE(m_tab->btnQueueUp->isEnabled());
    EXPECT_EQ(QueueRows().mid(1), QStringList({"clip1.flv | M4A sound | waiting", "corrupt.flv | MP3 sound | waiting"}));

    // Fed in parts, with the tab's clock moved on a second between them, so
    // that the converter's reports show a pace. The converter reports at most
    // every half second, when it has something to convert: each part comes
    // more than half a second after the last, so that its first bytes bring
    // a report of the part before.
    const auto feedAPart = [&] {
        // Real time has to pass here, because the converter runs by the real clock; m_clock drives
        // the tab alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        input.Feed(input.Size() / 8);
    };
    feedAPart();
    feedAPart();
    // Two parts are needed before this: the second one's first bytes bring the report about the
    // first.
    ASSERT_TRUE(test::Settles([this] { return m_tab->Queue().Job().Progress() > 0; }, 60'000));
    EXPECT_TRUE(m_tab->lblConvertPace->text().isEmpty()) << "a pace before a second has passed";
    // The tab sees exactly one second go by, however long the converter took. The third part then
    // brings the new report from which a pace can be worked out.
    m_clock.Advance(std::chrono::seconds(1));
    feedAPart();
    ASSERT_TRUE(test::Settles([this] { return !m_tab->lblConvertPace->text().isEmpty(); }, 60'000));
    // Matches for instance "1.5x, 0:04 left". The numbers depend on the machine, so the form is
    // checked and not the values.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\dx, \\d+:\\d\\d left$"))
                    .match(m_tab->lblConvertPace->text())
                    .hasMatch())
        << m_tab->lblConvertPace->text().toStdString();
    m_tab->btnStop->click();
    EXPECT_TRUE(m_box.shown.isEmpty());
    // The stopped job stays in the list as row 0, so the rows after it keep their places.
    EXPECT_TRUE(QueueRows().value(0).endsWith(QStringLiteral("| stopped")));
    EXPECT_TRUE(m_tab->Converting()) << "the next one started";
    RunToEnd();
    EXPECT_EQ(QueueRows().mid(1), QStringList({"clip1.flv | M4A sound | done", "corrupt.flv | MP3 sound | failed"}));
    // One box for the whole queue, and it names the failed input alone: neither the stopped job
    // nor the finished M4A is mentioned. With several jobs the reason is led by the file's name;
    // for a single job, as in the next test, it is not.
    EXPECT_EQ(Texts(), QStringList{kError + QStringLiteral("\n\rcorrupt.flv: ") + corrupt
                                   + QStringLiteral(": could not find codec parameters")});
    EXPECT_EQ(test::ProbeFile(Path(QStringLiteral("one.m4a"))).audio, QStringLiteral("aac"));
    // The job was removed while it waited, so it must not have left an output.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("one.mkv"))));
    input.Finish();
}

TEST_F(ConverterTabTest, AFailedJobShowsTheConvertersReasonUnderTheError)
{
    const QString corrupt = Path(QStringLiteral("corrupt.flv"));
    test::Write(corrupt, QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13) + QByteArray(10'000, 'x'));
    m_tab->edtFlashVideoPath->setText(corrupt);
    m_tab->edtConvertPath->setText(Path(QStringLiteral("out.avi")));
    m_tab->btnConvert->click();
    RunToEnd();
    EXPECT_EQ(Texts(), QStringList{kError + QStringLiteral("\n\r") + corrupt
                                   + QStringLiteral(": could not find codec parameters")});
    EXPECT_EQ(m_box.shown.value(0).kind, MessageBox::Error);
    EXPECT_EQ(Controls(), kUnlocked);
}

TEST_F(ConverterTabTest, ALaunchThatFailsEndsAtOnceWithTheError)
{
    // Takes away the converter that SetUp put there, so that the launch itself fails and no
    // process is started.
    QFile::remove(Workspace::FilePath(Workspace::ConverterName));
    m_tab->edtFlashVideoPath->setText(Flv());
    m_tab->edtConvertPath->setText(Path(QStringLiteral("out.avi")));
    m_tab->btnConvert->click();
    // The event loop has not run since the click: the failure, its box and the freed controls are
    // all in place when the click returns.
    EXPECT_FALSE(m_tab->Converting());
    EXPECT_EQ(Texts(), QStringList{kError + QStringLiteral("\n\rThe converter ")
                                   + Workspace::FilePath(Workspace::ConverterName) + QStringLiteral(" is missing.")});
    EXPECT_EQ(Controls(), kUnlocked);
    EXPECT_EQ(m_tab->ConvertProgressBar->value(), 0);
    // A job that did start shows its percentage; after a failed launch the bar is back to how it
    // looks when idle.
    EXPECT_FALSE(m_tab->ConvertProgressBar->isTextVisible());
}

// ------------------------------------------------------- in the main window

class MainWindowConverter : public testing::Test {
protected:
    // Builds the whole main window in place of a lone tab, so these tests go through the window's
    // own links between the list, the menu, the settings and the converter.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_main = CreateWindows();
        m_main->show();
    }
    void TearDown() override
    {
        // In the exit test the window is already gone by now; resetting an empty pointer does
        // nothing.
        m_main.reset();
        Workspace::Clean();
    }

    static QStringList Texts(const FakeMessageBox &box)
    {
        QStringList texts;
        for (const auto &shown : box.shown)
            texts << shown.text;
        return texts;
    }

    QTemporaryDir m_dir;
    FakeMessageBox m_box;
    std::unique_ptr<TMainFrm> m_main;
};

TEST_F(MainWindowConverter, TheListsConvertButtonAndFileMenuEntrySendTheSelectedDownload)
{
    QAction *mnuConvert = m_main->findChild<QAction *>(QStringLiteral("mnuConvert"));
    ASSERT_NE(mnuConvert, nullptr);
    EXPECT_EQ(mnuConvert->text(), QStringLiteral("&Convert Video"));

    Child<QPushButton>(m_main.get(), "btnGotoConvert")->click();
    EXPECT_EQ(m_box.shown.value(0).text, QStringLiteral("Please select a file!"));
    // A refused Convert must not turn to the Converter page, as the message concerns the list the
    // user is looking at.
    EXPECT_EQ(Child<QTabWidget>(m_main.get(), "PageControl")->currentWidget(), Child<QWidget>(m_main.get(), "tsDownloader"));

    m_main->DownloaderTab().List().AddItem(Item(QStringLiteral("/v/first.flv"), false, true));
    m_main->DownloaderTab().List().AddItem(Item(QStringLiteral("/v/second.flv"), false, true));
    // The second row, so that a button which took the first download and not the selected one
    // would be noticed.
    Child<QTableView>(m_main.get(), "lvDownloader")->selectRow(1);
    Child<QPushButton>(m_main.get(), "btnGotoConvert")->click();
    EXPECT_EQ(Child<QTabWidget>(m_main.get(), "PageControl")->currentWidget(), Child<QWidget>(m_main.get(), "tsConverter"));
    EXPECT_EQ(m_main->ConverterTab().edtFlashVideoPath->text(), QStringLiteral("/v/second.flv"));

    // Back to the list first: the menu entry has to turn the page by itself, which could not be
    // seen from the Converter page.
    Child<QTabWidget>(m_main.get(), "PageControl")->setCurrentWidget(Child<QWidget>(m_main.get(), "tsDownloader"));
    Child<QTableView>(m_main.get(), "lvDownloader")->selectRow(0);
    mnuConvert->trigger();
    EXPECT_EQ(Child<QTabWidget>(m_main.get(), "PageControl")->currentWidget(), Child<QWidget>(m_main.get(), "tsConverter"));
    EXPECT_EQ(m_main->ConverterTab().edtFlashVideoPath->text(), QStringLiteral("/v/first.flv"));
    // Still the one box from the click with nothing selected; the two accepted downloads added
    // none.
    EXPECT_EQ(m_box.shown.size(), 1);
}

TEST_F(MainWindowConverter, AJobEndsWhileTheWindowRuns)
{
    const QString input = m_dir.filePath(QStringLiteral("clip.flv"));
    // Sorenson video with MP3 sound, where the other tests use H.264 and AAC.
    test::MakeFlv(input, FlvCodecs::SorensonMp3, 1);
    TConverterTab &tab = m_main->ConverterTab();
    tab.edtFlashVideoPath->setText(input);
    tab.edtConvertPath->setText(m_dir.filePath(QStringLiteral("clip.avi")));
    tab.btnConvert->click();
    EXPECT_TRUE(m_main->ConverterTab().Converting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_main->ConverterTab().Converting(); }, 60'000));
    EXPECT_EQ(m_box.shown.value(0).text, kCompleted);
}

TEST_F(MainWindowConverter, ExitLeavesARunningJobToFinishByItself)
{
    const QString source = m_dir.filePath(QStringLiteral("clip.flv"));
    test::MakeFlv(source, FlvCodecs::H264Aac, 4);
    FedInput input(m_dir.filePath(QStringLiteral("fed.flv")), test::ReadAll(source));
    TConverterTab &tab = m_main->ConverterTab();
    tab.edtFlashVideoPath->setText(m_dir.filePath(QStringLiteral("fed.flv")));
    tab.edtConvertPath->setText(m_dir.filePath(QStringLiteral("out.mp4")));
    tab.btnConvert->click();
    ASSERT_TRUE(m_main->ConverterTab().Converting());
    // Taken while the window is alive: after the reset below the tab is gone, the reference tab
    // with it, and this number is what is left to follow the process by.
    const pid_t script = tab.Job().ProcessGroup();
    // Half of the input is held back, so the job is certain to be unfinished when the window goes.
    // The wait after it makes sure the converter has really begun.
    input.Feed(input.Size() / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.ConvertProgressBar->value() > 0; }, 30'000));

    m_main.reset();  // the exit path: the window's destruction cleans the workspace
    // The cleaning at exit has to leave both the converter's link and the marker in place while a
    // job still needs them.
    EXPECT_TRUE(QFileInfo(Workspace::FilePath(Workspace::ConverterName)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)));

    input.FeedRest();
    input.Finish();
    const int status = test::WaitForExit(script);
    // A status from waitpid: a negative one means that there was none to read, and the exit code
    // is meaningful just when WIFEXITED holds.
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)));
    // The clip lasts 4 seconds. With the first half alone the output would be about 2 seconds
    // long, so more than 3.5 shows that what was fed after the exit was converted too.
    EXPECT_GT(test::ProbeFile(m_dir.filePath(QStringLiteral("out.mp4"))).seconds, 3.5);
}

// A download that ends in the window goes into the queue when the settings
// name a kind: through the real worker, a local server and ffmpeg, beside
// its file under a name no file has, the download and the file in the way
// kept. A download that is no video is said and not queued; with no kind
// chosen nothing is converted.
TEST_F(MainWindowConverter, AFinishedDownloadIsConvertedBesideItsFileWhenTheSettingsNameAKind)
{
    test::HttpTestServer server;
    // Sends the downloads to the local server, which answers for the addresses routed below, so no
    // real site is reached.
    qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    const QString source = m_dir.filePath(QStringLiteral("source.flv"));
    test::MakeFlv(source, FlvCodecs::H264Aac, 2);
    const QByteArray video = test::ReadAll(source);
    server.Route("http://www.jibjab.com/clip.flv", test::Reply::Ok(video.toStdString()));
    // A download that succeeds but holds no video: the name ends in .flv, so it has to be the
    // content that keeps it out of the queue.
    server.Route("http://www.jibjab.com/page.flv", test::Reply::Ok("just some words, no video"));
    server.Route("http://www.jibjab.com/later.flv", test::Reply::Ok(video.toStdString()));

    SettingValues values = m_main->AppSettings().Values();
    // The slash at the end is needed here, as the file names are joined straight to this text
    // below.
    values.DownloadsFolder = m_dir.filePath(QStringLiteral("videos")) + QLatin1Char('/');
    values.ConvertAfterDownload = KindMp3;
    m_main->AppSettings().Store(values, false);
    const QString folder = values.DownloadsFolder;
    ASSERT_TRUE(QDir().mkpath(folder));
    // Takes the name the conversion would choose first, so that the output has to become "clip
    // (2).mp3".
    test::Write(folder + QStringLiteral("clip.mp3"), "not to be replaced");

    DownloadListModel &list = m_main->DownloaderTab().List();
    const ConversionQueue &queue = m_main->ConverterTab().Queue();
    // Adds the item to the list, selects it as the last row and presses the window's own button,
    // then runs the event loop until the download is over. The item is shared with the list, so
    // its flags change here as the download goes on.
    const auto download = [&](const QString &name) {
        DownloadItemPtr item = MakeNewItem(name, QStringLiteral("http://www.jibjab.com/%1.flv").arg(name), folder);
        list.AddItem(item);
        Child<QTableView>(m_main.get(), "lvDownloader")->selectRow(list.Count() - 1);
        Child<QPushButton>(m_main.get(), "btnDownload")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return item->Downloaded && !item->Downloading; }, 30'000)) << name.toStdString();
        return item;
    };

    const DownloadItemPtr clip = download(QStringLiteral("clip"));
    // The size is part of the condition because the queue is idle before the download has been
    // handed over as well; waiting for idle alone could end too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.Entries().size() == 1 && !queue.Busy(); }, 60'000))
        << queue.Entries().size() << " in the queue; " << Texts(m_box).join(' ').toStdString();
    const ConversionQueue::Entry &entry = queue.Entries()[0];
    EXPECT_EQ(entry.Request.Input, clip->FilePath);
    EXPECT_EQ(entry.Request.Output, folder + QStringLiteral("clip (2).mp3"));
    EXPECT_EQ(entry.Request.Kind, KindMp3);
    // The name was chosen because no file had it, so the request carries no leave to overwrite
    // one.
    EXPECT_FALSE(entry.Request.ReplaceOutput);
    EXPECT_EQ(entry.State, ConversionQueue::EntryState::Completed) << entry.Cause.join(' ').toStdString();
    const test::Probe probe = test::ProbeFile(entry.Request.Output);
    EXPECT_EQ(probe.audio, QStringLiteral("mp3"));
    EXPECT_TRUE(probe.video.isEmpty());
    EXPECT_GT(probe.seconds, 1.5);
    // The conversion must leave the download as it came from the server, byte for byte.
    EXPECT_EQ(test::ReadAll(clip->FilePath), video);
    EXPECT_EQ(test::ReadAll(folder + QStringLiteral("clip.mp3")), QByteArray("not to be replaced"));
    EXPECT_EQ(m_box.shown.value(0).text, kCompleted);

    m_box.shown.clear();
    const DownloadItemPtr page = download(QStringLiteral("page"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_box.shown.isEmpty(); }, 60'000));
    // Compared by its beginning, which gives the file's name and the start of the reason; the
    // exact wording after that is left open.
    EXPECT_TRUE(m_box.shown[0].text.startsWith(QStringLiteral("page.flv is not converted.\nCannot convert - the file is")))
        << m_box.shown[0].text.toStdString();
    EXPECT_EQ(queue.Entries().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("page.mp3")));

    // Stands for no kind chosen: the download below must end without a conversion or a message.
    values.ConvertAfterDownload = -1;
    m_main->AppSettings().Store(values, false);
    m_box.shown.clear();
    download(QStringLiteral("later"));
    // Handed to the tab after the download's end, had it been: once this has
    // run, it would have been queued.
    bool handed = false;
    // Queued calls to one object run in the order they were posted, so this one comes after a
    // handover that was posted before it. Waiting for it replaces a fixed pause in showing that
    // nothing was queued.
    QMetaObject::invokeMethod(&m_main->ConverterTab(), [&] { handed = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed; }, 60'000));
    EXPECT_EQ(queue.Entries().size(), 1);
    EXPECT_TRUE(m_box.shown.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("later.mp3")));
    // The variable belongs to the whole process, so it is taken back lest later tests ask a server
    // that is gone.
    qunsetenv("http_proxy");
}

// A queue the user stopped says nothing, neither at the stop nor later: a
// conversion that failed before the stop is not told with the next queue.
TEST_F(ConverterTabTest, AQueueTheUserStoppedSaysNothingThenOrLater)
{
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(8)));
    const QString corrupt = Path(QStringLiteral("corrupt.flv"));
    test::Write(corrupt, QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13) + QByteArray(10'000, 'x'));
    const auto queue = [&](const QString &source, const QString &output) {
        m_tab->edtFlashVideoPath->setText(source);
        m_tab->edtConvertPath->setText(Path(output));
        m_tab->btnConvert->click();
    };
    // The corrupt file goes first, so that its failure is already recorded while the fed job,
    // which cannot end by itself, is still running at the stop.
    queue(corrupt, QStringLiteral("broken.avi"));
    queue(Path(QStringLiteral("fed.flv")), QStringLiteral("fed.avi"));
    // Waits for the second row to run, which means that the first has ended; its "failed" is
    // checked right after.
    ASSERT_TRUE(test::Settles([this] { return QueueRows().value(1).contains(QStringLiteral("| converting")); }, 60'000))
        << QueueRows().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QueueRows().value(0).endsWith(QStringLiteral("| failed")));
    m_tab->btnStop->click();
    RunToEnd();
    EXPECT_TRUE(m_box.shown.isEmpty());

    // A new queue that succeeds. Its single message must be the plain completion, without the
    // failure of corrupt.flv from before the stop.
    queue(Flv(1), QStringLiteral("after.avi"));
    RunToEnd();
    EXPECT_EQ(Texts(), QStringList{kCompleted});
    input.Finish();
}

}  // namespace
}  // namespace kavio
