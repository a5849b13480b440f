/*
 * Keeps the program's settings in two sets: the values in force, and the values last read from or
 * written to the file, with a set of keys telling which settings are stored at all. One table
 * describes every setting, and loading, saving, comparing and putting back are all loops over it.
 * At construction the file is read into the stored set and from there into force. Later changes go
 * through PutInForce, which alone emits changed, and only for keys whose values differ. Autostart
 * stands apart: it is not in the table and goes through the autostart functions.
 */
#include "settings/settings.h"

#include "core/app_title.h"
#include "settings/autostart.h"

#include <QSettings>
#include <QStandardPaths>

#include <optional>
#include <variant>

namespace kavio {

namespace {

// What leaving the Options dialog without OK does to a setting.
enum class PutBack {
    Stored,           // the stored value; the edited one when none is stored
    StoredOrDefault,  // the stored value; the default when none is stored
    Never,            // nothing: the edit waits in the dialog for the next Store
};

// One setting: its bit, its name in the file, its member, what a close
// without OK does to it and, for a number, the lowest and highest value it
// takes (an index: 0 and its list's last). A new setting is a member of
// SettingValues, a Key and a line here.
struct Field {
    // Fields may share a key, as the Remote ones do. They are then stored, put in force and
    // reported together, so such fields should also have the same putBack.
    Settings::Key key;
    const char *name;
    // The member's type picks how the value is parsed, written and compared; another type needs
    // its own overload in Reader and in Writer.
    std::variant<int SettingValues::*, bool SettingValues::*, QString SettingValues::*> member;
    PutBack putBack;
    // Looked at for int members only. An int line that leaves both out accepts nothing but 0 from
    // the file.
    int low = 0;
    int high = 0;
};

// The names are what existing files hold: renaming one makes the value saved under the old name
// read as absent. The order of the lines carries no meaning, as every loop goes through them all
// and selects by key.
const Field kFields[] = {
    {Settings::StatusAs, "StatusAs", &SettingValues::StatusAs, PutBack::Never, 0, StatusAsChoices - 1},
    {Settings::SizeAs, "SizeAs", &SettingValues::SizeAs, PutBack::Never, 0, SizeAsChoices - 1},
    {Settings::GetFrom, "GetFrom", &SettingValues::GetFrom, PutBack::Never, 0, GetFromChoices - 1},
    {Settings::UrlInClipboard, "URLInClipboard", &SettingValues::UrlInClipboard, PutBack::Stored},
    {Settings::DownloadsFolder, "DownloadsFolder", &SettingValues::DownloadsFolder, PutBack::Stored},
    {Settings::ConverterFolder, "ConverterFolder", &SettingValues::ConverterFolder, PutBack::Stored},
    {Settings::MainSkinIndex, "MainSkinIndex", &SettingValues::MainSkinIndex, PutBack::StoredOrDefault, 0,
     SkinChoices - 1},
    {Settings::WatchClipboard, "WatchClipboard", &SettingValues::WatchClipboard, PutBack::Stored},
    {Settings::ConvertAfterDownload, "ConvertAfterDownload", &SettingValues::ConvertAfterDownload,
     PutBack::StoredOrDefault, -1, ConvertKindChoices - 1},
    {Settings::UseYtdlp, "UseYtdlp", &SettingValues::UseYtdlp, PutBack::StoredOrDefault},
    {Settings::YtdlpProgram, "YtdlpProgram", &SettingValues::YtdlpProgram, PutBack::StoredOrDefault},
    {Settings::VideoQuality, "VideoQuality", &SettingValues::VideoQuality, PutBack::StoredOrDefault, 0,
     VideoQualityChoices - 1},
    {Settings::CookieBrowser, "CookiesFromBrowser", &SettingValues::CookieBrowser, PutBack::StoredOrDefault, 0,
     CookieBrowserChoices - 1},
    {Settings::MaxRunningDownloads, "MaxRunningDownloads", &SettingValues::MaxRunningDownloads,
     PutBack::StoredOrDefault, 0, MaxRunningDownloadsHighest},
    {Settings::LimitSpeed, "LimitSpeed", &SettingValues::LimitSpeed, PutBack::StoredOrDefault},
    {Settings::StartOnAdd, "StartOnAdd", &SettingValues::StartOnAdd, PutBack::StoredOrDefault},
    {Settings::SitePacing, "PerSiteLimit", &SettingValues::PerSiteLimit, PutBack::StoredOrDefault, 0,
     PerSiteLimitHighest},
    {Settings::SitePacing, "SiteWaitSeconds", &SettingValues::SiteWaitSeconds, PutBack::StoredOrDefault, 0,
     SiteWaitSecondsHighest},
    {Settings::Schedule, "ScheduleOn", &SettingValues::ScheduleOn, PutBack::StoredOrDefault},
    {Settings::Schedule, "ScheduleFrom", &SettingValues::ScheduleFrom, PutBack::StoredOrDefault},
    {Settings::Schedule, "ScheduleTo", &SettingValues::ScheduleTo, PutBack::StoredOrDefault},
    {Settings::SpeedLimitKBps, "SpeedLimitKBps", &SettingValues::SpeedLimitKBps, PutBack::StoredOrDefault, 1,
     SpeedLimitKBpsHighest},
    {Settings::ConnectionsPerDownload, "ConnectionsPerDownload", &SettingValues::ConnectionsPerDownload,
     PutBack::StoredOrDefault, 1, ConnectionsPerDownloadHighest},
    {Settings::KeepYtdlpUpdated, "KeepYtdlpUpToDate", &SettingValues::KeepYtdlpUpdated, PutBack::StoredOrDefault},
    {Settings::YtdlpChannel, "YtdlpChannel", &SettingValues::YtdlpChannel, PutBack::StoredOrDefault, 0,
     YtdlpChannelChoices - 1},
    {Settings::YtdlpStableRelease, "YtdlpStableRelease", &SettingValues::YtdlpStableRelease,
     PutBack::StoredOrDefault},
    {Settings::YtdlpNightlyRelease, "YtdlpNightlyRelease", &SettingValues::YtdlpNightlyRelease,
     PutBack::StoredOrDefault},
    {Settings::DenoRelease, "DenoRelease", &SettingValues::DenoRelease, PutBack::StoredOrDefault},
    {Settings::StartHidden, "StartHidden", &SettingValues::StartHidden, PutBack::StoredOrDefault},
    // Kept by the window and the Player as the user leaves them, not edited in Options.
    {Settings::WindowWidth, "WindowWidth", &SettingValues::WindowWidth, PutBack::Never, 0, WindowSideHighest},
    {Settings::WindowHeight, "WindowHeight", &SettingValues::WindowHeight, PutBack::Never, 0, WindowSideHighest},
    {Settings::PlayerVolume, "PlayerVolume", &SettingValues::PlayerVolume, PutBack::Never, 0, 100},
    {Settings::PlayerMuted, "PlayerMuted", &SettingValues::PlayerMuted, PutBack::Never},
    // Kept by the list as the user leaves it, not edited in Options.
    {Settings::ListColumnWidths, "ListColumnWidths", &SettingValues::ListColumnWidths, PutBack::Never},
    {Settings::Remote, "RemoteEnabled", &SettingValues::RemoteEnabled, PutBack::StoredOrDefault},
    {Settings::Remote, "RemoteAddress", &SettingValues::RemoteAddress, PutBack::StoredOrDefault},
    {Settings::Remote, "RemotePort", &SettingValues::RemotePort, PutBack::StoredOrDefault, 1, 65535},
    {Settings::Remote, "RemotePasswordHash", &SettingValues::RemotePasswordHash, PutBack::StoredOrDefault},
    {Settings::Remote, "RemoteCertificate", &SettingValues::RemoteCertificate, PutBack::StoredOrDefault},
    {Settings::Remote, "RemoteKey", &SettingValues::RemoteKey, PutBack::StoredOrDefault},
    {Settings::NameTemplate, "NameTemplate", &SettingValues::NameTemplate, PutBack::StoredOrDefault},
    {Settings::FileExtras, "SubtitleLanguages", &SettingValues::SubtitleLanguages, PutBack::StoredOrDefault},
    {Settings::FileExtras, "AutomaticCaptions", &SettingValues::AutomaticCaptions, PutBack::StoredOrDefault},
    {Settings::FileExtras, "EmbedSubtitles", &SettingValues::EmbedSubtitles, PutBack::StoredOrDefault},
    {Settings::FileExtras, "EmbedMetadata", &SettingValues::EmbedMetadata, PutBack::StoredOrDefault},
    {Settings::FileExtras, "EmbedThumbnail", &SettingValues::EmbedThumbnail, PutBack::StoredOrDefault},
    {Settings::FileExtras, "EmbedChapters", &SettingValues::EmbedChapters, PutBack::StoredOrDefault},
    {Settings::FileExtras, "SponsorSegments", &SettingValues::SponsorSegments, PutBack::StoredOrDefault, 0,
     SponsorChoices - 1},
};

// Every call makes its own QSettings for the same user-level store, so no object stays open
// between operations. QSettings cannot be copied; returning it works because it is built directly
// in the caller's variable.
QSettings OpenFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(OrganisationName),
                     QString::fromLatin1(ProgramName));
}

