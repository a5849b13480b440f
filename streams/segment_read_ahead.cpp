#include "streams/segment_read_ahead.h"

#include "core/os_services.h"
#include "transfer/http_transfer.h"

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
#include <sys/socket.h>
#include <unistd.h>

namespace kavio {

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kMaxRequestBytes = 8192;
constexpr int kRequestMs = 10'000;  // a copier's request comes at once
constexpr auto kCatchUpWait = 20ms; // how often an answer that caught up looks again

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

bool SendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool SendText(int fd, const QByteArray &text)
{
    return SendAll(fd, text.constData(), std::size_t(text.size()));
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
    FetchResult failure;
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
        m_owner.m_changed.notify_all();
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
    for (std::thread &fetcher : m_fetchers)
        fetcher.join();
    if (m_listener.joinable())
        m_listener.join();
    for (AnswerThread &answer : m_answers)
        answer.thread.join();
    for (int fd : {m_listenFd, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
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
        m_resources.push_back(std::move(resource));
    }

    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return failed(errno);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    // Only this run's copier knows the path: another user of the machine
    // cannot read the stream.
    m_token = QString::number(QRandomGenerator::system()->generate64(), 16) +
              QString::number(QRandomGenerator::system()->generate64(), 16);

    m_listener = std::thread([this] { Listener(); });
    const int fetchers = std::min<int>(m_parallel, int(m_resources.size()));
    for (int i = 0; i < fetchers; ++i)
        m_fetchers.emplace_back([this] { Fetcher(); });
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
    return m_stop.load() || m_outer.Stop() != FetchSink::StopRequest::None;
}

void SegmentReadAhead::Stop()
{
    if (m_stop.exchange(true))
        return;
    {
        const std::lock_guard lock(m_mutex);
        for (HttpTransfer *transfer : m_transfers)
            transfer->Wake();
        for (int fd : m_answerFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    if (m_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    }
}

std::optional<FetchResult> SegmentReadAhead::Failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

void SegmentReadAhead::Fetcher()
{
    HttpTransfer transfer;
    {
        const std::lock_guard lock(m_mutex);
        m_transfers.push_back(&transfer);
    }
    while (!Stopping()) {
        const int index = m_next.fetch_add(1);
        if (index >= int(m_resources.size()))
            break;
        FetchOne(*m_resources[std::size_t(index)], transfer, index);
    }
    const std::lock_guard lock(m_mutex);
    std::erase(m_transfers, &transfer);
}

void SegmentReadAhead::FetchOne(Resource &resource, HttpTransfer &transfer, int index)
{
    FetchOptions options = m_base;
    options.Url = resource.url;
    options.FileName = resource.file;
    options.ExistingFile = ExistingFileRule::Replace;
    options.ResumeFrom = 0;
    options.IfRange.clear();
    options.MaxFileBytes = MaxResourceBytes;
    for (int attempt = 1;; ++attempt) {
        {
            const std::lock_guard lock(m_mutex);
            resource.state = Resource::State::Fetching;
            resource.opened = false;
        }
        FetchSinkFor sink(*this, resource);
        const FetchResult result = transfer.Fetch(options, sink);
        std::unique_lock lock(m_mutex);
        if (result.Outcome == FetchOutcome::Completed) {
            resource.state = Resource::State::Done;
            ++m_completed;
            lock.unlock();
            m_changed.notify_all();
            return;
        }
        const bool again = !m_stop.load() && !resource.begun && attempt < MaxAttempts &&
                           (result.Outcome == FetchOutcome::Cut || result.Outcome == FetchOutcome::CannotOpen);
        if (!again) {
            resource.state = Resource::State::Failed;
            resource.failure = result;
            if (!m_failure && result.Outcome != FetchOutcome::Stopped && !m_stop.load()) {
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
            lock.unlock();
            m_changed.notify_all();
            return;
        }
        // Nothing of it reached the copier: it is fetched again from nothing.
        resource.state = Resource::State::Waiting;
        ::unlink(QFile::encodeName(resource.file).constData());
        m_changed.wait_for(lock, attempt * 250ms, [this] { return m_stop.load(); });
    }
}

void SegmentReadAhead::Listener()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (m_stop.load() || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (ReapAnswers() >= MaxAnswers) {
            ::close(fd);
            continue;
        }
        const std::lock_guard lock(m_mutex);
        if (m_stop.load()) {
            ::close(fd);
            return;
        }
        m_answerFds.push_back(fd);
        AnswerThread &answer = m_answers.emplace_back();
        answer.thread = std::thread([this, fd, &answer] { Serve(fd, answer); });
    }
}

int SegmentReadAhead::ReapAnswers()
{
    std::list<AnswerThread> ended;
    int running = 0;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_answers.begin(); it != m_answers.end();) {
            const auto next = std::next(it);
            if (it->ended)
                ended.splice(ended.end(), m_answers, it);
            else
                ++running;
            it = next;
        }
    }
    for (AnswerThread &answer : ended)
        answer.thread.join();
    return running;
}

void SegmentReadAhead::Serve(int fd, AnswerThread &self)
{
    const timeval wait{kRequestMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray request;
    char buffer[2048];
    while (!request.contains("\r\n\r\n") && request.size() < kMaxRequestBytes) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        request.append(buffer, got);
    }
    // "GET /TOKEN/INDEX HTTP/1.1"
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QList<QByteArray> path = words.size() == 3 ? words[1].split('/') : QList<QByteArray>();
    bool number = false;
    const int index = path.size() == 3 ? path[2].left(path[2].indexOf('.')).toInt(&number) : -1;
    if (request.contains("\r\n\r\n") && words[0] == "GET" && path[0].isEmpty() && path[1] == m_token.toLatin1() &&
        number && index >= 0 && index < int(m_resources.size()))
        Answer(fd, *m_resources[std::size_t(index)]);
    else
        SendText(fd, StatusLine(404));
    const std::lock_guard lock(m_mutex);
    std::erase(m_answerFds, fd);
    ::close(fd);
    self.ended = true;
}

void SegmentReadAhead::Answer(int fd, Resource &resource)
{
    int file = -1;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_stop.load() || resource.state == Resource::State::Done ||
                   resource.state == Resource::State::Failed ||
                   (resource.state == Resource::State::Fetching && resource.opened);
        });
        if (m_stop.load())
            return;
        if (resource.state == Resource::State::Failed) {
            const int status = resource.failure.Outcome == FetchOutcome::ServerError && resource.failure.HttpStatus >= 400
                                   ? resource.failure.HttpStatus
                                   : 502;
            lock.unlock();
            SendText(fd, StatusLine(status));
            return;
        }
        // From now on a break of its fetch is the copy's failure: the
        // copier has bytes of this attempt.
        resource.begun = true;
        file = ::open(QFile::encodeName(resource.file).constData(), O_RDONLY | O_CLOEXEC);
    }
    if (file < 0) {
        Abort(fd);
        return;
    }
    if (!SendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")) {
        ::close(file);
        return;
    }
    std::vector<char> chunk(256 * 1024);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(file, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            if (!SendAll(fd, chunk.data(), std::size_t(got)))
                break;
            offset += got;
            continue;
        }
        std::unique_lock lock(m_mutex);
        const Resource::State state = resource.state;
        if (got < 0 || m_stop.load() || state == Resource::State::Failed) {
            Abort(fd);
            break;
        }
        if (state == Resource::State::Done) {
            // Whole before Done was set: what is left was read above, unless
            // the last bytes landed between the read and the look.
            lock.unlock();
            const ssize_t rest = ::pread(file, chunk.data(), chunk.size(), offset);
            if (rest > 0 && SendAll(fd, chunk.data(), std::size_t(rest))) {
                offset += rest;
                continue;
            }
            if (rest == 0 && !m_readAgain.contains(resource.url))
                ::unlink(QFile::encodeName(resource.file).constData());
            break;
        }
        m_changed.wait_for(lock, kCatchUpWait);
    }
    ::close(file);
}

}  // namespace kavio
