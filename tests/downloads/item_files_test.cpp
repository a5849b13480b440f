// A row's files on disk: which lie beside its video and belong to it, a
// rename that takes them along (or refuses, moving nothing), and which a
// delete may remove.
#include "core/kavio_error.h"
#include "downloads/item_files.h"
#include "downloads/new_items.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <climits>

// Texts in failure messages as they read.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::ReadAll;

class ItemFilesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Folder() const { return dir.path() + QLatin1Char('/'); }
    // A file holding its own name, so that a move shows in what it holds.
    QString Make(const QString &name)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
        return file.fileName();
    }
    QStringList Entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }
    QStringList Names(const QStringList &paths) const
    {
        QStringList names;
        for (const QString &path : paths)
            names << QFileInfo(path).fileName();
        names.sort();
        return names;
    }
    // A row whose video Kavio wrote into NAME.mp4.
    DownloadItemPtr OwnRow(const QString &name)
    {
        DownloadItemPtr item = MakeNewItem(name, QStringLiteral("https://media.example/") + name, Folder());
        item->FilePath = Make(name + QStringLiteral(".mp4"));
        item->Started = item->MayReplaceFile = item->OwnFile = true;
        item->Validator = "\"etag\"";
        item->ValidatorTotal = 1000;
        return item;
    }

    QTemporaryDir dir;
};

// What lies beside clip.mp4: Kavio's plan of its parts, yt-dlp's parts, and
// files the user named after it.
const char *const kBeside[] = {
    "clip.mp4.kavio-parts", "clip.mp4.part", "clip.mp4.part-Frag7", "clip.mp4.ytdl", "clip.mp4.srt",
    "clip.f137.mp4.part", "clip.f137.mp4.part-Frag3", "clip.fhls-720p.mp4.ytdl", "clip.f140.m4a",
    "clip.temp.mp4",
    // Not the video's: other videos and files of similar names.
    "clip.fun.mp4", "clip.final.txt", "clip.mp4x", "clipper.mp4", "other.mp4", "clip.webm",
};

TEST_F(ItemFilesTest, CompanionsAreNamedAfterTheFileOrAreYtdlpsPartsOfIt)
{
    Make(QStringLiteral("clip.mp4"));
    for (const char *name : kBeside)
        Make(QLatin1String(name));
    EXPECT_EQ(Names(CompanionFiles(dir.filePath(QStringLiteral("clip.mp4")))),
              (QStringList{"clip.f137.mp4.part", "clip.f137.mp4.part-Frag3", "clip.f140.m4a",
                           "clip.fhls-720p.mp4.ytdl", "clip.mp4.kavio-parts", "clip.mp4.part", "clip.mp4.part-Frag7",
                           "clip.mp4.srt", "clip.mp4.ytdl", "clip.temp.mp4"}));

    // A delete takes what Kavio and yt-dlp wrote, never the user's subtitles.
    TDownloadItem item;
    item.FilePath = dir.filePath(QStringLiteral("clip.mp4"));
    EXPECT_TRUE(FilesOfItem(item).isEmpty());  // not Kavio's file
    item.OwnFile = true;
    EXPECT_EQ(Names(FilesOfItem(item)),
              (QStringList{"clip.f137.mp4.part", "clip.f137.mp4.part-Frag3", "clip.f140.m4a",
                           "clip.fhls-720p.mp4.ytdl", "clip.mp4", "clip.mp4.kavio-parts", "clip.mp4.part",
                           "clip.mp4.part-Frag7", "clip.mp4.ytdl", "clip.temp.mp4"}));

    // A file without an extension counts only Kavio's files as its own.
    Make(QStringLiteral("bare"));
    Make(QStringLiteral("bare.mp4"));
    Make(QStringLiteral("bare.kavio-parts"));
    EXPECT_EQ(Names(CompanionFiles(dir.filePath(QStringLiteral("bare")))), QStringList{"bare.kavio-parts"});

    // A link under the video's name is no file Kavio wrote.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("other.mp4")), dir.filePath(QStringLiteral("linked.mp4"))));
    item.FilePath = dir.filePath(QStringLiteral("linked.mp4"));
    EXPECT_TRUE(FilesOfItem(item).isEmpty());
}

TEST_F(ItemFilesTest, ANameAnotherRowOrAnEntryOfTheFolderHasIsRefused)
{
    const DownloadItemPtr clip = OwnRow(QStringLiteral("clip"));
    const DownloadItemPtr other = MakeNewItem(QStringLiteral("Holiday"), QStringLiteral("https://a.example/2"), Folder());
    const QList<DownloadItemPtr> rows{clip, other};
    Make(QStringLiteral("taken.webm"));
    Make(QStringLiteral("notes.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling.flv"))));
    struct Case {
        const char *name;
        const char *refusal;  // how it begins; nullptr: taken
    };
    const Case cases[] = {
        {"holiday", "Another video of the list is named holiday."},
        {"HOLIDAY trip", nullptr},
        {"clip", nullptr},  // its own name, and its own file
        {"Clip", nullptr},
        {"taken", "taken.webm already exists in the folder"},
        {"dangling", "dangling.flv already exists in the folder"},
        {"notes", nullptr},  // a text file is no video it could become
    };
    for (const Case &c : cases) {
        const QString refusal = NameRefusal(rows, *clip, QString::fromUtf8(c.name));
        if (c.refusal)
            EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(c.refusal))) << c.name << ": " << refusal.toStdString();
        else
            EXPECT_TRUE(refusal.isEmpty()) << c.name << ": " << refusal.toStdString();
    }
}