// The stored text; empty when the value is absent or is not one text.
QString ReadText(const QSettings &file, const char *name)
{
    // Where the native format is an INI file, an unquoted comma makes a list: de,en typed in by
    // hand counts as absent, while the same text written by setValue is quoted and comes back
    // whole. An absent name gives an invalid QVariant, which fails the conversion test below.
    const QVariant value = file.value(QLatin1String(name));
    // A hand-edited value can read back as a list.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList
        || !value.canConvert<QString>())
        return {};
    return value.toString();
}

// Empty when the text is missing, is not a whole decimal number or does not fit an int, so 0 in
// the file stays distinct from no value.
std::optional<int> ReadNumber(const QSettings &file, const char *name)
{
    bool ok = false;
    const int number = ReadText(file, name).toInt(&ok, 10);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// Reads the field into values; false, leaving them, when the file holds no
// usable value for it.
bool Read(const QSettings &file, const Field &field, SettingValues &values)
{
    // One overload for each member type in Field::member; std::visit calls the one that fits.
    struct Reader {
        const QSettings &file;
        const Field &field;
        SettingValues &values;
        bool operator()(int SettingValues::*member) const
        {
            const std::optional<int> number = ReadNumber(file, field.name);
            // A number out of range is refused, not clamped: a PlayerVolume of 101 counts as
            // absent and does not become 100.
            if (!number || *number < field.low || *number > field.high)
                return false;
            values.*member = *number;
            return true;
        }
        bool operator()(bool SettingValues::*member) const
        {
            // Flags are numbers in the file, 1 or 0 as Text writes them. Any other number reads as
            // true, but the word "true" is no number and counts as absent.
            const std::optional<int> number = ReadNumber(file, field.name);
            if (!number)
                return false;
            values.*member = *number != 0;
            return true;
        }
        bool operator()(QString SettingValues::*member) const
        {
            QString text = ReadText(file, field.name);
            // ReadText gives empty text both for a missing value and for one stored empty, so the
            // two cannot be told apart here: a text saved empty counts as not stored at the next
            // load.
            if (text.isEmpty())
                return false;
            values.*member = std::move(text);
            return true;
        }
    };
    return std::visit(Reader{file, field, values}, field.member);
}

// The counterpart of Read: what it returns has to be a form that Read accepts, or the setting is
// lost at the next start.
QString Text(const Field &field, const SettingValues &values)
{
    struct Writer {
        const SettingValues &values;
        QString operator()(int SettingValues::*member) const { return QString::number(values.*member); }
        QString operator()(bool SettingValues::*member) const
        {
            return values.*member ? QStringLiteral("1") : QStringLiteral("0");
        }
        QString operator()(QString SettingValues::*member) const { return values.*member; }
    };
    return std::visit(Writer{values}, field.member);
}

// Copies the one member the field names and leaves the rest of the target alone, which lets
// callers merge two sets of values field by field.
void Copy(const Field &field, const SettingValues &from, SettingValues &to)
{
    std::visit([&](auto member) { to.*member = from.*member; }, field.member);
}

bool Same(const Field &field, const SettingValues &a, const SettingValues &b)
{
    return std::visit([&](auto member) { return a.*member == b.*member; }, field.member);
}

}  // namespace

