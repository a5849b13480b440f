/*
 * Serves scripted HTTP/1.1 answers on a loopback port. The accept thread gives each connection a
 * thread of its own, where Serve reads requests in turn, logs them and has Answer look up a file
 * or a reply and send it. Routes, the request log, the gates and the client descriptors are shared
 * under m_mutex; sending and waiting at a gate happen outside it, so a held answer does not block
 * the others. Stop has to wake the poll, the socket calls and the gates before it joins the
 * threads. Generated bodies come from one repeating pattern that a test can compute for itself.
 */
#include "support/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

namespace kavio::test {

namespace {

// The body as a gzip member or a zlib stream ("deflate" in HTTP).
std::string Encoded(const std::string &body, const std::string &coding)
{
    // Zeroed, so that zlib finds null allocator fields and uses its own allocator.
    z_stream z{};
    // 15 asks for the 32 KiB window; adding 16 makes zlib write a gzip header and trailer. Any
    // coding but "gzip" gets the zlib form.
    const int windowBits = coding == "gzip" ? 15 + 16 : 15;
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("test server cannot encode");
    // deflateBound gives the worst case for this stream, so a single deflate call with Z_FINISH
    // can end it without a loop.
    std::string out(deflateBound(&z, uLong(body.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    z.avail_in = uInt(body.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Checked only after deflateEnd, so that the throw does not leak the stream's state.
    if (done != Z_STREAM_END)
        throw std::runtime_error("test server cannot encode");
    return out;
}

// send may take less than it is offered, hence the loop. MSG_NOSIGNAL turns a hung-up peer into an
// error return instead of a SIGPIPE that would end the test.
bool SendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool SendAll(int fd, const std::string &text) { return SendAll(fd, text.data(), text.size()); }

const char *ReasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Reads one request head; false when the peer closed or the server stops.
bool ReadRequest(int fd, std::string &pending, Request &request)
{
    std::size_t end;
    // pending is searched before the first recv, since the previous call may have left a whole
    // request in it.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending.append(chunk, std::size_t(n));
    }
    const std::string head = pending.substr(0, end);
    // Only the head and its blank line go; bytes received after them stay for the next call.
    pending.erase(0, end + 4);
    request.atNs = NowNs();

    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // For "GET /a HTTP/1.1", s1 is 3 and s2 is 6, so the target is the 2 characters from 4 on:
    // "/a".
    const std::size_t s1 = first.find(' ');
    const std::size_t s2 = first.find(' ', s1 + 1);
    request.method = first.substr(0, s1);
    request.target = first.substr(s1 + 1, s2 - s1 - 1);
    // lineEnd is the end of the line before. The last header has no line end in head, so the
    // search gives npos and the loop stops after that line.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ')
            ++valueStart;
        // Names are stored in lower case, so that GrantedRange finds "range" however the client
        // spelled it. A repeated header keeps its last value.
        request.headers[Lower(line.substr(0, colon))] = line.substr(valueStart);
    }
    return true;
}

// A generated body repeats a block whose length is prime, so that no read
// or chunk size lines up with it and a shifted copy is caught.
constexpr std::size_t kPatternLength = 65521;

const std::string &Pattern()
{
    // Built once by the first caller; C++ makes other connection threads wait until it is
    // complete.
    static const std::string pattern = [] {
        // Two periods, so that any piece of up to one period starting in
        // the first can be sent from it in one go.
        std::string p(kPatternLength * 2, '\0');
        // k * 7 alone would repeat every 26 bytes; k / 263 moves the letters on by one every 263
        // bytes. k = 0 gives 'a', 1 gives 'h', and 263 gives (1841 + 1) % 26 = 22, 'w'.
        for (std::size_t i = 0; i < p.size(); ++i) {
            const std::size_t k = i % kPatternLength;
            p[i] = char('a' + (k * 7 + k / 263) % 26);
        }
        return p;
    }();
    return pattern;
}

// Sends size bytes taken from source(from, n) in pieces, at most
// bytesPerSecond when that is set.
template <typename Source>
bool SendPaced(int fd, std::int64_t from, std::int64_t size, std::int64_t bytesPerSecond,
               std::atomic<std::int64_t> &sentCount, Source source)
{
    // Clock and count start anew with each call, so time spent at a hold does not make the bytes
    // after it go out faster.
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sent = 0;
    // Paced answers go out in pieces of a tenth of a second, so that no
    // piece waits long and a slow answer ends soon after its client goes.
    const std::int64_t piece =
        bytesPerSecond > 0 ? std::clamp<std::int64_t>(bytesPerSecond / 10, 256, std::int64_t(kPatternLength))
                           : std::int64_t(kPatternLength);
    // The clamp at work: 1000 bytes a second would make pieces of 100 and gets 256; a million
    // would make 100000 and gets 65521, the most that Pattern can give from one pointer.
    while (size > 0) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(size, piece));
        if (!SendAll(fd, source(from, n), n))
            return false;
        sentCount += std::int64_t(n);
        from += std::int64_t(n);
        size -= std::int64_t(n);
        sent += std::int64_t(n);
        // The deadline comes from the total sent, so delays do not add up: at 1000 bytes a second,
        // 512 bytes are followed by a wait until 512 ms after the start.
        if (bytesPerSecond > 0)
            std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1'000'000 / bytesPerSecond));
    }
    return true;
}

