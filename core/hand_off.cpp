/*
 * Passes addresses, file paths and an activation token from one Kavio process to another of the
 * same user over a Unix socket, as one text message answered by one line. The sender encodes its
 * message, sends it and waits for the verdict; the listener accepts peers through Qt notifiers,
 * feeds each one's bytes to a decoder of its own and emits signals once the message is whole. Both
 * sides check the other's user id. A message is a header line, content lines and a blank line that
 * ends it; the first bad line refuses it.
 */
#include "core/hand_off.h"

#include "core/kavio_error.h"
#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "core/web_names.h"

#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr QByteArrayView kHeader{"KAVIO-HAND-OFF 1\n"};
// Each of the three keywords holds a space, which IsHandOffAddress refuses, so no valid address
// can be mistaken for a keyword line.
constexpr QByteArrayView kFromBrowser{"from browser"};
constexpr QByteArrayView kPlayLine{"play "};
constexpr QByteArrayView kActivateLine{"activate "};
constexpr qsizetype kMaxTokenBytes = 1024;
// The longest address taken; no page address comes near it.
constexpr qsizetype kMaxAddressBytes = 16 * 1024;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A Unix socket address for a path. A path too long for sockaddr_un (a deep
// home folder) is reached through a descriptor of its folder instead:
// /proc/self/fd/N/NAME names the same place.
class SocketAddress {
public:
    // The path must be shorter than sun_path, so that the zeroed m_address leaves a terminating
    // zero after it. A longer one becomes, with descriptor 7, /proc/self/fd/7/socket; if the
    // folder cannot be opened, that path leads nowhere and bind or connect reports the error. Only
    // a last name too long by itself sets TooLong.
    explicit SocketAddress(const QString &path)
    {
        QByteArray native = QFile::encodeName(path);
        if (native.size() >= qsizetype(sizeof(m_address.sun_path))) {
            const qsizetype slash = native.lastIndexOf('/');
            m_folder = ::open(native.left(slash + 1).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            native = "/proc/self/fd/" + QByteArray::number(m_folder) + native.mid(slash);
        }
        m_address.sun_family = AF_UNIX;
        if (native.size() < qsizetype(sizeof(m_address.sun_path)))
            std::memcpy(m_address.sun_path, native.constData(), native.size());
        else
            m_tooLong = true;
    }
    ~SocketAddress()
    {
        // The short path goes through this descriptor, so the object must outlive the bind or
        // connect that uses it.
        if (m_folder >= 0)
            ::close(m_folder);
    }
    // A copy would close the same folder descriptor a second time.
    SocketAddress(const SocketAddress &) = delete;
    SocketAddress &operator=(const SocketAddress &) = delete;

    bool TooLong() const { return m_tooLong; }
    const sockaddr *Get() const { return reinterpret_cast<const sockaddr *>(&m_address); }
    socklen_t Size() const { return sizeof(m_address); }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_tooLong = false;
};

// Asks the kernel, not the peer, who is at the other end, so nothing the peer sends can change the
// answer. The server uses it on accepted sockets and HandOffToRunning on its connected one; a
// failed query counts as a stranger.
bool PeerIsUs(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

// Waits until the descriptor is ready for the events or the deadline
// (MonotonicNs) has passed; false then.
bool WaitReady(int fd, short events, std::int64_t deadlineNs)
{
    for (;;) {
        // Worked out afresh on each turn, so that a poll broken off by a signal does not restart
        // the full wait. Less than a whole millisecond left rounds to 0 and counts as passed:
        // 999,999 ns gives false.
        const std::int64_t left = (deadlineNs - MonotonicNs()) / 1'000'000;
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

// Makes the folder on first use and checks it on every call, since it may have been there before.
// Throws KavioError when it cannot be had as a private folder; Listen passes that on,
// HandOffToRunning turns it into NotRunning.
QString HandOffFolder()
{
    const QString folder = RunTimeFolder() + QStringLiteral("kavio-hand-off");
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw KavioError(QStringLiteral("Cannot create the folder %1: %2").arg(folder, ErrnoText(errno)));
    // lstat does not follow a link at this name: the link itself is looked at, fails S_ISDIR and
    // is refused, wherever it points.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw KavioError(QStringLiteral("The folder %1 is not a private folder of this user").arg(folder));
    // Ours, but opened by a umask or a chmod: closed again, since the folder
    // is what keeps other users from the socket.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw KavioError(QStringLiteral("Cannot make the folder %1 private").arg(folder));
    return folder + QLatin1Char('/');
}

QString HandOffSocketPath()
{
    return HandOffFolder() + QStringLiteral("socket");
}

// Both the decoder's test for an address line and the bound on its length. Spaces and control
// characters are refused before QUrl sees the text, and StrictMode keeps QUrl from mending what is
// malformed.
bool IsHandOffAddress(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxAddressBytes)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.isSpace())
            return false;
    }
    return IsWebUrl(QUrl(text, QUrl::StrictMode));
}

bool IsActivationToken(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxTokenBytes)
        return false;
    // Printable ASCII without the space, 0x21 to 0x7e.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

QByteArray EncodeHandOff(const QStringList &addresses)
{
    return EncodeHandOff(HandOffMessage{addresses});
}

// The order of lines matters: "from browser" must come before the first address, because the
// decoder knows it only while it has no address and would otherwise take it for a bad one. The
// blank line at the end is what makes the message complete.
QByteArray EncodeHandOff(const HandOffMessage &handOff)
{
    QByteArray message = kHeader.toByteArray();
    if (handOff.FromBrowser)
        message += kFromBrowser.toByteArray() + '\n';
    // Left out when empty, since the decoder refuses an activate line without a token.
    if (!handOff.ActivationToken.isEmpty())
        message += kActivateLine.toByteArray() + handOff.ActivationToken.toUtf8() + '\n';
    for (const QString &address : handOff.Addresses)
        message += address.toUtf8() + '\n';
    for (const QString &file : handOff.Files) {
        // A name with a line break in it cannot go on one line.
        if (!file.contains(QLatin1Char('\n')))
            message += kPlayLine.toByteArray() + QFile::encodeName(file) + '\n';
    }
    return message + '\n';
}

// Takes bytes in pieces of any size, as recv delivers them: whole lines go to TakeLine, and the
// unfinished rest waits in m_pending for the next call. Once there is a refusal, later bytes are
// ignored and the first reason stays.
void HandOffDecoder::Feed(QByteArrayView bytes)
{
    if (!m_refusal.isEmpty())
        return;
    if (m_complete) {
        if (!bytes.isEmpty())
            m_refusal = QStringLiteral("more after the end of the message");
        return;
    }
    m_pending.append(bytes);
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n', at);
        if (end < 0)
            break;
        // The line is a view into m_pending, so the buffer must not change until TakeLine returns;
        // what was used is removed only after the loop.
        TakeLine(QByteArrayView(m_pending).sliced(at, end - at));
        at = end + 1;
        if (!m_refusal.isEmpty())
            return;
        if (m_complete) {
            if (at < m_pending.size())
                m_refusal = QStringLiteral("more after the end of the message");
            m_pending.clear();
            return;
        }
    }
    m_pending.remove(0, at);
    const QByteArrayView header = kHeader.first(kHeader.size() - 1);
    // Refuses a stranger's message before its first line ends: "KAVIO-HA" is a beginning of the
    // header and may go on, "GET /" is not. An empty m_pending passes, being a beginning of
    // anything.
    if (!m_header && !header.startsWith(QByteArrayView(m_pending).first(std::min(m_pending.size(), header.size()))))
        m_refusal = QStringLiteral("not a hand-off message");
    else if (m_pending.size() > kMaxAddressBytes)
        m_refusal = QStringLiteral("an address too long");
}

// Takes one line without its line break. The header must come first; then the blank line and the
// keywords are tried, and what is left must be an address.
void HandOffDecoder::TakeLine(QByteArrayView line)
{
    if (!m_header) {
        if (line != kHeader.first(kHeader.size() - 1))
            m_refusal = QStringLiteral("not a hand-off message");
        m_header = true;
        return;
    }
    if (line.isEmpty()) {
        m_complete = true;
        return;
    }
    if (line == kFromBrowser && m_message.Addresses.isEmpty()) {
        m_message.FromBrowser = true;
        return;
    }
    if (line.startsWith(kActivateLine)) {
        // Latin-1 turns each byte into one character, so a byte from 0x80 up survives to be
        // refused by IsActivationToken.
        const QString token = QString::fromLatin1(line.sliced(kActivateLine.size()));
        if (!IsActivationToken(token))
            m_refusal = QStringLiteral("not an activation token");
        else
            m_message.ActivationToken = token;
        return;
    }
    if (line.startsWith(kPlayLine)) {
        // A local path is bytes in the file system's encoding; only an
        // absolute one without control characters is taken.
        const QString file = QFile::decodeName(line.sliced(kPlayLine.size()).toByteArray());
        const bool control = std::any_of(file.cbegin(), file.cend(),
                                         [](QChar c) { return c.category() == QChar::Other_Control; });
        // A relative path would mean another place in this process, whose current folder need not
        // be the sender's.
        if (!file.startsWith(QLatin1Char('/')) || control)
            m_refusal = QStringLiteral("not an absolute file path: %1").arg(file.left(200));
        else
            m_message.Files << file;
        return;
    }
    // Bytes that are not valid UTF-8 are an error here, not replaced silently. The error is known
    // only after the conversion, so hasError is asked after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString address = utf8(line);
    if (utf8.hasError() || !IsHandOffAddress(address)) {
        // 200 characters take at most 600 bytes of UTF-8, so the answer, line break included,
        // stays well within the 4096 bytes at which HandOffToRunning stops reading.
        m_refusal = QStringLiteral("not an http or https address: %1").arg(address.left(200));
        m_message = {};
        return;
    }
    m_message.Addresses << address;
}

// One connection being read. It does not close its descriptor itself: EndPeer does, or the
// server's destructor for peers still open.
struct HandOffServer::Peer {
    int fd = -1;
    // Every byte received, including those the decoder has already used up, so it bounds the whole
    // message while the decoder bounds one line.
    qsizetype received = 0;
    HandOffDecoder message;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
};

HandOffServer::HandOffServer(QObject *parent) : QObject(parent) {}

HandOffServer::~HandOffServer()
{
    for (const auto &peer : m_peers)
        ::close(peer->fd);
    if (m_fd >= 0) {
        ::close(m_fd);
        // Only a socket of this run is removed; a later run may have put
        // its own in place.
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

void HandOffServer::Listen(const QString &socketPath)
{
    // Settled before the socket is made, so that a throw from HandOffSocketPath leaves no
    // descriptor open.
    const QString path = socketPath.isEmpty() ? HandOffSocketPath() : socketPath;
    // Non-blocking because Accept loops until accept4 has nothing more to give; a blocking socket
    // would hold the thread there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw KavioError(QStringLiteral("Cannot make the hand-off socket: %1").arg(ErrnoText(errno)));
    const SocketAddress address(path);
    // The lock is ours, so whatever is at the path is a former run's.
    ::unlink(QFile::encodeName(path).constData());
    if (address.TooLong() || ::bind(fd, address.Get(), address.Size()) != 0 || ::listen(fd, 16) != 0) {
        // Kept before close, which may change errno. A path too long never reached bind, so its
        // error is supplied here.
        const int error = address.TooLong() ? ENAMETOOLONG : errno;
        ::close(fd);
        throw KavioError(QStringLiteral("Cannot listen at %1: %2").arg(path, ErrnoText(error)));
    }
    // Set only now that the socket listens: the destructor goes by m_fd when it decides whether
    // there is a socket file to remove.
    m_fd = fd;
    m_path = path;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HandOffServer::Accept);
}

void HandOffServer::Accept()
{
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Usually no connection is left waiting; the notifier calls again when one is.
        if (fd < 0)
            return;
        // Another user's peer, or more peers than are read at once: closed
        // unread, so no number of them holds more than MaxPeers buffers.
        if (!PeerIsUs(fd) || int(m_peers.size()) >= MaxPeers) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        // The handlers keep this plain pointer. It stays good when m_peers grows or loses others,
        // because the list moves only the owning pointers, not the Peer objects.
        Peer *raw = peer.get();
        peer->fd = fd;
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { ReadPeer(raw); });
        peer->deadline = std::make_unique<QTimer>();
        peer->deadline->setSingleShot(true);
        connect(peer->deadline.get(), &QTimer::timeout, this,
                [this, raw] { EndPeer(raw, "REFUSED the message did not come in time\n"); });
        // Started once and not renewed by ReadPeer, so it limits the whole message: a peer that
        // sends a byte now and then gains no time.
        peer->deadline->start(DeadlineMs);
        m_peers.push_back(std::move(peer));
    }
}

