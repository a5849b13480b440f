// The history of downloads through the real window: every download that
// ends downloaded is recorded; a video the history holds is asked about
// before it is added again (alone or several at once, in this run and the
// next, wherever its file went); the video yt-dlp names is found under
// another address; the History window searches, opens, copies and forgets.
#include "downloads/item_files.h"
#include "history/forms/history_frm.h"
#include "history/history_model.h"

#include "support/fake_platform.h"
#include "support/kavio_window.h"
#include "support/test_files.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

namespace kavio {
namespace {

using test::Reply;

// The helpers work on two sides of the program: KeptHistory() and Recorded() read and write the
// history file through an object of their own, while the others drive the real window. A test that
// needs older records calls Recorded() before Start(), so the window finds them in the file.
class HistoryWindow : public test::KavioWindowTest {
protected:
    // The history as its file holds it now.
    QList<HistoryRecord> KeptHistory() const
    {
        // A new object loaded from the file shows what has been saved by now, so a record held
        // only in the window's memory would not pass the checks.
        DownloadHistory history(DownloadHistory::DefaultPath());
        history.Load();
        return history.Records();
    }
    // Records in the history file before the window starts.
    HistoryRecord Recorded(const QString &url, const QString &name, const QString &file, const QDate &day,
                           const QString &id = {}, const QString &site = {})
    {
        HistoryRecord record;
        record.Url = url;
        record.Name = name;
        record.File = file;
        record.Size = 1000;
        record.VideoId = id;
        record.Site = site;
        record.When = QDateTime(day, QTime(12, 0), Qt::UTC);
        DownloadHistory history(DownloadHistory::DefaultPath());
        // Loading first puts the records of earlier calls into the object before the new one joins
        // them; two tests call this three times and count on all of them being kept.
        history.Load();
        history.Record(record);
        return record;
    }
    // Builds the exact question for one known video. The three values go in through one arg()
    // call, so a percent sign in a name or a path is not taken for a placeholder.
    QString Again(const HistoryRecord &record) const
    {
        return QStringLiteral("%1 was downloaded on %2 (%3). Download it again?")
            .arg(record.Name, HistoryDayText(record.When), record.File);
    }
    // Runs one row to its end. Both flags are waited for, as the tests read the history straight
    // after this. A failed ASSERT here leaves only the helper, and the calling test goes on.
    void DownloadRow(int row)
    {
        StartRows({row});
        ASSERT_TRUE(Settles([&] { return Item(row)->Downloaded && !Item(row)->Downloading; }));
    }
    THistoryFrm *OpenHistory()
    {
        Find<QAction>("mnuHistory")->trigger();
        return mainFrm->HistoryFrm();
    }
    // Reads the model the view itself uses, so the names come in the order on screen and without
    // the rows a search hides.
    QStringList Shown(const THistoryFrm &frm) const
    {
        QStringList names;
        for (int row = 0; row < frm.lvHistory->model()->rowCount(); ++row)
            names << frm.lvHistory->model()->index(row, HistoryModel::ColName).data().toString();
        return names;
    }
    // The rows are positions in the list as shown, so they shift with a search or a forgotten
    // record. The old selection is cleared first because each select() call adds its row to what
    // is selected.
    void SelectShown(THistoryFrm &frm, const QList<int> &rows)
    {
        frm.lvHistory->clearSelection();
        for (int row : rows)
            frm.lvHistory->selectionModel()->select(frm.lvHistory->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST_F(HistoryWindow, ADownloadIsRecordedAndAddingItAgainAsksInThisRunAndTheNext)
{
    const QString url = QStringLiteral("http://www.jibjab.com/clip.flv");
    server.Route(url.toStdString(), Reply::Ok("the clip's video"));
    Start();
    AddByDialog(QStringLiteral("clip"), url);
    DownloadRow(0);

    const QList<HistoryRecord> kept = KeptHistory();
    ASSERT_EQ(kept.size(), 1);
    const HistoryRecord record = kept.front();
    EXPECT_EQ(record.Url, url);
    EXPECT_EQ(record.Name, QStringLiteral("clip"));
    EXPECT_EQ(record.Site, QStringLiteral("JibJab"));
    EXPECT_EQ(record.File, Folder() + QStringLiteral("clip.flv"));
    EXPECT_EQ(record.Size, qint64(QByteArray("the clip's video").size()));
    // The record gets its time while the program runs, so it can only be compared with some room:
    // up to a minute either way, in UTC.
    EXPECT_LE(qAbs(record.When.secsTo(QDateTime::currentDateTimeUtc())), 60);

    // The row goes (its file stays); added again, it is asked about: No adds nothing.
    messages->answers = {false};
    Select({0});
    Commands().btnDeleteClick();
    ASSERT_EQ(List().Count(), 0);
    // Anything the deletion asked is dropped, so Texts() below holds nothing but the question
    // about the added address.
    messages->shown.clear();
    AddByDialog(QStringLiteral("clip again"), url);
    EXPECT_EQ(Texts(), QStringList{Again(record)});
    EXPECT_EQ(messages->shown[0].buttons, MessageBox::YesNo);
    EXPECT_EQ(List().Count(), 0);

    // Its file moved away since: the history still knows it, the next run too.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("archive"))));
    // The rename also proves that deleting the row left its file on disk. The record keeps the old
    // path, and the question after the restart still names it.
    ASSERT_TRUE(QFile::rename(record.File, dir.filePath(QStringLiteral("archive/clip.flv"))));
    Restart();
    messages->shown.clear();
    messages->answer = true;
    AddByDialog(QStringLiteral("clip again"), QStringLiteral("http://jibjab.com/clip.flv"));  // the same page
    EXPECT_EQ(Texts(), QStringList{Again(record)});
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(Item(0)->Name, QStringLiteral("clip again"));
}

TEST_F(HistoryWindow, SeveralAtOnceAreAskedAboutInOneQuestionAndNoAddsOnlyTheOthers)
{
    // The third record's address gets no route, since its row is added but not downloaded in this
    // test.
    for (const char *path : {"/a.mp4", "/b.mp4", "/new.mp4"})
        server.Route(std::string("http://media.example") + path, Reply::Ok(std::string("video ") + path));
    const HistoryRecord a = Recorded(QStringLiteral("http://media.example/a.mp4"), QStringLiteral("first"),
                                     QStringLiteral("/old/first.mp4"), QDate(2026, 1, 5));
    const HistoryRecord b = Recorded(QStringLiteral("http://media.example/b.mp4"), QStringLiteral("second"),
                                     QStringLiteral("/old/second.mp4"), QDate(2026, 2, 6));
    // Read by yt-dlp before: found by its id under another address of its site.
    const HistoryRecord c = Recorded(QStringLiteral("http://videos.example/watch?v=abcdef1"), QStringLiteral("third"),
                                     QStringLiteral("/old/third.mp4"), QDate(2026, 3, 7), QStringLiteral("abcdef1"),
                                     QStringLiteral("Videos"));
    Start();
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    // Of the five lines, b.mp4 comes with https and a closing slash, the third video with another
    // host and a start time, and a.mp4 twice. Four lines belong to known videos, so one row is
    // added and four are skipped, while the question names each of the three videos once.
    test::Write(list, "http://media.example/a.mp4\nhttp://media.example/new.mp4\nhttps://media.example/b.mp4/\n"
                      "http://m.videos.example/watch?v=abcdef1&t=30\nhttp://media.example/a.mp4\n");
    messages->answers = {false};
    Commands().LoadListFile(list);
    ASSERT_EQ(messages->shown.size(), 2);
    EXPECT_EQ(messages->shown[0].text,
              QStringLiteral("These videos were downloaded before:\n\r") + "first on " + HistoryDayText(a.When) +
                  " (/old/first.mp4)\n\rsecond on " + HistoryDayText(b.When) + " (/old/second.mp4)\n\rthird on " +
                  HistoryDayText(c.When) + " (/old/third.mp4)\n\rDownload them again? No adds only the others.");
    EXPECT_EQ(messages->shown[1].text, QStringLiteral("1 row added from the list file; 4 lines skipped:\n"
                                                      "4 downloaded before (View > History)"));
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(Item(0)->Url, QStringLiteral("http://media.example/new.mp4"));

    // Yes adds them all; the list's own row is not asked about.
    messages->shown.clear();
    messages->answers = {true};
    Commands().LoadListFile(list);
    EXPECT_EQ(messages->shown.size(), 2);  // the question, and the summary of the duplicates
    // The row of new.mp4 stays and the three known videos join it: 1 + 3 = 4. The lines for
    // new.mp4 and the second a.mp4 are the duplicates and make no rows.
    EXPECT_EQ(List().Count(), 4);
    DownloadRow(1);
    // Three records were written before the start and this download makes the fourth: it stands
    // beside the older record of its address and does not replace it.
    EXPECT_EQ(KeptHistory().size(), 4);  // downloaded again: recorded again
}

TEST_F(HistoryWindow, TheVideoYtdlpNamesIsRecordedAndFoundUnderAnotherAddressOfItsSite)
{
    // A stand-in for yt-dlp that reads every page as one video.
    const QString ytdlp =
        test::YtdlpStandIn(dir.filePath(QStringLiteral("yt-dlp")), QStringLiteral("dQw4w9WgXcQ"),
                           QStringLiteral("Never Gonna"), QStringLiteral("http://cdn.videos.example/v.mp4"));
    SettingValues values;
    values.DownloadsFolder = Folder();
    values.YtdlpProgram = ytdlp;
    Settings().StoreSome(values, Settings::YtdlpProgram);
    // The page holds no video address, so the title and the address of the file have to come from
    // the fake yt-dlp.
    server.Route("http://videos.example/watch?v=dQw4w9WgXcQ", Reply::Ok("<html><body>a player</body></html>"));
    // The length 12 is given because the literal begins with zero bytes, which would otherwise end
    // it at once. It is split after \x18 because the f that follows is a hexadecimal digit and
    // would be read as part of the escape.
    server.Route("http://cdn.videos.example/v.mp4",
                 Reply::Ok((QByteArray("\x00\x00\x00\x18" "ftypisom", 12) + QByteArray(500, 'v')).toStdString()));
    Start();
    // Addresses handed off this way bring no names. Only row 0 is downloaded, so the second
    // address shows that a waiting row leaves no record.
    mainFrm->HandOff({QStringLiteral("http://videos.example/watch?v=dQw4w9WgXcQ"),
                      QStringLiteral("http://media.example/unrelated.mp4")});
    ASSERT_EQ(List().Count(), 2);
    DownloadRow(0);
    EXPECT_EQ(Item(0)->Name, QStringLiteral("Never Gonna"));  // a made name gave way to the title
    const QList<HistoryRecord> kept = KeptHistory();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].VideoId, QStringLiteral("dQw4w9WgXcQ"));
    EXPECT_EQ(kept[0].Site, QStringLiteral("Videos"));
    EXPECT_EQ(kept[0].Title, QStringLiteral("Never Gonna"));
    EXPECT_EQ(kept[0].File, Folder() + QStringLiteral("Never Gonna.mp4"));

    messages->shown.clear();
    messages->answer = false;
    // Scheme, host and query all differ from the recorded address; the id and the site are what
    // the two have in common.
    AddByDialog(QStringLiteral("once more"), QStringLiteral("https://m.videos.example/watch?v=dQw4w9WgXcQ&t=42"));
    EXPECT_EQ(Texts(), QStringList{Again(kept[0])});
    EXPECT_EQ(List().Count(), 2);
}

// The three records cover the cases of opening a file or its folder: the file is there (beach),
// only the folder is there (hills), or neither is (lake). With the newest first they stand in rows
// 2, 1 and 0.
TEST_F(HistoryWindow, TheHistoryWindowSearchesOpensCopiesAndForgets)
{
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QString there = Folder() + QStringLiteral("beach.mp4");
    test::Write(there, "the beach");
    const HistoryRecord beach = Recorded(QStringLiteral("http://media.example/beach.mp4"), QStringLiteral("beach"),
                                         there, QDate(2026, 1, 1));
    const HistoryRecord moved = Recorded(QStringLiteral("http://media.example/hills.mp4"), QStringLiteral("hills"),
                                         Folder() + QStringLiteral("hills.mp4"), QDate(2026, 2, 1));
    const HistoryRecord gone = Recorded(QStringLiteral("http://media.example/lake.mp4"), QStringLiteral("lake"),
                                        dir.filePath(QStringLiteral("no such folder/lake.mp4")), QDate(2026, 3, 1));
    test::FakeShell shell;
    test::FakeClipboard clipboard;
    Start();
    THistoryFrm *frm = OpenHistory();
    ASSERT_NE(frm, nullptr);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(Shown(*frm), (QStringList{"lake", "hills", "beach"}));  // the newest first
    EXPECT_FALSE(frm->btnOpen->isEnabled());

    frm->edtSearch->setText(QStringLiteral("BEACH"));
    EXPECT_EQ(Shown(*frm), QStringList{"beach"});
    frm->edtSearch->setText(QStringLiteral("EXAMPLE/lake"));  // every word, anywhere in the record
    EXPECT_EQ(Shown(*frm), QStringList{"lake"});
    // The host is in all three records, so the second word does the narrowing. The two words do
    // not stand side by side in the record, which shows they are looked for one by one.
    frm->edtSearch->setText(QStringLiteral("media.example hills"));
    EXPECT_EQ(Shown(*frm), QStringList{"hills"});
    // With the search gone all three rows are back, and row 2 is beach again.
    frm->edtSearch->clear();

    SelectShown(*frm, {2});
    EXPECT_TRUE(frm->btnOpen->isEnabled());
    frm->btnOpenClick();
    frm->btnOpenFolderClick();
    // While the file exists, the folder button shows it in its folder and does not open the folder
    // itself, so opened keeps a single entry.
    EXPECT_EQ(shell.opened, QStringList{there});
    EXPECT_EQ(shell.shownInFolder, QStringList{there});

    // A file that moved away is said so; its folder opens while it is there.
    SelectShown(*frm, {1});
    frm->btnOpenClick();
    EXPECT_EQ(Texts(), QStringList{moved.File + QStringLiteral(" is no longer there: it was moved or deleted.")});
    frm->btnOpenFolderClick();
    EXPECT_EQ(shell.opened.last(), QFileInfo(moved.File).absolutePath());
    SelectShown(*frm, {0});
    frm->btnOpenFolderClick();
    EXPECT_EQ(Texts().last(),
              QStringLiteral("The folder %1 is no longer there.").arg(QFileInfo(gone.File).absolutePath()));

    // The addresses are copied in the order of the rows, one to a line, with no line break after
    // the last.
    SelectShown(*frm, {0, 2});
    frm->btnCopyAddressClick();
    EXPECT_EQ(clipboard.text, QStringLiteral("http://media.example/lake.mp4\nhttp://media.example/beach.mp4"));

    // Forgotten, a video is added again without a question, also after a restart.
    SelectShown(*frm, {2});
    frm->btnForgetClick();
    EXPECT_EQ(Shown(*frm), (QStringList{"lake", "hills"}));
    // The file keeps the records in the order they were made, the reverse of the window's. Reading
    // it right after the click shows that forgetting is saved at once.
    EXPECT_EQ(KeptHistory(), (QList<HistoryRecord>{moved, gone}));
    Restart();
    messages->shown.clear();
    AddByDialog(QStringLiteral("beach again"), beach.Url);
    EXPECT_TRUE(messages->shown.isEmpty()) << Texts().join('|').toStdString();
    EXPECT_EQ(List().Count(), 1);

    // The window follows the downloads as they end.
    server.Route(beach.Url.toStdString(), Reply::Ok("the beach again"));
    frm = OpenHistory();
    // Adding the row has recorded nothing yet, so the two older records are all there is until the
    // download ends.
    EXPECT_EQ(frm->lvHistory->model()->rowCount(), 2);
    DownloadRow(0);
    EXPECT_EQ(Shown(*frm), (QStringList{"beach again", "lake", "hills"}));
}

}  // namespace
}  // namespace kavio
