#pragma once

#include "core/child_process.h"
#include "tools/ytdlp_copies.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace kavio {

// yt-dlp, the extractor library of today's sites, as Kavio runs it: the
// resolver of last resort for a page no rule of Kavio's reads, and the
// downloader of what only it can fetch (formats to be merged, fragmented
// streams, sound to be extracted).
//
// It is a child process like any other (core/child_process.h): an argument
// vector with the address after "--", a process group of its own that a
// stop ends as a whole, killed with Kavio. It always runs with
// --ignore-config and never with --exec, so neither a configuration file
// nor a page can make it run a command. The proxy of the environment passes
// through. A reading is bounded in time and its answer in size, so a
// program that hangs or floods ends as a failure with its cause.

// How the video is chosen among a site's formats: the indexes of the
// Options dialog's "Video quality" box, as the settings keep them.
enum VideoQuality : int {
    QualityBest = 0,
    QualityUpTo2160 = 1,
    QualityUpTo1080 = 2,
    QualityUpTo720 = 3,
    QualityUpTo480 = 4,
    QualitySoundM4a = 5,
    QualitySoundMp3 = 6,
};

// yt-dlp's format selector for a quality ("bv*[height<=?1080]+ba/b[height<=?1080]");
// a format whose height is unknown is taken as fitting.
QString FormatSelector(int quality);
bool IsSoundOnly(int quality);
// The tallest video a quality takes; 0 for any.
int QualityHeight(int quality);
// The quality choices as the user reads them ("Best", "Up to 1080p", ...,
// "Sound only (MP3)"), in the order of VideoQuality.
QStringList QualityNames();
inline constexpr int QualityCount = 7;

// A format chosen for one download: yt-dlp's selector of it, or nothing for
// whatever the quality says. Only characters of yt-dlp's selector language
// (letters, digits and "+-_./*[]<>=?!,():^$~") are taken, so that no chosen
// text can become another option.
bool IsFormatSelector(const QString &selector);

// What else a download by yt-dlp takes along: subtitles, what it embeds
// in the file, and the site's sponsor segments (SponsorBlock).
struct YtdlpExtras {
    // Subtitle languages wanted ("en,de", or "all"); empty for none.
    QString SubtitleLanguages;
    bool AutomaticCaptions = false;
    // In the video, or beside it as NAME.LANG.srt.
    bool EmbedSubtitles = false;
    bool EmbedMetadata = false;
    bool EmbedThumbnail = false;
    bool EmbedChapters = false;
    enum Sponsor : int { SponsorLeave = 0, SponsorMark = 1, SponsorRemove = 2 };
    int SponsorSegments = SponsorLeave;

    // True when any of them asks for more than the video's own bytes: the
    // download is then yt-dlp's, never Kavio's plain transfer.
    bool Any() const;
    // yt-dlp's options for them.
    QStringList Arguments() const;
    bool operator==(const YtdlpExtras &) const = default;
};
// A list of subtitle languages as yt-dlp takes them: codes of letters,
// digits and "-", separated by commas, or "all"; nullopt for anything else.
std::optional<QString> SubtitleLanguageList(const QString &text);
// yt-dlp's name of a browser whose cookies it may use, by the index of the
// Options dialog's "Cookies from browser" box (1 Firefox, 2 Chromium, 3
// Chrome); empty for none or an unknown index.
QString CookieBrowserName(int browser);

// The first executable "yt-dlp" on PATH; empty when there is none.
QString FindYtdlpOnPath();
// The program to run: chosen when it is given, else Kavio's own copy when
// there is one, else the one on PATH (tools/ytdlp_copies.h).
QString YtdlpProgram(const QString &chosen);

// How Kavio runs yt-dlp for one download.
struct YtdlpSetup {
    // The program's path; empty when there is none.
    QString Program;
    int Quality = QualityBest;
    // A format chosen for the video (IsFormatSelector); empty: Quality's.
    QString Format;
    int CookieBrowser = 0;
    YtdlpExtras Extras;
    // A reading that has not ended by then is stopped and fails.
    int TimeoutSeconds = 60;
    // The largest answer read; a longer one fails.
    std::int64_t MaxAnswerBytes = 64 * 1024 * 1024;
    // Program's version when known: a failure of an old copy says so.
    QString Version;
    // Further arguments of every run (the JavaScript runtime's).
    QStringList ExtraArguments;
    // The copy a download runs, taken once it is about to run yt-dlp
    // (YtdlpCopies::Take); unset, Program runs as it stands.
    std::function<YtdlpCopy()> TakeCopy;
};

