/*
 * Runs yt-dlp as a child process and turns the JSON it prints about a page into a checked answer:
 * a playlist's entries, or a video with its chosen files and the formats on offer. ReadWithYtdlp
 * builds the arguments, starts a YtdlpChild, pumps both its pipes until they close and then waits
 * for its end; after that it parses the collected output or words a cause from the kept messages.
 * The version probe drives the same child class from a timer instead of a blocking loop. The
 * remaining functions build format selectors, file names and the texts of the format table.
 */
#include "resolve/ytdlp.h"

#include "core/monotonic_clock.h"
#include "core/counts.h"
#include "core/os_services.h"
#include "tools/ytdlp_causes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// Bounds for the kept messages: forty lines, each cut to 2000 bytes, however much the child
// writes.
constexpr int kMessagesKept = 40;
constexpr qsizetype kLongestMessage = 2000;
// Counted in QString characters, before the "..." that marks a cut.
constexpr int kLongestCause = 300;
// How long Stop waits between SIGTERM and the kill.
constexpr int kStopGraceMs = 500;

// A missing field, a null and a number all read as an empty string, so callers have one case to
// test.
QString Text(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1StringView(name));
    return value.isString() ? value.toString() : QString();
}

// The exact size wins over the estimate. A value that is missing, unusable or not above zero falls
// through to the next field, and 0 means that the size is unknown.
std::int64_t Bytes(const QJsonObject &object)
{
    for (const char *name : {"filesize", "filesize_approx"}) {
        const QJsonValue value = object.value(QLatin1StringView(name));
        if (const std::optional<std::int64_t> bytes = value.isDouble() ? ByteCount(value.toDouble()) : std::nullopt;
            bytes && *bytes > 0)
            return *bytes;
    }
    return 0;
}

bool IsWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == Latin("http") || url.scheme() == Latin("https")) && !url.host().isEmpty();
}

// Whether a field of the answer holds an address yt-dlp or FFmpeg would
// open: "url" and every "..._url" (formats, fragments' base, manifests,
// subtitles, thumbnails' lists), "thumbnail", and a fragment's "path",
// which is joined to its base.
bool IsAddressField(QStringView key)
{
    return key == Latin("url") || key.endsWith(Latin("_url")) || key == Latin("thumbnail") || key == Latin("path");
}

// A video's answer goes back to yt-dlp whole (--load-info-json), which
// opens what it names, so every address in it, however deep, must be one
// of the web: an answer naming a local file or another protocol anywhere is
// refused. A relative "path" goes on from its fragment's base.
bool NamesOnlyWebAddresses(const QJsonValue &value, QStringView key = {})
{
    // Only strings can be refused, and only under a key that IsAddressField knows. Arrays and
    // objects are walked down to their strings; numbers, booleans and nulls pass.
    if (value.isString()) {
        if (!IsAddressField(key))
            return true;
        const QString text = value.toString();
        if (text.isEmpty() || IsWebAddress(text))
            return true;
        const QUrl relative(text, QUrl::StrictMode);
        // "seg/1.ts" passes. "//host/1.ts" has no scheme and so is relative too, but it brings its
        // own host instead of its base's and is refused.
        return key == Latin("path") && relative.isValid() && relative.isRelative() && relative.host().isEmpty();
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        // Items are judged under the key of their array, as they have none of their own: a list of
        // strings under "..._url" is checked like a single one.
        return std::all_of(array.begin(), array.end(), [key](const QJsonValue &item) {
            return NamesOnlyWebAddresses(item, key);
        });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!NamesOnlyWebAddresses(it.value(), it.key()))
                return false;
        }
    }
    return true;
}

// The longest header value passed on: servers refuse far shorter request
// heads, and a longer one is no header a site needs.
constexpr qsizetype kLongestHeaderValue = 16 * 1024;

// Missing headers read as an empty object and pass. Both the root of an answer and each requested
// format can carry headers, so the caller asks about both.
bool HasOverlongHeader(const QJsonObject &object)
{
    const QJsonObject headers = object.value(QStringLiteral("http_headers")).toObject();
    return std::any_of(headers.begin(), headers.end(), [](const QJsonValue &value) {
        return value.isString() && value.toString().size() > kLongestHeaderValue;
    });
}

// Headers a format asks for, as request lines. What would split a request
// or undo what Kavio's transfer decides for itself (the encoding, the
// range, the length) stays out.
QByteArrayList HeaderLines(const QJsonObject &headers)
{
    // Written in lower case because the test below lowers the name first: "Range" and "RANGE" are
    // both left out.
    static const QStringList kOwn{QStringLiteral("accept-encoding"), QStringLiteral("range"),
                                  QStringLiteral("if-range"),        QStringLiteral("host"),
                                  QStringLiteral("content-length"),  QStringLiteral("transfer-encoding"),
                                  QStringLiteral("connection"),      QStringLiteral("te"),
                                  QStringLiteral("expect")};
    QByteArrayList lines;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (!it.value().isString())
            continue;
        const QByteArray name = it.key().toLatin1();
        const QByteArray value = it.value().toString().toUtf8();
        const bool nameSound = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
            // Visible ASCII without the colon that ends a name. A byte from 0x80 up fails whether
            // char is signed, being negative, or unsigned, being too large.
            return c > 0x20 && c < 0x7f && c != ':';
        });
        const bool valueSound = std::none_of(value.begin(), value.end(), [](char c) {
            return c == '\r' || c == '\n' || c == '\0';
        });
        if (nameSound && valueSound && !kOwn.contains(it.key().toLower()))
            lines << name + ": " + value;
    }
    return lines;
}

