#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavio::test {

// Nanoseconds of the monotonic clock: the moments the server notes.
inline std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where an answer waits until the test lets it go on: the test learns that
// an answer has got there and opens the gate when it wants the answer to go
// on, so that a transfer is midway exactly where the test says. The
// server's Stop opens every gate of its routes.
class Gate {
public:
    // Lets the answers waiting here go on, and those that come later pass.
    void Open();
    // True once an answer has got here; false when none has after timeoutMs
    // (a bound that only ends a hung test).
    bool WaitReached(int timeoutMs = 60'000) const;
    bool Reached() const;
    // The server's side: notes the arrival, then waits until the gate opens.
    void Pass();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_open = false;
    bool m_reached = false;
};

// What the server does with one request.
struct Reply {
    enum class Kind {
        Normal,      // status, headers, body with Content-Length, connection kept
        Chunked,     // body in chunks of chunkSize, then the closing chunk
        Close,       // no length: the body ends when the connection closes
        Truncated,   // announces announcedLength, sends the body, closes
        Stall,       // announces announcedLength, sends the body, then sends nothing
        Raw,         // sends body as it stands (status line and headers included), closes
    };

    Kind kind = Kind::Normal;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // For generated bodies: size bytes of a fixed pattern instead of body.
    std::int64_t generatedSize = -1;
    // Another file of the same length: the pattern from this byte of it on.
    std::int64_t generatedShift = 0;
    std::int64_t announcedLength = -1;
    std::size_t chunkSize = 1000;
    // At most this many bytes of body a second (0: no limit).
    std::int64_t bytesPerSecond = 0;
    // Normal answers only, which then offer ranges (Accept-Ranges): a
    // request for "bytes=N-" gets the rest of the body (206), one for
    // "bytes=N-M" those bytes, when it has no
    // If-Range or its If-Range names this answer (the value of its ETag or
    // Last-Modified header); otherwise the whole body.
    bool ranges = false;
    // A granted range brings at most this many bytes, its Content-Range
    // telling the piece truly (-1: the rest of the body).
    std::int64_t rangeCap = -1;
    // Closes the connection after this many bytes of this answer's body
    // (-1: sends it all).
    std::int64_t dropAfter = -1;
    // "gzip" or "deflate": the body goes out encoded so (by zlib), with that
    // Content-Encoding, whatever the request accepts; ranges are not granted.
    std::string contentEncoding;
    // Points where the answer waits for a gate, in order: after `at` bytes
    // of this answer's body, or before its status line for `at` < 0 (the
    // only hold a Raw answer takes).
    struct Hold {
        std::int64_t at;
        std::shared_ptr<Gate> gate;
    };
    std::vector<Hold> holds;

    static Reply Ok(std::string body) { Reply r; r.body = std::move(body); return r; }
    static Reply Status(int status, std::string body = "error page")
    {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static Reply Redirect(std::string location, int status = 302)
    {
        Reply r;
        r.status = status;
        r.headers.emplace_back("Location", std::move(location));
        r.body = "moved";
        return r;
    }
    static Reply Generated(std::int64_t size) { Reply r; r.generatedSize = size; return r; }
    // The reply, waiting at the gate after `at` bytes of its body.
    Reply HeldAt(std::int64_t at, std::shared_ptr<Gate> gate) &&
    {
        holds.push_back({at, std::move(gate)});
        return std::move(*this);
    }
    // Sends the body, then nothing more while the connection stays open.
    static Reply Stalled(std::string body = "first bytes", std::int64_t announcedLength = 100'000)
    {
        Reply r;
        r.kind = Kind::Stall;
        r.body = std::move(body);
        r.announcedLength = announcedLength;
        return r;
    }
};

// The byte at a position of a generated body, so tests can check files
// without keeping the body.
char GeneratedByte(std::int64_t position);
std::string GeneratedBody(std::int64_t size, std::int64_t shift = 0);

// One request as the server saw it.
struct Request {
    std::string method;
    std::string target;  // path, or the absolute address when asked as a proxy
    std::map<std::string, std::string> headers;  // names in lower case
    // When the server had read it, in nanoseconds of the monotonic clock.
    std::int64_t atNs = 0;
    // When the first and the last byte of its answer's body went out (0
    // while none has, or for an answer without one).
    std::int64_t firstBodyByteNs = 0;
    std::int64_t lastBodyByteNs = 0;
};

// A small HTTP/1.1 server on 127.0.0.1 for tests, in the test's own process.
// Replies are looked up by the request target exactly as sent: a path for
// direct requests, the full address when the server is used as a proxy
// (http_proxy pointing at it). Each connection has a thread of its own, so
// parallel downloads are served in parallel. Stop (or the destructor) closes
// every connection, also those stalled on purpose, and joins the threads.
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    // A target of "*" answers every request no other route takes.
    void Route(const std::string &target, Reply reply);
    // The n-th request for target gets the n-th reply; the last one repeats.
    void RouteSequence(const std::string &target, std::vector<Reply> replies);
    // Serves a file from disk with sendfile, for benchmarks.
    void RouteFile(const std::string &target, const std::string &path);

    int Port() const { return m_port; }
    std::string Url(const std::string &path) const;  // http://127.0.0.1:port + path
    std::string ProxyAddress() const;                // http://127.0.0.1:port

    std::vector<Request> Requests() const;
    // Bytes of routed bodies handed to the system so far, on every connection.
    std::int64_t BodyBytesSent() const { return m_bodyBytesSent; }
    int CountRequests(const std::string &target) const;
    // Connections clients made to the server so far.
    int Connections() const { return m_connections; }

    void Stop();

    // Runs the connection threads this much nicer, so that a benchmark's
    // server, which would be remote in real use, does not compete with
    // what is being measured.
    void SetNiceness(int niceness) { m_niceness = niceness; }

private:
    void AcceptLoop();
    static std::pair<std::int64_t, std::int64_t> GrantedRange(const Request &request, const Reply &reply,
                                                              std::int64_t bodySize);
    void Serve(int fd);
    // Notes on the request's record when its body's bytes go out.
    bool Answer(int fd, const Request &request, std::size_t record);

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_port = 0;
    int m_niceness = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::int64_t> m_bodyBytesSent{0};
    std::atomic<int> m_connections{0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    struct Sequence {
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    std::map<std::string, Sequence> m_routes;
    // Every gate routed, to be opened at Stop.
    std::vector<std::shared_ptr<Gate>> m_gates;
    std::map<std::string, std::string> m_files;
    std::vector<Request> m_requests;
    std::vector<int> m_clients;
    std::vector<std::thread> m_threads;
};

}  // namespace kavio::test
