/*
 * Shows a notice at once while the timer is idle and queues it while the timer runs. Both Notify
 * and QuietEnded put messages up through Show, which restarts the timer, so a summary opens a
 * quiet second of its own.
 */
#include "app/tray_notices.h"

#include "core/app_title.h"
#include "platform/tray_icon.h"

#include <QStringList>

#include <array>

namespace kavio {

namespace {

struct KindWords {
    TrayNotices::Kind kind;
    const char *one;
    const char *many;
    const char *verb;
};

constexpr std::array<KindWords, 4> kKindWords{{
    {TrayNotices::Downloaded, "download", "downloads", "finished"},
    {TrayNotices::DownloadFailed, "download", "downloads", "failed"},
    {TrayNotices::Converted, "conversion", "conversions", "completed"},
    {TrayNotices::ConversionFailed, "conversion", "conversions", "failed"},
}};

}  // namespace

TrayNotices::TrayNotices(QObject *parent) : QObject(parent)
{
    // Repeating, the timer would stay active for good, and Notify would never again show a notice
    // at once.
    m_quiet.setSingleShot(true);
    // A coarse timer may end up to a twentieth early.
    m_quiet.setTimerType(Qt::PreciseTimer);
    m_quiet.setInterval(QuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &TrayNotices::QuietEnded);
}

void TrayNotices::Notify(Kind kind, const QString &title, const QString &text)
{
    if (m_quiet.isActive()) {
        m_waiting.append({kind, title, text});
        return;
    }
    Show(title, text);
}

void TrayNotices::Clear()
{
    // The timer runs on, so a notice arriving right after this still waits out the second.
    m_waiting.clear();
}

QString TrayNotices::Summary(const QList<Kind> &kinds)
{
    QStringList parts;
    for (const KindWords &words : kKindWords) {
        const qsizetype count = kinds.count(words.kind);
        // Kinds that did not occur are left out: two Converted alone give "2 conversions
        // completed".
        if (count > 0)
            parts << QStringLiteral("%1 %2 %3")
                         .arg(count)
                         .arg(QLatin1String(count == 1 ? words.one : words.many), QLatin1String(words.verb));
    }
    return parts.join(QStringLiteral(", "));
}

void TrayNotices::Show(const QString &title, const QString &text)
{
    Tray().ShowMessage(title, text);
    m_quiet.start();
}

void TrayNotices::QuietEnded()
{
    // The timer stays stopped here, so the next notice shows immediately.
    if (m_waiting.isEmpty())
        return;
    // Emptying the queue as it is taken keeps these notices out of the next summary.
    const QList<Notice> waiting = std::exchange(m_waiting, {});
    if (waiting.size() == 1) {
        Show(waiting.front().title, waiting.front().text);
        return;
    }
    QList<Kind> kinds;
    for (const Notice &notice : waiting)
        kinds << notice.kind;
    Show(QString::fromLatin1(ProgramName), Summary(kinds));
}

}  // namespace kavio
