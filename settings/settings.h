#pragma once

#include "core/connections.h"

#include <QObject>
#include <QString>

namespace kavio {

// The user's documents folder without a trailing separator; empty when the
// system records none.
QString GetPersonalFolder();
// The default folders, with their trailing separator.
QString DefaultDownloadsFolder();
QString DefaultConverterFolder();

// The "latest download" folders of the public releases of yt-dlp (stable
// and nightly) and of Deno, where Kavio fetches its own copies by default.
QString DefaultYtdlpStableRelease();
QString DefaultYtdlpNightlyRelease();
QString DefaultDenoRelease();

// Sizes of the choice lists an index setting selects from.
inline constexpr int StatusAsChoices = 3;
inline constexpr int SizeAsChoices = 2;
inline constexpr int GetFromChoices = 3;
inline constexpr int SkinChoices = 6;
// The converter's kinds (converter/output_kinds.h), which a finished
// download may be converted to.
inline constexpr int ConvertKindChoices = 12;
// yt-dlp's "Video quality" (Best, up to 2160p, 1080p, 720p, 480p, sound only
// as M4A, as MP3) and "Cookies from browser" (none, Firefox, Chromium,
// Chrome); resolve/ytdlp.h says what each index means to yt-dlp.
inline constexpr int VideoQualityChoices = 7;
inline constexpr int CookieBrowserChoices = 4;
// yt-dlp's release channels: stable, nightly.
inline constexpr int YtdlpChannelChoices = 2;
// Sponsor segments: leave, mark as chapters, cut out.
inline constexpr int SponsorChoices = 3;
// The bounds of the download limits.
inline constexpr int MaxRunningDownloadsHighest = 999;
inline constexpr int PerSiteLimitHighest = 99;
inline constexpr int SiteWaitSecondsHighest = 3600;
inline constexpr int SpeedLimitKBpsHighest = 10'000'000;
inline constexpr int ConnectionsPerDownloadHighest = MostConnectionsPerDownload;
inline constexpr int WindowSideHighest = 100'000;
// The remote's port unless the user chose another.
inline constexpr int DefaultRemotePort = 8431;

// Every stored setting with its default.
struct SettingValues {
    int StatusAs = 0;  // the list's Status column: 0 percent, 1 KB, 2 MB
    int SizeAs = 0;    // the Size column: 0 KB, 1 MB
    int GetFrom = 0;   // the Get From column: 0 host name, 1 full address, 2 video id
    bool UrlInClipboard = true;  // the Add dialog starts with the clipboard's address
    QString DownloadsFolder = DefaultDownloadsFolder();  // with its trailing separator
    QString ConverterFolder = DefaultConverterFolder();  // with its trailing separator
    int MainSkinIndex = 0;  // position in the skin list
    bool WatchClipboard = false;  // offer addresses copied anywhere in a notification
    // The kind every download finished in the window is converted to: a
    // kind of the converter, or -1 for none.
    int ConvertAfterDownload = -1;
    bool UseYtdlp = true;   // pages no rule reads are read by yt-dlp
    QString YtdlpProgram;   // yt-dlp's path; empty: the first on PATH
    int VideoQuality = 0;   // what yt-dlp chooses among a site's formats
    int CookieBrowser = 0;  // the browser whose cookies yt-dlp uses; 0 none
    int MaxRunningDownloads = 0;  // downloads running at once; 0 no limit
    bool StartOnAdd = false;      // rows start (or queue) as soon as they are added
    int PerSiteLimit = 0;         // downloads from one site at once; 0 no limit
    int SiteWaitSeconds = 0;      // between two downloads from one site (and up to half again)
    bool ScheduleOn = false;      // download only between ScheduleFrom and ScheduleTo
    QString ScheduleFrom = QStringLiteral("22:00");  // HH:MM, the time of day
    QString ScheduleTo = QStringLiteral("06:00");
    bool LimitSpeed = false;      // hold the downloads together to SpeedLimitKBps
    int SpeedLimitKBps = 1024;    // KB (1,024 bytes) a second
    // Answers one download takes at once (a stream's segments, a file's parts).
    int ConnectionsPerDownload = DefaultConnectionsPerDownload;
    bool KeepYtdlpUpdated = true;    // a newer yt-dlp of Kavio's own is installed at once, not offered
    int YtdlpChannel = 0;            // 0 stable, 1 nightly
    // The release folders Kavio fetches its own yt-dlp (by channel) and Deno from.
    QString YtdlpStableRelease = DefaultYtdlpStableRelease();
    QString YtdlpNightlyRelease = DefaultYtdlpNightlyRelease();
    QString DenoRelease = DefaultDenoRelease();
    bool StartHidden = false;  // the start with the desktop leaves the window in the tray
    // The main window's size as the user left it (0: the size its content needs).
    int WindowWidth = 0;
    int WindowHeight = 0;
    int PlayerVolume = 100;  // the Player's volume, 0 to 100
    bool PlayerMuted = false;
    // The download list's column widths as the user dragged them, in pixels,
    // "140,40,100,75,75"; empty: the standard widths.
    QString ListColumnWidths;
    // The remote page and API (remote/): off unless the user turns it on;
    // on the loopback address unless they choose another; the password
    // only as its salted hash (remote/remote_password.h), never itself;
    // TLS with the certificate and key files named, where both are.
    bool RemoteEnabled = false;
    QString RemoteAddress = QStringLiteral("127.0.0.1");
    int RemotePort = DefaultRemotePort;
    QString RemotePasswordHash;
    QString RemoteCertificate;
    QString RemoteKey;
    // How a new row whose name is left empty is named once its video is
    // known: text and the fields {title}, {id}, {site}, {date}, {height}.
    QString NameTemplate = QStringLiteral("{title}");
    // Subtitles yt-dlp fetches with a video: the languages ("en,de", "all";
    // empty for none), automatic captions too, in the video or beside it.
    QString SubtitleLanguages;
    bool AutomaticCaptions = false;
    bool EmbedSubtitles = true;
    // What yt-dlp puts in the video: title, date, description and uploader;
    // the thumbnail as cover art; the chapters.
    bool EmbedMetadata = false;
    bool EmbedThumbnail = false;
    bool EmbedChapters = false;
    int SponsorSegments = 0;  // 0 leave, 1 mark as chapters, 2 cut out

