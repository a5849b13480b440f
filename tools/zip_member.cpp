/*
 * Takes one member out of a zip archive, into a descriptor or into memory. Extract opens the
 * archive, Find goes from the end record through the directory to the member's data, and Copy
 * unpacks it in chunks into the writer each public function supplies. Sizes and checksum come from
 * the directory, and the checksum can be compared only after the last chunk. The writer has
 * therefore received bytes by the time damage is found, and output counts only when the call
 * reports no problem.
 */
#include "tools/zip_member.h"

#include "core/os_services.h"

#include <QFile>

#include <functional>

#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace kavio {

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kEntrySignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
// The fixed parts of the three records; names, extra fields and comments of varying length follow
// them.
constexpr qint64 kEndBytes = 22;
constexpr qint64 kEntryBytes = 46;
constexpr qint64 kLocalBytes = 30;
// The end record's comment is at most this long, so the record lies within.
constexpr qint64 kTail = kEndBytes + 0xffff;
// A directory past this is no archive Kavio expects.
constexpr qint64 kLongestDirectory = 16 * 1024 * 1024;
constexpr qint64 kChunk = 64 * 1024;

// Bounds are the caller's duty. The casts to quint8 keep a byte of 0x80 or more from being widened
// as a negative number.
quint32 Le16(const QByteArray &bytes, qint64 at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8;
}

