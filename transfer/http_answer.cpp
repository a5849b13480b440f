/*
 * Turns what libcurl and a server's headers say into facts a fetch can act on: a failure's cause
 * in plain words, an answer's range, validator and codings, and the file name it offers.
 * AnswerHeaders is fed one header line at a time and keeps the raw values; once a response's
 * headers are complete, the free functions interpret them. Input that cannot be read gives a value
 * rather than an error: a range that is not Valid(), or an empty name. The calls share no state
 * except the result of libcurl's set-up.
 */
#include "transfer/http_answer.h"

#include "core/os_services.h"

#include <QByteArrayList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

namespace kavio {

CURLcode InitialiseCurl()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // Callers that arrive together wait here until the first has finished, and later ones get the
    // stored result, so a failed set-up is not tried again.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

QString CauseOf(CURLcode code, const FailureFacts &facts)
{
    // Checked before the code, because a lack of descriptors can surface under several codes, such
    // as a host that does not resolve, and would then be blamed on the server.
    if (IsOutOfDescriptors(facts.systemError))
        return ErrorWords(int(facts.systemError));
    // Said before anything the failed tunnel made libcurl think of the server.
    if (facts.proxyStatus >= 400)
        return QStringLiteral("the proxy refused the connection (%1)").arg(facts.proxyStatus);
    // Only the causes of a failed connect and of a broken connection end with these words;
    // elsewhere the error number is left out.
    const QString system = facts.systemError ? QStringLiteral(": ") + ErrorWords(int(facts.systemError)) : QString();
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // libcurl gives this one code for a refused scheme and for an answer that is not HTTP. A
        // last status of 3xx means a redirect led to the scheme; otherwise a request that went out
        // points to the answer, and none sent to the address itself.
        if (facts.lastStatus >= 300 && facts.lastStatus < 400)
            return QStringLiteral("redirect refused: not http or https");
        return facts.requestSent ? QStringLiteral("the server's answer is not HTTP")
                                 : QStringLiteral("address refused: not http or https");
    case CURLE_URL_MALFORMAT: return QStringLiteral("the address is not a valid address");
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("cannot connect to the server: no such host");
    case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("cannot connect to the proxy: no such host");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("cannot connect to the server") + system;
    case CURLE_TOO_MANY_REDIRECTS: return QStringLiteral("too many redirects");
    case CURLE_OPERATION_TIMEDOUT:
        // The transfer also passes this code when its own silence timer runs out. An opened answer
        // is tested first, since its request was sent too and it would otherwise read as no answer
        // at all.
        if (facts.opened)
            return QStringLiteral("the server stopped sending: timed out");
        return facts.requestSent ? QStringLiteral("the server did not answer: timed out")
                                 : QStringLiteral("cannot connect to the server: timed out");
    case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("the server's answer is not HTTP");
    case CURLE_BAD_CONTENT_ENCODING: return QStringLiteral("the server's encoded answer cannot be decoded");
    case CURLE_PARTIAL_FILE: return QStringLiteral("the answer ended before its announced length");
    case CURLE_GOT_NOTHING: return QStringLiteral("the server closed the connection without an answer");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return QStringLiteral("the connection broke off") + system;
    case CURLE_PEER_FAILED_VERIFICATION: return QStringLiteral("TLS failure: the server's certificate was refused");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return QStringLiteral("TLS failure: cannot make a secure connection");
    // The wording can stay this general because the transfer records libcurl's own error text
    // beside it.
    default: return QStringLiteral("the transfer failed");
    }
}


QByteArray UndecodableCoding(const QByteArray &header)
{
    // Asks the libcurl that is running, since its decoders depend on how it was built. With brotli
    // but no zstd, "br, zstd" returns "zstd".
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    for (const QByteArray &part : header.split(',')) {
        const QByteArray coding = part.trimmed().toLower();
        const bool known = coding.isEmpty() || coding == "identity" ||
                           ((coding == "gzip" || coding == "x-gzip" || coding == "deflate") &&
                            (info->features & CURL_VERSION_LIBZ)) ||
                           (coding == "br" && (info->features & CURL_VERSION_BROTLI)) ||
                           (coding == "zstd" && (info->features & CURL_VERSION_ZSTD));
        if (!known)
            return coding;
    }
    return {};
}


ContentRange ParseContentRange(const QByteArray &header)
{
    ContentRange range;
    QByteArray text = header.trimmed();
    if (!text.startsWith("bytes "))
        return range;
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return range;
    bool firstOk = false, lastOk = false, lengthOk = false;
    const std::int64_t first = text.left(dash).toLongLong(&firstOk);
    const std::int64_t last = text.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    const QByteArray lengthText = text.mid(slash + 1);
    const std::int64_t length = lengthText == "*" ? -1 : lengthText.toLongLong(&lengthOk);
    if (!firstOk || !lastOk || (lengthText != "*" && !lengthOk))
        return range;
    // Set only once all three have parsed, so a caller never sees half a range. Their order is not
    // checked here: "9-3/20" is stored as it stands, and Valid() rejects it.
    range.First = first;
    range.Last = last;
    range.Length = length;
    return range;
}

