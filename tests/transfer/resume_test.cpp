// A transfer cut short: silence timed from the last byte, the resumes with
// a range where the answer proves it (and a start from the first byte where
// it does not), stops while a resume waits, and a stalled run ended from
// outside.
#include "support/worker_fixture.h"

#include <QElapsedTimer>

namespace kavio {
namespace {

using test::Answer;
using test::kBody;
using test::Part;

// The server stays silent and the stall timeout is ten minutes: an end
// within the bound is the stop's doing. (The bound ends a hung test; a stop
// takes well under a second.)
TEST_F(WorkerTest, StopEndsAStalledTransferAtOnce)
{
    server.Route("/v", Reply::Stalled(kBody.substr(0, 1000), 10'000));
    auto worker = MakeWorker<FetchingWorker>(server.Url("/v"), Path("a.flv"));
    worker->StallTimeoutSeconds = 600;
    worker->Start();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Received == 1000; }, 60'000));

    QElapsedTimer timer;
    timer.start();
    worker->Stop();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_LT(timer.elapsed(), 30'000);
    EXPECT_TRUE(worker->result);  // a stopped transfer still ran
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_EQ(ReadAll(Path("a.flv")).size(), 1000);
    EXPECT_FALSE(worker->Item->Downloaded);
}

TEST_F(WorkerTest, StalledServerIsACutTransferOnceTheResumesAreSpent)
{
    server.Route("/v", Reply::Stalled(kBody.substr(0, 1000), 10'000));
    auto worker = MakeWorker(server.Url("/v"), Path("a.flv"));
    worker->StallTimeoutSeconds = 1;
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "start progress end error 6");
    EXPECT_EQ(server.CountRequests("/v"), 1 + TDownloadJob::MaxResumes);
    EXPECT_EQ(ReadAll(Path("a.flv")).size(), 1000);
    EXPECT_FALSE(worker->Item->Downloaded);
}

const std::string kLong = test::GeneratedBody(300'000);
const std::string kChanged(kLong.rbegin(), kLong.rend());

// A part answered, but not the one a resume asks for.
Reply AnotherPart(const std::string &body)
{
    Reply r;
    r.kind = Reply::Kind::Raw;
    r.body = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" +
             std::to_string(body.size()) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body;
    return r;
}

// For the servers that lie: a file of 1,000,000 bytes named "v1", and other
// content named "v2", of the same length and longer.
const std::string kMillion = test::GeneratedBody(1'000'000);
const std::string kOther(kMillion.rbegin(), kMillion.rend());
const std::string kLonger = kOther + kMillion.substr(0, 200'000);

Reply Gzipped(Reply reply)
{
    reply.contentEncoding = "gzip";
    return reply;
}

struct ResumeCase {
    const char *name;
    std::vector<Reply> replies;       // the answers to /v in turn, the last one repeating
    std::string file;                 // what the file holds afterwards
    std::vector<std::string> ranges;  // the Range header of each request made, "" for none
    std::string ifRange;              // the If-Range each range request carries
    const char *events;
};

void PrintTo(const ResumeCase &c, std::ostream *os) { *os << c.name; }

class ResumeTest : public WorkerTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, TakesTheTransferUpWhereTheAnswerAllows)
{
    const ResumeCase &c = GetParam();
    server.RouteSequence("/v", c.replies);
    auto worker = MakeWorker(server.Url("/v"), Path("a.flv"));

    const bool whole = worker->FetchToFile(worker->FileName, worker->PageUrl);

    EXPECT_EQ(recorder.Signature(), c.events);
    EXPECT_EQ(whole, worker->Item->Downloaded.load());
    EXPECT_FALSE(worker->Item->Resuming);
    EXPECT_TRUE(ReadAll(Path("a.flv")) == QByteArray::fromStdString(c.file));
    EXPECT_EQ(worker->Item->Received, std::int64_t(c.file.size()));
    std::vector<std::string> ranges;
    for (const test::Request &request : server.Requests()) {
        const auto range = request.headers.find("range");
        const auto ifRange = request.headers.find("if-range");
        ranges.push_back(range == request.headers.end() ? "" : range->second);
        if (range != request.headers.end())
            EXPECT_EQ(ifRange == request.headers.end() ? "<none>" : ifRange->second, c.ifRange);
        else
            EXPECT_EQ(ifRange, request.headers.end());
    }
    EXPECT_EQ(ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ResumeTest, testing::Values(
    ResumeCase{"DroppedTwiceThenServedToTheEnd",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), Answer(kLong, "ETag", "\"v1\"", 100'000),
                Answer(kLong, "ETag", "\"v1\"")},
               kLong, {"", "bytes=100000-", "bytes=200000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"LastModifiedStandsInForAnETag",
               {Answer(kLong, "Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT", 120'000),
                Answer(kLong, "Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT")},
               kLong, {"", "bytes=120000-"}, "Wed, 21 Oct 2015 07:28:00 GMT", "start progress end"},
    ResumeCase{"AChangedFileStartsAgainFromItsFirstByte",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), Answer(kChanged, "ETag", "\"v2\"")},
               kChanged, {"", "bytes=100000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"AServerWithoutRangesStartsAgain",
               {Answer(kLong, "ETag", "\"v1\"", 100'000, false), Answer(kLong, "ETag", "\"v1\"", -1, false)},
               kLong, {"", "bytes=100000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"AnotherPartStartsAgain",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), AnotherPart(kLong), Answer(kLong, "ETag", "\"v1\"")},
               kLong, {"", "bytes=100000-", ""}, "\"v1\"", "start progress end"},
    ResumeCase{"ARangeNotSatisfiableStartsAgain",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), Reply::Status(416), Answer(kLong, "ETag", "\"v1\"")},
               kLong, {"", "bytes=100000-", ""}, "\"v1\"", "start progress end"},
    // A weak ETag may name a file that changed; with nothing else to go by,
    // the transfer starts again without asking for a range.
    ResumeCase{"AWeakETagIsNoCondition",
               {Answer(kLong, "ETag", "W/\"v1\"", 100'000), Answer(kLong, "ETag", "W/\"v1\"")},
               kLong, {"", ""}, "", "start progress end"},
    // An answer that brings the file further earns the resumes back; five
    // that bring nothing more end it cut short.
    ResumeCase{"DroppedAnswersThatEachBringMoreGoOnToTheEnd",
               {Answer(kLong, "ETag", "\"v1\"", 40'000)},
               kLong,
               {"", "bytes=40000-", "bytes=80000-", "bytes=120000-", "bytes=160000-", "bytes=200000-",
                "bytes=240000-", "bytes=280000-"},
               "\"v1\"", "start progress end"},
    ResumeCase{"ResumesThatBringNothingAreCutShortAfterFive",
               {Answer(kLong, "ETag", "\"v1\"", 40'000), Answer(kLong, "ETag", "\"v1\"", 0)},
               kLong.substr(0, 40'000),
               {"", "bytes=40000-", "bytes=40000-", "bytes=40000-", "bytes=40000-", "bytes=40000-"}, "\"v1\"",
               "start progress end error 6"},
    // Partial answers are taken only as far as they prove themselves: the
    // file is "downloaded" only once it is as long as the first answer said.
    ResumeCase{"ACappedRangeIsTakenAndTheRestAskedFor",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000), Part(kMillion, 500'000, 500'999, 1'000'000, "\"v1\""),
                Answer(kMillion, "ETag", "\"v1\"")},
               kMillion, {"", "bytes=500000-", "bytes=501000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"ARangeShorterThanItClaimsIsACut",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000),
                Part(kMillion, 500'000, 999'999, 1'000'000, "\"v1\"", 1'000), Answer(kMillion, "ETag", "\"v1\"")},
               kMillion, {"", "bytes=500000-", "bytes=501000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"APartForAPlainRequestIsOnlyTheBeginning",
               {Part(kMillion, 0, 999, 1'000'000, "\"v1\""), Answer(kMillion, "ETag", "\"v1\"")},
               kMillion, {"", "bytes=1000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"APartOfAnotherFileStartsAgain",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000), Part(kOther, 500'000, 999'999, 1'000'000, "\"v2\""),
                Answer(kOther, "ETag", "\"v2\"")},
               kOther, {"", "bytes=500000-", ""}, "\"v1\"", "start progress end"},
    ResumeCase{"APartOfALongerFileStartsAgain",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000), Part(kLonger, 500'000, 1'199'999, 1'200'000, "\"v2\""),
                Answer(kLonger, "ETag", "\"v2\"")},
               kLonger, {"", "bytes=500000-", ""}, "\"v1\"", "start progress end"},
    ResumeCase{"ARangeLongerThanItsPartFails",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000),
                Part(kMillion, 500'000, 500'999, 1'000'000, "\"v1\"", 2'000)},
               kMillion.substr(0, 501'000), {"", "bytes=500000-"}, "\"v1\"", "start progress end error 9"},
    // What comes encoded unasked is decoded; it cannot be taken up by range.
    ResumeCase{"AnUnaskedEncodingIsDecoded", {Gzipped(Answer(kMillion, "ETag", "\"v1\""))}, kMillion, {""}, "",
               "start progress end"},
    ResumeCase{"ACutEncodedAnswerStartsAgain",
               {Gzipped(Answer(kMillion, "ETag", "\"v1\"", 2'000)), Gzipped(Answer(kMillion, "ETag", "\"v1\""))},
               kMillion, {"", ""}, "", "start progress end"}),
    [](const auto &info) { return std::string(info.param.name); });

struct StopCase {
    const char *name;
    void (TDownloadJob::*stop)();
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopWhileWaitingTest : public WorkerTest, public testing::WithParamInterface<StopCase> {};

// A stop by the user ends the run, also while a cut transfer waits to go on:
// the file keeps what arrived, and nothing more is asked for.
TEST_P(StopWhileWaitingTest, EndsTheRunAtOnceWithWhatArrived)
{
    server.Route("/v", Answer(kLong, "ETag", "\"v1\"", 100'000));
    auto worker = MakeWorker<FetchingWorker>(server.Url("/v"), Path("a.flv"));
    worker->ResumeDelayMs = 600'000;
    worker->Start();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Resuming.load(); }, 60'000));

    ((*worker).*GetParam().stop)();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_TRUE(worker->result);
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_FALSE(worker->Item->Downloaded);
    EXPECT_FALSE(worker->Item->Resuming);
    EXPECT_TRUE(ReadAll(Path("a.flv")) == QByteArray::fromStdString(kLong.substr(0, 100'000)));
    EXPECT_EQ(server.CountRequests("/v"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopWhileWaitingTest,
                         testing::Values(StopCase{"Stop", &TDownloadJob::Stop},
                                         StopCase{"Terminate", &TDownloadJob::Terminate}),
                         [](const auto &info) { return std::string(info.param.name); });

// A whole run through the dispatch, stalled after its first 1000 bytes: a
// JibJab address without "view/" is fetched as the video itself, here
// through the test server as the proxy. The stall timeout is ten minutes:
// an end within the bounds below is the terminate's doing. (The bounds end
// a hung test; an end takes well under a second.)
class StalledRunTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        server.Route("http://www.jibjab.com/clip.flv", Reply::Stalled(kBody.substr(0, 1000), 10'000));
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        worker = MakeWorker("http://www.jibjab.com/clip.flv", Path("a.flv"));
        worker->StallTimeoutSeconds = 600;
        worker->Start();
        ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Received == 1000; }, 60'000));
        timer.start();
    }

    std::unique_ptr<TDownloadJob> worker;
    QElapsedTimer timer;
};

TEST_F(StalledRunTest, TerminateKeepsThePartialFileAndReportsNothingMore)
{
    worker->Terminate();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_LT(timer.elapsed(), 30'000);
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_EQ(ReadAll(Path("a.flv")).size(), 1000);
    EXPECT_FALSE(worker->Item->Downloaded);
}

TEST_F(StalledRunTest, DestroyingTheWorkerJoinsItAtOnce)
{
    worker.reset();
    EXPECT_LT(timer.elapsed(), 30'000);
}

}  // namespace
}  // namespace kavio
