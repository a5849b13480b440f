#include "player/forms/player_tab.h"

#include "platform/file_pickers.h"
#include "platform/message_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QVideoFrame>
#include <QVideoSink>
#include <QKeyEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <utility>

namespace kavio {

void PreparePlayerSurfaces()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

QString SnapshotPath(const QString &folder, const QString &title, qint64 positionMs)
{
    const qint64 seconds = std::max<qint64>(positionMs, 0) / 1000;
    QString stem = QStringLiteral("%1 %2-%3-%4")
                       .arg(title.isEmpty() ? QStringLiteral("Kavio") : title)
                       .arg(seconds / 3600)
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    stem.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".png"));
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(QStringLiteral("%1 (%2).png").arg(stem).arg(n));
    return path;
}

const QString TPlayerTab::MovieResource = QStringLiteral(":/player/player.qml");

namespace {

// The playing surface as a screen reader finds it: a group named "Video"
// whose content is the player document's accessible items (its bar's
// buttons and tracks), which Qt would otherwise not reach through the
// window the document is drawn in.
class SurfaceAccessible : public QAccessibleWidget {
public:
    explicit SurfaceAccessible(QWidget *surface) : QAccessibleWidget(surface, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Video") : QAccessibleWidget::text(t);
    }
    int childCount() const override { return View() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && View() ? QAccessible::queryAccessibleInterface(View()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && View() && child->object() == View() ? 0 : -1;
    }

private:
    QWindow *View() const { return qobject_cast<QWindow *>(widget()->property("kavioPlayerView").value<QObject *>()); }
};

QAccessibleInterface *SurfaceAccessibleFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->objectName() == QLatin1String("PlayerSurface"))
        return new SurfaceAccessible(widget);
    return nullptr;
}

}  // namespace

QString RefusalReason(ContentKind kind)
{
    switch (kind) {
    case ContentKind::Playlist: return QStringLiteral("The file is a playlist, not a video.");
    case ContentKind::WebPage: return QStringLiteral("The file is a web page, not a video.");
    case ContentKind::Text: return QStringLiteral("The file holds text, not a video.");
    default: return QStringLiteral("The file is not a video Kavio can play.");
    }
}

TPlayerTab::TPlayerTab(Hooks hooks, QWidget *parent)
    : QWidget(parent),
      m_hooks(std::move(hooks)),
      m_slots(MovieResource),
      m_placer(std::make_unique<VideoPlacer>()),
      m_positions(m_hooks.PositionsFile.isEmpty() ? PlayPositions::DefaultFile() : m_hooks.PositionsFile)
{
    m_positions.Load();
    setObjectName(QStringLiteral("tsPlayer"));
    CreateControls();
    connect(m_placer.get(), &VideoPlacer::Placed, this, &TPlayerTab::VideoPlaced);
    connect(m_placer.get(), &VideoPlacer::CopiedOut, this, &TPlayerTab::VideoCopiedOut);
    m_extrasReading = new MediaExtrasReading(this);
    connect(m_extrasReading, &MediaExtrasReading::Done, this, [this](const QString &video, const MediaExtras &extras) {
        m_extrasSource = video;
        m_extras = extras;
        ShowExtras();
    });
}

TPlayerTab::~TPlayerTab()
{
    RememberPosition();
    KeepSound();
    // No copy may land in the workspace after this: the exit clean-up follows.
    m_placer.reset();
    SetFullScreen(false);
    PlayerSurface->removeEventFilter(this);
    DropPreparedDocument();
    // The view goes before the engine it was made with.
    delete m_viewContainer;
}

