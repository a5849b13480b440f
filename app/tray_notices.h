#pragma once

#include "core/monotonic_clock.h"
#include "platform/desktop_notifications.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

namespace kavio {

class DownloadControl;
class DownloadListModel;
class TConverterTab;
class ToolUpdates;

// The tray icon's tip: the title, and while the list's downloads run how
// many and their pace together, and how many wait; the title alone without
// a list.
QString TrayTipText(const DownloadListModel *list);
// The tray icon's tip set to tip() now and again whenever it changes,
// looked at once a second by the timer returned.
QTimer *FollowTrayTip(std::function<QString()> tip, QObject *parent);
// A newer yt-dlp the settings leave to the user, offered in a notification
// whose Update (or a click on it) updates it.
void OfferYtdlpUpdates(ToolUpdates &updates);

// Desktop notifications (DesktopNotifications: the desktop's notification
// service, else the tray's balloon) for what ends while the window is out of
// sight. A burst of downloads ending together must not bury the desktop in
// bubbles: at most one is shown a second, and whatever arrives within that
// second waits and is then told in one summary such as "3 downloads
// finished, 1 download failed". A finished download or conversion offers
// "Open" and "Open Folder" on its file. The second is the clock's; a timer
// wakes the notices when it should be over.
class TrayNotices : public QObject {
    Q_OBJECT
public:
    enum Kind { Downloaded, DownloadFailed, Converted, ConversionFailed };

    explicit TrayNotices(const Clock &clock = SteadyClock(), QObject *parent = nullptr);

    // Tells what the downloads and the conversions end with while
    // `showing` says the window is out of sight.
    void Watch(const DownloadControl &control, const TConverterTab &converter, std::function<bool()> showing);

    // Shown at once when the last notification is a second old, else kept
    // for the summary that ends the second. file: the one a finished
    // download or conversion made, which its buttons open.
    void Notify(Kind kind, const QString &title, const QString &text, const QString &file = {});
    // Forgets what waits: the window shows it all now.
    void Clear();
    // Tells what waits once the second since the last notification is over
    // by the clock, else waits on; the timer calls it when it should be over.
    void QuietEnded();

    // The summary of several notices, by kind in a fixed order.
    static QString Summary(const QList<Kind> &kinds);

    static constexpr int QuietMs = 1000;

private:
    struct Waiting {
        Kind kind;
        Notice notice;
    };

    void Show(Notice notice);
    // The time left of the second since the last notification; 0 when over.
    std::int64_t QuietLeftNs() const;
    void WakeWhenQuietEnds();

    const Clock &m_clock;
    std::optional<std::int64_t> m_shownAtNs;
    QTimer m_quiet;
    QList<Waiting> m_waiting;
};

}  // namespace kavio