bool SendGenerated(int fd, std::int64_t from, std::int64_t size, std::int64_t shift, std::int64_t bytesPerSecond,
                   std::atomic<std::int64_t> &sentCount)
{
    const std::string &pattern = Pattern();
    return SendPaced(fd, from, size, bytesPerSecond, sentCount, [&](std::int64_t at, std::size_t) {
        // The start falls in the first period and a piece is at most one period long, so it stays
        // inside the two. With shift 1, position 65520 wraps to pattern index 0.
        return pattern.data() + std::size_t((at + shift) % std::int64_t(kPatternLength));
    });
}

}  // namespace

// The gate stays open: a Pass that comes later finds m_open set and does not wait.
void Gate::Open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_changed.notify_all();
}

// Returns at once when the gate was reached before the call; false means the time ran out first.
bool Gate::WaitReached(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_reached; });
}

bool Gate::Reached() const
{
    std::lock_guard lock(m_mutex);
    return m_reached;
}

// Runs on a connection's thread. One condition variable carries both signals, "reached" to the
// test and "open" back, hence notify_all. The lock is held from the notice to the wait, so an Open
// in between cannot be missed.
void Gate::Pass()
{
    std::unique_lock lock(m_mutex);
    m_reached = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
}

// Reads the pattern that SendGenerated sends, so a test can check a received body byte by byte.
// position must not be negative.
char GeneratedByte(std::int64_t position)
{
    return Pattern()[std::size_t(position % std::int64_t(kPatternLength))];
}

std::string GeneratedBody(std::int64_t size, std::int64_t shift)
{
    std::string body(std::size_t(size), '\0');
    for (std::int64_t i = 0; i < size; ++i)
        body[std::size_t(i)] = GeneratedByte(i + shift);
    return body;
}

HttpTestServer::HttpTestServer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, so servers can run side by side; getsockname then
    // tells which it was.
    address.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, SOMAXCONN) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("test server cannot make its pipe");
    // Started last, because AcceptLoop uses the listening socket and the pipe at once.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// Stopping by hand beforehand is fine, as a second Stop returns at once.
HttpTestServer::~HttpTestServer()
{
    Stop();
}

// A sequence of one: Answer repeats the last reply of a sequence, so this one serves every request
// for the target.
void HttpTestServer::Route(const std::string &target, Reply reply)
{
    RouteSequence(target, {std::move(reply)});
}

void HttpTestServer::RouteSequence(const std::string &target, std::vector<Reply> replies)
{
    std::lock_guard lock(m_mutex);
    // Gates are kept apart from the routes, so that Stop can still open one whose route was
    // replaced while an answer waits at it.
    for (const Reply &reply : replies) {
        for (const Reply::Hold &hold : reply.holds)
            m_gates.push_back(hold.gate);
    }
    // Routing a target again replaces its replies and starts the count from the first.
    m_routes[target] = Sequence{std::move(replies), 0};
}

// Only the path is kept; the file is opened at each request. A file takes precedence over a reply
// routed for the same target.
void HttpTestServer::RouteFile(const std::string &target, const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_files[target] = path;
}

std::string HttpTestServer::Url(const std::string &path) const
{
    return ProxyAddress() + path;
}