// The setup with the copy's program, version and arguments.
YtdlpSetup WithCopy(YtdlpSetup setup, const YtdlpCopy &copy);
// The selector the setup reads and downloads with: its chosen format, else
// its quality's.
QString SelectorOf(const YtdlpSetup &setup);

// One format yt-dlp chose, as much of it as Kavio uses.
struct YtdlpFormat {
    QString FormatId;
    QString Url;
    QString Ext;
    QString Protocol;
    // Header lines ("Name: value") the format must be fetched with; lines
    // that could break a request or undo Kavio's own choices are left out.
    QByteArrayList Headers;
    // Its size in bytes, exact or estimated; 0 when unknown.
    std::int64_t Size = 0;
};

// One format a video is offered in, as the formats list shows it.
struct YtdlpFormatChoice {
    QString FormatId;
    QString Ext;
    int Width = 0;
    int Height = 0;
    double Fps = 0;
    // yt-dlp's codec names; "none" for a format without that stream, empty
    // when unknown.
    QString VideoCodec;
    QString AudioCodec;
    // Kilobits a second; 0 when unknown.
    double Bitrate = 0;
    // Bytes: exact, else yt-dlp's estimate, else the bitrate times the
    // length (SizeEstimated then); 0 when unknown.
    std::int64_t Size = 0;
    bool SizeEstimated = false;
    QString Note;

    bool VideoOnly() const;
    bool SoundOnly() const;
    // "1920x1080", "720p", "sound only" or "?".
    QString Resolution() const;
    // The selector that downloads it: a video without sound takes the best
    // sound along.
    QString Selector() const;
};

// The cells of a format as the formats list shows them: its id,
// resolution, frame rate, video and sound codecs, container, bitrate, size.
QStringList FormatCells(const YtdlpFormatChoice &format);
QStringList FormatHeaders();
// Whether the answer's chosen format(s) ("137+140") take this one.
bool IsChosenFormat(const QString &chosen, const QString &formatId);

// A size as the formats list shows it: "12.3 MiB", "~12.3 MiB" for an
// estimate, "" when unknown.
QString SizeText(std::int64_t bytes, bool estimated);
// A length in seconds as "1:02:03" or "4:05"; "" when unknown.
QString LengthText(double seconds);

// One video of a playlist: the address it is read from, its title, its
// place in the playlist (from 1) and its length in seconds where known.
struct YtdlpEntry {
    QString Url;
    QString Title;
    int Index = 0;
    double Duration = 0;
};

// What yt-dlp read of a page: a video or a playlist.
struct YtdlpAnswer {
    bool Playlist = false;
    QString Title;
    // The video's id at its site, as yt-dlp names it ("id"); empty when it
    // names none.
    QString Id;
    // The site as the user knows it: the extractor's name, or the address's
    // host for a page only the generic extractor read.
    QString SiteName;
    // The chosen format(s) ("137+140") and the extension of the file they make.
    QString FormatId;
    QString Ext;
    QList<YtdlpFormat> Formats;
    QList<YtdlpEntry> Entries;
    // Every format the site offers, worst first as yt-dlp lists them.
    QList<YtdlpFormatChoice> Choices;
    // Seconds; 0 when unknown.
    double Duration = 0;
    QString Thumbnail;
    // "YYYYMMDD"; empty when unknown.
    QString UploadDate;
    // The chosen video's height; 0 for sound or unknown.
    int Height = 0;
    // The answer itself, for a download of exactly what was read.
    QByteArray Json;

    // A single format Kavio's own transfer can fetch: one file over HTTP.
    bool IsPlainFile() const;
};

// The answer's formats as lines of a table, a header first, cells apart by
// tabs (FormatCells), what the answer's selector took marked "*" at the end.
QStringList FormatTable(const YtdlpAnswer &answer);

// Reads yt-dlp's -J answer; nullopt, with problem saying why, when it is
// not one: not JSON, no title, a video without a format.
std::optional<YtdlpAnswer> ReadYtdlpAnswer(const QByteArray &json, QString *problem = nullptr);

