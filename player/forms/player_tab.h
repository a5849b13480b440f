#pragma once

#include "core/download_item.h"
#include "player/media_extras.h"
#include "player/play_positions.h"
#include "player/play_slots.h"
#include "player/video_placer.h"

#include <QRect>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QHBoxLayout;
class QFocusEvent;
class QKeyEvent;
class QQmlComponent;
class QQmlEngine;
class QPushButton;
class QQuickItem;
class QQuickView;
class QTabWidget;

namespace kavio {

// The Player tab, a page of the main window's tabs: the playing surface, a
// Qt Quick view of the player document in the current play slot, with the
// buttons that play any video or sound file Kavio downloads or makes and
// save a copy of the video in the current slot. A video to play is placed
// in the next slot off the window thread, and the surface loads that slot's
// document (the Movie) and starts it (Play) once the file is there. Where
// the user left each of the last videos is kept (PlayPositions), and
// playing one again asks whether to go on from there. A file whose leading bytes show no media
// container (a playlist, a web page, text), or one that could not be placed,
// is never handed to the media framework: the document shows why on its
// failure card instead.
// The volume, the mute and the speed chosen carry over to the next
// document, and a double-click on the picture takes the surface to full
// screen and back. S saves the current picture as PNG in the pictures
// folder. The seek bar marks the video's chapters and its tip names them;
// the video's subtitles (in the file, or in files beside it named after
// it) show over the picture, V choosing the next track and then none.
//
// The view and the graphics stack behind it (tens of megabytes) are made
// with the first look at the tab or the first video, not with the window;
// the first document is built ahead, once the tabs have first been painted.
// The surface, a widget of the tab, keeps the keyboard and passes the
// player's keys on to the document.
class TPlayerTab : public QWidget {
    Q_OBJECT
public:
    // What the tab asks of the main window.
    struct Hooks {
        // The download list's current item, or none.
        std::function<DownloadItemPtr()> SelectedItem;
        // Shows a failure that ended a command.
        std::function<void(const QString &)> ShowError;
        // The folder the pickers open in (the downloads folder); none: the home folder.
        std::function<QString()> PickerFolder;
        // Where the positions to resume from are kept; PlayPositions'
        // default file when empty.
        QString PositionsFile = {};
        // The volume (0 to 100) and the mute kept from the last run, and
        // where they go to be kept for the next; none: not kept.
        std::function<std::pair<int, bool>()> KeptSound = {};
        std::function<void(int volume, bool muted)> KeepSound = {};
    };

    // The surface's place on the page at the standard font and scale; it
    // grows from there with the window.
    static constexpr QRect SurfaceGeometry{9, 10, 390, 340};
    // Where the player document comes from.
    static const QString MovieResource;

    explicit TPlayerTab(Hooks hooks, QWidget *parent = nullptr);
    ~TPlayerTab() override;

    // The playing surface on the page (or alone at full screen), and the
    // view inside it that shows the document.
    QWidget *PlayerSurface = nullptr;
    QQuickView *PlayerView = nullptr;
    QGroupBox *gbControl = nullptr;
    QPushButton *btnLoadVideo = nullptr;
    QPushButton *btnCopyTo = nullptr;

    PlaySlots &Slots() { return m_slots; }
    VideoPlacer &Placer() { return *m_placer; }

    // The start-up load: the first slot's document becomes the Movie, not
    // started. Throws KavioError when the slot cannot be written.
    void InitialLoad();
    // Advances the counter and, when the file is there, places it in the
    // new slot and plays it from there.
    void PlayFile(const QString &path);

    void btnPlayClick();
    void btnLoadVideoClick();
    // A file from outside (the desktop's "Open With"): plays it here, as
    // Load Video does.
    void OpenFile(const QString &path);
    void btnCopyToClick();

    // The document the surface shows; it is loaded into the view when the
    // surface is first shown or started, whichever comes first.
    QString Movie() const { return m_movie; }
    void SetMovie(const QString &path);
    // Starts the Movie playing content.flv beside it; false when its
    // document could not be loaded.
    bool Play();
    // The loaded document's root item, or none.
    QQuickItem *Document() const;
    // Saves the picture shown now as PNG in the pictures folder; the file
    // written, or nothing when there is no picture or it could not be
    // written (the picture says which).
    QString TakeSnapshot();
    PlayPositions &Positions() { return m_positions; }

    bool IsFullScreen() const;
    void SetFullScreen(bool on);

signals:
    // A placed video's document was loaded and started.
    void MovieStarted();
    // A requested video is not played: its document shows the reason.
    void MovieRefused(const QString &reason);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void ToggleFullScreen();
    void LeaveFullScreen();

private:
    void CreateControls();
    void CreateView();
    QQmlEngine *Engine();
    // The tabs this page is in, or none.
    QTabWidget *PageControl() const;
    // Builds the Movie's document ahead of its view, which is made later.
    void PrepareDocument();
    void DropPreparedDocument();
    // The player's keys, passed on to the document; false for any other.
    bool PlayerKey(const QKeyEvent &key);
    // The keyboard comes to the surface or leaves it: the document's ring follows.
    void SurfaceFocus(const QFocusEvent &focus);
    // Calls the document's function; true when it answers true.
    bool DocumentAnswers(const char *function, const QVariant &argument = {});
    bool LoadMovie();
    void VideoPlaced(int job, const Placement &placement);
    // Loads the Movie and has it show the reason on its failure card; the
    // video is not opened.
    void Refuse(const QString &reason);
    void VideoCopiedOut(const QString &target, const CopyResult &result);
    // Notes where the video playing now was left, before it gives way.
    void RememberPosition();
    // The document's volume and mute, kept for the next run.
    void KeepSound();
    void ShowNote(const QString &text);
    void ShowPlayerPage();

    Hooks m_hooks;
    PlaySlots m_slots;
    std::unique_ptr<VideoPlacer> m_placer;
    QString m_movie;
    bool m_loaded = false;
    // Set once the tabs are watched for their first painting.
    bool m_watchingTabs = false;
    QQmlEngine *m_engine = nullptr;
    QWidget *m_viewContainer = nullptr;
    QHBoxLayout *m_pageLayout = nullptr;
    // The Movie's document, built before there was a view to show it.
    struct PreparedDocument {
        QQmlComponent *component = nullptr;
        QObject *document = nullptr;
        QString movie;
    } m_prepared;
    // The placement whose end starts playback, and its slot's document.
    int m_placingJob = 0;
    QString m_placingMovie;
    // The volume slider's place, the mute and the speed, kept for the next
    // document.
    QVariant m_volumePos;
    QVariant m_muted;
    QVariant m_speed;
    PlayPositions m_positions;
    // The file whose placement is under way, where it is to start, and the
    // file the loaded document plays.
    QString m_placingSource;
    qint64 m_resumeAt = 0;
    QString m_playingSource;
    // The chapters and subtitles of the file placed last, once read.
    MediaExtrasReading *m_extrasReading = nullptr;
    QString m_extrasSource;
    MediaExtras m_extras;
    // Hands the chapters and subtitles read to the document, when both are
    // of the file it plays.
    void ShowExtras();
};

// What the failure card says of a file that is not played for what it holds.
QString RefusalReason(ContentKind kind);

// A snapshot's file in folder: the title and the time of the picture
// ("clip 0-12-34.png"), with " (2)", " (3)" ... when that name is taken.
QString SnapshotPath(const QString &folder, const QString &title, qint64 positionMs);

// To be called before the application object exists: the playing surface
// then plays through GStreamer unless QT_MEDIA_BACKEND says otherwise.
void PreparePlayerSurfaces();

}  // namespace kavio
