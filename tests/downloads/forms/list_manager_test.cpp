// The download list as a manager of many downloads, through the real window:
// any web address in bulk from every way in, with where it came from; a
// rename that takes the row's files along and a delete that may remove
// them; the search, the sorted columns over a list that keeps its own
// order, the column widths kept, and the row the Add dialog added selected.
#include "downloads/download_control.h"
#include "downloads/item_files.h"

#include "support/fake_platform.h"
#include "support/kavio_window.h"
#include "support/test_files.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSignalSpy>

namespace kavio {
namespace {

using test::Reply;

QByteArray Mp4(const char *tag)
{
    return QByteArray("\x00\x00\x00\x18" "ftypisom", 12) + QByteArray(tag).repeated(400);
}

QByteArray Webm(const char *tag)
{
    return QByteArray("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16) + QByteArray(tag).repeated(400);
}

// Where several addresses come from, and what the window says of them.
enum class Source { ListFile, DroppedText, DroppedLinks, LaterStart, Browser };

struct BulkCase {
    const char *name;
    Source source;
    const char *summary;
};

class BulkAdding : public test::KavioWindowTest, public testing::WithParamInterface<BulkCase> {
protected:
    void SetUp() override
    {
        KavioWindowTest::SetUp();
        server.Route("http://media.example/clips/one.mp4", Reply::Ok(Mp4("one").toStdString()));
        server.Route("http://media.example/clips/two.webm", Reply::Ok(Webm("two").toStdString()));
        server.Route("http://pages.example/watch/1",
                     Reply::Ok("<html><body><video src=\"/media/page-clip.mp4\"></video></body></html>"));
        server.Route("http://pages.example/media/page-clip.mp4", Reply::Ok(Mp4("page").toStdString()));
        server.Route("http://www.jibjab.com/jj.flv", Reply::Ok("FLV jibjab video"));
    }
};

// Two direct links, a page for the page search and a known site's page;
// one of them twice.
const QStringList kAddresses{
    "http://media.example/clips/one.mp4", "http://media.example/clips/two.webm", "http://pages.example/watch/1",
    "http://www.jibjab.com/jj.flv", "http://media.example/clips/one.mp4"};

TEST_P(BulkAdding, EveryWebAddressIsARowNamedAsAListLineAndEachDownloads)
{
    Start();
    test::FakePickers pickers;
    switch (GetParam().source) {
    case Source::ListFile: {
        // The lines of a file also hold a blank line and another scheme's address.
        const QString file = dir.filePath(QStringLiteral("list.txt"));
        test::Write(file, (kAddresses.join("\r\n") + "\n\nftp://media.example/clips/three.mp4\n").toUtf8());
        pickers.answers << file;
        Commands().mnuLoadlistClick();
        break;
    }
    case Source::DroppedText: {
        QMimeData text;
        text.setText(kAddresses.join('\n') + QStringLiteral("\nnot an address at all"));
        ASSERT_TRUE(DropOnList(text));
        break;
    }
    case Source::DroppedLinks: {
        QMimeData links;
        QList<QUrl> urls;
        for (const QString &address : kAddresses)
            urls << QUrl(address);
        links.setUrls(urls);
        ASSERT_TRUE(DropOnList(links));
        break;
    }
    case Source::LaterStart: mainFrm->HandOff(kAddresses); break;
    case Source::Browser: mainFrm->HandOff(kAddresses, true); break;
    }
    // A drop is taken once the drag is over.
    ASSERT_TRUE(Settles([&] { return List().Count() == 4; })) << List().Count();
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(GetParam().summary)});

    const QRegularExpression madeName(QStringLiteral("^Video1000\\d{1,4}$"));
    for (int row : {0, 1, 2})
        EXPECT_TRUE(madeName.match(Item(row)->Name).hasMatch()) << Item(row)->Name.toStdString();
    EXPECT_TRUE(Item(3)->Name.startsWith(QStringLiteral("JibJab1000")));
    for (const DownloadItemPtr &item : List().Items())
        EXPECT_TRUE(item->TakesTitle);

