#pragma once

#include <QString>

#include <optional>

namespace kavio {

// The seven settings, kept as text in the per-user settings file of
// organisation "Quillmere", application "Kavio", and the start-with-desktop
// entry. The store holds nothing in memory: every call opens the file, does
// its one value and lets it go. Window thread only.

// The value names, in the order they are written.
inline constexpr const char *SettingStatusAs = "StatusAs";
inline constexpr const char *SettingSizeAs = "SizeAs";
inline constexpr const char *SettingGetFrom = "GetFrom";
inline constexpr const char *SettingUrlInClipboard = "URLInClipboard";
inline constexpr const char *SettingDownloadsFolder = "DownloadsFolder";
inline constexpr const char *SettingConverterFolder = "ConverterFolder";
inline constexpr const char *SettingMainSkinIndex = "MainSkinIndex";

// Sizes of the choice lists an index setting selects from.
inline constexpr int StatusAsChoices = 3;
inline constexpr int SizeAsChoices = 2;
inline constexpr int GetFromChoices = 3;

// The stored text; empty when the value is absent or is not plain text.
QString ReadSetting(const QString &name);
// Stores the text. A store that cannot be written is not reported.
void WriteSetting(const QString &name, const QString &text);

// The stored value as a decimal whole number; nothing when it is absent or
// is not one.
std::optional<int> ReadNumberSetting(const QString &name);

// What LoadSettings puts into the controls: a value that is absent, not a
// number, or an index outside its list is left out, so the control keeps what
// it holds. The skin is always an index into the skin list.
struct StoredSettings {
    std::optional<int> StatusAs;
    std::optional<int> SizeAs;
    std::optional<int> GetFrom;
    std::optional<bool> UrlInClipboard;
    std::optional<QString> DownloadsFolder;
    std::optional<QString> ConverterFolder;
    int MainSkinIndex = 0;
};
StoredSettings ReadStoredSettings(int skinCount);

// The user's documents folder without a trailing separator; empty when the
// system records none.
QString GetPersonalFolder();
// The default folders, with their trailing separator.
QString DefaultDownloadsFolder();
QString DefaultConverterFolder();

// The desktop's per-user autostart entry, kavio.desktop.
QString AutoStartFile();
// Writes the entry naming the program (the running executable by default),
// or removes it. A failed write throws KavioError naming the entry; a failed
// removal is not reported.
void SetAutoStart(bool on, const QString &program = {});
// True when the entry exists, names a program and is not marked hidden.
bool IsAutoStart();

// One argument of a desktop entry's Exec key, quoted and escaped so that a
// launcher runs exactly that program whatever characters its path holds.
QString DesktopExecArgument(const QString &argument);

}  // namespace kavio
