// The window at scale: how late its 100 ms timer ticks while the Downloader
// tab's commands load a long list file or start every row of a large list,
// with the list view showing the list as the main window lays it out.
//
//   window_scale load LINES
//       loads a list file of LINES addresses spread over every site
//   window_scale start ROWS KIB [KIB_PER_SECOND [MAX_RUNNING]]
//       loads a list of ROWS addresses, each served a video of KIB KiB by
//       serve_many (a child process, so that its memory is not counted), at
//       full speed or at the given pace each, selects every row and presses
//       Download; runs until every download has ended, then checks every
//       file against the served body
//
// Prints the ticks, the worst and the 99th-percentile lateness, the ticks
// missed (a tick 100 ms or more late misses one per 100 ms), the time the
// command took and the peak resident memory. Exits 1 when a file is not
// whole or a row was not added.
#include "core/os_services.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "platform/message_box.h"
#include "settings/settings.h"
#include "sites/site_table.h"
#include "support/http_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace kavio;

// Messages go to standard error; a benchmark has nobody to press OK.
class PrintedMessages : public MessageBox {
public:
    bool Show(const QString &text, Kind, Buttons, QWidget *) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return true;
    }
};

// Records how late every tick of a 100 ms timer comes.
class TickRecorder {
public:
    TickRecorder()
    {
        m_timer.setInterval(100);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_lateMs.push_back(std::max(0.0, double(now - m_last) / 1e6 - 100.0));
            m_last = now;
            if (qEnvironmentVariableIsSet("KAVIO_BENCH_TRACE"))
                std::fprintf(stderr, "tick at %.0f ms: %.1f ms late\n", now / 1e6, m_lateMs.back());
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }

    void Print() const
    {
        std::vector<double> late = m_lateMs;
        std::sort(late.begin(), late.end());
        const double worst = late.empty() ? 0 : late.back();
        const double p99 = late.empty() ? 0 : late[std::min(late.size() - 1, std::size_t(late.size() * 0.99))];
        long missed = 0;
        for (double ms : late)
            missed += long(ms / 100.0);
        std::printf("timer: %zu ticks, lateness worst %.1f ms, 99th percentile %.1f ms, %ld ticks missed\n",
                    late.size(), worst, p99, missed);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_lateMs;
};

// The Downloader tab: list view, Download button, Add dialog, commands.
struct DownloaderTab {
    explicit DownloaderTab(const QString &folder)
    {
        SettingValues values;
        values.DownloadsFolder = folder;
        values.GetFrom = 0;
        settings.Apply(values, Settings::DownloadsFolder | Settings::GetFrom);
        view = new QTableView(&window);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setWordWrap(false);
        view->verticalHeader()->hide();
        view->verticalHeader()->setDefaultSectionSize(20);
        view->setModel(&list);
        for (int column = 0; column < ColumnCount; ++column)
            view->setColumnWidth(column, DownloadListModel::ColumnWidth(column));
        auto *button = new QPushButton(QStringLiteral("Download"), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(button);
        addFrm = new TAddFrm(settings, &window);
        commands = std::make_unique<DownloaderCommands>(*view, *button, list, *addFrm, settings);
        window.resize(600, 500);
        window.show();
    }

    Settings settings;
    DownloadListModel list;
    QWidget window;
    QTableView *view = nullptr;
    TAddFrm *addFrm = nullptr;
    std::unique_ptr<DownloaderCommands> commands;
};

// Processor time of the calling thread, in seconds.
double ThreadSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QString WriteList(const QString &path, const QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(lines.join(QLatin1Char('\n')).toLocal8Bit());
    return path;
}

// Runs the step from the event loop, as a command runs, and returns the
// milliseconds it took.
double RunAsCommand(QApplication &app, const std::function<void()> &step)
{
    double ms = 0;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        step();
        ms = clock.nsecsElapsed() / 1e6;
        app.exit();
    });
    app.exec();
    return ms;
}

// Lets the event loop run until the condition holds, checking every 100 ms.
void RunUntil(QApplication &app, const std::function<bool()> &done)
{
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            app.exit();
    });
    check.start(100);
    app.exec();
}

