#pragma once

#include "core/monotonic_clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace kavio {

// Desktop notifications from the tray icon, for what ends while the window
// is out of sight. A burst of downloads ending together must not bury the
// desktop in bubbles: at most one is shown a second, and whatever arrives
// within that second waits and is then told in one summary such as
// "3 downloads finished, 1 download failed". The second is the clock's; a
// timer wakes the notices when it should be over.
class TrayNotices : public QObject {
    Q_OBJECT
public:
    enum Kind { Downloaded, DownloadFailed, Converted, ConversionFailed };

    explicit TrayNotices(const Clock &clock = SteadyClock(), QObject *parent = nullptr);

    // Shown at once when the last notification is a second old, else kept
    // for the summary that ends the second.
    void Notify(Kind kind, const QString &title, const QString &text);
    // Forgets what waits: the window shows it all now.
    void Clear();
    // Tells what waits once the second since the last notification is over
    // by the clock, else waits on; the timer calls it when it should be over.
    void QuietEnded();

    // The summary of several notices, by kind in a fixed order.
    static QString Summary(const QList<Kind> &kinds);

    static constexpr int QuietMs = 1000;

private:
    struct Notice {
        Kind kind;
        QString title;
        QString text;
    };

    void Show(const QString &title, const QString &text);
    // The time left of the second since the last notification; 0 when over.
    std::int64_t QuietLeftNs() const;
    void WakeWhenQuietEnds();

    const Clock &m_clock;
    std::optional<std::int64_t> m_shownAtNs;
    QTimer m_quiet;
    QList<Notice> m_waiting;
};

}  // namespace kavio