void TPlayerTab::CreateControls()
{
    static const bool accessible = [] {
        QAccessible::installFactory(SurfaceAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    PlayerSurface = new QWidget(this);
    PlayerSurface->setObjectName(QStringLiteral("PlayerSurface"));
    // Its size at the standard font and scale; it grows with the window.
    PlayerSurface->setMinimumSize(SurfaceGeometry.size());
    PlayerSurface->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    PlayerSurface->setFocusPolicy(Qt::StrongFocus);
    PlayerSurface->setAutoFillBackground(true);
    PlayerSurface->setPalette(QPalette(Qt::black));
    PlayerSurface->installEventFilter(this);

    auto *layout = new QVBoxLayout(PlayerSurface);
    layout->setContentsMargins(0, 0, 0, 0);

    gbControl = new QGroupBox(this);
    gbControl->setObjectName(QStringLiteral("gbControl"));
    gbControl->setMinimumWidth(180);
    gbControl->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);

    btnLoadVideo = new QPushButton(QStringLiteral("Load Video ..."), gbControl);
    btnLoadVideo->setObjectName(QStringLiteral("btnLoadVideo"));
    btnLoadVideo->setMinimumHeight(30);
    btnCopyTo = new QPushButton(QStringLiteral("Copy To ..."), gbControl);
    btnCopyTo->setObjectName(QStringLiteral("btnCopyTo"));
    btnCopyTo->setMinimumHeight(30);
    auto *buttons = new QVBoxLayout(gbControl);
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->setSpacing(8);
    buttons->addWidget(btnLoadVideo);
    buttons->addWidget(btnCopyTo);
    buttons->addStretch();

    // The surface at the page's top left, the buttons' group beside it.
    m_pageLayout = new QHBoxLayout(this);
    m_pageLayout->setContentsMargins(SurfaceGeometry.left(), SurfaceGeometry.top(), 8, 0);
    m_pageLayout->setSpacing(9);
    m_pageLayout->addWidget(PlayerSurface, 1);
    m_pageLayout->addWidget(gbControl);

    connect(btnLoadVideo, &QPushButton::clicked, this, &TPlayerTab::btnLoadVideoClick);
    connect(btnCopyTo, &QPushButton::clicked, this, &TPlayerTab::btnCopyToClick);
}

void TPlayerTab::CreateView()
{
    // A window of its own inside the surface: unlike a view drawn into the
    // window's own picture, it can come after the window has been shown
    // without the window being made anew.
    PlayerView = new QQuickView(Engine(), nullptr);
    PlayerView->setResizeMode(QQuickView::SizeRootObjectToView);
    PlayerView->setColor(Qt::black);
    // The keys stay with the surface, a widget of the window: a native
    // window inside the page that took the focus would keep the keys from
    // the window's menus and lose them again to the desktop's focus moves.
    // A click on the picture gives the surface the focus instead.
    PlayerView->setFlag(Qt::WindowDoesNotAcceptFocus);
    PlayerView->installEventFilter(this);
    PlayerSurface->setProperty("kavioPlayerView", QVariant::fromValue<QObject *>(PlayerView));
    m_viewContainer = QWidget::createWindowContainer(PlayerView, PlayerSurface);
    m_viewContainer->setObjectName(QStringLiteral("PlayerViewContainer"));
    m_viewContainer->setFocusPolicy(Qt::NoFocus);
    PlayerSurface->layout()->addWidget(m_viewContainer);
}

QTabWidget *TPlayerTab::PageControl() const
{
    // A page of a QTabWidget sits in the tabs' own stack.
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(widget))
            return tabs;
    }
    return nullptr;
}

QQmlEngine *TPlayerTab::Engine()
{
    if (!m_engine)
        m_engine = new QQmlEngine(this);
    return m_engine;
}

void TPlayerTab::PrepareDocument()
{
    if (m_loaded || m_movie.isEmpty() || m_prepared.document)
        return;
    auto component = std::make_unique<QQmlComponent>(Engine(), QUrl::fromLocalFile(m_movie));
    // A document that does not build is left to the load, which says why.
    QObject *document = component->isReady() ? component->create() : nullptr;
    if (!document)
        return;
    m_prepared = {component.release(), document, m_movie};
}

void TPlayerTab::DropPreparedDocument()
{
    delete m_prepared.document;
    delete m_prepared.component;
    m_prepared = {};
}

void TPlayerTab::InitialLoad()
{
    SetMovie(m_slots.InitialLoad());
}