QByteArray ValidatorOf(const QByteArray &etag, const QByteArray &lastModified)
{
    // A weak ETag (W/) does not promise identical bytes, so it cannot vouch for joining a range to
    // what the file holds.
    return !etag.isEmpty() && !etag.startsWith("W/") ? etag : lastModified;
}

namespace {

// The value of one parameter of a header's value ("name=value; ..."), its
// quotes and their escapes undone; nothing when it is not there.
std::optional<QByteArray> HeaderParameter(const QByteArray &header, QByteArrayView name)
{
    qsizetype at = 0;
    while (at < header.size()) {
        // The search starts at the first semicolon, which skips the leading type such as
        // "attachment".
        const qsizetype semicolon = header.indexOf(';', at);
        if (semicolon < 0)
            return std::nullopt;
        at = semicolon + 1;
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t'))
            ++at;
        const qsizetype equals = header.indexOf('=', at);
        if (equals < 0)
            return std::nullopt;
        // The whole name is compared, so asking for "filename" does not match "filename*".
        const bool named = header.mid(at, equals - at).trimmed().compare(name, Qt::CaseInsensitive) == 0;
        at = equals + 1;
        QByteArray value;
        if (at < header.size() && header[at] == '"') {
            // Quoted text is walked character by character so that a semicolon or an escaped quote
            // inside it does not end the value. Without a closing quote the value runs to the end
            // of the header, and the outer loop then stops.
            for (++at; at < header.size() && header[at] != '"'; ++at) {
                if (header[at] == '\\' && at + 1 < header.size())
                    ++at;
                value += header[at];
            }
            ++at;
        } else {
            const qsizetype end = header.indexOf(';', at);
            value = header.mid(at, end < 0 ? -1 : end - at).trimmed();
            at = end < 0 ? header.size() : end;
        }
        if (named)
            return value;
    }
    return std::nullopt;
}

}  // namespace

QString DispositionFileName(const QByteArray &header)
{
    QString name;
    if (const std::optional<QByteArray> extended = HeaderParameter(header, "filename*")) {
        // charset'language'percent-encoded
        const QList<QByteArray> parts = extended->split('\'');
        // "UTF-8''na%C3%AFve.mp4" splits into the charset, an empty language and the encoded name.
        // With any other number of pieces the name stays empty and the plain filename is used.
        if (parts.size() == 3) {
            const QByteArray bytes = QByteArray::fromPercentEncoding(parts[2]);
            name = parts[0].compare("utf-8", Qt::CaseInsensitive) == 0 ? QString::fromUtf8(bytes)
                                                                       : QString::fromLatin1(bytes);
        }
    }
    if (name.isEmpty()) {
        if (const std::optional<QByteArray> plain = HeaderParameter(header, "filename"))
            name = QString::fromUtf8(*plain);
    }
    // Only the last part of a path: the name never leads anywhere else.
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1).trimmed();
    // True for an empty name as well. Both checks run after percent-decoding, the path cut and the
    // trimming, so "%2E%2E" or "a/.." is refused too.
    const bool onlyDots = std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.'); });
    const bool control = std::any_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    return onlyDots || control ? QString() : name;
}

void AnswerHeaders::Take(const QByteArray &line)
{
    // The names passed in include the colon, so a longer header name with the same beginning does
    // not match. An empty value still counts as present, which is all that Location needs.
    const auto value = [&line](const char *name) {
        const qsizetype length = qsizetype(std::strlen(name));
        return line.size() >= length && qstrnicmp(line.constData(), name, length) == 0
                   ? std::optional<QByteArray>(line.mid(length).trimmed())
                   : std::nullopt;
    };
    // A redirect's or informational answer's headers are dropped here, so its ETag or Location is
    // not taken for the next answer's. The blank line that ends the headers matches nothing and
    // leaves the fields to be read.
    if (line.startsWith("HTTP/")) {
        *this = AnswerHeaders{};
    } else if (value("location:")) {
        HasLocation = true;
    } else if (const auto etag = value("etag:")) {
        ETag = *etag;
    } else if (const auto modified = value("last-modified:")) {
        LastModified = *modified;
    } else if (const auto range = value("content-range:")) {
        ContentRange = *range;
    } else if (const auto coding = value("content-encoding:")) {
        // Codings may be spread over several lines: "gzip" and then "br" become "gzip,br". For the
        // other values the last line wins.
        ContentEncoding += (ContentEncoding.isEmpty() ? "" : ",") + *coding;
    } else if (const auto ranges = value("accept-ranges:")) {
        // Lower case because the transfer compares it with "bytes" exactly before it splits a file
        // into parts.
        AcceptRanges = ranges->toLower();
    } else if (const auto disposition = value("content-disposition:")) {
        ContentDisposition = *disposition;
    }
}

bool AnswerHeaders::Encoded() const
{
    const QList<QByteArray> codings = ContentEncoding.split(',');
    return std::any_of(codings.begin(), codings.end(), [](const QByteArray &coding) {
        const QByteArray name = coding.trimmed().toLower();
        // Empty entries are skipped, so a missing header or a stray comma does not count as a
        // coding. A coding libcurl can undo still does: the decoded bytes no longer match the
        // announced length or ranges.
        return !name.isEmpty() && name != "identity";
    });
}

}  // namespace kavio
