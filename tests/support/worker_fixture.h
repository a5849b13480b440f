#pragma once

// The worker's tests' common ground: a worker whose run is one fetch, the
// fixture that makes workers against a local server, and the bodies and
// answers several of them serve.
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "support/test_files.h"
#include "support/worker_recorder.h"
#include "session/download_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

namespace kavio::test {

// A worker whose thread runs one fetch of its PageUrl into its FileName,
// so that transfers can be stopped and terminated from outside.
class FetchingWorker : public TDownloadJob {
public:
    bool result = false;

protected:
    void Execute() override { result = FetchToFile(FileName, PageUrl); }
};

class WorkerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
    }

    template <typename Worker = TDownloadJob>
    std::unique_ptr<Worker> MakeWorker(const std::string &url, const QString &fileName)
    {
        auto worker = std::make_unique<Worker>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(url);
        worker->FileName = fileName;
        // How long a cut transfer waits before it is taken up again is not
        // what these tests look at.
        worker->ResumeDelayMs = 1;
        recorder.Attach(*worker);
        return worker;
    }

    QString Path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    HttpTestServer server;
    WorkerRecorder recorder;
};

// An answer of the kind with the body, announcing a length when told.
inline Reply Kind(Reply::Kind kind, std::string body, std::int64_t announced = -1)
{
    Reply r;
    r.kind = kind;
    r.body = std::move(body);
    r.announcedLength = announced;
    return r;
}

inline const std::string kBody = GeneratedBody(100'000);
inline constexpr std::int64_t kWhole = 100'000;
// What servers send instead of a video, and what a video looks like to them.
inline const std::string kDeniedPage =
    "\n<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Access denied</body></html>";
inline const std::string kFlvStart =
    std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) + "<html> in the data";

// A whole answer with a header of the caller's (none for an empty name),
// cut after dropAfter bytes when told, offering ranges unless told not to.
inline Reply Answer(const std::string &body, const char *header, const char *value, std::int64_t dropAfter = -1,
             bool ranges = true)
{
    Reply r = Reply::Ok(body);
    if (*header)
        r.headers.emplace_back(header, value);
    r.dropAfter = dropAfter;
    r.ranges = ranges;
    return r;
}

// A partial answer as the server pleases: its Content-Range says
// first-last/total, its ETag etag, and it sends `sent` bytes of body from
// `first` (the whole range unless told) under a Content-Length of as many.
inline Reply Part(const std::string &body, std::int64_t first, std::int64_t last, std::int64_t total, const char *etag,
           std::int64_t sent = -1)
{
    if (sent < 0)
        sent = last - first + 1;
    Reply r;
    r.kind = Reply::Kind::Raw;
    r.body = "HTTP/1.1 206 Partial Content\r\nETag: " + std::string(etag) + "\r\nContent-Range: bytes " +
             std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total) +
             "\r\nContent-Length: " + std::to_string(sent) + "\r\n\r\n" +
             body.substr(std::size_t(first), std::size_t(sent));
    return r;
}

}  // namespace kavio::test

namespace kavio {

// What every worker test names as its own.
using test::FetchingWorker;
using test::HoldsWithoutEvents;
using test::HttpTestServer;
using test::ReadAll;
using test::Reply;
using test::WorkerRecorder;
using test::WorkerTest;

}  // namespace kavio