// The cause of a failure in yt-dlp's messages: its first error line,
// "yt-dlp: " and what it says without the address it was given, its
// extractor's tag and its advice ("yt-dlp: Unsupported URL"); else its last
// line; else its exit status.
QString YtdlpCause(const QList<QByteArray> &messages, const QString &url, std::optional<int> waitStatus);
// The cause of a failure as the row tells it: YtdlpCause, led by what it
// means and what to do about it (tools/ytdlp_causes.h), for the copy of
// that version.
QString ExplainedYtdlpCause(const QList<QByteArray> &messages, const QString &url, std::optional<int> waitStatus,
                            const QString &version);

// yt-dlp as a running child: its output and its messages come through
// pipes and are pumped on the caller's thread.
class YtdlpChild {
public:
    YtdlpChild() = default;
    ~YtdlpChild();
    YtdlpChild(const YtdlpChild &) = delete;
    YtdlpChild &operator=(const YtdlpChild &) = delete;

    // 0 once it runs, else the error number of what failed (ENOENT: no
    // such program).
    int Start(const QString &program, const QStringList &arguments);

    // Waits up to ms for output or messages, hands output bytes to onOutput
    // as they come and whole message lines to the messages kept; true once
    // both pipes have closed.
    bool Pump(int ms, const std::function<void(const char *, std::size_t)> &onOutput);
    // Its status once it has ended (waiting up to ms); nothing while it runs.
    std::optional<int> WaitForEnd(int ms) { return m_process.WaitForEnd(ms); }
    // Asks the whole group to end, and kills it when it has not within half
    // a second.
    void Stop();

    // The last lines it wrote to its standard error, at most a few dozen.
    const QList<QByteArray> &Messages() const { return m_messages; }

private:
    void TakeMessages(bool atEnd);

    ChildProcess m_process;
    int m_output = -1;
    int m_errors = -1;
    QByteArray m_pendingMessage;
    QList<QByteArray> m_messages;
};

// The outcome of one reading of a page.
struct YtdlpReading {
    enum class Outcome {
        Read,        // Answer holds what was read
        Failed,      // yt-dlp could not read it; Cause says why
        Stopped,     // a stop came first
        Missing,     // no yt-dlp to run
        NoResources, // the system had no descriptor or process left
    };
    Outcome Result = Outcome::Failed;
    YtdlpAnswer Answer;
    QString Cause;
};

// The arguments of a reading of url: its JSON, a playlist's entries flat.
QStringList ReadingArguments(const QString &url, const YtdlpSetup &setup);

// Reads the page at url with yt-dlp -J. stopRequested is asked at least
// every tenth of a second; a stop ends the reading at once.
YtdlpReading ReadWithYtdlp(const QString &url, const YtdlpSetup &setup, const std::function<bool()> &stopRequested);

// A video's title as a name, and so as a file name: every character a file
// name cannot hold (" * / : < > ? \ |) becomes "_", white space of any kind
// one space, control and format characters (bidirectional overrides among
// them) and broken surrogates go; dots and spaces are taken off both ends
// (no hidden file, no "..") and the name is cut to MaxTitleNameBytes of
// UTF-8 at a character's end. Empty when nothing is left.
QString NameFromTitle(QStringView title);
// Room for what yt-dlp and a free name add to a name in a file name of 255 bytes.
inline constexpr int MaxTitleNameBytes = 180;

// The cause of a row no rule could read, when there is no yt-dlp to ask.
QString NoYtdlpText();

// Finds out, off the window thread's time, which yt-dlp a path names: it
// runs "PROGRAM --version" and tells the version it prints, or that there
// is none. A new Probe drops the one under way.
class YtdlpVersionProbe : public QObject {
    Q_OBJECT
public:
    explicit YtdlpVersionProbe(QObject *parent = nullptr);
    ~YtdlpVersionProbe() override;

    // Probes the program (YtdlpProgram(chosen) decides which); Found or
    // NotFound follows, at once when nothing can be run.
    void Probe(const QString &chosen);

signals:
    void Found(const QString &program, const QString &version);
    void NotFound(const QString &why);

private:
    // Looks at the running probe: its output, its end, its time.
    void Look();

    std::unique_ptr<YtdlpChild> m_child;
    QString m_program;
    QByteArray m_output;
    std::int64_t m_started = 0;
    QTimer *m_timer = nullptr;
};

}  // namespace kavio