// Drops trailing slashes because the default folders below add their own leading one. The size
// test keeps a bare "/" from being cut to nothing.
QString GetPersonalFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString DefaultYtdlpStableRelease()
{
    // GitHub's latest path leads to whichever release is newest, so no version has to be named
    // here.
    return QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
}

QString DefaultYtdlpNightlyRelease()
{
    return QStringLiteral("https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/");
}

QString DefaultDenoRelease()
{
    return QStringLiteral("https://github.com/denoland/deno/releases/latest/download/");
}

QString DefaultDownloadsFolder()
{
    return GetPersonalFolder() + QStringLiteral("/Kavio Downloads/");
}

QString DefaultConverterFolder()
{
    return GetPersonalFolder() + QStringLiteral("/Kavio Converted Video/");
}

// Load fills the values directly, without the changed signal. Whoever uses the settings has to
// read them once after construction and can rely on the signal only from then on.
Settings::Settings(QObject *parent) : QObject(parent)
{
    Load();
}

// Takes two passes because one readable field marks its whole key as stored. With SiteWaitSeconds
// in the file but PerSiteLimit missing, the first pass reaches PerSiteLimit before the key is
// marked; the second then takes both from m_stored, where PerSiteLimit still has the value it
// started with.
void Settings::Load()
{
    const QSettings file = OpenFile();
    for (const Field &field : kFields) {
        if (Read(file, field, m_stored))
            m_storedKeys |= field.key;
    }
    for (const Field &field : kFields) {
        if (m_storedKeys & field.key)
            Copy(field, m_stored, m_values);
    }
}

