// The video's file: made only where Kavio may write, as the owner's choice
// for a file in the way says, for a stream's copy as for any video; and a
// downloads folder that cannot take the video is the cause before any page.
#include "support/worker_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::kBody;
using test::Write;

// What stands at a.flv before the fetch. NumberedFiles takes a (2).flv as well, while Link and
// HardLink both lead to elsewhere/important.conf, one by path and one by inode.
enum class InTheWay { Nothing, File, NumberedFiles, Link, HardLink };

struct ExistingCase {
    const char *name;
    ExistingFileRule policy;
    InTheWay inTheWay;
    const char *written;  // the file that gets the video; "" when none does
    // Compared whole with the recorder's signature, so an extra event fails the case as surely as
    // a missing one.
    const char *events;
    const char *cause = "";
};

void PrintTo(const ExistingCase &c, std::ostream *os) { *os << c.name; }

class ExistingFileTest : public WorkerTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingFileTest, WritesOnlyWhereTheOwnerAllows)
{
    const ExistingCase &c = GetParam();
    server.Route("/v", Reply::Ok(kBody));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    // Written in every case, even where nothing leads to it, so the check of its content after the
    // fetch needs no condition.
    const QString outside = Path(QStringLiteral("elsewhere/important.conf"));
    Write(outside, "the user's settings");
    const QString name = Path(QStringLiteral("a.flv"));
    switch (c.inTheWay) {
    case InTheWay::Nothing: break;
    // Falls through to write a.flv too: with a.flv and a (2).flv both taken, the first free name
    // is a (3).flv.
    case InTheWay::NumberedFiles: Write(Path(QStringLiteral("a (2).flv")), "another clip"); [[fallthrough]];
    case InTheWay::File: Write(name, "the user's clip"); break;
    case InTheWay::Link: ASSERT_TRUE(QFile::link(outside, name)); break;
    // QFile::link makes symbolic links here, so the second name comes from link(2). Both names
    // share one inode: truncating a.flv and writing into it would change important.conf too.
    case InTheWay::HardLink: ASSERT_EQ(::link(QFile::encodeName(outside), QFile::encodeName(name)), 0); break;
    }
    auto worker = MakeWorker(server.Url("/v"), name);
    worker->ExistingFile = c.policy;

    // The first character of written decides: a terminating zero means that no file gets the video
    // and the fetch must fail.
    EXPECT_EQ(worker->FetchToFile(worker->FileName, worker->PageUrl), *c.written != 0);