// Zero stands for a field that is missing, not a number or not positive, so callers can test for >
// 0 alone.
double Number(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1StringView(name));
    return value.isDouble() && value.toDouble() > 0 ? value.toDouble() : 0.0;
}

// Describes one format on offer for the table and the choice in it; FormatOf below reads what a
// transfer needs instead. The duration belongs to the whole video and is used only to work out a
// missing size.
YtdlpFormatChoice ChoiceOf(const QJsonObject &object, double duration)
{
    YtdlpFormatChoice choice;
    choice.FormatId = Text(object, "format_id");
    choice.Ext = Text(object, "ext");
    choice.Width = int(Number(object, "width"));
    choice.Height = int(Number(object, "height"));
    choice.Fps = Number(object, "fps");
    choice.VideoCodec = Text(object, "vcodec");
    choice.AudioCodec = Text(object, "acodec");
    choice.Bitrate = Number(object, "tbr");
    choice.Note = Text(object, "format_note");
    choice.Size = Bytes(object);
    choice.SizeEstimated = object.value(QStringLiteral("filesize")).toDouble() <= 0 && choice.Size > 0;
    // The bitrate is in thousands of bits a second: 1000 over 60 seconds gives 1000 * 1000 / 8 *
    // 60 = 7,500,000 bytes. Without a bitrate or a duration the size stays 0.
    if (choice.Size == 0 && choice.Bitrate > 0 && duration > 0) {
        choice.Size = std::int64_t(choice.Bitrate * 1000 / 8 * duration);
        choice.SizeEstimated = true;
    }
    return choice;
}

// Reads one file to fetch, either from an item of "requested_formats" or from the root of the
// answer, which uses the same field names.
YtdlpFormat FormatOf(const QJsonObject &object)
{
    YtdlpFormat format;
    format.FormatId = Text(object, "format_id");
    format.Url = Text(object, "url");
    format.Ext = Text(object, "ext");
    format.Protocol = Text(object, "protocol");
    format.Headers = HeaderLines(object.value(QStringLiteral("http_headers")).toObject());
    format.Size = Bytes(object);
    return format;
}

QString SiteNameOf(const QJsonObject &root)
{
    // A page only the generic extractors could read is known by its host.
    const QString extractor = Text(root, "extractor");
    const QString key = Text(root, "extractor_key");
    if (extractor.isEmpty() || extractor == Latin("generic") || extractor == Latin("html5") ||
        key == Latin("Generic")) {
        // An address without a host leaves the domain field, which may be empty as well.
        const QString host = QUrl(Text(root, "webpage_url")).host();
        return host.isEmpty() ? Text(root, "webpage_url_domain") : host;
    }
    // "youtube:tab" is YouTube as far as the user is concerned.
    return extractor.section(QLatin1Char(':'), 0, 0);
}

// "[generic] None: Unable to download webpage: ... (caused by ...); please
// report this issue on ..." says "Unable to download webpage: ...".
QString CleanErrorLine(QString line, const QString &url)
{
    // Each step works on what the one before left: first the extractor in brackets and the id,
    // then the known tails, then the address at the end, and last the cut to length.
    line = line.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
        const qsizetype close = line.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line = line.mid(close + 1).trimmed();
            // The video's id, which tells the user nothing.
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            // Only a first part without a blank is taken for an id: "abc123: Video unavailable"
            // loses "abc123: ", while "Unable to download webpage: timed out" stays whole.
            if (colon > 0 && !line.left(colon).contains(QLatin1Char(' ')))
                line = line.mid(colon + 2).trimmed();
        }
    }
    for (const QString &tail : {QStringLiteral(" (caused by "), QStringLiteral("; please report this issue"),
                                QStringLiteral(". Confirm you are on the latest version")}) {
        const qsizetype at = line.indexOf(tail);
        // A tail at the very start stays, as cutting there would leave no message.
        if (at > 0)
            line.truncate(at);
    }
    // The form with the colon comes first. The one with the blank alone would match the same
    // ending and leave a colon hanging.
    for (const QString &address : {QStringLiteral(": ") + url, QStringLiteral(" ") + url}) {
        if (!url.isEmpty() && line.endsWith(address))
            line.chop(address.size());
    }
    line = line.trimmed();
    if (line.size() > kLongestCause)
        line = line.left(kLongestCause) + QStringLiteral("...");
    return line;
}

// Gives 0 or the errno. O_CLOEXEC keeps programs started elsewhere in the process from inheriting
// the ends; a write end held open there would hide the end of the stream from Pump.
int OpenPipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

// Sets the descriptor to -1, so that a second call does nothing and Pump can tell which streams
// have ended.
void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

// 0 means no limit on the height: it is the result for sound only and for every value not listed
// here.
int QualityHeight(int quality)
{
    switch (quality) {
    case QualityUpTo2160: return 2160;
    case QualityUpTo1080: return 1080;
    case QualityUpTo720: return 720;
    case QualityUpTo480: return 480;
    default: return 0;
    }
}