void TPlayerTab::PlayFile(const QString &path)
{
    try {
        RememberPosition();
        const std::optional<PlaySlots::Slot> slot = m_slots.PrepareSlot(path);
        if (!slot)
            return;
        m_resumeAt = 0;
        if (const std::optional<qint64> left = m_positions.Find(path)) {
            if (Messages().Show(QStringLiteral("Resume from %1?").arg(ResumeTimeText(*left)),
                                MessageBox::Information, MessageBox::YesNo, window()))
                m_resumeAt = *left;
        }
        m_placingJob = m_placer->Place(path, slot->Folder);
        m_extras = MediaExtras{};
        m_extrasSource.clear();
        m_extrasReading->Read(path);
        m_placingMovie = slot->Movie;
        m_placingSource = path;
        // The video playing now gives way at once, also while a large new
        // one is still being copied; paused, its player is later taken down
        // without waiting on a frame in flight.
        if (QQuickItem *document = Document())
            QMetaObject::invokeMethod(document, "pause");
    } catch (const std::exception &e) {
        m_hooks.ShowError(QString::fromUtf8(e.what()));
    }
}

void TPlayerTab::VideoPlaced(int job, const Placement &placement)
{
    // One turn of the event loop first, for the frames the paused player
    // has already handed over: taken down while a frame waits for the
    // window thread, a player holds that thread up to a third of a second.
    QTimer::singleShot(0, this, [this, job, placement] {
        // A later request took over.
        if (job != m_placingJob)
            return;
        SetMovie(m_placingMovie);
        switch (placement.Outcome) {
        case PlaceOutcome::Linked:
        case PlaceOutcome::Copied:
            if (!m_loaded && !LoadMovie())
                break;
            if (QQuickItem *document = Document()) {
                document->setProperty("videoGiven", true);
                document->setProperty("videoFile", QFileInfo(placement.Video).fileName());
                document->setProperty("title", QFileInfo(m_placingSource).completeBaseName());
                document->setProperty("startPosition", double(m_resumeAt));
            }
            // A file the framework cannot play is told on the card by the
            // document itself.
            if (Play()) {
                m_playingSource = m_placingSource;
                ShowExtras();
                emit MovieStarted();
            }
            break;
        case PlaceOutcome::Refused:
            Refuse(RefusalReason(placement.Content));
            break;
        case PlaceOutcome::Failed:
            // Not left to the framework, which would only find no file.
            Refuse(QStringLiteral("Cannot copy the video into the temporary folder: %1.").arg(placement.Cause));
            break;
        case PlaceOutcome::Cancelled:
            break;
        }
    });
}

void TPlayerTab::RememberPosition()
{
    const QString source = std::exchange(m_playingSource, QString());
    QQuickItem *document = Document();
    QObject *player = document ? document->findChild<QObject *>(QStringLiteral("player")) : nullptr;
    if (source.isEmpty() || !player || document->property("failed").toBool())
        return;
    const qint64 duration = player->property("duration").toLongLong();
    const qint64 position =
        document->property("atEnd").toBool() ? duration : player->property("position").toLongLong();
    m_positions.Remember(source, position, duration);
}

void TPlayerTab::KeepSound()
{
    QQuickItem *document = Document();
    if (document && m_hooks.KeepSound)
        m_hooks.KeepSound(document->property("volume").toInt(), document->property("muted").toBool());
}

void TPlayerTab::ShowNote(const QString &text)
{
    if (QQuickItem *document = Document())
        QMetaObject::invokeMethod(document, "showNote", Q_ARG(QVariant, text));
}