    bool operator==(const SettingValues &) const = default;
};

// The program's settings: the values in force, read once from the per-user
// settings file when the object is made, and written back through Store
// only. Whatever uses a setting reads it in Values() and follows `changed`;
// nothing else opens the file. The start with the desktop is kept here too,
// as the desktop's own autostart entry.
//
// The file keeps every value as text under the names the program has always
// used ("StatusAs", ..., "MainSkinIndex"; decimal numbers, "1"/"0" for the
// clipboard choice), so that every earlier file still loads, and the later
// ones after them ("WatchClipboard", "ConvertAfterDownload", "UseYtdlp", ...).
// A stored value
// that is not a whole number, or an index outside its list, is passed over
// and the default stays. Window thread only.
class Settings : public QObject {
    Q_OBJECT
public:
    // One bit for each setting, in the order the file is written.
    enum Key {
        StatusAs = 0x01,
        SizeAs = 0x02,
        GetFrom = 0x04,
        UrlInClipboard = 0x08,
        DownloadsFolder = 0x10,
        ConverterFolder = 0x20,
        MainSkinIndex = 0x40,
        WatchClipboard = 0x80,
        ConvertAfterDownload = 0x100,
        UseYtdlp = 0x200,
        YtdlpProgram = 0x400,
        VideoQuality = 0x800,
        CookieBrowser = 0x1000,
        MaxRunningDownloads = 0x2000,
        LimitSpeed = 0x4000,
        SpeedLimitKBps = 0x8000,
        ConnectionsPerDownload = 0x10000,
        KeepYtdlpUpdated = 0x20000,
        YtdlpChannel = 0x40000,
        YtdlpStableRelease = 0x80000,
        YtdlpNightlyRelease = 0x100000,
        DenoRelease = 0x200000,
        StartHidden = 0x400000,
        WindowWidth = 0x800000,
        WindowHeight = 0x1000000,
        PlayerVolume = 0x2000000,
        PlayerMuted = 0x4000000,
        ListColumnWidths = 0x8000000,
        // Every setting of the remote (RemoteEnabled ... RemoteKey): they
        // change together, and the remote starts anew at any change.
        Remote = 0x10000000,
        StartOnAdd = 0x20000000,
        // PerSiteLimit and SiteWaitSeconds, the politeness to each site.
        SitePacing = 0x40000000,
        // ScheduleOn, ScheduleFrom and ScheduleTo, which go together.
        Schedule = 0x80000000,
        // No bit is left for them: the name template and what yt-dlp brings
        // along (the subtitles wanted and where they go, what goes into the
        // video, the sponsor segments) change with the video quality, as
        // the choices of what yt-dlp takes of a video.
        NameTemplate = VideoQuality,
        FileExtras = VideoQuality,
    };
    Q_DECLARE_FLAGS(Keys, Key)
    Q_FLAG(Keys)
    static constexpr Keys DisplayKeys{StatusAs | SizeAs | GetFrom};

    explicit Settings(QObject *parent = nullptr);

    const SettingValues &Values() const { return m_values; }

    // Puts those of the values named by keys in force, without storing them
    // (the Options dialog's preview of a skin).
    void Apply(const SettingValues &values, Keys keys);
    // Puts the values in force and writes every one of them, in their order,
    // then writes or removes the autostart entry (starting Kavio hidden
    // when StartHidden says so). Throws KavioError naming
    // the entry when it cannot be written; the values are stored and in
    // force by then.
    void Store(const SettingValues &values, bool autoStart);
    // Puts those of the values named by keys in force and writes them only
    // (a choice made outside the Options dialog, such as the tray's).
    void StoreSome(const SettingValues &values, Keys keys);
    // The Options dialog left without OK: the skin, the clipboard choice and
    // the folders come back as stored. A skin never stored goes back to the
    // first; a clipboard choice or a folder never stored keeps the edited
    // one, which is then in force. The display choices are not put back: an
    // edited one stays chosen in the dialog and takes effect at the next
    // Store. Returns what the dialog shows from then on.
    SettingValues PutStoredBack(const SettingValues &edited);

    // True while the desktop's autostart entry starts a program, whoever
    // wrote it.
    bool AutoStart() const;

signals:
    // Settings in force changed, with which.
    void changed(kavio::Settings::Keys keys);

private:
    void Load();
    // The values named by keys in force; emits changed with those that differ.
    void PutInForce(const SettingValues &values, Keys keys);

    SettingValues m_values;
    // What the file holds, where `m_storedKeys` says it holds a usable value.
    SettingValues m_stored;
    Keys m_storedKeys;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Settings::Keys)

}  // namespace kavio