TEST_F(ItemFilesTest, ARenameMovesKaviosFileAndItsCompanionsAndTheRowKeepsWhatItKnows)
{
    const DownloadItemPtr clip = OwnRow(QStringLiteral("clip"));
    for (const char *name : kBeside)
        Make(QLatin1String(name));
    RenameItem(*clip, QStringLiteral("holiday trip"));

    EXPECT_EQ(clip->Name, QStringLiteral("holiday trip"));
    EXPECT_EQ(clip->FilePath, dir.filePath(QStringLiteral("holiday trip.mp4")));
    EXPECT_EQ(ReadAll(clip->FilePath), QByteArray("clip.mp4"));
    EXPECT_TRUE(clip->OwnFile);
    EXPECT_TRUE(clip->MayReplaceFile);
    EXPECT_EQ(clip->Validator, QByteArray("\"etag\""));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("holiday trip.mp4.kavio-parts"))), QByteArray("clip.mp4.kavio-parts"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("holiday trip.f137.mp4.part"))), QByteArray("clip.f137.mp4.part"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("holiday trip.mp4.srt"))), QByteArray("clip.mp4.srt"));
    EXPECT_EQ(Entries(), (QStringList{"clip.final.txt", "clip.fun.mp4", "clip.mp4x", "clip.webm", "clipper.mp4",
                                      "holiday trip.f137.mp4.part", "holiday trip.f137.mp4.part-Frag3",
                                      "holiday trip.f140.m4a", "holiday trip.fhls-720p.mp4.ytdl", "holiday trip.mp4",
                                      "holiday trip.mp4.kavio-parts", "holiday trip.mp4.part",
                                      "holiday trip.mp4.part-Frag7", "holiday trip.mp4.srt", "holiday trip.mp4.ytdl",
                                      "holiday trip.temp.mp4", "other.mp4"}));
}

TEST_F(ItemFilesTest, ARenameThatWouldReplaceOrCannotFinishMovesNothing)
{
    const DownloadItemPtr clip = OwnRow(QStringLiteral("clip"));
    Make(QStringLiteral("clip.mp4.kavio-parts"));
    // What is there under a companion's new name stays, and so does everything else.
    Make(QStringLiteral("trip.mp4.kavio-parts"));
    const QStringList before = Entries();
    try {
        RenameItem(*clip, QStringLiteral("trip"));
        FAIL() << "renamed over trip.mp4.kavio-parts";
    } catch (const KavioError &error) {
        EXPECT_EQ(QString::fromStdString(error.what()),
                  QStringLiteral("clip.mp4.kavio-parts cannot be renamed: trip.mp4.kavio-parts already exists."));
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("trip.mp4.kavio-parts"))), QByteArray("trip.mp4.kavio-parts"));
    EXPECT_EQ(clip->Name, QStringLiteral("clip"));
    EXPECT_EQ(clip->FilePath, dir.filePath(QStringLiteral("clip.mp4")));

    // A companion's new name too long for the file system, once the video
    // has moved: the video comes back.
    const QString longName(NAME_MAX - 8, QLatin1Char('n'));
    ASSERT_LE((longName + QStringLiteral(".mp4")).size(), NAME_MAX);
    try {
        RenameItem(*clip, longName);
        FAIL() << "renamed into a name too long";
    } catch (const KavioError &error) {
        EXPECT_TRUE(QString::fromStdString(error.what()).startsWith(QStringLiteral("clip.mp4.kavio-parts cannot be renamed to")))
            << error.what();
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("clip.mp4"))), QByteArray("clip.mp4"));
    EXPECT_EQ(clip->FilePath, dir.filePath(QStringLiteral("clip.mp4")));
}

TEST_F(ItemFilesTest, ARowWithoutAFileOfItsOwnTakesOnlyItsNameAlong)
{
    // A row never started, and one whose file is the user's (its download
    // refused to write over it; the user agreed to replace it later).
    const DownloadItemPtr fresh = MakeNewItem(QStringLiteral("fresh"), QStringLiteral("https://a.example/1"), Folder());
    const DownloadItemPtr refused = MakeNewItem(QStringLiteral("mine"), QStringLiteral("https://a.example/2"), Folder());
    Make(QStringLiteral("mine.flv"));
    Make(QStringLiteral("mine.flv.kavio-parts"));
    refused->Started = refused->MayReplaceFile = true;
    for (const DownloadItemPtr &item : {fresh, refused}) {
        const QString name = item->Name + QStringLiteral(" renamed");
        RenameItem(*item, name);
        EXPECT_EQ(item->Name, name);
        EXPECT_EQ(item->FilePath, Folder() + name + QStringLiteral(".flv"));
        // The consent went with the file it was given for.
        EXPECT_FALSE(item->MayReplaceFile);
        EXPECT_FALSE(item->OwnFile);
    }
    EXPECT_EQ(Entries(), (QStringList{"mine.flv", "mine.flv.kavio-parts"}));
}

TEST_F(ItemFilesTest, DeletedFilesGoAndThoseThatCannotAreNamedWithTheirCause)
{
    const QString a = Make(QStringLiteral("a.mp4"));
    const QString link = dir.filePath(QStringLiteral("link.mp4"));
    const QString target = Make(QStringLiteral("target.mp4"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString notInAFolder = target + QStringLiteral("/b.mp4");
    EXPECT_EQ(DeleteFiles({a, link, dir.filePath(QStringLiteral("gone already.mp4")), notInAFolder}),
              QStringList{QStringLiteral("b.mp4: Not a directory")});
    EXPECT_EQ(Entries(), QStringList{"target.mp4"});  // a link goes as itself
}

}  // namespace
}  // namespace kavio
