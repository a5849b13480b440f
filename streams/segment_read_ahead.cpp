#include "streams/segment_read_ahead.h"

#include "core/os_services.h"
#include "transfer/http_transfer.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavio {

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kMaxRequestBytes = 8192;
constexpr std::int64_t kRequestNs = 10'000'000'000;  // a copier's request comes at once
constexpr int kCatchUpMs = 20;  // how often an answer that caught up looks again
constexpr std::size_t kChunkBytes = 256 * 1024;

// A tag's URI="..." value; the copy's addresses are fully encoded, so they
// hold neither quotes nor backslashes.
const QRegularExpression &UriValue()
{
    static const QRegularExpression uri(QStringLiteral("URI=\"([^\"]*)\""));
    return uri;
}

// Calls visit with each address of the copy (and whether a tag holds it)
// and replaces it with what visit gives.
QString MapAddresses(const QString &copy, const std::function<QString(const QString &, bool)> &visit)
{
    QString out;
    for (const QStringView line : QStringView(copy).split(u'\n')) {
        if (line.isEmpty()) {
            out += u'\n';
            continue;
        }
        if (!line.startsWith(u'#')) {
            out += visit(line.toString(), false) + u'\n';
            continue;
        }
        QString tag = line.toString();
        qsizetype from = 0;
        QRegularExpressionMatch match;
        while ((match = UriValue().match(tag, from)).hasMatch()) {
            const QString local = visit(match.captured(1), true);
            tag.replace(match.capturedStart(1), match.capturedLength(1), local);
            from = match.capturedStart(1) + local.size() + 1;
        }
        out += tag + u'\n';
    }
    out.chop(1);
    return out;
}