QString FormatSelector(int quality)
{
    // Best video joined with best sound, or else the best single file that has both. The "?" after
    // "<=" also lets through formats whose height yt-dlp does not know, which a plain "<=" would
    // drop.
    const auto upTo = [](int height) {
        return QStringLiteral("bv*[height<=?%1]+ba/b[height<=?%1]").arg(height);
    };
    switch (quality) {
    case QualityUpTo2160: return upTo(2160);
    case QualityUpTo1080: return upTo(1080);
    case QualityUpTo720: return upTo(720);
    case QualityUpTo480: return upTo(480);
    // M4A sound where there is some, then the best sound of another kind, then a whole file for
    // sites that offer no sound by itself.
    case QualitySoundM4a: return QStringLiteral("ba[ext=m4a]/ba/b");
    case QualitySoundMp3: return QStringLiteral("ba/b");
    default: return QStringLiteral("bv*+ba/b");
    }
}

bool IsSoundOnly(int quality)
{
    return quality == QualitySoundM4a || quality == QualitySoundMp3;
}

QStringList QualityNames()
{
    return {QStringLiteral("Best"),          QStringLiteral("Up to 2160p"),      QStringLiteral("Up to 1080p"),
            QStringLiteral("Up to 720p"),    QStringLiteral("Up to 480p"),       QStringLiteral("Sound only (M4A)"),
            QStringLiteral("Sound only (MP3)")};
}

// Tells whether a text can be passed as the value of --format. Blanks and quotes are not in the
// list, so "bv* + ba" is refused while "bv*+ba/b" passes; SelectorOf then goes by the quality
// instead.
bool IsFormatSelector(const QString &selector)
{
    static constexpr QStringView allowed = u"+-_./*[]<>=?!,():^$~";
    // A leading "-" would read as an option.
    return !selector.isEmpty() && selector.size() <= 200 && !selector.startsWith(QLatin1Char('-')) &&
           std::all_of(selector.begin(), selector.end(), [](QChar c) {
               return (c.unicode() < 0x80 && c.isLetterOrNumber()) || allowed.contains(c);
           });
}

// AutomaticCaptions and EmbedSubtitles do not count by themselves: Arguments looks at them only
// when SubtitleLanguages is set.
bool YtdlpExtras::Any() const
{
    return !SubtitleLanguages.isEmpty() || EmbedMetadata || EmbedThumbnail || EmbedChapters ||
           SponsorSegments != SponsorLeave;
}

QStringList YtdlpExtras::Arguments() const
{
    QStringList arguments;
    if (!SubtitleLanguages.isEmpty()) {
        // The language list stays one argument, such as "en,de", as SubtitleLanguageList joins it
        // without blanks.
        arguments << QStringLiteral("--write-subs") << QStringLiteral("--sub-langs") << SubtitleLanguages;
        if (AutomaticCaptions)
            arguments << QStringLiteral("--write-auto-subs");
        // Beside the video they are SRT, which every player reads; in it,
        // as the container takes them, and then not left beside it too.
        if (EmbedSubtitles)
            arguments << QStringLiteral("--embed-subs") << QStringLiteral("--compat-options")
                      << QStringLiteral("no-keep-subs");
        else
            arguments << QStringLiteral("--convert-subs") << QStringLiteral("srt");
    }
    if (EmbedMetadata)
        arguments << QStringLiteral("--embed-metadata");
    if (EmbedThumbnail)
        arguments << QStringLiteral("--embed-thumbnail");
    if (EmbedChapters)
        arguments << QStringLiteral("--embed-chapters");
    // Marking leaves the video whole and covers all categories; removing cuts pieces out of it and
    // covers three. SponsorLeave adds no argument.
    if (SponsorSegments == SponsorMark)
        arguments << QStringLiteral("--sponsorblock-mark") << QStringLiteral("all");
    else if (SponsorSegments == SponsorRemove)
        arguments << QStringLiteral("--sponsorblock-remove") << QStringLiteral("sponsor,selfpromo,interaction");
    return arguments;
}

// Brings a typed list into the form yt-dlp takes: " en , de " becomes "en,de", and "ALL" becomes
// "all". One bad part refuses the whole text, and so does an empty one, as in "en,,de" or in an
// empty text.
std::optional<QString> SubtitleLanguageList(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("all");
    QStringList codes;
    for (const QString &part : trimmed.split(QLatin1Char(','))) {
        const QString code = part.trimmed();
        // A leading "-" is refused because yt-dlp reads it as a language to leave out.
        const bool sound = !code.isEmpty() && code.size() <= 20 && !code.startsWith(QLatin1Char('-')) &&
                           std::all_of(code.begin(), code.end(), [](QChar c) {
                               return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == u'-';
                           });
        if (!sound)
            return std::nullopt;
        codes << code;
    }
    return codes.join(QLatin1Char(','));
}

// "none" is yt-dlp's word for a stream that is not there. An empty codec means only that it is
// unknown, so a format with both fields empty is neither video only nor sound only.
bool YtdlpFormatChoice::VideoOnly() const
{
    return AudioCodec == Latin("none") && VideoCodec != Latin("none");
}