// Selects by key but compares by field: if only the port differs, only the port is copied, yet the
// signal names Remote as a whole. Values outside keys are ignored.
void Settings::PutInForce(const SettingValues &values, Keys keys)
{
    Keys changedKeys;
    for (const Field &field : kFields) {
        if (!(keys & field.key) || Same(field, values, m_values))
            continue;
        Copy(field, values, m_values);
        changedKeys |= field.key;
    }
    // Sent once, after the loop, so that a receiver finds all the new values in place and not half
    // of them. When nothing differed there is no signal.
    if (changedKeys)
        emit changed(changedKeys);
}

// Leaves the file and m_stored untouched, so a value tried out this way can still be undone by
// PutStoredBack.
void Settings::Apply(const SettingValues &values, Keys keys)
{
    PutInForce(values, keys);
}

// Writes every field, including those not edited in Options such as the window size, so values has
// to be a complete set and not just the edited part.
void Settings::Store(const SettingValues &values, bool autoStart)
{
    QSettings file = OpenFile();
    for (const Field &field : kFields) {
        file.setValue(QLatin1String(field.name), Text(field, values));
        // Keeps the stored set in step with the file; otherwise a later close without OK would
        // bring back the values from before this save.
        Copy(field, values, m_stored);
        m_storedKeys |= field.key;
    }
    // A file that cannot be written is not reported: the values stay in force.
    file.sync();
    // The complement of no keys is all keys, so each field is compared and the signal names just
    // those that changed.
    PutInForce(values, ~Keys());
    // Comes after the changed signal, so directly connected receivers have already run with the
    // new values by now. It runs on every Store, even when autostart itself did not change,
    // because StartHidden goes along with it.
    SetAutoStart(autoStart, {}, values.StartHidden);
}

// Saves the fields of the given keys and leaves the others as they are, both in the file and in
// force. Naming a shared key writes all its fields: Schedule saves the switch and both times, so
// values needs all three. The autostart entry is not touched.
void Settings::StoreSome(const SettingValues &values, Keys keys)
{
    QSettings file = OpenFile();
    for (const Field &field : kFields) {
        if (!(keys & field.key))
            continue;
        file.setValue(QLatin1String(field.name), Text(field, values));
        Copy(field, values, m_stored);
        m_storedKeys |= field.key;
    }
    file.sync();
    PutInForce(values, keys);
}

// Works out two sets at once: inForce, which goes to PutInForce, and the returned one, which the
// dialog should show. They differ in the Never fields: an edited StatusAs stays in the returned
// set, while the value in force remains what it was.
SettingValues Settings::PutStoredBack(const SettingValues &edited)
{
    const SettingValues defaults;
    SettingValues inForce = m_values;
    SettingValues shown = edited;
    Keys keys;
    for (const Field &field : kFields) {
        const bool stored(m_storedKeys & field.key);
        const SettingValues *back = nullptr;
        switch (field.putBack) {
        // With nothing stored yet, an edited DownloadsFolder comes into force for this run
        // although it is not written, while an edited UseYtdlp on the next line falls back to its
        // default.
        case PutBack::Stored: back = stored ? &m_stored : &edited; break;
        case PutBack::StoredOrDefault: back = stored ? &m_stored : &defaults; break;
        // Continues the loop over the fields, where a break would only leave the switch and go on
        // to the copies below with a null back.
        case PutBack::Never: continue;
        }
        Copy(field, *back, inForce);
        Copy(field, *back, shown);
        keys |= field.key;
    }
    // Reports only what really changes: a skin that was previewed and is now put back is
    // signalled, settings that were merely edited in the dialog are not.
    PutInForce(inForce, keys);
    return shown;
}

// Asks for the entry's state on each call and keeps no copy, so the answer does not depend on what
// Store last set.
bool Settings::AutoStart() const
{
    return IsAutoStart();
}

}  // namespace kavio
