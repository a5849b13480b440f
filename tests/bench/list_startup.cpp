// Kavio's window with a long kept list: how long the start takes, how late the
// window thread's 100 ms timer ticks while the list is shown, scrolled from end
// to end and saved after changes, how long the exit's save takes, and the
// resident memory. The list file is written first, in a throw-away home.
//
//   list_startup [ROWS] [SECONDS]
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_saver.h"
#include "downloads/list_store.h"

#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// VmRSS and VmHWM of this process, in MiB.
std::pair<double, double> ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    double rss = 0, hwm = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stod(line.substr(6)) / 1024.0;
        else if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::stod(line.substr(6)) / 1024.0;
    }
    return {rss, hwm};
}

// A list as a user's might grow: known sites and the generic rule's pages,
// finished, failed, stopped half way and never started.
kavio::StoredList MakeList(int rows)
{
    static const char *hosts[] = {"http://www.youtube.com/watch?v=", "http://www.jibjab.com/v/",
                                  "http://www.dailymotion.com/video/x", "https://media.example.org/films/"};
    kavio::StoredList list;
    list.reserve(std::size_t(rows));
    for (int i = 0; i < rows; ++i) {
        kavio::StoredItem item;
        item.Name = QStringLiteral("Video number %1").arg(i);
        item.Url = QString::fromLatin1(hosts[i % 4]) + QString::number(100000 + i);
        item.FilePath = QStringLiteral("/home/someone/Documents/Kavio Downloads/") + item.Name + QStringLiteral(".flv");
        item.TotalSize = 50'000'000 + i;
        switch (i % 4) {
        case 0: item.Received = item.TotalSize; item.Downloaded = item.Started = item.MayReplaceFile = true; break;
        case 1: item.ResultCode = kavio::drCannotExtract; item.Cause = QStringLiteral("page: server error 404");
                item.Started = true; item.TotalSize = 0; break;
        case 2: item.Received = item.TotalSize / 3; item.Started = item.MayReplaceFile = true; break;
        default: item.TotalSize = 0; break;
        }
        list.push_back(item);
    }
    return list;
}

struct Lateness {
    std::vector<double> ms;
    void Print(const char *phase)
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const double worst = sorted.empty() ? 0 : sorted.back();
        const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, std::size_t(sorted.size() * 0.99))];
        std::printf("  %-28s %4zu ticks, worst %5.1f ms late, 99th percentile %5.1f ms\n", phase, sorted.size(), worst,
                    p99);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    TempHome home;
    kavio::KavioApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 4;

    QElapsedTimer clock;
    clock.start();
    kavio::ListStore(kavio::ListStore::DefaultPath()).Write(MakeList(rows));
    std::printf("%d rows, list file of %.1f MiB written in %lld ms\n", rows,
                QFileInfo(kavio::ListStore::DefaultPath()).size() / 1048576.0, clock.elapsed());

    // Start: the windows made, the list read and shown, the first paint done.
    clock.restart();
    std::unique_ptr<kavio::TMainFrm> mainFrm = kavio::CreateWindows();
    const qint64 created = clock.elapsed();
    mainFrm->show();
    QCoreApplication::processEvents();
    const qint64 shown = clock.elapsed();
    const auto [startRss, startHwm] = ResidentMiB();
    std::printf("start: windows and list %lld ms, shown and painted %lld ms; resident %.1f MiB (peak %.1f)\n", created,
                shown, startRss, startHwm);

    // A 100 ms timer on the window thread, as the window's own ticks,
    // through the phases.
    Lateness startPhase, scrollPhase, savePhase;
    Lateness *phase = &startPhase;
    QElapsedTimer tickClock;
    tickClock.start();
    qint64 lastTick = 0;
    QTimer probe;
    probe.setInterval(100);
    probe.start();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        if (lastTick)
            phase->ms.push_back(std::max(0.0, double(now - lastTick) / 1e6 - 100.0));
        lastTick = now;
    });

    QTableView *view = mainFrm->findChild<QTableView *>(QStringLiteral("lvDownloader"));
    kavio::DownloadListModel &list = mainFrm->DownloaderTab().List();
    QScrollBar *bar = view->verticalScrollBar();
    int direction = 1;
    QTimer scroller;
    scroller.setInterval(16);  // a wheel held down, a page a frame
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        const int next = bar->value() + direction * bar->pageStep();
        if (next >= bar->maximum() || next <= bar->minimum())
            direction = -direction;
        bar->setValue(std::clamp(next, bar->minimum(), bar->maximum()));
    });
    int renamed = 0;
    QTimer changer;
    changer.setInterval(50);  // a change twenty times a second: rows renamed, as downloads would change them
    QObject::connect(&changer, &QTimer::timeout, [&] {
        const int row = (renamed * 7919) % list.Count();
        list.Item(row)->Name = QStringLiteral("Renamed %1").arg(renamed);
        list.ItemChanged(list.Item(row).get());
        ++renamed;
    });

    QEventLoop loop;
    const auto runFor = [&](int ms) {
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(1000);
    phase = &scrollPhase;
    scroller.start();
    runFor(seconds * 1000);
    phase = &savePhase;
    changer.start();
    runFor(seconds * 1000);
    scroller.stop();
    changer.stop();
    const int takes = mainFrm->findChild<kavio::ListSaver *>()->Takes();

    QElapsedTimer take;
    take.start();
    const kavio::StoredList snapshot = kavio::ListStore::Take(list.Items());
    const qint64 takeUs = take.nsecsElapsed() / 1000;
    const auto [endRss, endHwm] = ResidentMiB();

    std::printf("timer lateness (a 100 ms timer of the window thread):\n");
    startPhase.Print("after the start");
    scrollPhase.Print("scrolling end to end");
    savePhase.Print("scrolling, 20 changes a s");
    std::printf("saves: %d lists taken in %d s of changes; one take of %zu rows %lld us on the window thread\n",
                takes, seconds, snapshot.size(), takeUs);

    clock.restart();
    mainFrm.reset();
    std::printf("exit with its save: %lld ms\n", clock.elapsed());
    std::printf("resident at the end %.1f MiB, peak %.1f MiB\n", endRss, endHwm);
    const kavio::ListStore::Loaded back = kavio::ListStore(kavio::ListStore::DefaultPath()).Load();
    std::printf("kept after the exit: %lld rows%s\n", static_cast<long long>(back.Items.size()),
                back.Problem.isEmpty() ? "" : " (damaged!)");
    return back.Problem.isEmpty() && back.Items.size() == rows ? 0 : 1;
}
