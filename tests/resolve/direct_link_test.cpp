// An address that answers with the video itself: found through the run's
// page fetch, kept as a video of its container's kind, and a large one
// streamed to its file, not held in memory, and taken up again by range.
#include "support/worker_fixture.h"

#include <QStandardPaths>

#include <cstdio>

namespace kavio {
namespace {

using test::Answer;
using test::kDeniedPage;
using test::kFlvStart;

std::string Noise(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// The largest the process has been, in KiB.
std::int64_t PeakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

struct DirectCase {
    const char *name;
    const char *path;
    const char *contentType;
    std::string body;
    const char *fileName;  // "" when no file may be made
    VideoFormat format;
};

void PrintTo(const DirectCase &c, std::ostream *os) { *os << c.name; }

class DirectLinkTest : public WorkerTest, public testing::WithParamInterface<DirectCase> {};

// An address that answers with the video itself goes through the whole run
// (the site rule's page fetch) and ends as a video of its container's kind.
TEST_P(DirectLinkTest, TheAnswerIsTheVideoOfItsContainersKind)
{
    const DirectCase &c = GetParam();
    Reply reply = Reply::Ok(c.body);
    if (*c.contentType)
        reply.headers.emplace_back("Content-Type", c.contentType);
    server.Route(c.path, reply);
    auto worker = MakeWorker(server.Url(c.path), Path("a.flv"));
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(10'000));
    if (!*c.fileName) {
        // Read as a page, as it always was: no rule finds a video on it.
        EXPECT_EQ(recorder.Signature(), "start progress end error " + std::to_string(int(drCannotExtract)));
        EXPECT_TRUE(QDir(dir.path()).isEmpty());
        return;
    }
    EXPECT_EQ(recorder.Signature(), "start end start progress end");
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(worker->Item->Format, c.format);
    EXPECT_EQ(worker->FileName, Path(c.fileName));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{c.fileName});
    EXPECT_EQ(ReadAll(Path(c.fileName)), QByteArray::fromStdString(c.body));
}

const std::string kWebmStart = std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16);
const std::string kMp4Start = std::string("\x00\x00\x00\x18" "ftypisom", 12);

INSTANTIATE_TEST_SUITE_P(Kinds, DirectLinkTest, testing::Values(
    DirectCase{"FlvNamedAPageByItsServer", "/clip.flv", "text/html", kFlvStart + Noise(50'000), "a.flv", FormatFlv},
    DirectCase{"Mp4WithoutAnExtension", "/get?id=7", "application/octet-stream", kMp4Start + Noise(50'000), "a.mp4",
               FormatMp4},
    DirectCase{"WebmOfAScriptedPlayer", "/stream/abc", "video/webm", kWebmStart + Noise(50'000), "a.webm",
               FormatWebm},
    DirectCase{"AnotherContainerKeepsItsExtension", "/film.ogv", "application/octet-stream", Noise(50'000), "a.ogv",
               FormatOther},
    DirectCase{"AWebPageThatSaysItIsAVideo", "/clip.flv", "video/x-flv", kDeniedPage, "", FormatFlv}),
    [](const auto &info) { return std::string(info.param.name); });

// A direct link far larger than any page is streamed to its file, not held
// in memory, and a cut is taken up again from where the file ends.
TEST_F(WorkerTest, ALargeDirectLinkIsStreamedAndResumed)
{
    constexpr std::int64_t kSize = TDownloadJob::MaxPageBytes * 5 / 2;
    const std::string head = kFlvStart + Noise(4096);
    QFile big(Path("served.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    std::int64_t written = big.write(head.data(), qint64(head.size()));
    const std::string block = Noise(1 << 20);
    while (written < kSize)
        written += big.write(block.data(), std::min<qint64>(qint64(block.size()), kSize - written));
    big.close();
    QTemporaryDir downloads;
    server.RouteFile("/big.flv", Path("served.bin").toStdString());

    auto worker = MakeWorker(server.Url("/big.flv"), downloads.filePath(QStringLiteral("big.flv")));
    const std::int64_t peakBefore = PeakMemoryKiB();
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(recorder.Signature().rfind("start end start progress", 0), 0u) << recorder.Signature();
    // Held whole, it would have grown the process by its size; streamed, by
    // no more than the disk writer's blocks in flight (16 MiB at most, which
    // a slow or busy disk fills). (Under ThreadSanitizer every byte touched
    // grows its shadow too: the peak says nothing there.)
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(PeakMemoryKiB() - peakBefore, kSize / 1024 * 3 / 4);
#endif
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(QFileInfo(downloads.filePath(QStringLiteral("big.flv"))).size(), kSize);
    EXPECT_EQ(ReadAll(downloads.filePath(QStringLiteral("big.flv"))), ReadAll(Path("served.bin")));

    // Dropped half-way, the same address is taken up by range where it broke
    // off: the answer that showed the video is the video's first.
    const std::string body = kMp4Start + Noise(300'000);
    Reply whole = Answer(body, "ETag", "\"d1\"");
    whole.headers.emplace_back("Content-Type", "video/mp4");
    Reply dropped = whole;
    dropped.dropAfter = 120'000;
    server.RouteSequence("/v.mp4", {dropped, whole});
    auto resumed = MakeWorker(server.Url("/v.mp4"), Path("v.flv"));
    resumed->Start();
    ASSERT_TRUE(resumed->WaitForEnd(10'000));
    EXPECT_TRUE(resumed->Item->Downloaded);
    EXPECT_EQ(ReadAll(Path("v.mp4")), QByteArray::fromStdString(body));
    const std::vector<test::Request> requests = server.Requests();
    ASSERT_EQ(server.CountRequests("/v.mp4"), 2);
    EXPECT_EQ(requests.back().headers.count("range"), 1u);
}

}  // namespace
}  // namespace kavio