    Select({0, 1, 2, 3});
    Commands().btnDownloadClick();
    ASSERT_TRUE(Settles([&] {
        return std::all_of(List().Items().begin(), List().Items().end(),
                           [](const DownloadItemPtr &item) { return item->Downloaded && !item->Downloading; });
    })) << List().Cell(0, ColGetFrom).toStdString();
    const struct {
        const char *extension;
        QByteArray bytes;
    } files[] = {{".mp4", Mp4("one")}, {".webm", Webm("two")}, {".mp4", Mp4("page")}, {".flv", "FLV jibjab video"}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Item(row)->FilePath, Folder() + Item(row)->Name + QLatin1String(files[row].extension));
        EXPECT_EQ(test::ReadAll(Item(row)->FilePath), files[row].bytes) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    From, BulkAdding,
    testing::Values(
        BulkCase{"AListFile", Source::ListFile,
                 "4 rows added from the list file; 3 lines skipped:\n1 already in the download list\n"
                 "1 not an http or https address\n1 blank"},
        BulkCase{"DroppedText", Source::DroppedText,
                 "4 rows added from the dropped links; 1 address skipped:\n1 already in the download list"},
        BulkCase{"DroppedLinks", Source::DroppedLinks,
                 "4 rows added from the dropped links; 1 address skipped:\n1 already in the download list"},
        BulkCase{"ALaterStart", Source::LaterStart,
                 "4 rows added from the command line; 1 address skipped:\n1 already in the download list"},
        BulkCase{"TheBrowser", Source::Browser,
                 "4 rows added from the browser; 1 address skipped:\n1 already in the download list"}),
    [](const testing::TestParamInfo<BulkCase> &info) { return std::string(info.param.name); });

// --- renaming and deleting with the files -------------------------------------

class RowFiles : public test::KavioWindowTest {
protected:
    // Runs Item Properties on the list's row and answers it with the names in
    // turn, until one is taken; then the dialog is left with Cancel.
    void Rename(int row, const QStringList &names)
    {
        TAddFrm *addFrm = Tab().AddFrm();
        auto tries = std::make_shared<QStringList>(names);
        std::function<void()> answer = [=, &answer] {
            if (!addFrm->isVisible()) {
                QTimer::singleShot(10, addFrm, answer);
                return;
            }
            if (tries->isEmpty()) {
                addFrm->btnCancel->click();
                return;
            }
            addFrm->edtVideoName->setText(tries->takeFirst());
            addFrm->btnAdd->click();
            // Still open after a refusal: the next name.
            if (addFrm->isVisible())
                QTimer::singleShot(0, addFrm, answer);
        };
        QTimer::singleShot(0, addFrm, answer);
        Select({row});
        Commands().popPropertiesClick();
    }
};

TEST_F(RowFiles, PropertiesMoveTheFileWithTheNameAndRefuseANameInUse)
{
    server.Route("http://www.jibjab.com/holiday.flv", Reply::Ok("the holiday video"));
    Start();
    AddByDialog(QStringLiteral("holiday"), QStringLiteral("http://www.jibjab.com/holiday.flv"));
    AddByDialog(QStringLiteral("beach"), QStringLiteral("http://www.jibjab.com/beach.flv"));
    StartRows({0});
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && !Item(0)->Downloading; }));
    const QString subtitles = Folder() + QStringLiteral("holiday.flv.srt");
    test::Write(subtitles, "1\n00:00 --> 00:01\nHello\n");
    test::Write(Folder() + QStringLiteral("taken.mp4"), "the user's own");

    // Another row's name (in any letter case), then a video in the folder,
    // then a free name: the first two are refused in the dialog.
    Rename(0, {QStringLiteral("BEACH"), QStringLiteral("taken"), QStringLiteral("holiday trip")});
    EXPECT_EQ(Texts(), (QStringList{"Another video of the list is named BEACH. Choose another name.",
                                    "taken.mp4 already exists in the folder " + QDir::toNativeSeparators(dir.filePath("videos")) +
                                        ". Choose another name."}));
    EXPECT_EQ(Item(0)->Name, QStringLiteral("holiday trip"));
    EXPECT_EQ(Item(0)->FilePath, Folder() + QStringLiteral("holiday trip.flv"));
    EXPECT_EQ(test::ReadAll(Item(0)->FilePath), QByteArray("the holiday video"));
    EXPECT_EQ(test::ReadAll(Folder() + QStringLiteral("holiday trip.flv.srt")), QByteArray("1\n00:00 --> 00:01\nHello\n"));
    EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("holiday.flv")));
    EXPECT_EQ(test::ReadAll(Folder() + QStringLiteral("taken.mp4")), QByteArray("the user's own"));
    // Still downloaded, from its new place; and so after a restart.
    EXPECT_EQ(List().Cell(0, ColStatus), QStringLiteral("100"));
    Restart();
    EXPECT_EQ(Item(0)->FilePath, Folder() + QStringLiteral("holiday trip.flv"));
    EXPECT_TRUE(Item(0)->Downloaded);

    // A file put under the new name after the dialog has closed is not
    // written over: the rename is refused with the reason, nothing moves.
    messages->shown.clear();
    TAddFrm *addFrm = Tab().AddFrm();
    QTimer::singleShot(0, addFrm, [&] {
        addFrm->edtVideoName->setText(QStringLiteral("late"));
        addFrm->btnAdd->click();
        test::Write(Folder() + QStringLiteral("late.flv.srt"), "came meanwhile");
    });
    Select({0});
    Commands().popPropertiesClick();
    EXPECT_EQ(Texts(), QStringList{"holiday trip.flv.srt cannot be renamed: late.flv.srt already exists."});
    EXPECT_EQ(Item(0)->Name, QStringLiteral("holiday trip"));
    EXPECT_EQ(test::ReadAll(Item(0)->FilePath), QByteArray("the holiday video"));
    EXPECT_EQ(test::ReadAll(Folder() + QStringLiteral("late.flv.srt")), QByteArray("came meanwhile"));
}