bool YtdlpFormatChoice::SoundOnly() const
{
    return VideoCodec == Latin("none") && AudioCodec != Latin("none");
}

// Sound comes first, as such a format has no picture to measure. After that the best known form
// wins: "1280x720", then "720p" from the height alone, then "?".
QString YtdlpFormatChoice::Resolution() const
{
    if (SoundOnly())
        return QStringLiteral("sound only");
    if (Width > 0 && Height > 0)
        return QStringLiteral("%1x%2").arg(Width).arg(Height);
    if (Height > 0)
        return QStringLiteral("%1p").arg(Height);
    return QStringLiteral("?");
}

// Video alone gets the best sound added: "137" becomes "137+ba/137", where the part after the
// slash takes the video by itself if there is no sound to join.
QString YtdlpFormatChoice::Selector() const
{
    return VideoOnly() ? FormatId + QStringLiteral("+ba/") + FormatId : FormatId;
}

QStringList FormatHeaders()
{
    return {QStringLiteral("Format"), QStringLiteral("Resolution"), QStringLiteral("FPS"), QStringLiteral("Video"),
            QStringLiteral("Sound"),  QStringLiteral("Container"),  QStringLiteral("Bitrate"), QStringLiteral("Size")};
}

QStringList FormatCells(const YtdlpFormatChoice &format)
{
    const auto codec = [](const QString &name) { return name.isEmpty() ? QStringLiteral("?") : name; };
    return {format.FormatId,
            format.Resolution(),
            format.Fps > 0 ? QString::number(format.Fps, 'g', 4) : QString(),
            codec(format.VideoCodec),
            codec(format.AudioCodec),
            format.Ext,
            format.Bitrate > 0 ? QStringLiteral("%1k").arg(qRound(format.Bitrate)) : QString(),
            SizeText(format.Size, format.SizeEstimated)};
}

// A joined choice names its parts with "+": "137+140" marks both 137 and 140. Whole parts are
// compared, so 13 is not marked.
bool IsChosenFormat(const QString &chosen, const QString &formatId)
{
    return chosen.split(QLatin1Char('+')).contains(formatId);
}

// The chosen rows carry a "*" in one column more than the headers have.
QStringList FormatTable(const YtdlpAnswer &answer)
{
    QStringList lines{FormatHeaders().join(QLatin1Char('\t'))};
    for (const YtdlpFormatChoice &format : answer.Choices) {
        QString line = FormatCells(format).join(QLatin1Char('\t'));
        if (IsChosenFormat(answer.FormatId, format.FormatId))
            line += QStringLiteral("\t*");
        lines << line;
    }
    return lines;
}

