/*
 * Turns the ends of downloads and conversions into desktop notifications, spaced by a quiet
 * period, and keeps the tray icon's tip current. Signals connected in Watch go through Notify,
 * which shows a notice at once or queues it and sets the timer; QuietEnded later empties the queue
 * as one notification. Both paths end in Show, whose time stamp is what QuietLeftNs measures from,
 * so the clock decides and the timer merely wakes. The free functions at the end share none of
 * that state.
 */
#include "app/tray_notices.h"

#include "converter/forms/converter_tab.h"
#include "core/app_title.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/speed_meter.h"
#include "platform/shell.h"
#include "platform/tray_icon.h"
#include "tools/install/tool_updates.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <array>

namespace kavio {

namespace {

struct KindWords {
    TrayNotices::Kind kind;
    const char *one;
    const char *many;
    const char *verb;
};

// Summary walks this table from the top, so the rows' order is the order of its phrases, and a
// kind without a row would be left out.
constexpr std::array<KindWords, 4> kKindWords{{
    {TrayNotices::Downloaded, "download", "downloads", "finished"},
    {TrayNotices::DownloadFailed, "download", "downloads", "failed"},
    {TrayNotices::Converted, "conversion", "conversions", "completed"},
    {TrayNotices::ConversionFailed, "conversion", "conversions", "failed"},
}};

}  // namespace

// The clock is held by reference and has to outlive this object.
TrayNotices::TrayNotices(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_quiet.setSingleShot(true);
    // A coarse timer may end up to a twentieth early.
    m_quiet.setTimerType(Qt::PreciseTimer);
    connect(&m_quiet, &QTimer::timeout, this, &TrayNotices::QuietEnded);
}

void TrayNotices::Watch(const DownloadControl &control, const TConverterTab &converter,
                        std::function<bool()> showing)
{
    // `showing` is asked as each event arrives; what ends while it returns true is dropped, not
    // queued.
    const auto notify = [this, showing](Kind kind, const QString &title, const QString &text, const QString &file) {
        if (!showing())
            Notify(kind, title, text, file);
    };
    connect(&control, &DownloadControl::ItemDownloaded, this, [notify](const DownloadItemPtr &item) {
        notify(Downloaded, item->Name, QStringLiteral("Downloaded"), item->FilePath);
    });
    connect(&control, &DownloadControl::DownloadFailed, this, [notify](const QString &name, DownloadResult code) {
        notify(DownloadFailed, name, ResultMessage(code), {});
    });
    connect(&converter, &TConverterTab::ConversionEnded, this,
            [notify](const QString &output, bool completed, const QString &outcome) {
                // A failed conversion passes no file, so Notify gives it no buttons, though its
                // title still names the output.
                notify(completed ? Converted : ConversionFailed, QFileInfo(output).fileName(), outcome,
                       completed ? output : QString());
            });
}

void TrayNotices::Notify(Kind kind, const QString &title, const QString &text, const QString &file)
{
    Notice notice{title, text};
    if (!file.isEmpty())
        notice.Actions = {{QStringLiteral("Open"), [file] { DesktopShell().Open(file); }},
                          {QStringLiteral("Open Folder"), [file] { DesktopShell().ShowInFolder(file); }}};
    // Each notice that has to wait restarts the timer with the time still left, so a stream of
    // arrivals does not push the summary back.
    if (QuietLeftNs() > 0) {
        m_waiting.append({kind, std::move(notice)});
        WakeWhenQuietEnds();
        return;
    }
    Show(std::move(notice));
}

// Nothing is stamped before the first notification, hence 0. Shown at 5,000,000,000 ns and asked
// at 5,400,000,000, it gives 600,000,000.
std::int64_t TrayNotices::QuietLeftNs() const
{
    if (!m_shownAtNs)
        return 0;
    return std::max<std::int64_t>(0, *m_shownAtNs + std::int64_t(QuietMs) * 1'000'000 - m_clock.NowNs());
}

// Rounds up to whole milliseconds: 600,000,001 ns left starts 601 ms. Rounded down, the timer
// could fire with a fraction still to go.
void TrayNotices::WakeWhenQuietEnds()
{
    m_quiet.start(int((QuietLeftNs() + 999'999) / 1'000'000));
}

// The timer and the stamp stay as they are: QuietEnded returns on an empty list, and a notice
// arriving within the second still waits.
void TrayNotices::Clear()
{
    m_waiting.clear();
}

QString TrayNotices::Summary(const QList<Kind> &kinds)
{
    QStringList parts;
    for (const KindWords &words : kKindWords) {
        const qsizetype count = kinds.count(words.kind);
        if (count > 0)
            parts << QStringLiteral("%1 %2 %3")
                         .arg(count)
                         .arg(QLatin1String(count == 1 ? words.one : words.many), QLatin1String(words.verb));
    }
    return parts.join(QStringLiteral(", "));
}

void TrayNotices::Show(Notice notice)
{
    Notifications().Notify(std::move(notice));
    m_shownAtNs = m_clock.NowNs();
}

void TrayNotices::QuietEnded()
{
    if (m_waiting.isEmpty())
        return;
    // Notify may have shown a notice directly after the second ended but before the timer fired.
    // That began a new second, which the queued ones sit out too.
    if (QuietLeftNs() > 0) {
        WakeWhenQuietEnds();
        return;
    }
    // Emptied before anything is shown, so no notice is told twice. One alone keeps its own text
    // and buttons; several become a summary without buttons.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    if (waiting.size() == 1) {
        Show(waiting.front().notice);
        return;
    }
    QList<Kind> kinds;
    for (const Waiting &notice : waiting)
        kinds << notice.kind;
    Show({QString::fromLatin1(ProgramName), Summary(kinds)});
}

QString TrayTipText(const DownloadListModel *list)
{
    const QString title = QString::fromLatin1(ApplicationTitle);
    if (!list)
        return title;
    // A resume time takes precedence over the counts, which are then not looked at.
    if (const std::optional<QTime> resume = list->Session().ResumesAt())
        return title + QStringLiteral("\nDownloads resume at ") + resume->toString(QStringLiteral("HH:mm"));
    const DownloadListModel::Running running = list->RunningDownloads();
    if (running.Count == 0 && running.Queued == 0)
        return title;
    QString line = running.Count == 1 ? QStringLiteral("1 download running")
                                      : QStringLiteral("%1 downloads running").arg(running.Count);
    if (running.BytesPerSecond)
        line += QStringLiteral(", ") + SpeedText(*running.BytesPerSecond);
    if (running.Queued > 0)
        line += QStringLiteral(", %1 queued").arg(running.Queued);
    return title + QLatin1Char('\n') + line;
}

QTimer *FollowTrayTip(std::function<QString()> tip, QObject *parent)
{
    // Called before `tip` is moved into the lambda, whose `shown` then carries the last text from
    // tick to tick.
    const QString first = tip();
    Tray().SetTip(first);
    auto *timer = new QTimer(parent);
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, parent, [tip = std::move(tip), shown = first]() mutable {
        const QString now = tip();
        if (now != std::exchange(shown, now))
            Tray().SetTip(now);
    });
    timer->start();
    return timer;
}

void OfferYtdlpUpdates(ToolUpdates &updates)
{
    QObject::connect(&updates, &ToolUpdates::Reported, &updates, [&updates](const ToolReport &report) {
        if (report.Result != ToolReport::Kind::Offered)
            return;
        // The notification can outlive the updates; the guarded pointer is then null and a click
        // does nothing.
        const QPointer<ToolUpdates> held(&updates);
        const auto update = [held] {
            if (held)
                held->Updater().UpdateYtdlp();
        };
        Notifications().Notify({QStringLiteral("Update yt-dlp?"), report.Text + QStringLiteral(" Click here to update it."),
                                {{QStringLiteral("Update"), update}}, update});
    });
}

}  // namespace kavio