TEST_F(RowFiles, DeleteTakesTheFilesKavioWroteOnlyWhenAskedTo)
{
    server.Route("http://www.jibjab.com/done.flv", Reply::Ok("done video"));
    server.Route("http://www.jibjab.com/kept.flv", Reply::Ok("kept video"));
    server.Route("http://www.jibjab.com/partial.flv", Reply::Stalled("first bytes", 100'000));
    server.Route("http://www.jibjab.com/running.flv", Reply::Stalled("running bytes", 100'000));
    Start();
    for (const char *name : {"kept", "done", "partial", "mine", "running"})
        AddByDialog(QLatin1String(name), QStringLiteral("http://www.jibjab.com/%1.flv").arg(QLatin1String(name)));
    // The user's own file under a row's name: never Kavio's to delete.
    ASSERT_TRUE(QDir().mkpath(Folder()));
    test::Write(Folder() + QStringLiteral("mine.flv"), "the user's own");
    StartRows({0, 1, 2});
    // The partial file is the row's own once its transfer has begun there.
    ASSERT_TRUE(Settles([&] {
        return Item(0)->Downloaded && Item(1)->Downloaded && Item(2)->OwnFile &&
               test::ReadAll(Item(2)->FilePath) == "first bytes";
    }));
    messages->answer = true;
    Select({2});
    Commands().btnDownloadClick();  // stopped: its partial file stays
    ASSERT_FALSE(Item(2)->Downloading);
    // What Kavio and yt-dlp leave beside a partial file, and a file of the user's named after it.
    for (const char *beside : {"partial.flv.kavio-parts", "partial.f137.mp4.part", "partial.flv.srt"})
        test::Write(Folder() + QLatin1String(beside), beside);

    // No keeps the files.
    messages->shown.clear();
    messages->answers = {false};
    Select({0});
    Commands().btnDeleteClick();
    EXPECT_EQ(Texts(), QStringList{"Also delete the files?"});
    EXPECT_EQ(messages->shown[0].buttons, MessageBox::YesNoDefaultNo);
    EXPECT_EQ(ListNames(), (QStringList{"done", "partial", "mine", "running"}));
    EXPECT_EQ(test::ReadAll(Folder() + QStringLiteral("kept.flv")), QByteArray("kept video"));

    // Yes on several rows: the downloaded file, the partial one with Kavio's
    // and yt-dlp's files beside it go; the user's files stay.
    messages->shown.clear();
    messages->answers = {true, true};
    Select({0, 1, 2});
    Commands().btnDeleteClick();
    EXPECT_EQ(Texts().last(), QStringLiteral("Also delete the files?"));
    EXPECT_EQ(ListNames(), QStringList{"running"});
    // The stopped download's files once it has let them go.
    EXPECT_TRUE(Settles([&] {
        return QDir(Folder()).entryList(QDir::Files, QDir::Name) ==
               QStringList{"kept.flv", "mine.flv", "partial.flv.srt"};
    })) << QDir(Folder()).entryList(QDir::Files, QDir::Name).join(' ').toStdString();
    EXPECT_EQ(test::ReadAll(Folder() + QStringLiteral("mine.flv")), QByteArray("the user's own"));

    // A running download: its file goes once the download has let it go.
    StartRows({0});
    ASSERT_TRUE(Settles([&] { return Item(0)->OwnFile && test::ReadAll(Item(0)->FilePath) == "running bytes"; }));
    const DownloadItemPtr running = Item(0);
    messages->answers = {true, true};
    Select({0});
    Commands().btnDeleteClick();
    EXPECT_EQ(List().Count(), 0);
    ASSERT_TRUE(Settles([&] { return !QFileInfo::exists(running->FilePath); }));
    // It went once its download was over: nothing is left to write it again.
    EXPECT_FALSE(Commands().Control().HasJobOf(running.get()));
}

// --- the search and the sorted columns -------------------------------------------

class SearchAndSort : public test::KavioWindowTest {
protected:
    void SetUp() override
    {
        KavioWindowTest::SetUp();
        for (const char *name : {"beta", "Alpha", "gamma", "delta"})
            server.Route(QStringLiteral("http://www.jibjab.com/%1.flv").arg(QLatin1String(name)).toStdString(),
                         Reply::Ok(std::string(name) + " video"));
        server.Route("http://www.jibjab.com/gamma.flv", Reply::Status(404));
    }
    void AddRows()
    {
        for (const char *name : {"beta", "Alpha", "gamma", "delta"})
            AddByDialog(QLatin1String(name), QStringLiteral("http://www.jibjab.com/%1.flv").arg(QLatin1String(name)));
        AddByDialog(QStringLiteral("trip"), QStringLiteral("http://media.example/trip.mp4"));
    }
    void Search(const QString &text)
    {
        SearchField()->setText(text);
    }
    void ClickCaption(int column)
    {
        QHeaderView *header = ListView()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

TEST_F(SearchAndSort, TheSearchHidesRowsThatDoNotMatchByNameAddressSiteOrState)
{
    Start();
    AddRows();
    StartRows({0, 2});
    ASSERT_TRUE(Settles([&] { return Item(0)->Downloaded && StateOf(*Item(2)) == ItemState::Failed; }));

    struct Case {
        const char *search;
        QStringList shown;
    };
    const Case cases[] = {
        {"", {"beta", "Alpha", "gamma", "delta", "trip"}},
        {"ALPHA", {"Alpha"}},
        {"media.example", {"trip"}},          // the address
        {"jibjab", {"beta", "Alpha", "gamma", "delta"}},  // the site
        {"downloaded", {"beta"}},             // the state
        {"failed", {"gamma"}},
        {"error 404", {"gamma"}},             // its failure's words
        {"not started", {"Alpha", "delta", "trip"}},
        {"jibjab a", {"beta", "Alpha", "gamma", "delta"}},
        {"jibjab delta", {"delta"}},          // every word
        {"nothing like it", {}},
    };
    for (const Case &c : cases) {
        Search(QString::fromUtf8(c.search));
        EXPECT_EQ(ShownNames(), c.shown) << c.search;
    }

    // Commands act on the rows shown, and the list keeps every row.
    Search(QStringLiteral("delta"));
    ListView()->selectAll();
    EXPECT_EQ(Commands().SelectedRows(), QList<int>{3});
    EXPECT_EQ(List().Count(), 5);

    // Ctrl+F in the list goes to the search; Escape there empties it.
    // The window active again after the dialogs, as the desktop makes it.
    QApplication::setActiveWindow(mainFrm.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrm.get()));
    ListView()->setFocus();
    QTest::keyClick(ListView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), SearchField());
    EXPECT_EQ(SearchField()->selectedText(), QStringLiteral("delta"));
    QTest::keyClick(SearchField(), Qt::Key_Escape);
    EXPECT_EQ(SearchField()->text(), QString());
    EXPECT_EQ(Shown().rowCount(), 5);
}

TEST_F(SearchAndSort, ACaptionSortsTheViewWhileTheListKeepsItsOrderForDownloadsAndItsFile)
{
    Start();
    AddRows();
    ClickCaption(ColName);
    EXPECT_EQ(ShownNames(), (QStringList{"Alpha", "beta", "delta", "gamma", "trip"}));
    ClickCaption(ColName);
    EXPECT_EQ(ShownNames(), (QStringList{"trip", "gamma", "delta", "beta", "Alpha"}));
    EXPECT_EQ(ListNames(), (QStringList{"beta", "Alpha", "gamma", "delta", "trip"}));

    // One at a time, the rows shown sorted the other way start in the list's order.
    SettingValues limited = mainFrm->AppSettings().Values();
    limited.MaxRunningDownloads = 1;
    mainFrm->AppSettings().Apply(limited, Settings::MaxRunningDownloads);
    ListView()->selectAll();
    Commands().btnDownloadClick();
    ASSERT_TRUE(Settles([&] { return server.Requests().size() >= 5 && !Commands().IsAnyDownloading(); }));
    QStringList asked;
    for (const test::Request &request : server.Requests())
        asked << QString::fromStdString(request.target).section(QLatin1Char('/'), -1);
    EXPECT_EQ(asked, (QStringList{"beta.flv", "Alpha.flv", "gamma.flv", "delta.flv", "trip.mp4"}));

    // By Status: what needs a look first, by how far it came; the kept list
    // has the list's order.
    ClickCaption(ColStatus);
    EXPECT_EQ(ShownNames().first(2), (QStringList{"gamma", "trip"}));  // failed, both
    Restart();
    EXPECT_EQ(ListNames(), (QStringList{"beta", "Alpha", "gamma", "delta", "trip"}));
    QStringList kept;
    for (const StoredItem &item : ListStore::Decode(test::ReadAll(ListStore::DefaultPath())))
        kept << item.Name;
    EXPECT_EQ(kept, ListNames());
    // The view starts in the list's order; a third click on a caption gives it back too.
    EXPECT_EQ(ShownNames(), ListNames());
    ClickCaption(ColSize);
    ClickCaption(ColSize);
    EXPECT_NE(ShownNames(), ListNames());
    ClickCaption(ColSize);
    EXPECT_EQ(ShownNames(), ListNames());
}

TEST_F(SearchAndSort, TheRowAddedIsSelectedAndTheColumnWidthsDraggedStayForTheNextRun)
{
    Start();
    AddRows();
    EXPECT_EQ(Commands().SelectedRows(), QList<int>{4});

    // Added while the search hides it: the search gives way.
    Search(QStringLiteral("beta"));
    AddByDialog(QStringLiteral("epsilon"), QStringLiteral("http://www.jibjab.com/epsilon.flv"));
    EXPECT_EQ(SearchField()->text(), QString());
    EXPECT_EQ(Commands().SelectedRows(), QList<int>{5});
    EXPECT_EQ(Commands().CurrentItem()->Name, QStringLiteral("epsilon"));

    // Two columns dragged; the others fit the font as before.
    QHeaderView *header = ListView()->horizontalHeader();
    const int fittedType = ListView()->columnWidth(ColType);
    header->resizeSection(ColName, 210);
    header->resizeSection(ColSize, 90);
    Restart();
    EXPECT_EQ(ListView()->columnWidth(ColName), 210);
    EXPECT_EQ(ListView()->columnWidth(ColType), fittedType);
    EXPECT_EQ(ListView()->columnWidth(ColSize), 90);
    EXPECT_EQ(mainFrm->AppSettings().Values().ListColumnWidths, QStringLiteral("210,,,,90"));
    // The columns fit the font again when it changes: what the user dragged stays.
    QEvent fontChange(QEvent::FontChange);
    QApplication::sendEvent(&Tab(), &fontChange);
    QCoreApplication::processEvents();
    EXPECT_EQ(ListView()->columnWidth(ColName), 210);
    EXPECT_EQ(ListView()->columnWidth(ColType), fittedType);
    EXPECT_EQ(ListView()->columnWidth(ColSize), 90);
}

}  // namespace
}  // namespace kavio