QByteArray StatusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 404 ? " Not Found" : " Bad Gateway") +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Closes so that the reader sees a broken answer, not a short one that ended well.
void Abort(int fd)
{
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// The folders of runs that ended without removing theirs (killed outright):
// named after a process that is gone.
void RemoveFoldersOfEndedRuns(const QString &folder)
{
    const QDir temporary(folder);
    for (const QString &name : temporary.entryList({QStringLiteral("stream-*-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.section(u'-', 1, 1).toInt(&number));
        if (number && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            QDir(temporary.filePath(name)).removeRecursively();
    }
}

}  // namespace

bool AddReadAheadUrls(const QString &copy, QStringList &urls)
{
    if (copy.contains(QLatin1String("BYTERANGE")))
        return false;
    MapAddresses(copy, [&urls](const QString &url, bool) {
        if (!urls.contains(url))
            urls << url;
        return url;
    });
    return true;
}

QStringList TagUrls(const QString &copy)
{
    QStringList urls;
    MapAddresses(copy, [&urls](const QString &url, bool tag) {
        if (tag)
            urls << url;
        return url;
    });
    return urls;
}

QString WithLocalAddresses(const QString &copy, const QStringList &urls, const std::function<QString(int)> &local)
{
    return MapAddresses(copy, [&](const QString &url, bool) { return local(int(urls.indexOf(url))); });
}

struct SegmentReadAhead::Resource {
    QString url;
    QString file;
    // Under the object's mutex.
    enum class State { Waiting, Fetching, Done, Failed } state = State::Waiting;
    bool opened = false;  // the present fetch has taken its answer: the file is there
    bool begun = false;   // the copier has been handed some of it
    int attempts = 0;
    FetchResult failure;
    std::unique_ptr<FetchSinkFor> sink;
};

// One answer to the copier, step by step between the copy's waits.
struct SegmentReadAhead::Answer {
    enum class State {
        Request,  // its request is read
        Waiting,  // for its resource to be there (or to fail)
        Sending,  // the resource's bytes, as they come
        Closing,  // what is left to send, then the end
    };
    int fd = -1;
    State state = State::Request;
    std::int64_t deadlineNs = 0;
    QByteArray request;
    Resource *resource = nullptr;
    int file = -1;
    off_t offset = 0;
    // What is to go out before anything else.
    QByteArray pending;
    // Sent what there is; waits for the fetch to bring more.
    bool caughtUp = false;
    // Ends with a reset rather than a close, so that the reader sees a
    // broken answer, not a short one that ended well.
    bool abort = false;
};

// One fetch's sink: the answer's start tells the copier's answer that the
// file is there; a stop of the read-ahead or of the download ends it.
class SegmentReadAhead::FetchSinkFor final : public FetchSink {
public:
    FetchSinkFor(SegmentReadAhead &owner, Resource &resource) : m_owner(owner), m_resource(resource) {}
    void Started(std::int64_t, std::int64_t) override
    {
        {
            const std::lock_guard lock(m_owner.m_mutex);
            m_resource.opened = true;
        }
        m_owner.WakeCopy();
    }
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    StopRequest Stop() const override { return m_owner.Stopping() ? StopRequest::Now : StopRequest::None; }

private:
    SegmentReadAhead &m_owner;
    Resource &m_resource;
};

SegmentReadAhead::SegmentReadAhead(QStringList urls, QStringList readAgain, const FetchOptions &base,
                                   const FetchSink &outer, int parallel)
    : m_urls(std::move(urls)), m_readAgain(std::move(readAgain)), m_base(base), m_outer(outer),
      m_parallel(std::max(1, parallel))
{
}

SegmentReadAhead::~SegmentReadAhead()
{
    Stop();
    {
        // The engine ends every fetch and wait at once on a stop.
        std::unique_lock lock(m_mutex);
        m_letGo.wait(lock, [this] { return m_outstanding == 0; });
    }
    for (Answer &answer : m_answers) {
        if (answer.file >= 0)
            ::close(answer.file);
        ::close(answer.fd);
    }
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

std::optional<FetchResult> SegmentReadAhead::Start(const QString &folder)
{
    const auto failed = [](int error) {
        FetchResult result;
        result.Outcome = IsOutOfDescriptors(error) ? FetchOutcome::NoResources : FetchOutcome::FileError;
        result.Cause = QStringLiteral("the stream's segments cannot be fetched ahead: ") + ErrorWords(error);
        return result;
    };
    RemoveFoldersOfEndedRuns(folder);
    QByteArray made = QFile::encodeName(folder + QStringLiteral("stream-%1-XXXXXX").arg(::getpid()));
    if (!::mkdtemp(made.data()))
        return failed(errno);
    m_folder = QFile::decodeName(made);
    for (qsizetype i = 0; i < m_urls.size(); ++i) {
        auto resource = std::make_unique<Resource>();
        resource->url = m_urls[i];
        resource->file = m_folder + QStringLiteral("/%1").arg(i);
        resource->sink = std::make_unique<FetchSinkFor>(*this, *resource);
        m_resources.push_back(std::move(resource));
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return failed(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return failed(errno);
    m_port = ntohs(address.sin_port);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        return failed(errno);
    // Only this run's copier knows the path: another user of the machine
    // cannot read the stream.
    m_token = QString::number(QRandomGenerator::system()->generate64(), 16) +
              QString::number(QRandomGenerator::system()->generate64(), 16);

    StartFetches();
    return std::nullopt;
}

QString SegmentReadAhead::LocalAddress(int index) const
{
    // The copier takes a segment only under an extension of a kind of
    // media: the web address's own where it is one, else that of MPEG-TS.
    static const QStringList media{"3gp", "aac", "avi", "ac3", "eac3", "flac", "mkv", "m4a", "m4s", "m4v", "mpg",
                                   "mov", "mp2", "mp3", "mp4", "mpeg", "mpegts", "ogg", "ogv", "oga", "ts", "vob",
                                   "wav"};
    const QString path = QUrl(m_urls.value(index)).path();
    QString extension = path.mid(path.lastIndexOf(u'.') + 1).toLower();
    if (!path.contains(u'.') || !media.contains(extension))
        extension = QStringLiteral("ts");
    return QStringLiteral("http://127.0.0.1:%1/%2/%3.%4").arg(m_port).arg(m_token).arg(index).arg(extension);
}

bool SegmentReadAhead::Stopping() const
{
    const std::lock_guard lock(m_mutex);
    return m_stop || m_outer.Stop() != FetchSink::StopRequest::None;
}

void SegmentReadAhead::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        if (std::exchange(m_stop, true))
            return;
    }
    TransferEngine::Instance().Wake();
    for (Answer &answer : m_answers)
        ::shutdown(answer.fd, SHUT_RDWR);
}

std::optional<FetchResult> SegmentReadAhead::Failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

int SegmentReadAhead::Completed() const
{
    const std::lock_guard lock(m_mutex);
    return m_completed;
}

// --- The fetches, on the engine ---------------------------------------------------

void SegmentReadAhead::StartFetches()
{
    std::vector<int> next;
    {
        const std::lock_guard lock(m_mutex);
        while (!m_stop && m_fetching < m_parallel && m_next < int(m_resources.size())) {
            ++m_fetching;
            next.push_back(m_next++);
        }
    }
    for (const int index : next)
        Fetch(index);
}

// Started outside the lock: a fetch that cannot start is told at once.
void SegmentReadAhead::Fetch(int index)
{
    FetchOptions options = m_base;
    Resource &resource = *m_resources[std::size_t(index)];
    {
        const std::lock_guard lock(m_mutex);
        resource.state = Resource::State::Fetching;
        resource.opened = false;
        ++resource.attempts;
        ++m_outstanding;
    }
    options.Url = resource.url;
    options.FileName = resource.file;
    options.ExistingFile = ExistingFileRule::Replace;
    options.ResumeFrom = 0;
    options.IfRange.clear();
    options.MaxFileBytes = MaxResourceBytes;
    HttpTransfer::Start(options, *resource.sink, [this, index](FetchResult result) { Fetched(index, result); });
}

void SegmentReadAhead::Fetched(int index, const FetchResult &result)
{
    Resource &resource = *m_resources[std::size_t(index)];
    std::unique_lock lock(m_mutex);
    const int again = resource.attempts;
    const bool retry = result.Outcome != FetchOutcome::Completed && !m_stop && !resource.begun &&
                       m_base.Retry.MayTryAgain(again) &&
                       (result.Outcome == FetchOutcome::Cut || result.Outcome == FetchOutcome::CannotOpen);
    if (result.Outcome == FetchOutcome::Completed) {
        resource.state = Resource::State::Done;
        ++m_completed;
    } else if (!retry) {
        resource.state = Resource::State::Failed;
        resource.failure = result;
        if (!m_failure && result.Outcome != FetchOutcome::Stopped && !m_stop) {
            FetchResult failure = result;
            // Too large for a part of a stream: not the stream its playlist describes.
            if (failure.Outcome == FetchOutcome::TooLarge)
                failure.Outcome = FetchOutcome::Unusable;
            const QString what = !result.Cause.isEmpty() ? result.Cause
                                 : result.HttpStatus  ? QStringLiteral("server error %1").arg(result.HttpStatus)
                                                      : QStringLiteral("it could not be fetched");
            failure.Cause = QStringLiteral("segment %1 of %2: %3").arg(index + 1).arg(m_resources.size()).arg(what);
            m_failure = failure;
        }
    }
    if (!retry) {
        --m_fetching;
        lock.unlock();
        WakeCopy();
        StartFetches();
        LetGo();
        return;
    }
    // Nothing of it reached the copier: it is fetched again from nothing,
    // after the retry policy's wait, in its place among those under way.
    resource.state = Resource::State::Waiting;
    ::unlink(QFile::encodeName(resource.file).constData());
    lock.unlock();
    TransferEngine::Instance().After(
        m_base.Retry.WaitMs(again), *m_base.Time, [this] { return Stopping(); },
        [this, index](bool elapsed) {
            if (elapsed && !Stopping()) {
                Fetch(index);
            } else {
                const std::lock_guard waited(m_mutex);
                m_resources[std::size_t(index)]->state = Resource::State::Failed;
                --m_fetching;
            }
            LetGo();
        });
}

void SegmentReadAhead::WakeCopy()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void SegmentReadAhead::LetGo()
{
    const std::lock_guard lock(m_mutex);
    --m_outstanding;
    m_letGo.notify_all();
}

// --- The answers to the copier, on the copy's thread -------------------------------

void SegmentReadAhead::AddPollFds(std::vector<pollfd> &fds)
{
    fds.push_back(pollfd{m_listenFd, POLLIN, 0});
    for (const Answer &answer : m_answers) {
        short events = 0;
        if (answer.state == Answer::State::Request)
            events = POLLIN;
        else if (!answer.pending.isEmpty())
            events = POLLOUT;
        fds.push_back(pollfd{answer.fd, events, 0});
    }
    // Last: a resource opened or ended, for the answers that wait for it.
    fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
}

int SegmentReadAhead::TimeoutMs() const
{
    for (const Answer &answer : m_answers) {
        // Waiting for a resource or for more of it, with nothing to send:
        // looked at again soon.
        if (answer.state == Answer::State::Waiting || (answer.caughtUp && answer.pending.isEmpty()))
            return kCatchUpMs;
    }
    return -1;
}

void SegmentReadAhead::Serve(const pollfd *fds, std::size_t count)
{
    if (count > 0 && (fds[0].revents & POLLIN))
        Accept();
    if (count > 1 && fds[count - 1].fd == m_wakeFd && (fds[count - 1].revents & POLLIN)) {
        std::uint64_t told = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &told, sizeof told);
    }
    for (auto it = m_answers.begin(); it != m_answers.end();) {
        if (Step(*it)) {
            ++it;
            continue;
        }
        if (it->abort)
            Abort(it->fd);
        if (it->file >= 0)
            ::close(it->file);
        ::close(it->fd);
        it = m_answers.erase(it);
    }
}

void SegmentReadAhead::Accept()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (int(m_answers.size()) >= MaxAnswers || Stopping()) {
            ::close(fd);
            continue;
        }
        Answer &answer = m_answers.emplace_back();
        answer.fd = fd;
        answer.deadlineNs = m_base.Time->NowNs() + kRequestNs;
    }
}

// Sends what is pending; false when the connection broke.
bool SendPending(QByteArray &pending, int fd)
{
    while (!pending.isEmpty()) {
        const ssize_t sent = ::send(fd, pending.constData(), std::size_t(pending.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (sent <= 0)
            return false;
        pending.remove(0, qsizetype(sent));
    }
    return true;
}

bool SegmentReadAhead::Step(Answer &answer)
{
    if (Stopping() && answer.state != Answer::State::Closing) {
        answer.abort = answer.state == Answer::State::Sending;
        return false;
    }
    switch (answer.state) {
    case Answer::State::Request: return ReadRequest(answer);
    case Answer::State::Waiting: return Begin(answer);
    case Answer::State::Sending: return SendFile(answer);
    case Answer::State::Closing: return SendPending(answer.pending, answer.fd) && !answer.pending.isEmpty();
    }
    return false;
}

bool SegmentReadAhead::ReadRequest(Answer &answer)
{
    char buffer[2048];
    for (;;) {
        const ssize_t got = ::recv(answer.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0)
            return false;
        answer.request.append(buffer, got);
        if (answer.request.contains("\r\n\r\n") || answer.request.size() >= kMaxRequestBytes)
            break;
    }
    const QByteArray &request = answer.request;
    const bool whole = request.contains("\r\n\r\n");
    if (!whole && request.size() < kMaxRequestBytes) {
        // The rest of the request comes, or the time is up.
        if (m_base.Time->NowNs() < answer.deadlineNs)
            return true;
        return false;
    }
    // "GET /TOKEN/INDEX HTTP/1.1"
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QList<QByteArray> path = words.size() == 3 ? words[1].split('/') : QList<QByteArray>();
    bool number = false;
    const int index = path.size() == 3 ? path[2].left(path[2].indexOf('.')).toInt(&number) : -1;
    if (whole && words[0] == "GET" && path[0].isEmpty() && path[1] == m_token.toLatin1() && number && index >= 0 &&
        index < int(m_resources.size())) {
        answer.resource = m_resources[std::size_t(index)].get();
        answer.state = Answer::State::Waiting;
        return Begin(answer);
    }
    answer.pending = StatusLine(404);
    answer.state = Answer::State::Closing;
    return SendPending(answer.pending, answer.fd) && !answer.pending.isEmpty();
}

// The answer begins once its resource is there: its file, as it grows.
bool SegmentReadAhead::Begin(Answer &answer)
{
    Resource &resource = *answer.resource;
    {
        const std::lock_guard lock(m_mutex);
        const Resource::State state = resource.state;
        if (state == Resource::State::Failed) {
            const int status = resource.failure.Outcome == FetchOutcome::ServerError && resource.failure.HttpStatus >= 400
                                   ? resource.failure.HttpStatus
                                   : 502;
            answer.pending = StatusLine(status);
            answer.state = Answer::State::Closing;
            return SendPending(answer.pending, answer.fd) && !answer.pending.isEmpty();
        }
        if (state != Resource::State::Done && !(state == Resource::State::Fetching && resource.opened))
            return true;
        // From now on a break of its fetch is the copy's failure: the
        // copier has bytes of this attempt.
        resource.begun = true;
        answer.file = ::open(QFile::encodeName(resource.file).constData(), O_RDONLY | O_CLOEXEC);
    }
    if (answer.file < 0) {
        answer.abort = true;
        return false;
    }
    answer.pending = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    answer.state = Answer::State::Sending;
    return SendFile(answer);
}

bool SegmentReadAhead::SendFile(Answer &answer)
{
    for (;;) {
        if (!SendPending(answer.pending, answer.fd))
            return false;
        if (!answer.pending.isEmpty())
            return true;  // the copier takes more once it has read this
        answer.pending.resize(qsizetype(kChunkBytes));
        ssize_t got = ::pread(answer.file, answer.pending.data(), kChunkBytes, answer.offset);
        if (got < 0 && errno == EINTR)
            got = 0;
        if (got > 0) {
            answer.pending.resize(qsizetype(got));
            answer.offset += got;
            answer.caughtUp = false;
            continue;
        }
        answer.pending.clear();
        Resource::State state;
        {
            const std::lock_guard lock(m_mutex);
            state = answer.resource->state;
        }
        if (got < 0 || state == Resource::State::Failed) {
            answer.abort = true;
            return false;
        }
        if (state != Resource::State::Done) {
            // Caught up with the fetch: more comes, or the fetch ends.
            answer.caughtUp = true;
            return true;
        }
        // Whole before Done was set: what is left was read above, unless
        // the last bytes landed between the read and the look.
        answer.pending.resize(qsizetype(kChunkBytes));
        const ssize_t rest = ::pread(answer.file, answer.pending.data(), kChunkBytes, answer.offset);
        if (rest > 0) {
            answer.pending.resize(qsizetype(rest));
            answer.offset += rest;
            continue;
        }
        answer.pending.clear();
        if (rest == 0 && !m_readAgain.contains(answer.resource->url))
            ::unlink(QFile::encodeName(answer.resource->file).constData());
        return false;
    }
}

}  // namespace kavio
