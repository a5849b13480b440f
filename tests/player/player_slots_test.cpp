// The play slots and the placing of videos into them, on real files in a
// throw-away home: no display needed.
#include "core/workspace.h"
#include "player/play_positions.h"
#include "player/play_slots.h"
#include "player/video_placer.h"

#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>

namespace kavio {
namespace {

using test::ReadAll;
using test::Write;

// The text means nothing to the slots. Tests compare the bytes at a slot's Movie path with it to
// see that the document was copied there.
const QByteArray kMovie = "// the player document\n";

// Bytes that begin as an FLV file does, followed by the text.
QByteArray Flv(const QByteArray &text)
{
    // The length 9 is passed because the header contains zero bytes; without it the array would
    // end at the first of them, after five bytes.
    return QByteArray("FLV\x01\x05\0\0\0\x09", 9) + text;
}

// Uses stat, which follows symbolic links, so a link yields the number of the file it leads to.
// Equal numbers for two names on one file system mean one file with two hard links; 0 stands for a
// path that could not be read.
ino_t Inode(const QString &path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// For placements that are meant to run to their end: each time the copy asks whether to stop, the
// answer is no.
CancelCheck Never()
{
    return [] { return false; };
}

// The workspace as start-up leaves it, with the player document as a plain
// file standing for the program's resource.
class PlaySlotsTest : public testing::Test {
protected:
    // The workspace must exist before a test uses a slot, since both slots lie inside it. The
    // document and the video are kept in a separate temporary folder, as a user's files would be,
    // so clearing the workspace does not touch them.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Workspace::Create();
        movieSource = dir.filePath(QStringLiteral("movie.qml"));
        Write(movieSource, kMovie);
        video = dir.filePath(QStringLiteral("my video.flv"));
        Write(video, Flv("video bytes"));
    }
    void TearDown() override { Workspace::Clean(); }

    QTemporaryDir dir;
    QString movieSource;
    QString video;
};

TEST_F(PlaySlotsTest, OddCountersPlayFromTheWorkspaceEvenOnesFromItsFolderOne)
{
    const QString a = Workspace::Folder();
    const QString b = a + QStringLiteral("1/");
    // The negative value matters: in C++ -1 % 2 is -1, not 1, so a slot choice written as "counter
    // % 2 == 1" would send -1 to the wrong folder. Zero belongs with the even counters.
    for (int counter : {1, 3, -1}) {
        EXPECT_EQ(PlaySlots::SlotOf(counter).Movie, a + QStringLiteral("player.qml")) << counter;
        EXPECT_EQ(PlaySlots::SlotOf(counter).Folder, a) << counter;
    }
    for (int counter : {2, 4, 0}) {
        EXPECT_EQ(PlaySlots::SlotOf(counter).Movie, b + QStringLiteral("player.qml")) << counter;
        EXPECT_EQ(PlaySlots::SlotOf(counter).Folder, b) << counter;
    }
}

TEST_F(PlaySlotsTest, InitialLoadUsesSlotAUnlessItHoldsAVideoLeftFromAnEarlierRun)
{
    PlaySlots fresh(movieSource);
    // A value InitialLoad must overwrite: whatever the counter was, it is 1 afterwards, so that
    // the first play request becomes number 2.
    fresh.PlayCounter = 7;
    EXPECT_EQ(fresh.InitialLoad(), PlaySlots::SlotOf(1).Movie);
    EXPECT_EQ(fresh.PlayCounter, 1);
    EXPECT_EQ(ReadAll(PlaySlots::SlotOf(1).Movie), kMovie);
    // Slot B's folder is made only when that slot is used, so a start in slot A leaves no folder
    // "1" behind.
    EXPECT_FALSE(QFileInfo::exists(Workspace::FilePath(QStringLiteral("1"))));
    // Removed so that the check further down, that slot A has no document, speaks for the second
    // load alone.
    QFile::remove(PlaySlots::SlotOf(1).Movie);

    // A video of any kind left in slot A.
    const QString leftVideo = PlaySlots::SlotOf(1).Folder + QStringLiteral("content.webm");
    Write(leftVideo, "left over");
    // The video in slot A is neither deleted nor overwritten. The document goes to slot B instead,
    // and slot A gets none.
    PlaySlots leftOver(movieSource);
    EXPECT_EQ(leftOver.InitialLoad(), PlaySlots::SlotOf(2).Movie);
    EXPECT_EQ(ReadAll(PlaySlots::SlotOf(2).Movie), kMovie);
    EXPECT_FALSE(QFileInfo::exists(PlaySlots::SlotOf(1).Movie));
    EXPECT_EQ(ReadAll(leftVideo), "left over");
}

// The counter moves before the file is looked at, so refused requests count too. Here it goes from
// 1 to 2 for the video, through 3, 4, 5 and 6 for the four refused paths, and to 7 for the link,
// which is odd and therefore slot A.
TEST_F(PlaySlotsTest, EveryRequestAdvancesTheCounterButOnlyARegularFileGetsASlot)
{
    PlaySlots playSlots(movieSource);
    playSlots.InitialLoad();

    const auto first = playSlots.PrepareSlot(video);
    ASSERT_TRUE(first);
    EXPECT_EQ(playSlots.PlayCounter, 2);
    EXPECT_EQ(first->Folder, PlaySlots::SlotOf(2).Folder);
    EXPECT_EQ(ReadAll(first->Movie), kMovie);

    const QString link = dir.filePath(QStringLiteral("link.flv"));
    ASSERT_TRUE(QFile::link(video, link));
    // Four ways of not being a regular file: nothing there, a folder, an empty path, and a device
    // that would never stop delivering bytes if it were copied.
    for (const QString &notPlayable : {dir.filePath(QStringLiteral("missing.flv")), dir.path(), QString(),
                                       QStringLiteral("/dev/zero")}) {
        const int before = playSlots.PlayCounter;
        EXPECT_FALSE(playSlots.PrepareSlot(notPlayable)) << notPlayable.toStdString();
        EXPECT_EQ(playSlots.PlayCounter, before + 1);
    }
    EXPECT_EQ(playSlots.PlayCounter, 6);
    // A symbolic link counts as what it leads to, here a regular file, so it gets a slot.
    const auto throughLink = playSlots.PrepareSlot(link);
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(throughLink->Folder, PlaySlots::SlotOf(1).Folder);
    // Copy To reads the counter's slot.
    EXPECT_EQ(playSlots.CurrentFolder(), PlaySlots::SlotOf(7).Folder);
}

// Only what follows the last dot of the file name itself is replaced. The dot in "dotted.dir/clip"
// belongs to the folder, so ".mkv" is added; the leading dot of ".hidden" starts no extension; and
// the bare dot of "clip." is absorbed, giving "clip.mp3" and not "clip..mp3".
TEST(CopyTargetName, TheExtensionIsThePlayedVideosReplacedOrAdded)
{
    const struct {
        const char *chosen;
        const char *extension;
        const char *target;
    } cases[] = {
        {"/home/u/clip.avi", ".flv", "/home/u/clip.flv"},
        {"/home/u/clip", ".flv", "/home/u/clip.flv"},
        {"/home/u/clip.flv", ".mp4", "/home/u/clip.mp4"},  // an MP4 is not misnamed
        {"/home/u/my.holiday.mp4", ".webm", "/home/u/my.holiday.webm"},
        {"/home/u/dotted.dir/clip", ".mkv", "/home/u/dotted.dir/clip.mkv"},
        {"/home/u/.hidden", ".flv", "/home/u/.hidden.flv"},
        {"/home/u/clip.", ".mp3", "/home/u/clip.mp3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CopyTargetName(QString::fromUtf8(c.chosen), QLatin1String(c.extension)), QString::fromUtf8(c.target))
            << c.chosen;
}

// The content is consulted only when the name has no extension a slot may hold: ".bin" and ".dat"
// give way to ".mkv" and ".mp3", while "Clip.MP4" stays ".mp4" although its content says FLV. With
// neither a usable name nor a known content, ".flv" is the fallback.
TEST(PlayedExtension, TheFilesOwnWhenASlotMayHoldItElseWhatItsContentShows)
{
    const struct {
        const char *name;
        ContentKind content;
        const char *extension;
    } cases[] = {
        {"/v/clip.flv", ContentKind::Unknown, ".flv"},
        {"/v/Clip.MP4", ContentKind::Flv, ".mp4"},  // the name wins, in lower case
        {"/v/talk.m4a", ContentKind::Mp4, ".m4a"},
        {"/v/show.webm", ContentKind::Matroska, ".webm"},
        {"/v/Video1000", ContentKind::Mp4, ".mp4"},  // no extension: the content
        {"/v/noise.bin", ContentKind::Matroska, ".mkv"},
        {"/v/song.dat", ContentKind::Mp3, ".mp3"},
        {"/v/.hidden", ContentKind::Unknown, ".flv"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlayedExtension(QString::fromUtf8(c.name), c.content), QLatin1String(c.extension)) << c.name;
}

// ----------------------------------------------------------- resume positions

TEST(PlayPositions, AreKeptAcrossRunsForTheSameFileAndNotNearEitherEnd)
{
    QTemporaryDir dir;
    // The folder "data" does not exist yet, so the first save has to create it, or no position
    // would be found in the next run.
    const QString kept = dir.filePath(QStringLiteral("data/play-positions.json"));
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    Write(clip, "a clip");
    ASSERT_TRUE(QFile::link(clip, dir.filePath(QStringLiteral("link.mp4"))));
    // Times are in milliseconds: of 30 minutes, 4 s from the start and 3 s from the end are too
    // near to be worth offering. A duration of 0 means the length is unknown; the rule about the
    // end then cannot apply, and 60 s is offered.
    const struct {
        const char *what;
        qint64 position, duration;
        std::optional<qint64> offered;
    } cases[] = {
        {"in the middle", 754'000, 1'800'000, 754'000},
        {"near the start", 4'000, 1'800'000, std::nullopt},
        {"near the end", 1'797'000, 1'800'000, std::nullopt},
        {"of unknown length", 60'000, 0, 60'000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one file on disk, so "near the start" also proves that a position not
        // worth keeping removes the 754'000 stored by the case before; otherwise that older value
        // would be found.
        PlayPositions positions(kept);
        positions.Load();
        positions.Remember(clip, c.position, c.duration);
        // A second object knows only what the file holds. No save is called here, so finding the
        // position shows that Remember itself wrote it.
        PlayPositions nextRun(kept);
        nextRun.Load();
        EXPECT_EQ(nextRun.Find(clip), c.offered);
        // The same file by another name.
        EXPECT_EQ(nextRun.Find(dir.filePath(QStringLiteral("link.mp4"))), c.offered);
    }
    // Another file under the same name starts from the beginning.
    Write(clip, "another, longer clip");
    // The last case left a position of 60'000 for this path, so finding nothing now comes from the
    // changed file: the path alone does not identify a video.
    PlayPositions replaced(kept);
    replaced.Load();
    EXPECT_EQ(replaced.Find(clip), std::nullopt);
    replaced.Forget(clip);
    EXPECT_EQ(replaced.Count(), 0);

    // A damaged file is no list at all, and the next save writes a sound one.
    Write(kept, "{ not json");
    PlayPositions damaged(kept);
    damaged.Load();
    EXPECT_EQ(damaged.Count(), 0);
    damaged.Remember(clip, 90'000, 0);
    PlayPositions again(kept);
    again.Load();
    // The file changed after the earlier positions were stored, but this one was remembered for
    // its present content, so it is found again.
    EXPECT_EQ(again.Find(clip), 90'000);
}

TEST(PlayPositions, KeepTheLastHundredVideosPlayed)
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("play-positions.json"));
    PlayPositions positions(kept);
    const auto video = [&](int n) { return dir.filePath(QStringLiteral("v%1.mp4").arg(n)); };
    // The bound is inclusive, so one video more than the capacity is remembered and one has to go.
    // Playing video 0 again after video 50 makes it recent, which leaves video 1 as the oldest.
    for (int n = 0; n <= PlayPositions::Capacity; ++n) {
        Write(video(n), "v");
        positions.Remember(video(n), 60'000 + n, 0);
        if (n == 50)
            positions.Remember(video(0), 99'000, 0);  // played again: the most recent
    }
    PlayPositions nextRun(kept);
    nextRun.Load();
    EXPECT_EQ(nextRun.Count(), PlayPositions::Capacity);
    EXPECT_EQ(nextRun.Find(video(0)), 99'000);
    EXPECT_EQ(nextRun.Find(video(1)), std::nullopt);  // the oldest went
    EXPECT_EQ(nextRun.Find(video(PlayPositions::Capacity)), 60'000 + PlayPositions::Capacity);
    // Fractions of a second are cut, not rounded: 754'900 ms is 754 whole seconds, 12 * 60 + 34.
    // Hours appear only when there are some, and the minutes are then padded: 3723 s is 3600 + 2 *
    // 60 + 3, or "1:02:03".
    EXPECT_EQ(ResumeTimeText(754'900), QStringLiteral("12:34"));
    EXPECT_EQ(ResumeTimeText(3'723'000), QStringLiteral("1:02:03"));
}

class PlaceVideoFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("user.flv"));
        target = dir.filePath(QStringLiteral("content.flv"));
        Write(source, payload);
    }

    QTemporaryDir dir;
    QString source;
    QString target;
    // Over 3 MiB, so that a copy asks several times whether to stop and can be interrupted midway,
    // and 17 bytes more, so that the size is not a round one. It is initialised before SetUp runs,
    // which writes it to the source.
    QByteArray payload = Flv(QByteArray(3 * 1024 * 1024 + 17, 'v'));
};

TEST_F(PlaceVideoFileTest, LinksOnOneFileSystemAndCopiesOtherwise)
{
    // One inode under both names is the proof of a hard link: no bytes were copied, and the slot
    // shares the user's data.
    const Placement linked = PlaceVideoFile(source, target, Never());
    EXPECT_EQ(linked.Outcome, PlaceOutcome::Linked);
    EXPECT_EQ(linked.Content, ContentKind::Flv);
    EXPECT_EQ(Inode(target), Inode(source));
    EXPECT_EQ(linked.Placed.Inode, quint64(Inode(source)));

    // The last argument forbids linking. The target is still a hard link to the source at this
    // point, so the copy must go to a new file; writing into the old one would write into the
    // source. The differing inodes show that it did not.
    const Placement copied = PlaceVideoFile(source, target, Never(), false);
    EXPECT_EQ(copied.Outcome, PlaceOutcome::Copied);
    EXPECT_NE(Inode(target), Inode(source));
    EXPECT_EQ(copied.Placed.Inode, quint64(Inode(target)));
    EXPECT_EQ(ReadAll(target), payload);

    // Through a symbolic link, the file itself is placed.
    const QString symlink = dir.filePath(QStringLiteral("sub/alias.flv"));
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // The link text is relative and holds only from inside "sub", so it has to be resolved against
    // the link's own folder, not the working directory.
    ASSERT_TRUE(QFile::link(QStringLiteral("../user.flv"), symlink));
    EXPECT_EQ(PlaceVideoFile(symlink, target, Never()).Outcome, PlaceOutcome::Linked);
    // On Linux a hard link made from a symbolic link's path can be a second name for the link
    // itself. The slot would then hold "../user.flv", which leads elsewhere from there.
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(Inode(target), Inode(source));
}

TEST_F(PlaceVideoFileTest, WhatIsNoMediaContainerIsRefusedAndLeavesNothingInTheSlot)
{
    // Only a media container's leading bytes pass, whatever the file is called.
    const struct {
        const char *what;
        QByteArray bytes;
        PlaceOutcome linked;
        ContentKind kind;
    } cases[] = {
        {"HLS playlist naming a local file",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n/home/someone/private.ts\n#EXT-X-ENDLIST\n",
         PlaceOutcome::Refused, ContentKind::Playlist},
        {"HLS master playlist naming another host",
         "\xEF\xBB\xBF  #EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://192.0.2.1/v.m3u8\n", PlaceOutcome::Refused,
         ContentKind::Playlist},
        {"DASH manifest", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"></MPD>\n",
         PlaceOutcome::Refused, ContentKind::Playlist},
        {"web page", "<!DOCTYPE html><html><body>Please log in</body></html>", PlaceOutcome::Refused,
         ContentKind::WebPage},
        {"text", "Access denied.\n", PlaceOutcome::Refused, ContentKind::Text},
        {"empty file", "", PlaceOutcome::Refused, ContentKind::Text},
        {"MP4", QByteArray("\0\0\0\x18" "ftypmp42", 12) + QByteArray(100, '\0'), PlaceOutcome::Linked,
         ContentKind::Mp4},
        {"a playlist that turns to binary bytes further on",
         "#EXTM3U\n#\x01\x01\x01\x01\x01\x01\x01\x01\n#EXTINF:2,\n/home/someone/private.ts\n", PlaceOutcome::Refused,
         ContentKind::Unknown},
    };
    for (const auto &c : cases) {
        for (const bool mayLink : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (mayLink ? ", linked" : ", copied"));
            Write(source, c.bytes);
            // Not through the link the case before may have left.
            QFile::remove(target);
            // An earlier video is put in the slot so that a refusal has something to clear: it
            // must not leave the old video there as if it were the requested one.
            Write(target, Flv("an earlier video"));
            const Placement placement = PlaceVideoFile(source, target, Never(), mayLink);
            // Forbidding links changes only how an accepted file gets in. A refusal stays a
            // refusal on both paths, so content is judged before linking as well as before
            // copying.
            const PlaceOutcome expected =
                c.linked == PlaceOutcome::Linked && !mayLink ? PlaceOutcome::Copied : c.linked;
            EXPECT_EQ(placement.Outcome, expected);
            EXPECT_EQ(placement.Content, c.kind);
            EXPECT_EQ(QFileInfo::exists(target), expected != PlaceOutcome::Refused);
            EXPECT_EQ(ReadAll(source), c.bytes) << "the user's file stays as it was";
        }
    }
}

TEST_F(PlaceVideoFileTest, AnOldSlotFileLinkedToAUserFileIsReplacedNotWrittenThrough)
{
    const QString earlier = dir.filePath(QStringLiteral("earlier.flv"));
    Write(earlier, Flv("the user's earlier video"));
    // From here the slot and the user's earlier video are one file, so opening the slot for
    // writing would destroy the earlier video.
    ASSERT_EQ(PlaceVideoFile(earlier, target, Never()).Outcome, PlaceOutcome::Linked);

    for (bool mayLink : {true, false}) {
        PlaceVideoFile(source, target, Never(), mayLink);
        EXPECT_EQ(ReadAll(target), payload) << mayLink;
        EXPECT_EQ(ReadAll(earlier), Flv("the user's earlier video")) << mayLink;
        // Restores the shared file, so that the copying round starts from the same state as the
        // linking round.
        ASSERT_EQ(PlaceVideoFile(earlier, target, Never()).Outcome, PlaceOutcome::Linked);
    }
}

TEST_F(PlaceVideoFileTest, ACancelledOrFailedCopyLeavesNothing)
{
    Write(target, "old content");
    int asked = 0;
    // Answers no three times and yes from the fourth question on, so the stop comes after the work
    // has begun. By then the old slot content is given up, and both it and the partial copy must
    // be gone.
    const CancelCheck afterTwoChunks = [&asked] { return ++asked > 3; };
    EXPECT_EQ(PlaceVideoFile(source, target, afterTwoChunks, false).Outcome, PlaceOutcome::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(target));

    Write(target, "old content");
    // Here the first question is already answered with yes. Nothing has begun, so the old content
    // stays, unlike in the case above.
    EXPECT_EQ(PlaceVideoFile(source, target, [] { return true; }).Outcome, PlaceOutcome::Cancelled);
    EXPECT_EQ(ReadAll(target), "old content") << "a placement cancelled before it began touches nothing";

    // The slot still holds "old content" from the step before. A source that cannot be opened
    // clears it all the same, so a failed request never leaves the previous video in place.
    const Placement missing = PlaceVideoFile(dir.filePath(QStringLiteral("missing.flv")), target, Never());
    EXPECT_EQ(missing.Outcome, PlaceOutcome::Failed);
    EXPECT_EQ(missing.Cause, QStringLiteral("no such file or directory"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(PlaceVideoFileTest, ASlotThatCannotBeWrittenFailsWithTheCause)
{
    // Its "folder" is a file: no link and no copy can be made there.
    const Placement placement = PlaceVideoFile(source, source + QStringLiteral("/content.flv"), Never());
    EXPECT_EQ(placement.Outcome, PlaceOutcome::Failed);
    EXPECT_EQ(placement.Cause, QStringLiteral("not a directory"));
    EXPECT_EQ(ReadAll(source), payload);
}

TEST_F(PlaceVideoFileTest, CopyOutReplacesTheTargetWholeAndOnlyWithACompleteCopy)
{
    const QString chosen = dir.filePath(QStringLiteral("saved.flv"));
    Write(chosen, "kept");
    EXPECT_EQ(CopyVideoFile(dir.filePath(QStringLiteral("missing.flv")), chosen, Never()).Outcome,
              CopyOutcome::NothingPlaced);
    int asked = 0;
    // Stopped at the third question. A copy out has no outcome of its own for being stopped; it
    // reports Failed, and the chosen file keeps its old bytes.
    EXPECT_EQ(CopyVideoFile(source, chosen, [&asked] { return ++asked > 2; }).Outcome, CopyOutcome::Failed);
    const CopyResult noFolder = CopyVideoFile(source, dir.filePath(QStringLiteral("none/saved.flv")), Never());
    EXPECT_EQ(noFolder.Outcome, CopyOutcome::Failed);
    EXPECT_FALSE(noFolder.Cause.isEmpty());
    EXPECT_EQ(ReadAll(chosen), "kept");
    // The two are the source and the saved file. A temporary file left by one of the failed copies
    // would be a third.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no half copy left beside it";

    EXPECT_EQ(CopyVideoFile(source, chosen, Never()).Outcome, CopyOutcome::Copied);
    EXPECT_EQ(ReadAll(chosen), payload);

    // Saving over the user's own file that the slot shares: the slot keeps its data.
    ASSERT_EQ(PlaceVideoFile(source, target, Never()).Outcome, PlaceOutcome::Linked);
    // Source and target are two names of one file here. Writing in place would cut off the data
    // still to be read; putting a finished new file under the chosen name leaves the slot with the
    // old one.
    EXPECT_EQ(CopyVideoFile(target, source, Never()).Outcome, CopyOutcome::Copied);
    EXPECT_EQ(ReadAll(source), payload);
    EXPECT_EQ(ReadAll(target), payload);
}

TEST(VideoPlacer, JobsRunInOrderAndALaterPlacementTakesOver)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.flv"));
    const QString second = dir.filePath(QStringLiteral("second.flv"));
    Write(first, Flv(QByteArray(4 * 1024 * 1024, '1')));
    Write(second, Flv("second"));
    const QString slotA = dir.filePath(QStringLiteral("a/"));
    const QString slotB = dir.filePath(QStringLiteral("b/"));
    QDir().mkpath(slotA);
    QDir().mkpath(slotB);
    const QString saved = dir.filePath(QStringLiteral("saved.flv"));

    // With false the placer copies even on one file system, hence the outcome Copied below. The
    // first video is 4 MiB, which gives the second request a chance to arrive while it is still
    // being copied.
    VideoPlacer placer(false);
    QSignalSpy placed(&placer, &VideoPlacer::Placed);
    QSignalSpy copied(&placer, &VideoPlacer::CopiedOut);
    const int firstJob = placer.Place(first, slotB);
    const int secondJob = placer.Place(second, slotA);
    // Queued behind the placement into slot A, so it copies the whole file.
    placer.CopyOut(slotA, saved);
    EXPECT_NE(firstJob, secondJob);
    // Waiting for the last job is enough: jobs run in the order they were queued, so both
    // placements have reported by the time the copy out does.
    ASSERT_TRUE(copied.wait(30000));

    ASSERT_EQ(placed.size(), 2);
    EXPECT_EQ(placed[0][0].toInt(), firstJob);
    // Cancelled, unless it was through before the second request came.
    if (placed[0][1].value<Placement>().Outcome != PlaceOutcome::Copied) {
        EXPECT_EQ(placed[0][1].value<Placement>().Outcome, PlaceOutcome::Cancelled);
        EXPECT_FALSE(QFileInfo::exists(slotB + QStringLiteral("content.flv")));
    }
    EXPECT_EQ(placed[1][0].toInt(), secondJob);
    EXPECT_EQ(placed[1][1].value<Placement>().Outcome, PlaceOutcome::Copied);
    EXPECT_EQ(placed[1][1].value<Placement>().Video, slotA + QStringLiteral("content.flv"));
    EXPECT_EQ(copied[0][0].toString(), saved);
    EXPECT_EQ(copied[0][1].value<CopyResult>().Outcome, CopyOutcome::Copied);
    EXPECT_EQ(ReadAll(saved), Flv("second"));
}

TEST(VideoPlacer, CopiesOutOnlyTheFileItsOwnPlacementPutInTheSlot)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("video.flv"));
    const QString playlist = dir.filePath(QStringLiteral("playlist.flv"));
    const QString folder = dir.filePath(QStringLiteral("slot/"));
    QDir().mkpath(folder);
    const QString slot = folder + QStringLiteral("content.flv");
    const QString saved = dir.filePath(QStringLiteral("saved.flv"));
    Write(video, Flv("placed by this run"));
    Write(playlist, "#EXTM3U\n#EXTINF:2,\n/etc/passwd\n");
    // One placer serves all the steps, because what is tested is its memory of the file it placed.
    // The steps build on each other, so their order must stay.
    VideoPlacer placer;
    QSignalSpy copied(&placer, &VideoPlacer::CopiedOut);
    // Each step, then what a copy out of the slot does after it.
    const struct {
        const char *what;
        std::function<void()> step;
        CopyOutcome outcome;
    } steps[] = {
        {"a file an earlier run left", [&] { Write(slot, Flv("left by an earlier run")); },
         CopyOutcome::NothingPlaced},
        {"placed by this run", [&] { placer.Place(video, folder); }, CopyOutcome::Copied},
        {"replaced by someone else",
         [&] {
             // The slot may be a hard link to the user's video. Writing without removing it first
             // would change that video too, and the later steps that place it again would copy out
             // the wrong bytes.
             QFile::remove(slot);
             Write(slot, Flv("put there by someone else"));
         },
         CopyOutcome::NothingPlaced},
        {"placed again", [&] { placer.Place(video, folder); }, CopyOutcome::Copied},
        {"a link put in its place",
         [&] {
             // The link leads to the very video that was placed, so its bytes are the same and
             // only the identity of the slot's own entry can tell them apart. The old entry must
             // go first, since QFile::link does not replace an existing name.
             QFile::remove(slot);
             QFile::link(video, slot);
         },
         CopyOutcome::NothingPlaced},
        {"a refused placement", [&] { placer.Place(playlist, folder); }, CopyOutcome::NothingPlaced},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // Without this, a copy saved by an earlier step would pass for the result of this one.
        // ReadAll gives "<missing>" for a file that is not there.
        QFile::remove(saved);
        copied.clear();
        step.step();
        // No wait is needed between the two calls: the copy is queued behind the step's placement
        // and judges the slot after it.
        placer.CopyOut(folder, saved);
        ASSERT_TRUE(copied.wait(30000));
        EXPECT_EQ(copied[0][1].value<CopyResult>().Outcome, step.outcome);
        EXPECT_EQ(ReadAll(saved), step.outcome == CopyOutcome::Copied ? Flv("placed by this run") : "<missing>");
    }
}

// A slot holds one video, named after its own kind; Copy To keeps that kind.
TEST(VideoPlacer, EachKindGoesInAsContentWithItsExtensionAndComesOutWithIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("slot/"));
    QDir().mkpath(folder);
    // The literal is split after \x18 because the f of "ftyp" is a hex digit and would be read as
    // part of the escape. The length is given because the bytes contain zeros.
    const QByteArray mp4 = QByteArray("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + QByteArray(100, 'm');
    const QByteArray mkv = QByteArray("\x1a\x45\xdf\xa3", 4) + QByteArray(100, 'k');
    const struct {
        const char *source;
        QByteArray bytes;
        const char *placed;
        const char *saved;
    } cases[] = {
        {"clip.flv", Flv("flash"), "content.flv", "saved.flv"},
        {"Clip.MP4", mp4, "content.mp4", "saved.mp4"},
        {"show.webm", mkv, "content.webm", "saved.webm"},
        {"Video1000", mp4, "content.mp4", "saved.mp4"},  // named by its content
    };
    VideoPlacer placer;
    QSignalSpy placed(&placer, &VideoPlacer::Placed);
    QSignalSpy copied(&placer, &VideoPlacer::CopiedOut);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        const QString source = dir.filePath(QLatin1String(c.source));
        Write(source, c.bytes);
        placed.clear();
        copied.clear();
        placer.Place(source, folder);
        // The chosen name is "saved.flv" each time. The signal reports the name really used, so
        // for the MP4 it is "saved.mp4".
        placer.CopyOut(folder, dir.filePath(QStringLiteral("saved.flv")));
        ASSERT_TRUE(copied.wait(30000));
        EXPECT_EQ(placed[0][1].value<Placement>().Video, folder + QLatin1String(c.placed));
        // Only this video is in the slot: the one before went, whatever its name.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QLatin1String(c.placed)});
        EXPECT_EQ(copied[0][0].toString(), dir.filePath(QLatin1String(c.saved)));
        EXPECT_EQ(ReadAll(dir.filePath(QLatin1String(c.saved))), c.bytes);
    }
}

TEST(VideoPlacer, NothingLandsAfterThePlacerIsGone)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("big.flv"));
    Write(source, QByteArray(8 * 1024 * 1024, 'b'));
    const QString target = dir.filePath(QStringLiteral("content.flv"));
    const QString saved = dir.filePath(QStringLiteral("saved.flv"));
    {
        // The inner scope destroys the placer right after the two requests, most likely with work
        // still waiting or half done.
        VideoPlacer placer(false);
        placer.Place(source, dir.path() + QLatin1Char('/'));
        placer.CopyOut(dir.path() + QLatin1Char('/'), saved);
    }
    // Either the copy was done before the placer went, or it left nothing.
    const QByteArray placed = ReadAll(target);
    // A size in between would be a partial file left under the final name.
    EXPECT_TRUE(placed == "<missing>" || placed.size() == 8 * 1024 * 1024);
    const QByteArray copy = ReadAll(saved);
    EXPECT_TRUE(copy == "<missing>" || copy.size() == 8 * 1024 * 1024);
    // Delivers events that are still queued, now that the placer they may concern no longer
    // exists.
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace kavio