quint32 Le32(const QByteArray &bytes, qint64 at)
{
    // The low byte comes first: 50 4b 05 06 in the file reads as 0x06054b50.
    return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

struct Member {
    quint32 method = 0;
    quint32 crc = 0;
    qint64 packed = 0;
    qint64 size = 0;
    // Counted from the start of the file, with any bytes before the archive included.
    qint64 dataAt = 0;
};

using Writer = std::function<bool(const char *, qint64)>;

// Finds the member through the archive's directory; empty when found, else why not.
QString Find(QFile &file, const QString &name, std::int64_t maxBytes, Member &member)
{
    const qint64 length = file.size();
    const qint64 tailStart = std::max<qint64>(0, length - kTail);
    if (!file.seek(tailStart))
        return QStringLiteral("the archive cannot be read");
    const QByteArray tail = file.read(length - tailStart);
    qint64 end = -1;
    // Searches backwards from the last place where a whole record fits; a file under 22 bytes
    // never enters the loop.
    for (qint64 at = tail.size() - kEndBytes; at >= 0; --at) {
        if (Le32(tail, at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return QStringLiteral("the file is no zip archive");
    const qint64 directoryBytes = Le32(tail, end + 12);
    const qint64 directoryAt = Le32(tail, end + 16);
    // Bytes before the archive (a first line) shift every offset in it.
    const qint64 shift = tailStart + end - directoryBytes - directoryAt;
    // Say the record is found at 1300 and names a directory of 200 bytes at 1000: the shift is
    // 1300 - 200 - 1000 = 100, so the directory is read at 1100. A negative shift means the
    // numbers do not fit the file.
    if (directoryBytes > kLongestDirectory || shift < 0 || !file.seek(directoryAt + shift))
        return QStringLiteral("the archive's directory cannot be read");
    const QByteArray directory = file.read(directoryBytes);
    if (directory.size() != directoryBytes)
        return QStringLiteral("the archive's directory cannot be read");
    const QByteArray wanted = name.toUtf8();
    for (qint64 at = 0; at + kEntryBytes <= directory.size();) {
        if (Le32(directory, at) != kEntrySignature)
            return QStringLiteral("the archive's directory is damaged");
        const qint64 nameBytes = Le16(directory, at + 28);
        const qint64 next = at + kEntryBytes + nameBytes + Le16(directory, at + 30) + Le16(directory, at + 32);
        // Keeps the name below within the directory. Each step moves on by at least 46 bytes, so
        // the loop ends.
        if (next > directory.size())
            return QStringLiteral("the archive's directory is damaged");
        // Names are compared byte for byte, folders and case included; of two entries with one
        // name the first is taken.
        if (directory.mid(at + kEntryBytes, nameBytes) != wanted) {
            at = next;
            continue;
        }
        if (Le16(directory, at + 8) & 1)
            return QStringLiteral("%1 is encrypted in the archive").arg(name);
        member.method = Le16(directory, at + 10);
        member.crc = Le32(directory, at + 16);
        member.packed = Le32(directory, at + 20);
        member.size = Le32(directory, at + 24);
        // All bits set marks a size kept in a ZIP64 field, which is not read here. The limit is
        // checked before unpacking, and Copy then holds the output to this size.
        if (member.packed == 0xffffffff || member.size == 0xffffffff || member.size > maxBytes)
            return QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxBytes);
        // zlib's two constants have the values 0 and 8, the same as zip's numbers for stored and
        // deflated.
        if (member.method != Z_NO_COMPRESSION && member.method != Z_DEFLATED)
            return QStringLiteral("%1 is packed in a way Kavio cannot unpack").arg(name);
        const qint64 local = Le32(directory, at + 42) + shift;
        if (!file.seek(local))
            return QStringLiteral("the archive is cut short");
        const QByteArray header = file.read(kLocalBytes);
        if (header.size() != kLocalBytes || Le32(header, 0) != kLocalSignature)
            return QStringLiteral("the archive is damaged");
        // The local header has its own name and extra lengths, and its extra field may differ in
        // length from the directory's, so the data's place is worked out from these.
        member.dataAt = local + kLocalBytes + Le16(header, 26) + Le16(header, 28);
        return {};
    }
    return QStringLiteral("the archive holds no %1").arg(name);
}

// Gives an empty text also when the writer fails; Extract passes that on through its flag.
QString Copy(QFile &file, const Member &member, const QString &name, const Writer &write)
{
    if (!file.seek(member.dataAt))
        return QStringLiteral("the archive is cut short");
    z_stream stream{};
    // Negative window bits ask for a bare deflate stream: zip members carry no zlib header or
    // trailer.
    if (member.method == Z_DEFLATED && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return QStringLiteral("cannot unpack: out of memory");
    // Frees zlib's state on every way out below; a stored member never set it up.
    struct EndStream {
        z_stream &stream;
        bool inflating;
        ~EndStream()
        {
            if (inflating)
                inflateEnd(&stream);
        }
    } endStream{stream, member.method == Z_DEFLATED};
    const QString broken = QStringLiteral("%1 in the archive is damaged").arg(name);
    uLong crc = crc32(0, nullptr, 0);
    qint64 left = member.packed;
    qint64 written = 0;
    bool ended = false;
    char out[kChunk];
    const auto take = [&](const char *bytes, qint64 count) {
        written += count;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes), uInt(count));
        // The count is raised before the check, so bytes past the stated size never reach the
        // writer. It also lets the callers below tell the two refusals apart: too many bytes means
        // damage, otherwise the writer failed.
        return written <= member.size && write(bytes, count);
    };
    while (left > 0 && !ended) {
        // Reading at most what is left keeps the next record's bytes out of this member.
        const QByteArray in = file.read(std::min(left, kChunk));
        if (in.isEmpty())
            return QStringLiteral("the archive is cut short");
        left -= in.size();
        if (member.method == Z_NO_COMPRESSION) {
            if (!take(in.constData(), in.size()))
                return written > member.size ? broken : QString();
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        stream.avail_in = uInt(in.size());
        while (stream.avail_in > 0 && !ended) {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = sizeof out;
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return broken;
            if (!take(out, qint64(sizeof out - stream.avail_out)))
                return written > member.size ? broken : QString();
            ended = status == Z_STREAM_END;
            // With input left and an empty output buffer, no progress means another call would not
            // help either, and the loop would not end.
            if (status == Z_BUF_ERROR && stream.avail_in > 0)
                return broken;
        }
    }
    // A stream that ends early shows up as too few bytes, changed content as another checksum.
    if (written != member.size || crc != member.crc)
        return broken;
    return {};
}

QString Extract(const QString &archive, const QString &name, std::int64_t maxBytes, const Writer &write,
                bool *writeFailed)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the archive: ") + file.errorString();
    Member member;
    if (QString problem = Find(file, name, maxBytes, member); !problem.isEmpty())
        return problem;
    bool failed = false;
    const QString problem = Copy(file, member, name, [&](const char *bytes, qint64 count) {
        failed = !write(bytes, count);
        return !failed;
    });
    // Set only once copying was tried; on earlier returns the caller's value stands, so it must
    // start as false.
    if (writeFailed)
        *writeFailed = failed;
    return problem;
}

}  // namespace

QString ExtractZipMember(const QString &archive, const QString &member, int fd, std::int64_t maxBytes)
{
    int error = 0;
    bool writeFailed = false;
    const QString problem = Extract(
        archive, member, maxBytes,
        [&](const char *bytes, qint64 count) {
            while (count > 0) {
                // One write may take only part of the bytes, so the rest is offered again. A
                // result of 0 is turned into EIO, as errno says nothing then.
                const ssize_t n = ::write(fd, bytes, std::size_t(count));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = n < 0 ? errno : EIO;
                    return false;
                }
                bytes += n;
                count -= n;
            }
            return true;
        },
        &writeFailed);
    // Asked first, because the problem text is empty after a failed write.
    if (writeFailed)
        return QStringLiteral("cannot write %1: %2").arg(member, ErrorWords(error));
    return problem;
}

std::optional<QByteArray> ReadZipMember(const QString &archive, const QString &member, std::int64_t maxBytes,
                                        QString *error)
{
    QByteArray bytes;
    const QString problem = Extract(
        archive, member, maxBytes,
        [&](const char *data, qint64 count) {
            bytes.append(data, count);
            return true;
        },
        nullptr);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    // A member of no bytes gives an empty array, which differs from nullopt; after a failure the
    // bytes gathered so far are dropped.
    return bytes;
}

}  // namespace kavio
