// How late the window's 100 ms timer ticks while many downloads run at once.
// The list view shows the download list as the Downloader tab does; every
// worker fetches a large video from a local server through the real site
// rules. Prints the worst and the 99th-percentile lateness of the ticks.
//
//   window_responsiveness [DOWNLOADS] [MEGABYTES_EACH] [MEGABYTES_A_SECOND_EACH]
//
// Without a rate every download runs as fast as loopback allows, which on a
// small machine makes the downloads compete with the window for the
// processor; a rate gives the road of real downloads, which wait on the
// network.
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/new_items.h"
#include "support/http_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int downloads = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::int64_t megabytes = argc > 2 ? std::atoll(argv[2]) : 64;
    const std::int64_t rate = argc > 3 ? std::atoll(argv[3]) : 0;

    kavio::test::HttpTestServer server;
    server.SetNiceness(19);
    qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    QTemporaryDir dir;
    kavio::DownloadListModel list;
    kavio::DownloadControl control(list);
    for (int i = 0; i < downloads; ++i) {
        const std::string url = "http://www.jibjab.com/v" + std::to_string(i) + ".flv";
        auto reply = kavio::test::Reply::Generated(megabytes * 1024 * 1024);
        reply.bytesPerSecond = rate * 1024 * 1024;
        server.Route(url, reply);
        list.AddItem(kavio::MakeNewItem(QStringLiteral("v%1").arg(i), QString::fromStdString(url), dir.path() + "/"));
    }
    QTableView view;
    view.setModel(&list);
    view.resize(600, 400);
    view.show();

    std::vector<double> lateMs;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer timer;
    timer.setInterval(100);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) {
            lateMs.push_back(std::max(0.0, double(now - last) / 1e6 - 100.0));
            if (qEnvironmentVariableIsSet("KAVIO_BENCH_TRACE"))
                std::fprintf(stderr, "tick at %.0f ms: %.1f ms late\n", now / 1e6, lateMs.back());
        }
        last = now;
        if (!control.IsAnyDownloading())
            app.quit();
    });

    QElapsedTimer total;
    total.start();
    clock.start();
    timer.start();
    QList<int> rows;
    for (int i = 0; i < downloads; ++i)
        rows << i;
    control.StartSelected(rows);
    app.exec();

    std::sort(lateMs.begin(), lateMs.end());
    const double worst = lateMs.empty() ? 0 : lateMs.back();
    const double p99 = lateMs.empty() ? 0 : lateMs[std::min(lateMs.size() - 1, std::size_t(lateMs.size() * 0.99))];
    int done = 0;
    for (int i = 0; i < downloads; ++i)
        done += list.Item(i)->Downloaded ? 1 : 0;
    std::printf("%d downloads of %lld MiB at %s (%d complete) in %.2f s; %zu ticks\n", downloads,
                static_cast<long long>(megabytes),
                rate ? (std::to_string(rate) + " MiB/s each").c_str() : "full speed", done,
                total.elapsed() / 1000.0, lateMs.size());
    std::printf("timer lateness: worst %.1f ms, 99th percentile %.1f ms\n", worst, p99);
    return done == downloads ? 0 : 1;
}