std::string HttpTestServer::ProxyAddress() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<Request> HttpTestServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Compares with the target as the client sent it; a request made through the proxy address is
// logged with its full URL.
int HttpTestServer::CountRequests(const std::string &target) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_requests.begin(), m_requests.end(),
                             [&](const Request &r) { return r.target == target; }));
}

void HttpTestServer::Stop()
{
    if (m_stopping.exchange(true))
        return;
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(m_wakePipe[1], &wake, 1);
    // Joined first, so that no client or thread is added once the lists below are read.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Ends a blocked recv or send but leaves the descriptor open, since Serve closes its own.
        for (int fd : m_clients)
            ::shutdown(fd, SHUT_RDWR);
        // Taken out, so that the joins run without the lock: Serve needs it to finish, and joining
        // under it would deadlock.
        threads.swap(m_threads);
        // m_stopping is already set, so an answer released here gives up instead of sending on.
        for (const std::shared_ptr<Gate> &gate : m_gates)
            gate->Open();
    }
    for (std::thread &t : threads)
        t.join();
    ::close(m_listenFd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

void HttpTestServer::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno == EINTR)
            continue;
        // The wake byte is never read: its arrival alone ends the loop.
        if (fds[1].revents || m_stopping)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Held until the thread is in the list, so Serve cannot log or deregister before its
        // descriptor and thread are recorded.
        std::lock_guard lock(m_mutex);
        m_clients.push_back(fd);
        ++m_connections;
        m_threads.emplace_back([this, fd] { Serve(fd); });
    }
}

void HttpTestServer::Serve(int fd)
{
    // sendfile cannot be told MSG_NOSIGNAL: a client that hangs up on a
    // served file must end the connection, not the test.
    sigset_t pipe;
    // The mask is this thread's alone; with SIGPIPE blocked, sendfile fails with EPIPE instead.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (m_niceness)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), m_niceness);
    std::string pending;
    Request request;
    while (!m_stopping && ReadRequest(fd, pending, request)) {
        std::size_t record;
        {
            std::lock_guard lock(m_mutex);
            // An index, not a reference: other connections append to m_requests and may move its
            // elements.
            record = m_requests.size();
            // Logged before the answer, so a client that has its answer can count on the request
            // being in Requests().
            m_requests.push_back(request);
        }
        if (!Answer(fd, request, record))
            break;
        // Clears the headers, or a Range from this request would apply to the next.
        request = Request{};
    }
    std::lock_guard lock(m_mutex);
    // Removed and closed under one lock: after the close the kernel may reuse the number, and Stop
    // would shut down a stranger's descriptor.
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fd), m_clients.end());
    ::close(fd);
}

// The part of the body of a Normal answer that goes out, [first, end): the
// range the reply grants ("bytes=N-" or "bytes=N-M"), else the whole body.
std::pair<std::int64_t, std::int64_t> HttpTestServer::GrantedRange(const Request &request, const Reply &reply,
                                                                   std::int64_t bodySize)
{
    const std::pair<std::int64_t, std::int64_t> whole{0, bodySize};
    const auto range = request.headers.find("range");
    if (!reply.ranges || reply.status != 200 || range == request.headers.end() ||
        range->second.rfind("bytes=", 0) != 0)
        return whole;
    // If-Range must equal the reply's ETag or Last-Modified exactly; otherwise the client holds
    // part of another version and gets the whole body.
    if (const auto ifRange = request.headers.find("if-range"); ifRange != request.headers.end()) {
        const bool names = std::any_of(reply.headers.begin(), reply.headers.end(), [&](const auto &header) {
            const std::string name = Lower(header.first);
            return (name == "etag" || name == "last-modified") && header.second == ifRange->second;
        });
        if (!names)
            return whole;
    }
    const std::string asked = range->second.substr(6);
    const std::size_t dash = asked.find('-');
    // The suffix form "bytes=-500" has its dash first and gets the whole body.
    if (dash == std::string::npos || dash == 0)
        return whole;
    // atoll stops at the dash. "100-199" gives from 100 and end 200, one past the last byte;
    // "100-" ends at bodySize.
    const std::int64_t from = std::atoll(asked.c_str());
    const std::int64_t end = dash + 1 < asked.size() ? std::atoll(asked.c_str() + dash + 1) + 1 : bodySize;
    if (from < 0 || from >= bodySize || end <= from)
        return whole;
    return {from, std::min(end, bodySize)};
}

