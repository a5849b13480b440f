#pragma once

#include <QObject>
#include <QString>

namespace kavio {

class DownloaderCommands;
class Settings;

// While the WatchClipboard setting is on, an address of a supported site or
// a link to a video copied anywhere (CopiedVideoAddress) is offered in a
// desktop notification, "Add to Kavio?"; its "Add", or a click on it, adds
// the row. An address the list holds already, or the one offered last, is not
// offered again, so Kavio's own Copy Address offers nothing.
class ClipboardWatch : public QObject {
    Q_OBJECT
public:
    ClipboardWatch(const Settings &settings, DownloaderCommands &commands, QObject *parent = nullptr);
    ~ClipboardWatch() override;

    void ClipboardChanged();

private:
    void Follow();

    const Settings &m_settings;
    DownloaderCommands &m_commands;
    bool m_watching = false;
    QString m_offered;
};

}  // namespace kavio