QString TPlayerTab::TakeSnapshot()
{
    QQuickItem *document = Document();
    QObject *video = document ? document->findChild<QObject *>(QStringLiteral("video")) : nullptr;
    QObject *player = document ? document->findChild<QObject *>(QStringLiteral("player")) : nullptr;
    auto *sink = video ? video->property("videoSink").value<QVideoSink *>() : nullptr;
    const QImage picture = sink ? sink->videoFrame().toImage() : QImage();
    if (picture.isNull() || !player || !player->property("hasVideo").toBool()) {
        ShowNote(QStringLiteral("No picture to save"));
        return {};
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString path = SnapshotPath(folder, document->property("title").toString(),
                                      player->property("position").toLongLong());
    if (!QDir().mkpath(folder) || !picture.save(path, "PNG")) {
        ShowNote(QStringLiteral("Cannot save the picture in %1").arg(folder));
        return {};
    }
    ShowNote(QStringLiteral("Saved %1").arg(QFileInfo(path).fileName()));
    return path;
}

void TPlayerTab::Refuse(const QString &reason)
{
    if (!m_loaded && !LoadMovie())
        return;
    QQuickItem *document = Document();
    if (!document)
        return;
    QMetaObject::invokeMethod(document, "showFailure", Q_ARG(QVariant, reason));
    emit MovieRefused(reason);
}

void TPlayerTab::VideoCopiedOut(const QString &target, const CopyResult &result)
{
    // Nothing is said when the slot holds no video of this run.
    if (result.Outcome != CopyOutcome::Failed)
        return;
    Messages().Show(QStringLiteral("The video could not be copied to \"%1\": %2.").arg(target, result.Cause),
                    MessageBox::Error, MessageBox::Ok, window());
}

void TPlayerTab::btnPlayClick()
{
    const DownloadItemPtr item = m_hooks.SelectedItem ? m_hooks.SelectedItem() : nullptr;
    const auto refuse = [this](const QString &text) {
        Messages().Show(text, MessageBox::Information, MessageBox::Ok, window());
    };
    if (!item)
        return refuse(QStringLiteral("Please select a file!"));
    if (item->Downloading)
        return refuse(QStringLiteral("Cannot play now - downloading the file!"));
    // Every kind the list knows plays here; a kind it does not know (from a
    // later version's list) is refused as ever.
    if (item->Format > FormatLast)
        return refuse(QStringLiteral(
            "Can play only FLV files! Please find an external player to play the file or convert it to FLV."));
    if (!item->Downloaded)
        return refuse(QStringLiteral("Cannot play - first need to download the file!"));
    PlayFile(item->FilePath);
    ShowPlayerPage();
}

void TPlayerTab::btnLoadVideoClick()
{
    const QString path = Pickers().OpenFile(window(), kMediaFilesFilter,
                                            m_hooks.PickerFolder ? m_hooks.PickerFolder() : QDir::homePath());
    if (path.isEmpty())
        return;
    OpenFile(path);
}

void TPlayerTab::OpenFile(const QString &path)
{
    PlayFile(path);
    ShowPlayerPage();
}

void TPlayerTab::btnCopyToClick()
{
    const QString chosen = Pickers().SaveFile(window(), kMediaFilesFilter,
                                              m_hooks.PickerFolder ? m_hooks.PickerFolder() : QDir::homePath());
    if (chosen.isEmpty())
        return;
    try {
        // The counter's slot, which after a request for a missing file is
        // not the one last filled; only a video this run placed there is
        // copied, under the chosen name with that video's extension.
        m_placer->CopyOut(m_slots.CurrentFolder(), chosen);
    } catch (const std::exception &e) {
        m_hooks.ShowError(QString::fromUtf8(e.what()));
    }
}

void TPlayerTab::ShowPlayerPage()
{
    if (QTabWidget *tabs = PageControl())
        tabs->setCurrentWidget(this);
}

void TPlayerTab::SetMovie(const QString &path)
{
    m_movie = path;
    m_loaded = false;
    if (PlayerSurface->isVisible())
        LoadMovie();
}

bool TPlayerTab::LoadMovie()
{
    if (!PlayerView)
        CreateView();
    if (QQuickItem *old = Document()) {
        KeepSound();
        m_volumePos = old->property("volumePos");
        m_muted = old->property("muted");
        m_speed = old->property("speed");
    } else if (m_hooks.KeptSound) {
        // The first document of the run sounds as the last one of the run before.
        const auto [volume, muted] = m_hooks.KeptSound();
        m_volumePos = 60 - std::clamp(volume, 0, 100) * 1.2;
        m_muted = muted;
    }
    const QUrl source = QUrl::fromLocalFile(m_movie);
    if (m_prepared.document && m_prepared.movie == m_movie) {
        PlayerView->setContent(source, m_prepared.component, m_prepared.document);
        m_prepared = {};
    } else {
        DropPreparedDocument();
        // Also the same slot's document is instantiated anew, for the new
        // video beside it.
        PlayerView->setSource(source);
    }
    m_loaded = true;

    QQuickItem *root = Document();
    if (!root) {
        QStringList errors;
        for (const QQmlError &error : PlayerView->errors())
            errors << error.toString();
        m_hooks.ShowError(QStringLiteral("The player cannot start: %1").arg(errors.join(QLatin1Char('\n'))));
        return false;
    }
    for (const auto &[name, value] : {std::pair{"volumePos", m_volumePos}, std::pair{"muted", m_muted},
                                      std::pair{"speed", m_speed}}) {
        if (value.isValid())
            root->setProperty(name, value);
    }
    root->setProperty("fullScreen", IsFullScreen());
    // Queued: moving the surface to another window must not happen inside
    // the document's own handler.
    connect(root, SIGNAL(fullScreenToggled()), this, SLOT(ToggleFullScreen()), Qt::QueuedConnection);
    return true;
}

void TPlayerTab::ShowExtras()
{
    QQuickItem *document = Document();
    if (!document || m_extrasSource.isEmpty() || m_extrasSource != m_playingSource)
        return;
    QVariantList chapters;
    for (const MediaChapter &chapter : m_extras.Chapters)
        chapters << QVariantMap{{QStringLiteral("start"), chapter.Start},
                                {QStringLiteral("end"), chapter.End},
                                {QStringLiteral("title"), chapter.Title}};
    QVariantList tracks;
    for (const SubtitleTrack &track : m_extras.Tracks) {
        QVariantList cues;
        for (const SubtitleCue &cue : track.Cues)
            cues << QVariantMap{{QStringLiteral("start"), cue.Start},
                                {QStringLiteral("end"), cue.End},
                                {QStringLiteral("text"), cue.Text}};
        tracks << QVariantMap{{QStringLiteral("name"), track.Name}, {QStringLiteral("cues"), cues}};
    }
    document->setProperty("chapters", chapters);
    document->setProperty("subtitleTracks", tracks);
    document->setProperty("subtitleTrack", tracks.isEmpty() ? -1 : 0);
}

bool TPlayerTab::Play()
{
    if (!m_loaded && !LoadMovie())
        return false;
    // A document that did not load has been reported already.
    QQuickItem *document = Document();
    if (!document)
        return false;
    QMetaObject::invokeMethod(document, "play");
    const QTabWidget *tabs = PageControl();
    if (IsFullScreen() || (tabs && tabs->currentWidget() == this))
        PlayerSurface->setFocus();
    return true;
}

QQuickItem *TPlayerTab::Document() const
{
    return PlayerView ? PlayerView->rootObject() : nullptr;
}

bool TPlayerTab::IsFullScreen() const
{
    return PlayerSurface->isWindow();
}

void TPlayerTab::SetFullScreen(bool on)
{
    if (on == IsFullScreen())
        return;
    if (on) {
        const QRect screen = window()->screen()->geometry();
        PlayerSurface->setParent(nullptr);
        PlayerSurface->setWindowTitle(window()->windowTitle());
        // The whole screen also where no window manager grants full screen.
        PlayerSurface->setGeometry(screen);
        PlayerSurface->showFullScreen();
        PlayerSurface->activateWindow();
    } else {
        PlayerSurface->setParent(this);
        m_pageLayout->insertWidget(0, PlayerSurface, 1);
        PlayerSurface->show();
    }
    if (QQuickItem *document = Document())
        document->setProperty("fullScreen", on);
    PlayerSurface->setFocus();
}

void TPlayerTab::ToggleFullScreen()
{
    SetFullScreen(!IsFullScreen());
}

void TPlayerTab::LeaveFullScreen()
{
    SetFullScreen(false);
}

bool TPlayerTab::event(QEvent *event)
{
    // The document is prepared once the tabs have first been painted, so
    // that its start (the audio devices' probe above all) neither holds up
    // the window's first appearance nor waits for the first video.
    if (event->type() == QEvent::ParentChange && !m_watchingTabs) {
        if (QTabWidget *tabs = PageControl()) {
            tabs->installEventFilter(this);
            m_watchingTabs = true;
        }
    }
    return QWidget::event(event);
}

bool TPlayerTab::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == PageControl()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &TPlayerTab::PrepareDocument);
    }
    if (watched == PlayerView) {
        if (event->type() == QEvent::MouseButtonPress) {
            if (IsFullScreen())
                PlayerSurface->activateWindow();
            PlayerSurface->setFocus(Qt::MouseFocusReason);
        }
        // Where no window has the focus (no window manager, or the desktop
        // gave it to none), the keys go to the window under the pointer.
        if (event->type() == QEvent::KeyPress && PlayerKey(*static_cast<QKeyEvent *>(event)))
            return true;
    }
    if (watched == PlayerSurface) {
        if (event->type() == QEvent::Show && !m_loaded && !m_movie.isEmpty())
            LoadMovie();
        if (event->type() == QEvent::KeyPress && PlayerKey(*static_cast<QKeyEvent *>(event)))
            return true;
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            SurfaceFocus(*static_cast<QFocusEvent *>(event));
        // Closing the full-screen surface (by the desktop's keys) puts it back.
        if (event->type() == QEvent::Close && IsFullScreen()) {
            event->ignore();
            SetFullScreen(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPlayerTab::SurfaceFocus(const QFocusEvent &focus)
{
    QQuickItem *document = Document();
    if (!document)
        return;
    if (focus.gotFocus() && (focus.reason() == Qt::TabFocusReason || focus.reason() == Qt::BacktabFocusReason))
        QMetaObject::invokeMethod(document, "enterFocus", Q_ARG(QVariant, focus.reason() == Qt::BacktabFocusReason));
    else if (focus.lostFocus())
        document->setProperty("keyboardFocus", false);
}

bool TPlayerTab::DocumentAnswers(const char *function, const QVariant &argument)
{
    QQuickItem *document = Document();
    QVariant answer;
    if (!document)
        return false;
    if (argument.isValid())
        QMetaObject::invokeMethod(document, function, Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(document, function, Q_RETURN_ARG(QVariant, answer));
    return answer.toBool();
}

bool TPlayerTab::PlayerKey(const QKeyEvent &key)
{
    // Tab walks the bar's controls and then leaves for the window's next one.
    if (key.key() == Qt::Key_Tab && !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)))
        return DocumentAnswers("moveFocus", true);
    if (key.key() == Qt::Key_Backtab)
        return DocumentAnswers("moveFocus", false);
    if (key.modifiers() & ~Qt::KeypadModifier)
        return false;
    QQuickItem *document = Document();
    switch (key.key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The control the keyboard is on, else play and pause.
        if (DocumentAnswers("pressFocused"))
            return true;
        if (document && key.key() == Qt::Key_Space)
            QMetaObject::invokeMethod(document, "togglePlay");
        return key.key() == Qt::Key_Space;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (document)
            QMetaObject::invokeMethod(document, "changeVolume", Q_ARG(QVariant, key.key() == Qt::Key_Up ? 1 : -1));
        return true;
    case Qt::Key_F:
        ToggleFullScreen();
        return true;
    case Qt::Key_X:
        if (document)
            QMetaObject::invokeMethod(document, "stop");
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (document)
            QMetaObject::invokeMethod(document, "seekBy", Q_ARG(QVariant, key.key() == Qt::Key_Left ? -5 : 5));
        return true;
    case Qt::Key_Escape:
        LeaveFullScreen();
        return true;
    case Qt::Key_M:
        if (document)
            QMetaObject::invokeMethod(document, "toggleMute");
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        if (document)
            QMetaObject::invokeMethod(document, "changeSpeed",
                                      Q_ARG(QVariant, key.key() == Qt::Key_BracketLeft ? -1 : 1));
        return true;
    case Qt::Key_S:
        TakeSnapshot();
        return true;
    case Qt::Key_V:
        if (document)
            QMetaObject::invokeMethod(document, "nextSubtitleTrack");
        return true;
    default:
        return false;
    }
}

}  // namespace kavio