    EXPECT_EQ(recorder.Signature(), c.events);
    if (*c.cause) {
        EXPECT_EQ(worker->ErrorCause().toStdString(), c.cause);
    }
    // Catches a write that went through either kind of link into the file behind it.
    EXPECT_EQ(ReadAll(outside), QByteArray("the user's settings"));
    const QString written = Path(QString::fromLatin1(c.written));
    if (*c.written) {
        EXPECT_EQ(worker->FileName, written);
        EXPECT_TRUE(ReadAll(written) == QByteArray::fromStdString(kBody));
        EXPECT_FALSE(QFileInfo(written).isSymLink());
    }
    // A refused case has an empty written, whose path is not name, so a.flv must still hold the
    // clip; ReplacesAFile has the two equal and skips this.
    if ((c.inTheWay == InTheWay::File || c.inTheWay == InTheWay::NumberedFiles) && written != name) {
        EXPECT_EQ(ReadAll(name), QByteArray("the user's clip"));
    }
    if (c.inTheWay == InTheWay::NumberedFiles) {
        EXPECT_EQ(ReadAll(Path(QStringLiteral("a (2).flv"))), QByteArray("another clip"));
    }
    if (c.inTheWay == InTheWay::Link && !*c.written) {
        EXPECT_TRUE(QFileInfo(name).isSymLink());
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, ExistingFileTest, testing::Values(
    ExistingCase{"RefusedBesideAFile", ExistingFileRule::Refuse, InTheWay::File, "", "error 3", "a.flv already exists"},
    ExistingCase{"RefusedBesideALink", ExistingFileRule::Refuse, InTheWay::Link, "", "error 3", "a.flv already exists"},
    ExistingCase{"ReplacesAFile", ExistingFileRule::Replace, InTheWay::File, "a.flv", "start progress end"},
    ExistingCase{"ReplacesALinkNotWhatItLeadsTo", ExistingFileRule::Replace, InTheWay::Link, "a.flv",
                 "start progress end"},
    ExistingCase{"ReplacesAFileWithASecondNameByANewFile", ExistingFileRule::Replace, InTheWay::HardLink, "a.flv",
                 "start progress end"},
    ExistingCase{"TakesItsNameWhenFree", ExistingFileRule::TakeFreeName, InTheWay::Nothing, "a.flv",
                 "start progress end"},
    ExistingCase{"TakesTheFirstFreeNumber", ExistingFileRule::TakeFreeName, InTheWay::NumberedFiles, "a (3).flv",
                 "start progress end"}),
    [](const auto &info) { return std::string(info.param.name); });

// A stream's file is made the same way, before its copier runs; one made for
// a copy that never began does not stay behind.
TEST_F(WorkerTest, AStreamsFileIsMadeAsAnyVideoFileIs)
{
    Write(Path(QStringLiteral("a.mp4")), "the user's clip");
    server.Route("/s.m3u8", Reply::Status(404));
    auto refused = MakeWorker(server.Url("/s.m3u8"), Path(QStringLiteral("a.mp4")));
    EXPECT_FALSE(refused->FetchStreamToFile(refused->FileName, refused->PageUrl));
    EXPECT_EQ(recorder.Signature(), "error 3");
    EXPECT_EQ(ReadAll(Path(QStringLiteral("a.mp4"))), QByteArray("the user's clip"));
    // The refusal comes before the playlist is asked for, so the 404 routed above plays no part in
    // it.
    EXPECT_TRUE(server.Requests().empty());

    auto failing = MakeWorker(server.Url("/s.m3u8"), Path(QStringLiteral("b.mp4")));
    EXPECT_FALSE(failing->FetchStreamToFile(failing->FileName, failing->PageUrl));
    // Nothing is in the way of b.mp4, so this call gets as far as the server; the 404 must then
    // leave no b.mp4 behind.
    EXPECT_EQ(server.CountRequests("/s.m3u8"), 1);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b.mp4"))));
}

struct FolderCase {
    const char *name;
    // An owning string, because the NameTooLong case builds its name at run time and a pointer
    // into that temporary would dangle.
    std::string file;  // in the test's folder, where "plain" is a file
    const char *cause;
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class DownloadsFolderTest : public WorkerTest, public testing::WithParamInterface<FolderCase> {};

// A video that can never be written says so, before any page is fetched,
// whatever a later step would have met first.
TEST_P(DownloadsFolderTest, AFolderThatCannotTakeTheVideoIsTheCause)
{
    const FolderCase &c = GetParam();
    Write(Path(QStringLiteral("plain")), "a file, not a folder");
    server.Route("http://www.jibjab.com/view/clip", Reply::Ok("<html>the page</html>"));
    // Makes the test server the proxy for the page's host, so a page fetch would show up in
    // Requests() instead of going out to the network.
    qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    auto worker = MakeWorker("http://www.jibjab.com/view/clip", Path(QString::fromStdString(c.file)));
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(10'000));
    EXPECT_EQ(recorder.Signature(), "error 3");
    EXPECT_EQ(worker->ErrorCause().toStdString(), c.cause);
    EXPECT_TRUE(server.Requests().empty());
}

// Each path fails in its own way: a file used as a folder, a folder that does not exist, and a
// name of 304 bytes, beyond the 255 that common Linux file systems take.
INSTANTIATE_TEST_SUITE_P(Folders, DownloadsFolderTest, testing::Values(
    FolderCase{"FolderIsAFile", "plain/clip.flv", "cannot write to the downloads folder: not a directory"},
    FolderCase{"FolderIsMissing", "gone/clip.flv", "cannot write to the downloads folder: no such file or directory"},
    FolderCase{"NameTooLong", std::string(300, 'n') + ".flv", "cannot write to the downloads folder: file name too long"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavio
