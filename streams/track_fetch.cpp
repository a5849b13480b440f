/*
 * Downloads the pieces of several media tracks at once and joins them into one file per track, so
 * that an interrupted download can go on later. Run takes up what an earlier start left, opens the
 * track files, gets the keys and lists the missing pieces by time. StartFetches and Fetch hand
 * pieces to the transfer engine, whose completions come back through Fetched, while Run's thread
 * loops over Append to join what has arrived. The mutex guards the pieces' states, the counters,
 * the stop flag and the failure; the track files and their piece and byte counts belong to Run's
 * thread. The destructor must see each started fetch finished before anything is freed.
 */
#include "streams/track_fetch.h"

#include "core/os_services.h"
#include "transfer/http_transfer.h"
#include "transfer/transfer_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

using namespace std::chrono_literals;

constexpr const char *kStateName = "state";
constexpr const char *kStateHead = "kavio-tracks 1";
// A larger state file is refused unread, so the tracks then start from nothing.
constexpr qsizetype kMaxStateBytes = 64 * 1024;
constexpr qsizetype kKeyBytes = 16;

QByteArray Native(const QString &path) { return QFile::encodeName(path); }

FetchResult Ended(FetchOutcome outcome, const QString &cause = {})
{
    FetchResult result;
    result.Outcome = outcome;
    result.Cause = cause;
    return result;
}

// Running out of descriptors is told apart from other file errors, since it says nothing about the
// file or the disk. The errno value must be handed over before another call can change it.
FetchResult FileFailure(int error, const QString &what)
{
    FetchResult result;
    result.Outcome = IsOutOfDescriptors(error) ? FetchOutcome::NoResources : FetchOutcome::FileError;
    result.Cause = what + QStringLiteral(": ") + ErrorWords(error);
    return result;
}

// Writes all of data at the file's end; errno, or 0.
int WriteAll(int fd, const char *data, std::size_t size)
{
    // A write may take only part of the data: of 10 bytes it may take 4, and the next round then
    // offers the other 6. A result of 0 counts as EIO, as the loop could otherwise turn forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

// Appends the file at from to the end of to, in the kernel where it can.
int AppendFile(int to, const QString &from, std::int64_t &appended)
{
    // A symbolic link under the piece's name is refused by O_NOFOLLOW rather than followed.
    const int in = ::open(Native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errno;
    appended = 0;
    int error = 0;
    for (;;) {
        // With null offsets both descriptors' own positions are used and moved on. The target must
        // therefore stand at its end beforehand, and each round goes on where the last one ended,
        // at most 1 GiB at a time.
        const ssize_t n = ::copy_file_range(in, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0) {
            appended += n;
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        // These errors mean that the kernel cannot copy between this pair of files, so the copy
        // goes on by read and write. Both positions are still right at that point, even after some
        // rounds have succeeded. Any other error ends the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error = errno;
            break;
        }
        // No copy in the kernel between these files: through memory.
        char buffer[1 << 16];
        ssize_t r;
        while ((r = ::read(in, buffer, sizeof buffer)) > 0 || (r < 0 && errno == EINTR)) {
            if (r < 0)
                continue;
            if ((error = WriteAll(to, buffer, std::size_t(r))) != 0)
                break;
            appended += r;
        }
        if (r < 0)
            error = errno;
        break;
    }
    ::close(in);
    return error;
}

// Gives nullopt for a file that cannot be opened, is not a regular file or holds more than most
// bytes. The size is checked before the buffer is made, so an oversized file costs no memory.
std::optional<QByteArray> ReadSmallFile(const QString &path, qsizetype most)
{
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QByteArray data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= most) {
        data.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, std::size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        data.truncate(got);
    } else {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return data;
}

QString KindWords(const QString &kind) { return kind == QLatin1String("audio") ? QStringLiteral("audio") : kind; }

}  // namespace

std::optional<QByteArray> DecryptAes128(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    // Padded CBC text is always a whole number of 16-byte blocks and at least one, so empty data
    // or, say, 50 bytes is turned away before OpenSSL is asked.
    if (key.size() != kKeyBytes || iv.size() != kKeyBytes || data.isEmpty() || data.size() % kKeyBytes != 0)
        return std::nullopt;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    if (!context)
        return std::nullopt;
    // One block more than the input, the room that EVP_DecryptUpdate may need for its output.
    QByteArray plain(data.size() + kKeyBytes, '\0');
    int written = 0, last = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    // The final step checks and strips the padding, which is where a wrong key usually shows. It
    // writes behind what the update gave, hence out + written.
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) == 1 &&
        EVP_DecryptUpdate(context, out, &written, in, int(data.size())) == 1 &&
        EVP_DecryptFinal_ex(context, out + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    // The padding takes 1 to 16 bytes: 48 bytes of input give 32 from the update and 0 to 15 from
    // the final step, so 32 to 47 remain.
    plain.truncate(written + last);
    return plain;
}

// One entry of m_order. Its place in that list is the number by which Fetch and Fetched know it,
// so the list must not change once fetches have started.
struct TrackFetch::Piece {
    int track = 0;
    int index = 0;  // among its track's pieces
    // Where the piece is downloaded to. Append empties it once the piece is in its track, so Done
    // with an empty name means appended, and Done with a name means waiting on disk.
    QString file;
    // Under the object's mutex.
    enum class State { Waiting, Fetching, Done, Failed } state = State::Waiting;
    // Counts the starts, so it is already 1 when the first attempt fails and the retry policy is
    // asked.
    int attempts = 0;
    // Owned here because the running transfer holds a reference to it; the destructor waits for
    // the transfers before the pieces go.
    std::unique_ptr<PieceSink> sink;
};

// One piece's sink: ends the fetch at a stop of the stream or of the download.
class TrackFetch::PieceSink final : public FetchSink {
public:
    explicit PieceSink(const TrackFetch &owner) : m_owner(owner) {}
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    // Takes the owner's mutex through Stopping, so nothing may ask this while holding that mutex.
    StopRequest Stop() const override { return m_owner.Stopping() ? StopRequest::Now : StopRequest::None; }

private:
    const TrackFetch &m_owner;
};

// The tracks and options are copied, but outer is kept by reference and must outlive the object.
// At least one fetch at a time is enforced, since with none allowed Run would wait without end. A
// descriptor of -1 marks a track file not opened yet, which the destructor skips.
TrackFetch::TrackFetch(StreamTracks tracks, const FetchOptions &base, const FetchSink &outer, int parallel)
    : m_tracks(std::move(tracks)), m_base(base), m_outer(outer), m_parallel(std::max(1, parallel))
{
    m_appended.assign(std::size_t(m_tracks.Tracks.size()), 0);
    m_bytes.assign(std::size_t(m_tracks.Tracks.size()), 0);
    m_trackFds.assign(std::size_t(m_tracks.Tracks.size()), -1);
}

TrackFetch::~TrackFetch()
{
    {
        std::unique_lock lock(m_mutex);
        m_stop = true;
    }
    // Lets running transfers notice the stop soon. It is called without the mutex, which their
    // sinks need to answer.
    TransferEngine::Instance().Wake();
    {
        std::unique_lock lock(m_mutex);
        // Completions and retry waits still hold this object's address. Only when the last has let
        // go may the descriptors be closed and the members destroyed.
        m_changed.wait(lock, [this] { return m_outstanding == 0; });
    }
    for (const int fd : m_trackFds) {
        if (fd >= 0)
            ::close(fd);
    }
    // What came out of order and was never appended is of no use to a later start.
    for (const auto &piece : m_order)
        ::unlink(Native(piece->file).constData());
}

QString TrackFetch::TrackFile(int track) const { return m_folder + QStringLiteral("/track-%1").arg(track); }

// Takes in each track's kind, each piece's address, byte range, key number and IV, and the key
// addresses. Start times are left out, so a playlist in which only those differ still matches. The
// hex form keeps the result on one line, as the state file needs.
QByteArray TrackFetch::Signature() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const StreamTrack &track : m_tracks.Tracks) {
        hash.addData(track.Kind.toUtf8() + '\n');
        for (const StreamPiece &p : track.Pieces) {
            hash.addData(QStringLiteral("%1 %2 %3 %4 ").arg(p.Url).arg(p.First).arg(p.Length).arg(p.Key).toUtf8());
            hash.addData(p.Iv.toHex() + '\n');
        }
    }
    for (const QString &key : m_tracks.Keys)
        hash.addData(key.toUtf8() + '\n');
    return hash.result().toHex();
}

// The state a stop or a kill left: each track's complete leading pieces,
// when the stream names the same pieces and the files hold what it says.
bool TrackFetch::TakeUp()
{
    const std::optional<QByteArray> text = ReadSmallFile(m_folder + u'/' + QLatin1String(kStateName), kMaxStateBytes);
    if (!text)
        return false;
    const QList<QByteArray> lines = text->split('\n');
    // The text ends in a newline, so the split gives one empty entry at the end: two tracks make
    // five entries where four are needed. That is why more lines than needed are accepted.
    if (lines.size() < 2 + m_tracks.Tracks.size() || lines[0] != kStateHead || lines[1] != Signature())
        return false;
    // Filled aside and copied to the members only when every track has passed, so a bad line for
    // the second track cannot leave the first one taken up alone.
    std::vector<int> appended(m_appended.size());
    std::vector<std::int64_t> bytes(m_bytes.size());
    for (qsizetype t = 0; t < m_tracks.Tracks.size(); ++t) {
        const QList<QByteArray> fields = lines[2 + t].split(' ');
        bool ok1 = false, ok2 = false;
        const int pieces = fields.value(0).toInt(&ok1);
        const std::int64_t held = fields.value(1).toLongLong(&ok2);
        struct stat st {};
        // A file longer than the state says is accepted, because Run cuts off the rest; a shorter
        // one has lost bytes that the state counts on. Anything but exactly two numbers on the
        // line refuses the whole state.
        if (fields.size() != 2 || !ok1 || !ok2 || pieces < 0 || pieces > m_tracks.Tracks[t].Pieces.size() || held < 0 ||
            ::lstat(Native(TrackFile(int(t))).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < held)
            return false;
        appended[std::size_t(t)] = pieces;
        bytes[std::size_t(t)] = held;
    }
    m_appended = appended;
    m_bytes = bytes;
    return true;
}

// Holds the head line, the signature and then one line per track, such as "12 3456789" for 12
// pieces in 3456789 bytes. It is written under a temporary name and renamed over the old one, so a
// reader finds either the old state or the new one whole. Callers write the track bytes first, so
// that the state never counts pieces the file has not been given.
bool TrackFetch::WriteState()
{
    QByteArray text = QByteArray(kStateHead) + '\n' + Signature() + '\n';
    for (std::size_t t = 0; t < m_appended.size(); ++t)
        text += QByteArray::number(m_appended[t]) + ' ' + QByteArray::number(m_bytes[t]) + '\n';
    const QString name = m_folder + u'/' + QLatin1String(kStateName);
    const QByteArray temporary = Native(name + QStringLiteral(".new"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, text.constData(), std::size_t(text.size())) == 0;
    ::close(fd);
    return written && ::rename(temporary.constData(), Native(name).constData()) == 0;
}

// Fetches the keys one after another on Run's thread, before any piece. They are stored in the
// order of m_tracks.Keys, because a piece names its key by its index there. Returns nullopt when
// all are in, otherwise the result that ends the stream.
std::optional<FetchResult> TrackFetch::FetchKeys()
{
    HttpTransfer http;
    for (const QString &url : m_tracks.Keys) {
        FetchOptions options = m_base;
        options.Url = url;
        options.FileName.clear();
        // A key has 16 bytes, so this leaves ample room while a long page sent in its place is cut
        // short as TooLarge.
        options.MaxPageBytes = 4096;
        PieceSink quiet(*this);
        FetchResult fetched = http.Fetch(options, quiet);
        if (fetched.Outcome == FetchOutcome::Stopped)
            return fetched;
        if (fetched.Outcome != FetchOutcome::Completed || fetched.Text.size() != kKeyBytes) {
            const QString what = fetched.Outcome == FetchOutcome::Completed || fetched.Outcome == FetchOutcome::TooLarge
                                     ? QStringLiteral("it is no AES-128 key")
                                 : !fetched.Cause.isEmpty() ? fetched.Cause
                                                            : QStringLiteral("it could not be fetched");
            // An answer of the wrong size arrived properly and would otherwise pass on as
            // Completed, so it becomes Unusable. The body is dropped from the failure.
            FetchResult failure = fetched;
            if (failure.Outcome == FetchOutcome::Completed || failure.Outcome == FetchOutcome::TooLarge)
                failure.Outcome = FetchOutcome::Unusable;
            failure.Cause = QStringLiteral("the stream's key: ") + what;
            failure.Text.clear();
            return failure;
        }
        m_keys.push_back(fetched.Text);
    }
    return std::nullopt;
}

// Serves one call per object: the keys, the order and the descriptors are filled here and not
// reset for a second call. Returning early on a failure is fine while fetches still run, since the
// destructor stops them and waits.
FetchResult TrackFetch::Run(const QString &folder,
                            const std::function<void(std::int64_t received, double share)> &progress)
{
    m_folder = folder;
    const QByteArray native = Native(folder);
    // An existing folder is welcome, as it may hold the tracks of an earlier start.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return FileFailure(errno, QStringLiteral("cannot make the stream's folder"));
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the folder's place is refused, as is a
    // folder of another user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return Ended(FetchOutcome::FileError, QStringLiteral("the stream's folder is not Kavio's"));

    if (!TakeUp()) {
        std::fill(m_appended.begin(), m_appended.end(), 0);
        std::fill(m_bytes.begin(), m_bytes.end(), 0);
    }
    for (qsizetype t = 0; t < m_tracks.Tracks.size(); ++t) {
        // Opened without O_APPEND, which copy_file_range does not accept for its target; the
        // position is set to the end by hand instead. O_TRUNC is missing too, since it would
        // destroy the pieces taken up.
        const int fd = ::open(Native(TrackFile(int(t))).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return FileFailure(errno, QStringLiteral("cannot write the stream's track"));
        m_trackFds[std::size_t(t)] = fd;
        // Whatever lies past the pieces the state names was never complete.
        if (::ftruncate(fd, m_bytes[std::size_t(t)]) != 0 || ::lseek(fd, 0, SEEK_END) < 0)
            return FileFailure(errno, QStringLiteral("cannot write the stream's track"));
    }
    // Written before any piece is joined: if the old state was refused, the tracks have just been
    // cut to nothing, and a state naming their former content must not remain.
    if (!WriteState())
        return FileFailure(errno ? errno : EIO, QStringLiteral("cannot write the stream's state"));
    if (std::optional<FetchResult> failed = FetchKeys())
        return *failed;

    // The pieces still missing, in the order of their time; among equal
    // times the tracks' own order.
    struct Place {
        double start;
        int track;
        int index;
    };
    std::vector<Place> places;
    for (qsizetype t = 0; t < m_tracks.Tracks.size(); ++t) {
        const QList<StreamPiece> &pieces = m_tracks.Tracks[t].Pieces;
        for (qsizetype i = m_appended[std::size_t(t)]; i < pieces.size(); ++i)
            places.push_back({pieces[i].Start, int(t), int(i)});
    }
    // With video pieces at 0, 6 and 12 seconds and audio pieces at 0, 4 and 8, the order is video
    // 0, audio 0, audio 4, video 6, audio 8, video 12. Initialisation sections have a negative
    // start and so come before them all.
    std::stable_sort(places.begin(), places.end(), [](const Place &a, const Place &b) { return a.start < b.start; });
    m_orderOf.clear();
    // Pieces already taken up keep the value -1. It is never used as an index, because Append
    // begins at the first piece not yet appended.
    for (const StreamTrack &track : m_tracks.Tracks)
        m_orderOf.emplace_back(std::size_t(track.Pieces.size()), std::size_t(-1));
    for (std::size_t o = 0; o < places.size(); ++o) {
        m_orderOf[std::size_t(places[o].track)][std::size_t(places[o].index)] = o;
        auto piece = std::make_unique<Piece>();
        piece->track = places[o].track;
        piece->index = places[o].index;
        piece->file = folder + QStringLiteral("/piece-%1-%2").arg(piece->track).arg(piece->index);
        piece->sink = std::make_unique<PieceSink>(*this);
        m_order.push_back(std::move(piece));
    }
    // Counts the pieces taken up as well, so the share begins where the earlier start ended: 50 of
    // 200 pieces give 0.25 at once.
    const int allPieces = std::accumulate(m_tracks.Tracks.begin(), m_tracks.Tracks.end(), 0,
                                          [](int n, const StreamTrack &t) { return n + int(t.Pieces.size()); });
    const auto tell = [&] {
        const std::int64_t bytes = std::accumulate(m_bytes.begin(), m_bytes.end(), std::int64_t(0));
        const int done = std::accumulate(m_appended.begin(), m_appended.end(), 0);
        if (progress)
            progress(bytes, allPieces > 0 ? double(done) / double(allPieces) : 1.0);
    };
    tell();

    StartFetches();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // The outer sink sends no signal when it wants a stop, so it is asked at least about
            // every tenth of a second. A wake without cause does no harm, as everything is checked
            // again below.
            m_changed.wait_for(lock, 100ms);
            if (m_outer.Stop() != FetchSink::StopRequest::None)
                m_stop = true;
        }
        // Comes before the stop and the failure are looked at, so that pieces which have already
        // arrived are joined and kept for a later start.
        const std::optional<FetchResult> written = Append();
        tell();
        if (written)
            return *written;
        std::unique_lock lock(m_mutex);
        if (m_failure)
            return *m_failure;
        if (m_stop)
            return Ended(FetchOutcome::Stopped);
        bool whole = true;
        for (qsizetype t = 0; t < m_tracks.Tracks.size(); ++t)
            whole = whole && m_appended[std::size_t(t)] == m_tracks.Tracks[t].Pieces.size();
        if (whole)
            return Ended(FetchOutcome::Completed);
    }
}

// Asks the outer sink as well as the flag, so transfers end without waiting for Run to pass the
// stop on. It locks the mutex itself and must be called without it.
bool TrackFetch::Stopping() const
{
    const std::lock_guard lock(m_mutex);
    return m_stop || m_outer.Stop() != FetchSink::StopRequest::None;
}

// The next pieces in time, while fewer than the connections are under way
// and none runs too far ahead of the first piece still missing.
void TrackFetch::StartFetches()
{
    std::vector<std::size_t> next;
    {
        const std::lock_guard lock(m_mutex);
        // Moves the window's start past the pieces already appended. A piece that is fetched but
        // still waiting on disk holds it back.
        while (m_firstMissing < m_next && m_order[m_firstMissing]->state == Piece::State::Done &&
               m_order[m_firstMissing]->file.isEmpty())
            ++m_firstMissing;
        const std::size_t first = m_firstMissing;
        // With 4 connections this is 16: while piece 0 is missing, pieces 0 to 15 may be asked
        // for, and piece 16 only once piece 0 is in its track.
        const std::size_t ahead = std::size_t(m_parallel) * AheadPerConnection;
        while (!m_stop && !m_failure && m_fetching < m_parallel && m_next < m_order.size() && m_next < first + ahead) {
            // Counted and claimed under the lock, before the start, so two threads cannot pick the
            // same piece or together exceed the limit.
            ++m_fetching;
            ++m_outstanding;
            next.push_back(m_next++);
        }
    }
    for (const std::size_t order : next)
        Fetch(order);
}

// Started outside the lock: a fetch that cannot start is told at once.
void TrackFetch::Fetch(std::size_t order)
{
    Piece &piece = *m_order[order];
    const StreamPiece &what = m_tracks.Tracks[piece.track].Pieces[piece.index];
    {
        const std::lock_guard lock(m_mutex);
        piece.state = Piece::State::Fetching;
        ++piece.attempts;
    }
    // Each attempt begins with an empty slate: the options' resume settings are cleared and the
    // piece's file is replaced, so nothing of a broken attempt stays in it.
    FetchOptions options = m_base;
    options.Url = what.Url;
    options.FileName = piece.file;
    options.ExistingFile = ExistingFileRule::Replace;
    options.ResumeFrom = 0;
    options.IfRange.clear();
    options.PieceFirst = what.First;
    options.PieceLength = what.Length;
    options.MaxFileBytes = what.WholeFile ? 0 : MaxPieceBytes;
    options.InParts = what.WholeFile;
    // The callback may run inside this call. Fetched takes the mutex, so holding it here would
    // lock the thread against itself.
    HttpTransfer::Start(options, *piece.sink, [this, order](FetchResult result) { Fetched(order, result); });
}

// Takes no lock, because Fetched calls it with the mutex held and Append without it.
FetchResult TrackFetch::Failure(const FetchResult &result, const Piece &piece) const
{
    FetchResult failure = result;
    // Too large for a piece of a stream: not the stream its playlist describes.
    if (failure.Outcome == FetchOutcome::TooLarge || failure.Outcome == FetchOutcome::Completed)
        failure.Outcome = FetchOutcome::Unusable;
    const QString what = !result.Cause.isEmpty() ? result.Cause
                         : result.HttpStatus  ? QStringLiteral("server error %1").arg(result.HttpStatus)
                                              : QStringLiteral("it could not be fetched");
    const StreamTrack &track = m_tracks.Tracks[piece.track];
    const bool init = track.Pieces[piece.index].Start < 0 && piece.index == 0;
    const QString of = m_tracks.Tracks.size() > 1 ? QStringLiteral(" of the ") + KindWords(track.Kind) : QString();
    // An initialisation section is not counted as a segment: with one among 201 pieces, index 3
    // reads "segment 3 of 200". Without one, the same index is the fourth of all the pieces.
    failure.Cause = init ? QStringLiteral("the initialisation section%1: %2").arg(of, what)
                         : QStringLiteral("segment %1 of %2%3: %4")
                               .arg(piece.index + (track.Pieces.front().Start < 0 ? 0 : 1))
                               .arg(track.Pieces.size() - (track.Pieces.front().Start < 0 ? 1 : 0))
                               .arg(of, what);
    failure.Opened = true;
    return failure;
}

// The completion of one attempt, which ends in one of two ways: the piece is settled and its slot
// goes to the next, or it waits and is tried again. Only a cut or a failed connection is tried
// again. Only the first failure is kept, and none that comes after a stop.
void TrackFetch::Fetched(std::size_t order, const FetchResult &result)
{
    Piece &piece = *m_order[order];
    std::unique_lock lock(m_mutex);
    const int again = piece.attempts;
    const bool retry = result.Outcome != FetchOutcome::Completed && !m_stop && m_base.Retry.MayTryAgain(again) &&
                       (result.Outcome == FetchOutcome::Cut || result.Outcome == FetchOutcome::CannotOpen);
    if (result.Outcome == FetchOutcome::Completed) {
        piece.state = Piece::State::Done;
    } else if (!retry) {
        piece.state = Piece::State::Failed;
        if (!m_failure && result.Outcome != FetchOutcome::Stopped && !m_stop)
            m_failure = Failure(result, piece);
    }
    if (!retry) {
        --m_fetching;
        m_changed.notify_all();
        lock.unlock();
        // Must come before LetGo. StartFetches still uses the object, and with the count at 0 the
        // destructor could already be freeing it.
        StartFetches();
        LetGo();
        return;
    }
    // Fetched again from nothing, after the retry policy's wait, in its place.
    piece.state = Piece::State::Waiting;
    // The mutex is given up first because the wait may ask Stopping, which takes it.
    lock.unlock();
    // The piece stays in both counts while it waits, so it keeps its connection slot and the
    // destructor waits for this callback too.
    TransferEngine::Instance().After(
        m_base.Retry.WaitMs(again), *m_base.Time, [this] { return Stopping(); },
        [this, order](bool elapsed) {
            // The wait may run out just as a stop arrives, so the stop is asked about once more
            // before a new fetch begins.
            if (elapsed && !Stopping()) {
                Fetch(order);
                return;
            }
            {
                const std::lock_guard waited(m_mutex);
                m_order[order]->state = Piece::State::Failed;
                --m_fetching;
            }
            LetGo();
        });
}

// The last thing a completion does with the object. The signal is given under the lock, so the
// destructor cannot go on before it has been sent.
void TrackFetch::LetGo()
{
    const std::lock_guard lock(m_mutex);
    --m_outstanding;
    m_changed.notify_all();
}

// Called by Run's thread alone, which is why the counts and track files need no lock. Each track
// advances as far as its pieces are in without a gap: with 3 appended and pieces 3 and 5 fetched,
// piece 3 is joined and piece 5 waits for piece 4.
std::optional<FetchResult> TrackFetch::Append()
{
    bool appendedAny = false;
    for (std::size_t t = 0; t < m_orderOf.size(); ++t) {
        while (m_appended[t] < int(m_orderOf[t].size())) {
            Piece &piece = *m_order[m_orderOf[t][std::size_t(m_appended[t])]];
            {
                // Held only for the check, so that completions are not kept waiting during the
                // disk work. Once a piece is Done, no other thread changes it.
                const std::lock_guard lock(m_mutex);
                if (piece.state != Piece::State::Done || piece.file.isEmpty())
                    break;
            }
            const StreamPiece &what = m_tracks.Tracks[piece.track].Pieces[piece.index];
            const int fd = m_trackFds[t];
            std::int64_t appended = 0;
            int error = 0;
            // A negative key number means the piece is copied as it is. An encrypted one is read
            // and decrypted in memory as a whole before a byte reaches the track.
            if (what.Key >= 0) {
                const std::optional<QByteArray> cipher = ReadSmallFile(piece.file, MaxPieceBytes);
                const std::optional<QByteArray> plain =
                    cipher ? DecryptAes128(*cipher, m_keys[std::size_t(what.Key)], what.Iv) : std::nullopt;
                if (!plain) {
                    FetchResult bad;
                    bad.Outcome = FetchOutcome::Unusable;
                    bad.Cause = QStringLiteral("it does not decrypt with the stream's key");
                    return Failure(bad, piece);
                }
                error = WriteAll(fd, plain->constData(), std::size_t(plain->size()));
                appended = plain->size();
            } else {
                error = AppendFile(fd, piece.file, appended);
            }
            if (error != 0) {
                // What was half appended is cut away again: the state names whole pieces only.
                [[maybe_unused]] const int cut = ::ftruncate(fd, m_bytes[t]);
                ::lseek(fd, 0, SEEK_END);
                FetchResult failed = FileFailure(error, QStringLiteral("cannot write the stream's track"));
                failed.Opened = true;
                return failed;
            }
            ::unlink(Native(piece.file).constData());
            {
                const std::lock_guard lock(m_mutex);
                // This marks the piece as appended for StartFetches, hence the lock.
                piece.file.clear();
            }
            m_bytes[t] += appended;
            ++m_appended[t];
            appendedAny = true;
        }
    }
    // The state is written once a pass, after all the tracks. A kill before that costs only this
    // pass's pieces: the next start cuts the tracks back to the older state and fetches them
    // again.
    if (appendedAny) {
        if (!WriteState()) {
            FetchResult failed = FileFailure(errno ? errno : EIO, QStringLiteral("cannot write the stream's state"));
            failed.Opened = true;
            return failed;
        }
        // Joining has moved the window on. If every fetch had ended while the window was full, no
        // completion would be left to start the next ones.
        StartFetches();
    }
    return std::nullopt;
}

}  // namespace kavio
