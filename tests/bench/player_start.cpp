// How soon a large video plays after the play request, and how late the
// window's 100 ms timer ticks meanwhile. The real main window plays the file
// through PlayFile and then shows the player's page, as the list's Play
// does, several times in a row (so both slots are used); the first run is
// the page's first showing. Each run prints when the file was in its slot,
// when the slot's document was loaded and started, when the video was
// playing, and the worst lateness of the timer while the file was placed and
// until the video played.
// KAVIO_BENCH_TRACE=1 prints every tick.
//
//   player_start VIDEO [RUNS]
//
// A video on the workspace's file system is placed by a hard link, one on
// another file system (say /dev/shm) by a copy. Run under a display (Xvfb).
#include "app/entry.h"
#include "app/main_frm.h"
#include "player/forms/player_tab.h"

#include "support/temp_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QQuickItem>
#include <QTabWidget>
#include <QTableView>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run {
    double placedMs = 0;
    double loadedMs = 0;
    double playingMs = 0;
    double worstLatePlacingMs = 0;
    double worstLateStartingMs = 0;
    kavio::PlaceOutcome outcome = kavio::PlaceOutcome::Failed;
};

const char *Name(kavio::PlaceOutcome outcome)
{
    switch (outcome) {
    case kavio::PlaceOutcome::Linked: return "linked";
    case kavio::PlaceOutcome::Copied: return "copied";
    case kavio::PlaceOutcome::Cancelled: return "cancelled";
    case kavio::PlaceOutcome::Refused: return "refused";
    case kavio::PlaceOutcome::Failed: break;
    }
    return "failed";
}

bool IsPlaying(kavio::TPlayerTab &tab)
{
    QQuickItem *document = tab.Document();
    if (!document || !document->property("playing").toBool())
        return false;
    const QObject *player = document->findChild<QObject *>(QStringLiteral("player"));
    return player && player->property("playbackState").toInt() == 1 && player->property("position").toLongLong() > 0;
}

}  // namespace

// A control of the window by its object name.
template <typename Widget>
Widget *Child(const QObject *root, const char *name)
{
    return root->findChild<Widget *>(QLatin1String(name));
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: player_start VIDEO [RUNS]\n");
        return 2;
    }
    TempHome home;
    kavio::PreparePlayerSurfaces();
    QApplication app(argc, argv);
    const QString video = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 4;

    const auto mainFrm = kavio::CreateWindows();
    mainFrm->show();
    kavio::TPlayerTab &tab = mainFrm->PlayerTab();
    // The window settles first, as it would before the user's first command.
    QEventLoop idle;
    QTimer::singleShot(1500, &idle, &QEventLoop::quit);
    idle.exec();

    // The same timer the window runs, measured.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    double worstLate = 0;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick) {
            const double late = double(now - lastTick) / 1e6 - 100.0;
            worstLate = std::max(worstLate, late);
            if (qEnvironmentVariableIsSet("KAVIO_BENCH_TRACE"))
                std::fprintf(stderr, "tick at %.0f ms: %.1f ms late\n", now / 1e6, late);
        }
        lastTick = now;
    });
    timer.start();

    std::printf("%s, %.1f MB\n", qPrintable(video), QFileInfo(video).size() / 1e6);
    for (int i = 0; i < runs; ++i) {
        Run run;
        bool started = false;
        worstLate = 0;
        lastTick = clock.nsecsElapsed();
        const double start = clock.nsecsElapsed() / 1e6;
        const auto placed = QObject::connect(&tab.Placer(), &kavio::VideoPlacer::Placed,
                                             [&](int, const kavio::Placement &placement) {
                                                 run.placedMs = clock.nsecsElapsed() / 1e6 - start;
                                                 run.outcome = placement.Outcome;
                                                 run.worstLatePlacingMs = worstLate;
                                             });
        const auto loaded = QObject::connect(&tab, &kavio::TPlayerTab::MovieStarted, [&] {
            run.loadedMs = clock.nsecsElapsed() / 1e6 - start;
            started = true;
        });
        // As the list's Play: the request, then the player's page, which
        // the first run shows for the first time.
        mainFrm->PlayerTab().PlayFile(video);
        Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(&mainFrm->PlayerTab());
        while (!(started && IsPlaying(tab))) {
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
            if (clock.nsecsElapsed() / 1e6 - start > 30000) {
                std::fprintf(stderr, "run %d: not playing after 30 s\n", i + 1);
                return 1;
            }
        }
        run.playingMs = clock.nsecsElapsed() / 1e6 - start;
        run.worstLateStartingMs = worstLate;
        QObject::disconnect(placed);
        QObject::disconnect(loaded);
        std::printf("run %d (slot %s, %s): placed after %.0f ms, document started after %.0f ms, playing after "
                    "%.0f ms; timer at most %.1f ms late while placing, %.1f ms until playing\n",
                    i + 1, mainFrm->PlayerTab().Slots().PlayCounter % 2 ? "A" : "B", Name(run.outcome), run.placedMs, run.loadedMs,
                    run.playingMs, run.worstLatePlacingMs, run.worstLateStartingMs);
        std::fflush(stdout);
        // Let it play a moment, as a user would before the next video.
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    return 0;
}
