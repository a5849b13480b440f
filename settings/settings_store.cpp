/*
 * Reads and writes single settings as text in the per-user store, and keeps the desktop's
 * autostart entry. Each access opens the store afresh, so no state is held between calls.
 * ReadStoredSettings gathers the settings through the typed readers, which give an empty optional
 * for a missing or unusable value and leave the default to the caller. For autostart, SetAutoStart
 * writes or removes the file named by AutoStartFile, with the program path escaped by
 * DesktopExecArgument, and IsAutoStart reads the same file back.
 */
#include "settings/settings_store.h"

#include "core/kavio_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace kavio {

namespace {

// The two names decide which file is opened, so changing either would leave the values already
// stored behind.
QSettings OpenStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("Quillmere"), QStringLiteral("Kavio"));
}

// A count of 3 accepts 0, 1 and 2; -1 and 3 count as not stored and are not moved into range.
std::optional<int> ReadIndexSetting(const QString &name, int count)
{
    const std::optional<int> index = ReadNumberSetting(name);
    if (index && *index >= 0 && *index < count)
        return index;
    return std::nullopt;
}

// An empty text and an absent one are the same here, so an emptied folder setting reads as not
// stored.
std::optional<QString> ReadTextSetting(const QString &name)
{
    QString text = ReadSetting(name);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace

QString ReadSetting(const QString &name)
{
    const QVariant value = OpenStore().value(name);
    // A hand-edited value can read back as a list; only what reads as one
    // text is a setting.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList
        || !value.canConvert<QString>())
        return {};
    return value.toString();
}

// sync() writes the value out before the call returns, so the next ReadSetting, which opens its
// own QSettings, is sure to see it.
void WriteSetting(const QString &name, const QString &text)
{
    QSettings store = OpenStore();
    store.setValue(name, text);
    store.sync();
}

std::optional<int> ReadNumberSetting(const QString &name)
{
    bool ok = false;
    const int number = ReadSetting(name).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

// skinCount is the length of the skin list. The skin alone gets a fallback here: with 5 skins, a
// stored 7 gives 0, whereas an unusable StatusAs is passed on as an empty optional.
StoredSettings ReadStoredSettings(int skinCount)
{
    StoredSettings s;
    s.StatusAs = ReadIndexSetting(QString::fromLatin1(SettingStatusAs), StatusAsChoices);
    s.SizeAs = ReadIndexSetting(QString::fromLatin1(SettingSizeAs), SizeAsChoices);
    s.GetFrom = ReadIndexSetting(QString::fromLatin1(SettingGetFrom), GetFromChoices);
    // Any number but 0 means true; without a usable number the member is left untouched.
    if (const std::optional<int> clip = ReadNumberSetting(QString::fromLatin1(SettingUrlInClipboard)))
        s.UrlInClipboard = *clip != 0;
    s.DownloadsFolder = ReadTextSetting(QString::fromLatin1(SettingDownloadsFolder));
    s.ConverterFolder = ReadTextSetting(QString::fromLatin1(SettingConverterFolder));
    s.MainSkinIndex = ReadIndexSetting(QString::fromLatin1(SettingMainSkinIndex), skinCount).value_or(0);
    return s;
}

QString GetPersonalFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Stops at one character, so that a root path of "/" is not emptied.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString DefaultDownloadsFolder()
{
    return GetPersonalFolder() + QStringLiteral("/Kavio Downloads/");
}

QString DefaultConverterFolder()
{
    return GetPersonalFolder() + QStringLiteral("/Kavio Converted Video/");
}

// The one place that names the entry's path, so that writing, removing and checking agree on the
// file.
QString AutoStartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/kavio.desktop");
}

// Escapes in two layers, because a reader undoes the string escapes first and the Exec quoting
// second. For /opt/a$b the first layer gives "/opt/a\$b" and the second "/opt/a\\$b", both with
// the double quotes; a % in the path ends up as %%.
QString DesktopExecArgument(const QString &argument)
{
    // Quoting rule first: inside double quotes, " ` $ and \ take a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // A lone % would start a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));

    // Then the escapes of a string value, which a reader undoes first.
    QString value;
    // Has to run over the quoted text, as it also doubles the backslashes added above; in the
    // other order the reader's first step would meet \$, which is no string escape.
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

// Switching off when there is no entry does nothing and is no error. An empty program stands for
// the running executable.
void SetAutoStart(bool on, const QString &program)
{
    const QString path = AutoStartFile();
    if (!on) {
        QFile::remove(path);
        return;
    }
    const QString exe = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // One arg() call does not look again at the text it inserts, so a % in the path stays as it
    // is; a second call chained on could take it for a place marker.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Kavio\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(DesktopExecArgument(exe));

    // QSaveFile writes to a temporary file and replaces the real one at commit(), so a failure on
    // the way leaves an earlier entry whole.
    QSaveFile file(path);
    // The chain stops at the first step that fails. mkpath comes first because the autostart
    // folder may not exist yet, and it succeeds when the folder is already there.
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath())
        && file.open(QIODevice::WriteOnly)
        && file.write(entry.toUtf8()) >= 0
        && file.commit();
    if (!written)
        throw KavioError(QStringLiteral("Failed to create autostart entry %1").arg(path));
}

// True when the file's main group has a non-empty Exec and is not hidden; a file that is missing
// or cannot be opened means off. If a key is repeated, its last line counts.
bool IsAutoStart()
{
    QFile file(AutoStartFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    bool namesProgram = false;
    bool hidden = false;  // the desktop's way of saying the entry is deleted
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups can hold an Exec of their own, for example an extra action, and their
            // keys are passed over.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        // Takes everything after the first equals sign, so Exec=env A=1 prog gives "env A=1 prog".
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (inEntry && key == QLatin1String("Exec"))
            namesProgram = !value.isEmpty();
        else if (inEntry && key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    return namesProgram && !hidden;
}

}  // namespace kavio