int BenchLoad(QApplication &app, int lines)
{
    QTemporaryDir dir;
    QStringList addresses;
    const auto sites = SiteTable();
    for (int i = 0; i < lines; ++i) {
        const SiteRow &site = sites[std::size_t(i) % sites.size()];
        addresses << QStringLiteral("http://%1/video/%2").arg(QLatin1String(site.pattern)).arg(i);
    }
    const QString path = WriteList(dir.filePath("list.txt"), addresses);
    DownloaderTab tab(dir.path() + QLatin1Char('/'));

    TickRecorder ticks;
    const double ms = RunAsCommand(app, [&] { tab.commands->LoadListFile(path); });
    QElapsedTimer after;
    after.start();
    RunUntil(app, [&] { return after.elapsed() >= 300; });

    std::printf("load: %d lines, %d rows added in %.0f ms\n", lines, tab.list.Count(), ms);
    ticks.Print();
    std::printf("peak resident memory: %ld MiB\n", PeakResidentMiB());
    return tab.list.Count() == lines ? 0 : 1;
}

int BenchStart(QApplication &app, int rows, int kib, int kibPerSecond, int maxRunning)
{
    QTemporaryDir dir;
    const QString prefix = QStringLiteral("http://www.jibjab.com/v");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList serverArguments{QString::number(qint64(kib) * 1024), QString::number(rows), prefix};
    if (kibPerSecond > 0)
        serverArguments << QString::number(kibPerSecond);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/serve_many"), serverArguments);
    if (!server.waitForStarted() || !server.waitForReadyRead(30'000))
        qFatal("serve_many did not start");
    const int port = server.readLine().trimmed().toInt();
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1());

    QStringList addresses;
    for (int i = 0; i < rows; ++i)
        addresses << prefix + QString::number(i) + QStringLiteral(".flv");
    const QString list = WriteList(dir.filePath("list.txt"), addresses);
    DownloaderTab tab(dir.path() + QStringLiteral("/videos/"));
    SettingValues limited = tab.settings.Values();
    limited.MaxRunningDownloads = maxRunning;
    tab.settings.Apply(limited, Settings::MaxRunningDownloads);
    RunAsCommand(app, [&] { tab.commands->LoadListFile(list); });
    if (tab.list.Count() != rows)
        qFatal("%d of %d rows added", tab.list.Count(), rows);
    tab.view->selectAll();

    TickRecorder ticks;
    QElapsedTimer total;
    total.start();
    const double cpuBefore = ThreadSeconds();
    const double ms = RunAsCommand(app, [&] { tab.commands->btnDownloadClick(); });
    RunUntil(app, [&] { return !tab.commands->IsAnyDownloading(); });
    const double seconds = total.elapsed() / 1000.0;
    const double windowCpu = ThreadSeconds() - cpuBefore;

    const QByteArray expected = QByteArray::fromStdString(test::GeneratedBody(qint64(kib) * 1024));
    int whole = 0, downloaded = 0;
    QMap<QString, int> failures;
    for (const DownloadItemPtr &item : tab.list.Items()) {
        downloaded += item->Downloaded ? 1 : 0;
        QFile file(item->FilePath);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == expected)
            ++whole;
        if (!item->Downloaded)
            ++failures[tab.list.Cell(tab.list.IndexOf(item.get()), ColGetFrom) + QStringLiteral(": ") + item->Cause];
    }
    server.closeWriteChannel();
    server.waitForFinished();

    QString pace = kibPerSecond > 0 ? QStringLiteral("%1 KiB/s each").arg(kibPerSecond) : QStringLiteral("full speed");
    if (maxRunning > 0)
        pace += QStringLiteral(", at most %1 running").arg(maxRunning);
    std::printf("start: %d rows of %d KiB at %s, the Download command took %.0f ms; all ended in %.1f s, in which "
                "the window thread ran %.2f s\n",
                rows, kib, qPrintable(pace), ms, seconds, windowCpu);
    std::printf("files: %d downloaded, %d whole of %d\n", downloaded, whole, rows);
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        std::printf("  %d failed with %s\n", it.value(), qPrintable(it.key()));
    ticks.Print();
    std::printf("peak resident memory: %ld MiB\n", PeakResidentMiB());
    return whole == rows ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // As the real program does at its start.
    kavio::RaiseOpenFileLimit();
    QApplication app(argc, argv);
    PrintedMessages messages;
    SetMessageBox(&messages);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("load") && argc == 3)
        return BenchLoad(app, std::atoi(argv[2]));
    if (mode == QLatin1String("start") && argc >= 4 && argc <= 6)
        return BenchStart(app, std::atoi(argv[2]), std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 0,
                          argc == 6 ? std::atoi(argv[5]) : 0);
    std::fprintf(stderr, "usage: window_scale load LINES | window_scale start ROWS KIB [KIB_PER_SECOND [MAX_RUNNING]]\n");
    return 2;
}