// Sends the reply to one request; false when the connection is to be closed.
bool HttpTestServer::Answer(int fd, const Request &request, std::size_t record)
{
    // A copy, so that the long sending below needs no lock and a changed route cannot touch it.
    Reply reply;
    std::string file;
    {
        std::lock_guard lock(m_mutex);
        // Asked as a proxy for its own address, the server answers by path.
        std::string target = request.target;
        if (const std::string self = ProxyAddress(); target.rfind(self + "/", 0) == 0)
            target.erase(0, self.size());
        // Some clients name the default port in a proxy request: the same address.
        if (target.rfind("http://", 0) == 0) {
            const std::size_t slash = target.find('/', 7);
            const std::size_t port = target.rfind(":80", slash);
            if (slash != std::string::npos && port != std::string::npos && port > 7 && port + 3 == slash)
                target.erase(port, 3);
        }
        auto f = m_files.find(target);
        auto r = m_routes.find(target);
        // "*" is the fallback, tried only when neither map knows the target.
        if (f == m_files.end() && r == m_routes.end()) {
            f = m_files.find("*");
            r = m_routes.find("*");
        }
        if (f != m_files.end())
            file = f->second;
        else if (r != m_routes.end() && !r->second.replies.empty()) {
            Sequence &sequence = r->second;
            // With two replies, requests get the first, the second, then the second again and
            // again.
            reply = sequence.replies[std::min(sequence.next, sequence.replies.size() - 1)];
            ++sequence.next;
        } else
            reply = Reply::Status(404, "no such page");
    }

    if (!file.empty()) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st{};
        if (in < 0 || ::fstat(in, &st) != 0)
            return SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        bool ok = SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n\r\n");
        off_t offset = 0;
        // sendfile moves offset on itself. A return of 0 means the file has shrunk, so the
        // announced length cannot be met and the connection closes.
        while (ok && offset < st.st_size) {
            const ssize_t n = ::sendfile(fd, in, &offset, std::size_t(st.st_size - offset));
            ok = n > 0 || (n < 0 && errno == EINTR);
        }
        ::close(in);
        return ok;
    }

    if (!reply.contentEncoding.empty()) {
        const std::string plain = reply.generatedSize >= 0 ? GeneratedBody(reply.generatedSize, reply.generatedShift) : reply.body;
        reply.body = Encoded(plain, reply.contentEncoding);
        // -1 makes the code below take the body from reply.body, so lengths, holds and drops count
        // encoded bytes.
        reply.generatedSize = -1;
        reply.headers.emplace_back("Content-Encoding", reply.contentEncoding);
        reply.ranges = false;
    }

    // The holds before the status line, then those within the body as it
    // passes them; false once the server stops.
    std::size_t nextHold = 0;
    const auto passHolds = [&](std::int64_t sent) {
        // Only the next hold is looked at, so holds must be listed in rising order of at.
        while (nextHold < reply.holds.size() && reply.holds[nextHold].at <= sent) {
            reply.holds[nextHold++].gate->Pass();
            if (m_stopping)
                return false;
        }
        return true;
    };
    // A hold at -1 keeps back the status line too; one at 0 lets the head out and keeps back the
    // body.
    if (!passHolds(-1))
        return false;

    // The body is the whole answer here, status line included, and the connection closes after it.
    if (reply.kind == Reply::Kind::Raw) {
        SendAll(fd, reply.body);
        return false;
    }

    const std::int64_t bodySize = reply.generatedSize >= 0 ? reply.generatedSize : std::int64_t(reply.body.size());
    const auto noteSent = [&](bool first) {
        const std::lock_guard lock(m_mutex);
        Request &noted = m_requests[record];
        // The first time is kept once set, the last is overwritten by every piece.
        if (!first || noted.firstBodyByteNs == 0)
            (first ? noted.firstBodyByteNs : noted.lastBodyByteNs) = NowNs();
    };
    auto sendPiece = [&](std::int64_t from, std::int64_t size) {
        noteSent(true);
        const bool sent =
            reply.generatedSize >= 0
                ? SendGenerated(fd, from, size, reply.generatedShift, reply.bytesPerSecond, m_bodyBytesSent)
                : SendPaced(fd, from, size, reply.bytesPerSecond, m_bodyBytesSent,
                            [&](std::int64_t at, std::size_t) { return reply.body.data() + at; });
        noteSent(false);
        return sent;
    };
    std::int64_t bodySent = 0;
    auto sendBody = [&](std::int64_t from, std::int64_t size) {
        // Holds count body bytes sent in this answer, not positions in the body. With a hold at
        // 100 and 250 bytes to send, 100 go out, the gate is passed, then 150 follow. The check
        // comes before the size test, so a hold at the very end is waited for too.
        while (passHolds(bodySent)) {
            if (size == 0)
                return true;
            std::int64_t piece = size;
            if (nextHold < reply.holds.size())
                piece = std::min(piece, reply.holds[nextHold].at - bodySent);
            if (!sendPiece(from, piece))
                return false;
            from += piece;
            size -= piece;
            bodySent += piece;
        }
        return false;
    };

    const auto [from, until] = reply.kind == Reply::Kind::Normal ? GrantedRange(request, reply, bodySize)
                                                                  : std::pair<std::int64_t, std::int64_t>{0, bodySize};
    // A range that covers the whole body counts as none and keeps the reply's own status.
    const bool partial = from > 0 || until < bodySize;
    const int status = partial ? 206 : reply.status;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.ranges && reply.kind == Reply::Kind::Normal)
        head += "Accept-Ranges: bytes\r\n";
    switch (reply.kind) {
    case Reply::Kind::Normal: {
        // A capped server answers a range with at most rangeCap bytes of it.
        const std::int64_t to = from > 0 && reply.rangeCap > 0 ? std::min(until, from + reply.rangeCap) : until;
        // Content-Range names the last byte itself, hence to - 1: 100 up to 200 of 1000 reads
        // "100-199/1000".
        if (partial)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                    std::to_string(bodySize) + "\r\n";
        head += "Content-Length: " + std::to_string(to - from) + "\r\n\r\n";
        if (!SendAll(fd, head))
            return false;
        if (request.method == "HEAD")
            return true;
        // The head has promised the full length, so the client sees a broken transfer. 0 sends the
        // head alone; a value at or above the length drops nothing.
        if (reply.dropAfter >= 0 && reply.dropAfter < to - from) {
            sendBody(from, reply.dropAfter);
            return false;
        }
        return sendBody(from, to - from);
    }
    case Reply::Kind::Chunked: {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        if (!SendAll(fd, head))
            return false;
        // 10 bytes with a chunkSize of 4 go as chunks of 4, 4 and 2; an empty body sends just the
        // closing zero chunk. chunkSize must be above 0, or at would never advance.
        for (std::int64_t at = 0; at < bodySize; at += std::int64_t(reply.chunkSize)) {
            const std::int64_t n = std::min<std::int64_t>(std::int64_t(reply.chunkSize), bodySize - at);
            char size[32];
            std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
            if (!SendAll(fd, size) || !sendBody(at, n) || !SendAll(fd, "\r\n"))
                return false;
        }
        return SendAll(fd, "0\r\n\r\n");
    }
    // With no length given, only the close tells the client that the body is over.
    case Reply::Kind::Close:
        head += "Connection: close\r\n\r\n";
        SendAll(fd, head) && sendBody(0, bodySize);
        return false;
    // announcedLength goes out unchecked against the body; the close after the real bytes is what
    // cuts the answer short.
    case Reply::Kind::Truncated:
        head += "Content-Length: " + std::to_string(reply.announcedLength) + "\r\n\r\n";
        SendAll(fd, head) && sendBody(0, bodySize);
        return false;
    case Reply::Kind::Stall: {
        head += "Content-Length: " + std::to_string(reply.announcedLength) + "\r\n\r\n";
        if (SendAll(fd, head) && sendBody(0, bodySize)) {
            // Hold the connection open, silent, until the client goes or the
            // server stops.
            char byte;
            // Whatever the client sends is thrown away; Stop's shutdown makes recv return 0.
            while (!m_stopping && ::recv(fd, &byte, 1, 0) > 0) {
            }
        }
        return false;
    }
    case Reply::Kind::Raw:
        break;
    }
    return false;
}

}  // namespace kavio::test