// Reads until the socket is empty or the message is decided. Every path through EndPeer must
// return at once, since the descriptor is closed and the peer out of the list by then.
void HandOffServer::ReadPeer(Peer *peer)
{
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t count = ::recv(peer->fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (count <= 0) {
            // Ended or broken before its message was whole.
            EndPeer(peer, "REFUSED the message ended early\n");
            return;
        }
        peer->received += count;
        // Checked before Feed, so that bytes past the limit are never decoded.
        if (peer->received > MaxMessageBytes) {
            EndPeer(peer, "REFUSED the message is too long\n");
            return;
        }
        peer->message.Feed(QByteArrayView(buffer, count));
        if (!peer->message.Refusal().isEmpty()) {
            EndPeer(peer, "REFUSED " + peer->message.Refusal().toUtf8() + '\n');
            return;
        }
        if (peer->message.Complete()) {
            // Copied before EndPeer, which sets the peer to be deleted from the event loop; a
            // receiver of the signals below that runs an event loop would let that happen while
            // they are still being emitted.
            const HandOffMessage message = peer->message.Message();
            // Answered before the signals, so the sender does not wait for what their receivers
            // do: OK says the message was read whole, not that it was acted on.
            EndPeer(peer, "OK\n");
            if (!message.ActivationToken.isEmpty())
                emit ActivationHanded(message.ActivationToken);
            emit AddressesHanded(message.Addresses, message.FromBrowser);
            if (!message.Files.isEmpty())
                emit FilesHanded(message.Files);
            return;
        }
    }
}