// An unknown size gives an empty text instead of "0.0 KiB". 1,572,864 bytes give "1.5 MiB", or
// "~1.5 MiB" when estimated.
QString SizeText(std::int64_t bytes, bool estimated)
{
    if (bytes <= 0)
        return {};
    const QString tilde = estimated ? QStringLiteral("~") : QString();
    if (bytes < 1024 * 1024)
        return tilde + QStringLiteral("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
    if (bytes < std::int64_t(1024) * 1024 * 1024)
        return tilde + QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
    return tilde + QStringLiteral("%1 GiB").arg(double(bytes) / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

QString LengthText(double seconds)
{
    if (seconds <= 0)
        return {};
    // Rounded before it is split, so that the seconds never show as 60: 59.6 gives "1:00", not
    // "0:60". 3725 gives "1:02:05"; without hours the minutes are not padded.
    const qint64 whole = qint64(seconds + 0.5);
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// An empty name means no browser, and ReadingArguments then leaves the cookie option out.
QString CookieBrowserName(int browser)
{
    switch (browser) {
    case 1: return QStringLiteral("firefox");
    case 2: return QStringLiteral("chromium");
    case 3: return QStringLiteral("chrome");
    default: return {};
    }
}

QString FindYtdlpOnPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
}

QString YtdlpProgram(const QString &chosen)
{
    return YtdlpCopies::Process().Choose(chosen).Program;
}

// A format given by hand goes before the quality, but only if IsFormatSelector accepts it. An
// empty or refused one falls back to the quality without a message.
QString SelectorOf(const YtdlpSetup &setup)
{
    return IsFormatSelector(setup.Format) ? setup.Format : FormatSelector(setup.Quality);
}

// The three fields change together: the version is used to explain failures of this very program,
// and the arguments come with the copy. The rest of the setup stays as it was given.
YtdlpSetup WithCopy(YtdlpSetup setup, const YtdlpCopy &copy)
{
    setup.Program = copy.Program;
    setup.Version = copy.Version;
    setup.ExtraArguments = copy.Arguments;
    return setup;
}

// False for video and sound in separate files, for a playlist and for a protocol such as
// "m3u8_native", whose address leads to a list of pieces and not to the file.
bool YtdlpAnswer::IsPlainFile() const
{
    return !Playlist && Formats.size() == 1 &&
           (Formats[0].Protocol == Latin("http") || Formats[0].Protocol == Latin("https")) &&
           IsWebAddress(Formats[0].Url);
}

// Reads the shared fields first, then takes one of two ways. A playlist returns early, with its
// entries' addresses checked one by one; a video goes on to its formats and to the checks of the
// whole answer. A failure gives nullopt and a reason, never a partly filled answer.
std::optional<YtdlpAnswer> ReadYtdlpAnswer(const QByteArray &json, QString *problem)
{
    const auto fail = [problem](const QString &why) -> std::optional<YtdlpAnswer> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Text that cannot be parsed gives a null document, so this one test covers broken JSON, empty
    // output and a top level that is an array.
    if (!document.isObject())
        return fail(QStringLiteral("its answer cannot be read"));
    const QJsonObject root = document.object();

    YtdlpAnswer answer;
    answer.Json = json;
    answer.Title = Text(root, "title");
    answer.Id = Text(root, "id");
    answer.SiteName = SiteNameOf(root);
    answer.Duration = Number(root, "duration");
    answer.Thumbnail = Text(root, "thumbnail");
    // A playlist goes on without a bad thumbnail. For a video the address check further down still
    // refuses the whole answer.
    if (!IsWebAddress(answer.Thumbnail))
        answer.Thumbnail.clear();
    answer.UploadDate = Text(root, "upload_date");
    answer.Height = int(Number(root, "height"));
    const QString type = Text(root, "_type");
    if (type == Latin("playlist") || type == Latin("multi_video")) {
        answer.Playlist = true;
        int skipped = 0;
        for (const QJsonValue &value : root.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            // A flat entry names its page; a video read in full, its file.
            QString url = Text(entry, "url");
            if (!IsWebAddress(url))
                url = Text(entry, "webpage_url");
            // Its place in the playlist counts every entry, also one left out.
            const int index = int(answer.Entries.size() + skipped + 1);
            // If the second of three entries is left out, the others keep the places 1 and 3: the
            // third is counted as 1 taken + 1 skipped + 1.
            if (IsWebAddress(url))
                answer.Entries.append({url, Text(entry, "title"), index, Number(entry, "duration")});
            else
                ++skipped;
        }
        if (answer.Entries.isEmpty())
            return fail(QStringLiteral("the playlist holds no video"));
        return answer;
    }
    // A missing type counts as a video. Others, such as "url", only point on to another page and
    // hold no formats to read.
    if (!type.isEmpty() && type != Latin("video"))
        return fail(QStringLiteral("it named another address instead of the video"));

    answer.FormatId = Text(root, "format_id");
    answer.Ext = Text(root, "ext");
    for (const QJsonValue &value : root.value(QStringLiteral("formats")).toArray()) {
        const YtdlpFormatChoice choice = ChoiceOf(value.toObject(), answer.Duration);
        // Without an id there is nothing Selector could ask for, so such a format is not offered.
        if (!choice.FormatId.isEmpty())
            answer.Choices.append(choice);
    }
    // The list is there when the selector joined several formats, such as video and sound.
    // Otherwise the root describes the one chosen file itself.
    const QJsonValue requested = root.value(QStringLiteral("requested_formats"));
    if (requested.isArray()) {
        for (const QJsonValue &value : requested.toArray())
            answer.Formats.append(FormatOf(value.toObject()));
    } else {
        answer.Formats.append(FormatOf(root));
    }
    // all_of is true for an empty list, so emptiness needs its own test: an empty
    // "requested_formats" must not pass as usable.
    const bool usable = !answer.Formats.isEmpty() && std::all_of(answer.Formats.begin(), answer.Formats.end(),
                                                                  [](const YtdlpFormat &f) { return !f.Url.isEmpty(); });
    if (!usable || answer.FormatId.isEmpty())
        return fail(QStringLiteral("it found no format of the video"));
    if (!NamesOnlyWebAddresses(root))
        return fail(QStringLiteral("its answer names an address that is not on the web"));
    // Empty when "requested_formats" is missing, which leaves only the root's own headers to test.
    const QJsonArray formats = requested.toArray();
    const bool overlong = HasOverlongHeader(root) || std::any_of(formats.begin(), formats.end(), [](const QJsonValue &f) {
                              return HasOverlongHeader(f.toObject());
                          });
    if (overlong)
        return fail(QStringLiteral("its answer names a request header longer than 16 KiB"));
    return answer;
}

// Looks for the best cause in a fixed order: the first "ERROR: " line, then the last line that is
// neither empty nor a warning, and only without either the way the process ended.
QString YtdlpCause(const QList<QByteArray> &messages, const QString &url, std::optional<int> waitStatus)
{
    for (const QByteArray &message : messages) {
        if (message.startsWith("ERROR: "))
            return QStringLiteral("yt-dlp: ") + CleanErrorLine(QString::fromUtf8(message.mid(7)), url);
    }
    // Read from the end because a program that breaks down tends to name the reason last, as a
    // Python traceback does.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const QString line = CleanErrorLine(QString::fromUtf8(*it), url);
        if (!line.isEmpty() && !it->startsWith("WARNING: "))
            return QStringLiteral("yt-dlp: ") + line;
    }
    // The status is the raw one from waitpid, so the signal and the exit code may be read only
    // after the matching WIF test.
    if (waitStatus && WIFSIGNALED(*waitStatus))
        return QStringLiteral("yt-dlp: ended by signal %1").arg(WTERMSIG(*waitStatus));
    if (waitStatus && WIFEXITED(*waitStatus))
        return QStringLiteral("yt-dlp: ended with status %1").arg(WEXITSTATUS(*waitStatus));
    return QStringLiteral("yt-dlp: ended without a word");
}

QString ExplainedYtdlpCause(const QList<QByteArray> &messages, const QString &url, std::optional<int> waitStatus,
                            const QString &version)
{
    return ExplainYtdlpFailure(YtdlpCause(messages, url, waitStatus), messages, version, QDate::currentDate());
}

// Makes a file name from a title: "  a/b:  c?  " becomes "a_b_ c_". The result can be empty, for a
// title such as "..." or one of blanks alone, so the caller must be ready for that.
QString NameFromTitle(QStringView title)
{
    static constexpr QStringView forbidden = u"\"*/:<>?\\|";
    QString name;
    name.reserve(std::min<qsizetype>(title.size(), MaxTitleNameBytes));
    // The limit counts UTF-8 bytes, as Linux file systems do for names, and not characters: "é"
    // takes two.
    int bytes = 0;
    bool space = false;
    for (qsizetype i = 0; i < title.size(); ++i) {
        char32_t c = title[i].unicode();
        // A surrogate pair is one character and must be taken whole. Half a pair has no UTF-8 form
        // and is dropped.
        if (QChar::isHighSurrogate(c) && i + 1 < title.size() && title[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(title[i], title[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c))
            continue;
        // Tested before the categories, because tabs and line ends are control characters too:
        // dropped there, they would run two words together.
        if (QChar::isSpace(c)) {
            // A run of blanks is only remembered here and written as one blank before the next
            // kept character, so none starts or ends the name.
            space = !name.isEmpty();
            continue;
        }
        const QChar::Category category = QChar::category(c);
        // Format characters have no shape of their own; some turn the direction of writing and
        // would make a name look different from what it is.
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Other_NotAssigned)
            continue;
        const QString piece = (space ? QStringLiteral(" ") : QString()) +
                              (c < 0x80 && forbidden.contains(QChar(c)) ? QStringLiteral("_")
                                                                         : QString::fromUcs4(&c, 1));
        const int pieceBytes = int(piece.toUtf8().size());
        // A piece goes in whole or not at all, so the cut never falls inside a UTF-8 character.
        // The name may end a few bytes short of the limit.
        if (bytes + pieceBytes > MaxTitleNameBytes)
            break;
        name += piece;
        bytes += pieceBytes;
        space = false;
    }
    // No hidden file, no "." or "..", no name that ends in a dot.
    qsizetype first = 0, last = name.size();
    while (first < last && (name[first] == u'.' || name[first] == u' '))
        ++first;
    // Dots and blanks go in the same loop, since taking one can uncover the other: "a . ." ends as
    // "a".
    while (last > first && (name[last - 1] == u'.' || name[last - 1] == u' '))
        --last;
    return name.mid(first, last - first);
}

QString NoYtdlpText()
{
    return QStringLiteral("no rule found the video; install yt-dlp to read this site");
}

// --- YtdlpChild ----------------------------------------------------------

YtdlpChild::~YtdlpChild()
{
    // A child still running is killed at once, without the grace that Stop gives.
    if (m_process.IsRunning())
        m_process.Kill();
    CloseFd(m_output);
    CloseFd(m_errors);
}

// Gives 0 or an errno value. On failure each pipe end opened here is closed again and the members
// stay as they were.
int YtdlpChild::Start(const QString &program, const QStringList &arguments)
{
    int out[2];
    int err[2];
    if (const int error = OpenPipe(out); error != 0)
        return error;
    if (const int error = OpenPipe(err); error != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return error;
    }
    ChildProcess::Options options;
    options.Program = program;
    options.Arguments = arguments;
    options.StandardOutput = out[1];
    options.StandardError = err[1];
    options.DieWithParent = true;
    // The write ends are closed right after this, whether the start worked or not. Held open here,
    // they would keep the pipes from ever reporting their end, and Pump would never return true.
    const int started = m_process.Start(options);
    ::close(out[1]);
    ::close(err[1]);
    if (started != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return started;
    }
    m_output = out[0];
    m_errors = err[0];
    // Pump reads several times after one poll, and a blocking read would hang as soon as the pipe
    // is empty. The child's write ends are not affected.
    for (const int fd : {m_output, m_errors})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

// Waits up to ms for either stream and passes on what is there. True means that both have closed;
// false means call again. Both must be read together, as a child stuck on a full error pipe would
// never finish its output.
bool YtdlpChild::Pump(int ms, const std::function<void(const char *, std::size_t)> &onOutput)
{
    pollfd fds[2];
    nfds_t count = 0;
    for (const int fd : {m_output, m_errors}) {
        if (fd >= 0)
            fds[count++] = pollfd{fd, POLLIN, 0};
    }
    if (count == 0)
        return true;
    // A timeout and a failed poll, such as one broken off by a signal, both count as nothing yet;
    // the caller's loop comes back.
    if (::poll(fds, count, ms) <= 0)
        return false;
    char buffer[65536];
    for (nfds_t i = 0; i < count; ++i) {
        // POLLHUP can come while data is still in the pipe, so it leads to the reads as well, and
        // only a read of 0 ends the stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const bool output = fds[i].fd == m_output;
        // What is there now, up to a few buffers, so that a flood cannot
        // hold the caller away from its stop and its deadline.
        for (int reads = 0; reads < 16; ++reads) {
            // Sixteen reads of 64 KiB take at most 1 MiB from each stream per call.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            // 0 is the end of the stream. Other errors close it too, or the caller would wait for
            // an end that never comes.
            if (n <= 0) {
                if (output) {
                    CloseFd(m_output);
                } else {
                    CloseFd(m_errors);
                    // The last message may lack its line end, so what is pending is taken as a
                    // line.
                    TakeMessages(true);
                }
                break;
            }
            if (output) {
                // The bytes lie in a local buffer, so the callback has to copy what it wants to
                // keep.
                onOutput(buffer, std::size_t(n));
            } else {
                m_pendingMessage.append(buffer, n);
                TakeMessages(false);
            }
        }
    }
    return m_output < 0 && m_errors < 0;
}

// Moves the complete lines out of the pending bytes and leaves a half line for the next read, as a
// read can end anywhere within a message.
void YtdlpChild::TakeMessages(bool atEnd)
{
    const auto keep = [this](QByteArray line) {
        line = line.trimmed();
        if (line.isEmpty())
            return;
        m_messages << line.left(kLongestMessage);
        // The first error line is the cause: it is never pushed out.
        while (m_messages.size() > kMessagesKept) {
            const auto error = std::find_if(m_messages.begin(), m_messages.end(),
                                            [](const QByteArray &m) { return m.startsWith("ERROR: "); });
            m_messages.removeAt(error == m_messages.begin() ? 1 : 0);
        }
    };
    qsizetype end;
    while ((end = m_pendingMessage.indexOf('\n')) >= 0) {
        keep(m_pendingMessage.left(end));
        m_pendingMessage.remove(0, end + 1);
    }
    // Progress without line ends comes as carriage returns: a line of its own.
    if (m_pendingMessage.size() > kLongestMessage || atEnd) {
        // This also bounds the pending bytes when no line end ever comes. The rest of such a line
        // becomes a message of its own.
        keep(m_pendingMessage);
        m_pendingMessage.clear();
    }
}

// Asks first, so that yt-dlp can clean up after itself, and kills it if it is still there after
// half a second. The calling thread waits for that long.
void YtdlpChild::Stop()
{
    if (!m_process.IsRunning())
        return;
    m_process.Signal(SIGTERM);
    if (!m_process.WaitForEnd(kStopGraceMs))
        m_process.Kill();
}

// --- Reading a page ----------------------------------------------------------

QStringList ReadingArguments(const QString &url, const YtdlpSetup &setup)
{
    // A user's own settings are ignored, as they could change the output. An address that names
    // both a video and a playlist means the video, a playlist's entries are listed without reading
    // their pages, and the result is printed as one JSON document instead of being downloaded.
    QStringList arguments{QStringLiteral("--ignore-config"), QStringLiteral("--no-playlist"),
                          QStringLiteral("--flat-playlist"), QStringLiteral("--dump-single-json"),
                          QStringLiteral("--no-progress"),   QStringLiteral("--format"),
                          SelectorOf(setup)};
    if (const QString browser = CookieBrowserName(setup.CookieBrowser); !browser.isEmpty())
        arguments << QStringLiteral("--cookies-from-browser") << browser;
    // These must come before the "--", after which yt-dlp would read them as addresses.
    arguments << setup.ExtraArguments;
    // After "--" an address is an address, whatever it begins with.
    arguments << QStringLiteral("--") << url;
    return arguments;
}

// Blocks the calling thread until yt-dlp ends, the time runs out or stopRequested says so, which
// is asked between waits of at most 100 ms. Every way out goes through ended, so the outcome and
// its cause are set together.
YtdlpReading ReadWithYtdlp(const QString &url, const YtdlpSetup &setup, const std::function<bool()> &stopRequested)
{
    YtdlpReading reading;
    const auto ended = [&reading](YtdlpReading::Outcome outcome, const QString &cause = {}) {
        reading.Result = outcome;
        reading.Cause = cause;
        return reading;
    };
    if (setup.Program.isEmpty())
        return ended(YtdlpReading::Outcome::Missing, NoYtdlpText());
    // Only web addresses: yt-dlp would take other words as a search.
    if (!IsWebAddress(url))
        return ended(YtdlpReading::Outcome::Failed, QStringLiteral("yt-dlp: the address is not on the web"));

    YtdlpChild child;
    if (const int error = child.Start(setup.Program, ReadingArguments(url, setup)); error != 0) {
        // Too few descriptors, or EAGAIN when no process can be made, say nothing about the page
        // or the program, so they get an outcome of their own.
        if (IsOutOfDescriptors(error) || error == EAGAIN)
            return ended(YtdlpReading::Outcome::NoResources, ErrorWords(error));
        // The program can be gone although the setup names it; this reads the same as having none.
        if (error == ENOENT)
            return ended(YtdlpReading::Outcome::Missing, NoYtdlpText());
        return ended(YtdlpReading::Outcome::Failed,
                     QStringLiteral("yt-dlp cannot be started: ") + ErrorWords(error));
    }

    // Widened to 64 bits before the product, since 60 seconds are 60,000,000,000 ns and exceed an
    // int. The monotonic clock does not jump when the system time is set.
    const std::int64_t deadline = MonotonicNs() + std::int64_t(setup.TimeoutSeconds) * 1'000'000'000;
    const QString late = QStringLiteral("yt-dlp: no answer within %1 seconds").arg(setup.TimeoutSeconds);
    QByteArray json;
    bool tooLarge = false;
    const auto take = [&](const char *data, std::size_t size) {
        if (tooLarge)
            return;
        // Tested before the append, so that json never grows past the limit. An answer of exactly
        // that size is still taken.
        if (json.size() + qsizetype(size) > setup.MaxAnswerBytes) {
            tooLarge = true;
            return;
        }
        json.append(data, qsizetype(size));
    };
    std::optional<int> status;
    // Two phases: pump until both pipes are closed, then wait for the process. The other way round
    // could hang until the deadline, as a child with a full pipe cannot exit.
    for (bool closed = false; !status;) {
        if (stopRequested()) {
            child.Stop();
            return ended(YtdlpReading::Outcome::Stopped);
        }
        if (MonotonicNs() > deadline) {
            child.Stop();
            return ended(YtdlpReading::Outcome::Failed, late);
        }
        // The flag can be set by the same Pump call that closes the pipes. The status is still
        // unset then, so the loop comes round and finds it here.
        if (tooLarge) {
            child.Stop();
            return ended(YtdlpReading::Outcome::Failed,
                         QStringLiteral("yt-dlp: its answer is larger than %1 MiB")
                             .arg(setup.MaxAnswerBytes / (1024 * 1024)));
        }
        if (!closed)
            closed = child.Pump(100, take);
        else
            status = child.WaitForEnd(100);
    }

    // Output from a run that failed is not parsed, even if it holds JSON.
    const bool exitedWell = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (!exitedWell)
        return ended(YtdlpReading::Outcome::Failed, ExplainedYtdlpCause(child.Messages(), url, status, setup.Version));
    QString problem;
    std::optional<YtdlpAnswer> answer = ReadYtdlpAnswer(json, &problem);
    if (!answer)
        return ended(YtdlpReading::Outcome::Failed, QStringLiteral("yt-dlp: ") + problem);
    // Has to be set before the call of ended, which returns a copy of reading.
    reading.Answer = std::move(*answer);
    return ended(YtdlpReading::Outcome::Read);
}

// --- The version probe -------------------------------------------------------

YtdlpVersionProbe::YtdlpVersionProbe(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    // Looked at twenty times a second: a version comes in well under one.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &YtdlpVersionProbe::Look);
}

YtdlpVersionProbe::~YtdlpVersionProbe() = default;

// Ends a probe that is still running, without a signal for it, and starts anew. NotFound comes
// before this returns if there is no program or it cannot be started; otherwise Look emits the
// result later from the event loop.
void YtdlpVersionProbe::Probe(const QString &chosen)
{
    m_child.reset();
    m_timer->stop();
    m_output.clear();
    m_program = YtdlpProgram(chosen);
    if (m_program.isEmpty()) {
        emit NotFound(QStringLiteral("no yt-dlp on PATH"));
        return;
    }
    auto child = std::make_unique<YtdlpChild>();
    if (const int error = child->Start(m_program, {QStringLiteral("--version")}); error != 0) {
        emit NotFound(QStringLiteral("cannot run %1: %2").arg(m_program, ErrorWords(error)));
        return;
    }
    m_child = std::move(child);
    m_started = MonotonicNs();
    m_timer->start();
}

void YtdlpVersionProbe::Look()
{
    if (!m_child)
        return;
    const bool closed = m_child->Pump(0, [this](const char *data, std::size_t size) {
        // Bytes past the limit are read but not kept, so that a talkative program does not block
        // on a full pipe.
        if (m_output.size() < 4096)
            m_output.append(data, qsizetype(size));
    });
    // Neither the pump nor this wait blocks, because Look runs on the event loop. The end is asked
    // for only after both pipes have closed, when the output is complete.
    const std::optional<int> status = closed ? m_child->WaitForEnd(0) : std::nullopt;
    // Ten seconds in nanoseconds, counted from the start of the child.
    const bool late = MonotonicNs() - m_started > 10'000'000'000;
    if (!status && !late)
        return;
    m_timer->stop();
    // Taken out of the member before a signal goes out: a slot may call Probe again, and the child
    // started there must not be the one that ends here.
    const std::unique_ptr<YtdlpChild> child = std::move(m_child);
    child->Stop();
    const QString version = QString::fromUtf8(m_output).section(QLatin1Char('\n'), 0, 0).trimmed();
    // Other programs answer --version too, so it takes status 0 and a first line of 1 to 99
    // characters. When that fails, the time decides the words: after ten seconds it gave no
    // version, before that it is not yt-dlp.
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && !version.isEmpty() && version.size() < 100)
        emit Found(m_program, version);
    else
        emit NotFound(late ? QStringLiteral("%1 gave no version").arg(m_program)
                           : QStringLiteral("%1 is not yt-dlp").arg(m_program));
}

}  // namespace kavio