void HandOffServer::EndPeer(Peer *peer, const QByteArray &answer)
{
    // The answer is short and the socket's buffer empty: it goes at once,
    // or not at all to a peer that stopped reading.
    [[maybe_unused]] const ssize_t sent = ::send(peer->fd, answer.constData(), answer.size(), MSG_NOSIGNAL);
    ::close(peer->fd);
    // With the notifier off here and the timer stopped below, neither can call back for this peer
    // before it is deleted, so it is ended only once.
    peer->notifier->setEnabled(false);
    const auto it = std::find_if(m_peers.begin(), m_peers.end(), [peer](const auto &p) { return p.get() == peer; });
    // Deleted later: this may run inside the peer's own notifier or timer.
    Peer *const gone = it->release();
    // Out of the list at once, although the object lives a little longer, so its place under
    // MaxPeers is free for the next connection.
    m_peers.erase(it);
    gone->deadline->stop();
    QTimer::singleShot(0, this, [gone] { delete gone; });
}

HandOffResult HandOffToRunning(const QStringList &addresses, int timeoutMs, const QString &socketPath)
{
    return HandOffToRunning(HandOffMessage{addresses}, timeoutMs, socketPath);
}

// Refused means that the listener read the message and turned it down, with its reason. Everything
// that yields no verdict is NotRunning: no folder or socket, another user's socket, a timeout or a
// connection closed without an answer.
HandOffResult HandOffToRunning(const HandOffMessage &handOff, int timeoutMs, const QString &socketPath)
{
    QString path = socketPath;
    try {
        if (path.isEmpty())
            path = HandOffSocketPath();
    } catch (const KavioError &error) {
        return {HandOffResult::NotRunning, QString::fromStdString(error.what())};
    }
    // One deadline for sending and for the answer together. The cast comes before the product:
    // 3000 ms is 3,000,000,000 ns, more than a 32-bit int holds.
    const std::int64_t deadline = MonotonicNs() + std::int64_t(timeoutMs) * 1'000'000;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {HandOffResult::NotRunning, ErrnoText(errno)};
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const SocketAddress address(path);
    if (address.TooLong())
        return {HandOffResult::NotRunning, ErrnoText(ENAMETOOLONG)};
    if (::connect(fd, address.Get(), address.Size()) != 0)
        return {HandOffResult::NotRunning, ErrnoText(errno)};
    if (!PeerIsUs(fd))
        return {HandOffResult::NotRunning, QStringLiteral("the socket is another user's")};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const QByteArray message = EncodeHandOff(handOff);
    qsizetype sent = 0;
    while (sent < message.size()) {
        if (!WaitReady(fd, POLLOUT, deadline))
            return {HandOffResult::NotRunning, QStringLiteral("the running Kavio did not answer")};
        // MSG_NOSIGNAL makes a listener that has already closed show as an error here instead of a
        // SIGPIPE that would end this process. send may take only a part; the loop goes on from
        // there.
        const ssize_t count = ::send(fd, message.constData() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count < 0)
            break;  // it answered early, and closed: read its answer
        sent += count;
    }
    QByteArray answer;
    char buffer[512];
    while (!answer.contains('\n') && answer.size() < 4096) {
        if (!WaitReady(fd, POLLIN, deadline))
            return {HandOffResult::NotRunning, QStringLiteral("the running Kavio did not answer")};
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count <= 0)
            break;
        answer.append(buffer, count);
    }
    // Without a line break indexOf gives -1 and left(-1) is empty, so an answer cut short matches
    // neither verdict and ends as NotRunning.
    const QString line = QString::fromUtf8(answer.left(answer.indexOf('\n')));
    if (line == QLatin1String("OK"))
        return {HandOffResult::Delivered, {}};
    // "REFUSED " is 8 characters long; what follows is the listener's reason.
    if (line.startsWith(QLatin1String("REFUSED ")))
        return {HandOffResult::Refused, line.mid(8)};
    return {HandOffResult::NotRunning, QStringLiteral("the running Kavio did not answer")};
}

}  // namespace kavio
