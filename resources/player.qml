// Kavio's player document. Written into a play slot beside the video, it
// plays the video there by its relative name (videoFile: content.flv,
// content.mp4, ...). The host names the file and its title (videoGiven says
// there is one), starts it with play() and passes on the keys (togglePlay()
// for Space, seekBy() for the arrows, changeVolume() for up and down,
// toggleMute() for M, changeSpeed() for [ and ], stop() for X, and Tab and
// Backtab to moveFocus(), which walks the bar's controls), or, for a file it
// will not play, shows the reason with showFailure() instead, and the video
// is never opened; everything else is the user's, through the control bar
// and the mouse wheel (the volume). Each control of the bar is an accessible
// item with its role and name, and the one the keyboard is on shows a ring. The seek thumb's place runs from -72 to
// 72 whatever the track's length on screen, and the volume track from -60
// (top, full volume) to 60 (bottom, silence), as the properties below keep
// them.
import QtQuick
import QtMultimedia

Rectangle {
    id: root

    width: 390
    height: 340
    color: "#0f1115"

    // The player's state.
    property bool playing: false
    property bool atEnd: false
    property real totalTime: 0  // seconds, from the video's metadata
    property int percentage: 0
    property string timeText: formatTime(0)
    readonly property string totalText: formatTime(totalTime * 1000)
    property real thumbPos: -72
    property real volumePos: -60
    readonly property int volume: Math.floor((60 - volumePos) / 120 * 100)
    // Set when the video cannot be played, with the player's reason.
    property bool failed: false
    property string message: ""
    property bool opened: false
    // Set by the host: the file beside the document, the title shown for
    // sound alone, where to start (milliseconds, 0 from the beginning) and
    // whether the surface fills the screen.
    property string videoFile: "content.flv"
    property string title: ""
    property real startPosition: 0
    property bool fullScreen: false
    property bool videoGiven: false
    property bool muted: false
    // The bar's control the keyboard is on (-1: the picture itself), and
    // whether the keyboard is on the player at all, which the ring shows.
    property int focusIndex: -1
    property bool keyboardFocus: false
    readonly property var focusControls: [playButton, stopButton, seekTrack, fullScreenButton, speaker]
    // The playback speed, one of the steps below; the pitch stays.
    readonly property var speeds: [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]
    property real speed: 1
    // The time under the pointer on the seek track, while it hovers there.
    property string hoverText: ""
    // A short word on the picture ("Speed 1.5x"), gone after a moment.
    property string note: ""
    // The video's chapters ({start, end, title}, seconds) and subtitle
    // tracks ({name, cues: [{start, end, text}]}), as the tab read them; the
    // track shown (-1: none) and its text now.
    property var chapters: []
    property var subtitleTracks: []
    property int subtitleTrack: -1
    property string subtitleText: ""
    readonly property bool soundFile: /\.(mp3|m4a|wav|ogg)$/.test(videoFile)
    // Whether the video played when the seek thumb was taken.
    property bool wasPlaying: false

    readonly property color accent: "#3ea6ff"
    readonly property color controlColor: "#e8eaed"

    signal fullScreenToggled()

    function twoDigits(n) {
        return (n < 10 ? "0" : "") + n;
    }

    function formatTime(ms) {
        const seconds = Math.max(0, Math.floor(ms / 1000));
        return Math.floor(seconds / 3600) + ":" + twoDigits(Math.floor(seconds / 60) % 60) + ":"
                + twoDigits(seconds % 60);
    }

    function percentageAt(ms) {
        if (totalTime <= 0)
            return 0;
        return Math.max(0, Math.min(100, Math.floor(ms / 1000 / totalTime * 100)));
    }

    function showPosition(ms) {
        timeText = formatTime(ms);
        percentage = percentageAt(ms);
        thumbPos = percentage / 100 * 144 - 72;
        subtitleText = cueAt(ms / 1000);
    }

    // The text of the shown track at a time, in seconds.
    function cueAt(seconds) {
        const track = subtitleTracks[subtitleTrack];
        if (!track)
            return "";
        for (const cue of track.cues) {
            if (cue.start > seconds)
                break;
            if (seconds < cue.end)
                return cue.text;
        }
        return "";
    }

    // The chapter at a time, in seconds; "" outside every chapter.
    function chapterAt(seconds) {
        for (const chapter of chapters) {
            if (seconds >= chapter.start && seconds < chapter.end)
                return chapter.title;
        }
        return "";
    }

    // The next track, then none, then the first again.
    function nextSubtitleTrack() {
        if (subtitleTracks.length === 0) {
            showNote("No subtitles");
            return;
        }
        subtitleTrack = subtitleTrack + 1 < subtitleTracks.length ? subtitleTrack + 1 : -1;
        subtitleText = cueAt(player.position / 1000);
        showNote(subtitleTrack < 0 ? "Subtitles off" : "Subtitles: " + subtitleTracks[subtitleTrack].name);
    }

    function play() {
        // What cannot be played stays stopped, its card shown.
        if (failed)
            return;
        if (!videoGiven) {
            showNote("No video loaded.");
            return;
        }
        if (!opened) {
            opened = true;
            player.source = Qt.resolvedUrl(videoFile);
        }
        playing = true;
        if (atEnd) {
            player.setPosition(0);
            atEnd = false;
        }
        player.play();
    }

    function pause() {
        playing = false;
        player.pause();
    }

    function stop() {
        playing = false;
        player.setPosition(0);
        player.pause();
        showPosition(0);
    }

    function togglePlay() {
        if (playing)
            pause();
        else
            play();
    }

    function seekBy(seconds) {
        if (!opened || failed)
            return;
        const target = Math.max(0, Math.min(player.duration, player.position + seconds * 1000));
        player.setPosition(target);
        if (target < player.duration)
            atEnd = false;
        showPosition(target);
    }

    // The seek thumb, taken, moved to a place on the track and let go.
    function takeThumb() {
        wasPlaying = playing;
        player.pause();
    }

    function dragThumb(pos) {
        thumbPos = Math.max(-72, Math.min(72, pos));
        percentage = Math.floor((thumbPos + 72) / 144 * 100);
        atEnd = percentage >= 100;
        playing = atEnd ? false : wasPlaying;
        const target = percentage * totalTime * 1000 / 100;
        player.setPosition(target);
        timeText = formatTime(target);
    }

    function releaseThumb() {
        if (wasPlaying && !atEnd) {
            playing = true;
            player.play();
        } else {
            playing = false;
        }
    }

    function toggleMute() {
        muted = !muted;
        showNote(muted ? "Sound off" : "Sound on");
    }

    // One notch of the wheel is five steps of the volume.
    function wheelVolume(angle) {
        volumePos = Math.max(-60, Math.min(60, volumePos - angle / 120 * 6));
        showNote("Volume " + volume);
    }

    // A key's step: five of a hundred, up or down.
    function changeVolume(step) {
        wheelVolume(step * 120);
    }

    function changeSpeed(step) {
        let index = speeds.indexOf(speed);
        if (index < 0)
            index = speeds.indexOf(1);
        speed = speeds[Math.max(0, Math.min(speeds.length - 1, index + step))];
    }

    // However the speed changed, it shows for a moment.
    onSpeedChanged: showNote("Speed " + speed + "x")

    // Tab and Backtab on the player: true while the focus stays on it,
    // false when it is to go on to the window's next or previous control.
    function moveFocus(forward) {
        keyboardFocus = true;
        const next = focusIndex + (forward ? 1 : -1);
        if (next < -1 || next >= focusControls.length) {
            focusIndex = -1;
            return false;
        }
        focusIndex = next;
        if (focusIndex >= 0)
            focusControls[focusIndex].forceActiveFocus();
        return true;
    }

    // The keyboard comes to the player from before it (the picture first)
    // or from after it (the last control).
    function enterFocus(fromAfter) {
        keyboardFocus = true;
        focusIndex = fromAfter ? focusControls.length - 1 : -1;
        if (focusIndex >= 0)
            focusControls[focusIndex].forceActiveFocus();
    }

    // Space or Enter on the control the keyboard is on; false on the picture.
    function pressFocused() {
        switch (focusIndex) {
        case 0: togglePlay(); return true;
        case 1: stop(); return true;
        case 2: togglePlay(); return true;
        case 3: fullScreenToggled(); return true;
        case 4: toggleMute(); return true;
        }
        return false;
    }

    function showNote(text) {
        note = text;
        noteTimer.restart();
    }

    // The first reason is kept: the ones after it only echo the failure.
    function showFailure(detail) {
        playing = false;
        if (failed)
            return;
        failed = true;
        message = detail;
    }

    MediaPlayer {
        id: player
        objectName: "player"
        videoOutput: video
        audioOutput: AudioOutput {
            id: audio
            objectName: "audio"
            volume: root.volume / 100
            muted: root.muted
        }
        playbackRate: root.speed
        onDurationChanged: root.totalTime = player.duration / 1000
        // Where the host asked to go on from, once the stream runs and can
        // be sought in: a seek before that is lost.
        function goToStart() {
            if (root.startPosition <= 0 || !player.seekable || player.duration <= 0
                    || player.playbackState !== MediaPlayer.PlayingState)
                return;
            const start = Math.min(root.startPosition, player.duration);
            root.startPosition = 0;
            player.setPosition(start);
            root.showPosition(start);
        }
        onPositionChanged: goToStart()
        onSeekableChanged: goToStart()
        onMediaStatusChanged: {
            goToStart();
            if (player.mediaStatus === MediaPlayer.EndOfMedia) {
                root.playing = false;
                root.atEnd = true;
                root.showPosition(player.duration);
            } else if (player.mediaStatus === MediaPlayer.InvalidMedia) {
                root.showFailure(player.errorString);
            }
        }
        onErrorOccurred: (error, reason) => root.showFailure(reason)
    }

    Timer {
        id: noteTimer
        interval: 1500
        onTriggered: root.note = ""
    }

    // The wheel sets the volume anywhere over the player.
    WheelHandler {
        target: null
        onWheel: event => root.wheelVolume(event.angleDelta.y)
    }

    // Follows the stream while it plays, 25 times a second.
    Timer {
        interval: 40
        repeat: true
        running: root.playing && !seekArea.pressed
        onTriggered: root.showPosition(player.position)
    }

    Item {
        id: picture
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bar.top }
        clip: true

        VideoOutput {
            id: video
            objectName: "video"
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
        }

        MouseArea {
            anchors.fill: parent
            onPressed: volumePanel.visible = false
            onDoubleClicked: root.fullScreenToggled()
        }

        // The subtitle of the moment, over the picture's lower edge.
        Rectangle {
            objectName: "subtitle"
            visible: subtitleLine.text !== ""
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 12 }
            width: Math.min(parent.width - 24, subtitleLine.implicitWidth + 16)
            height: subtitleLine.implicitHeight + 8
            radius: 4
            color: "#b0000000"
            Text {
                id: subtitleLine
                objectName: "subtitleText"
                anchors.centerIn: parent
                width: parent.width - 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.subtitleText
                textFormat: Text.PlainText
                color: "#ffffff"
                font.pixelSize: Math.max(14, Math.round(picture.height / 18))
            }
        }

        Text {
            anchors.centerIn: parent
            visible: !root.opened && !root.failed
            text: root.videoGiven ? "" : "No video loaded."
            color: "#5f6670"
            font.pixelSize: 15
        }

        // A file that cannot be played says so instead of staying black.
        Rectangle {
            objectName: "failure"
            anchors.centerIn: parent
            visible: root.failed
            width: Math.min(parent.width - 40, failureText.implicitWidth + 40)
            height: failureColumn.implicitHeight + 28
            radius: 10
            color: "#cc1b1e24"
            border.color: "#40ffffff"

            Column {
                id: failureColumn
                anchors.centerIn: parent
                width: parent.width - 28
                spacing: 6
                Text {
                    id: failureText
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "This video cannot be played"
                    color: root.controlColor
                    font { pixelSize: 15; bold: true }
                }
                Text {
                    width: parent.width
                    visible: text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    text: root.message
                    color: "#aab0b8"
                    font.pixelSize: 12
                }
            }
        }

        // Sound without picture: a still card with the title. For a video
        // file a decoder for the picture is most likely missing, and it says so.
        Rectangle {
            id: soundCard
            objectName: "soundCard"
            anchors.fill: parent
            visible: root.opened && !root.failed && player.hasAudio && !player.hasVideo
                     && player.mediaStatus !== MediaPlayer.LoadingMedia
            color: "#15181e"

            Column {
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 14
                NoteGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: root.accent
                }
                Text {
                    objectName: "soundTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    text: root.title
                    color: root.controlColor
                    font { pixelSize: 17; bold: true }
                }
                Text {
                    objectName: "soundOnly"
                    width: parent.width
                    visible: !root.soundFile
                    horizontalAlignment: Text.AlignHCenter
                    text: "Sound only: no picture in this video"
                    color: "#aab0b8"
                    font.pixelSize: 12
                }
            }
        }

        Rectangle {
            objectName: "note"
            anchors { top: parent.top; right: parent.right; margins: 10 }
            visible: root.note !== ""
            width: noteText.implicitWidth + 16
            height: noteText.implicitHeight + 8
            radius: 4
            color: "#b0000000"
            Text {
                id: noteText
                anchors.centerIn: parent
                text: root.note
                // It may name a subtitle track by the file's own words.
                textFormat: Text.PlainText
                color: root.controlColor
                font.pixelSize: 12
            }
        }
    }

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 44
        color: "#181b21"

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 1
            color: "#262a32"
        }

        Row {
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 4

            // Play and pause share one place.
            BarButton {
                id: playButton
                objectName: "playButton"
                focusRing: root.keyboardFocus && root.focusIndex === 0
                Accessible.name: root.playing ? "Pause" : "Play"
                onClicked: root.togglePlay()

                PlayGlyph {
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: 1
                    visible: !root.playing
                    color: root.controlColor
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    visible: root.playing
                    Rectangle { width: 4; height: 15; radius: 1; color: root.controlColor }
                    Rectangle { width: 4; height: 15; radius: 1; color: root.controlColor }
                }
            }

            BarButton {
                id: stopButton
                objectName: "stopButton"
                focusRing: root.keyboardFocus && root.focusIndex === 1
                Accessible.name: "Stop"
                onClicked: root.stop()
                Rectangle {
                    anchors.centerIn: parent
                    width: 13
                    height: 13
                    radius: 2
                    color: root.controlColor
                }
            }

            Item { width: 4; height: 1 }

            // The seek track: the width the bar's other controls leave; the
            // thumb's place runs from -72 to 72 along it.
            Item {
                id: seekTrack
                objectName: "seekTrack"
                // Whole and even, so that its middle falls on a pixel.
                readonly property real length: 2 * Math.floor(Math.max(40, bar.width - 8 - 2 * 32 - 2 * 4 - 4 - 4
                                                                       - timeRow.width - 8 - 2 * 32 - 4 - 8 - 14) / 2)
                readonly property real scale: length / 144
                activeFocusOnTab: false
                Accessible.role: Accessible.Slider
                Accessible.name: "Position"
                Accessible.description: root.timeText + " of " + root.totalText
                Accessible.focusable: true
                Accessible.focused: root.keyboardFocus && root.focusIndex === 2
                // The accessible value, in seconds.
                readonly property real value: root.totalTime > 0 ? (root.thumbPos + 72) / 144 * root.totalTime : 0
                readonly property real minimumValue: 0
                readonly property real maximumValue: root.totalTime
                Accessible.onIncreaseAction: root.seekBy(5)
                Accessible.onDecreaseAction: root.seekBy(-5)

                FocusRing { visible: root.keyboardFocus && root.focusIndex === 2 }
                width: length + 14
                height: 32
                anchors.verticalCenter: parent.verticalCenter

                readonly property real centre: width / 2
                // The thumb's place for a point of the track.
                function placeAt(x) {
                    return (x - centre) / scale;
                }

                Rectangle {
                    id: groove
                    x: 7
                    width: seekTrack.length
                    height: 4
                    radius: 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#3a3f48"
                }
                Rectangle {
                    objectName: "seekFill"
                    x: groove.x
                    width: (root.thumbPos + 72) * seekTrack.scale
                    height: 4
                    radius: 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: root.accent
                }
                // A mark where each chapter after the first begins.
                Repeater {
                    model: root.totalTime > 0 ? root.chapters : []
                    delegate: Rectangle {
                        objectName: "chapterMark"
                        required property var modelData
                        visible: modelData.start > 0 && modelData.start < root.totalTime
                        x: groove.x + modelData.start / root.totalTime * seekTrack.length - 1
                        width: 2
                        height: 10
                        anchors.verticalCenter: parent.verticalCenter
                        color: root.controlColor
                    }
                }
                Rectangle {
                    id: seekThumb
                    objectName: "seekThumb"
                    width: seekArea.pressed || seekArea.containsMouse ? 14 : 12
                    height: width
                    radius: width / 2
                    x: seekTrack.centre + root.thumbPos * seekTrack.scale - width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#ffffff"
                    border.color: root.accent
                    border.width: 2
                }
                MouseArea {
                    id: seekArea
                    anchors.fill: parent
                    hoverEnabled: true
                    preventStealing: true
                    onPressed: mouse => {
                        root.takeThumb();
                        root.dragThumb(seekTrack.placeAt(mouse.x));
                    }
                    onPositionChanged: mouse => {
                        const place = Math.max(-72, Math.min(72, seekTrack.placeAt(mouse.x)));
                        const at = (place + 72) / 144 * root.totalTime;
                        const chapter = root.chapterAt(at);
                        root.hoverText = root.totalTime > 0
                                ? root.formatTime(at * 1000) + (chapter !== "" ? "  " + chapter : "") : "";
                        seekTip.x = Math.max(0, Math.min(seekTrack.width - seekTip.width,
                                                         mouse.x - seekTip.width / 2));
                        if (pressed)
                            root.dragThumb(seekTrack.placeAt(mouse.x));
                    }
                    onExited: root.hoverText = ""
                    onReleased: root.releaseThumb()
                }
                // The time under the pointer.
                Rectangle {
                    id: seekTip
                    objectName: "seekTip"
                    visible: seekArea.containsMouse && root.hoverText !== ""
                    y: -height - 2
                    width: seekTipText.implicitWidth + 12
                    height: seekTipText.implicitHeight + 6
                    radius: 4
                    color: "#e61b1e24"
                    border.color: "#40ffffff"
                    Text {
                        id: seekTipText
                        anchors.centerIn: parent
                        text: root.hoverText
                        // A chapter's title is the file's: never markup.
                        textFormat: Text.PlainText
                        color: root.controlColor
                        font { pixelSize: 12; family: "monospace" }
                    }
                }
            }

            // The position and, beside it, the whole length.
            Row {
                id: timeRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    objectName: "timeText"
                    text: root.timeText
                    color: root.controlColor
                    font { pixelSize: 12; family: "monospace" }
                }
                Text {
                    objectName: "totalText"
                    text: "/ " + root.totalText
                    color: "#aab0b8"
                    font { pixelSize: 12; family: "monospace" }
                }
            }
        }

        BarButton {
            id: fullScreenButton
            objectName: "fullScreenButton"
            anchors { right: speaker.left; rightMargin: 4; verticalCenter: parent.verticalCenter }
            focusRing: root.keyboardFocus && root.focusIndex === 3
            Accessible.name: root.fullScreen ? "Leave full screen" : "Full screen"
            onClicked: root.fullScreenToggled()
            // Four corners of a frame.
            Repeater {
                model: 4
                Item {
                    required property int index
                    width: 7
                    height: 7
                    x: index % 2 === 0 ? 8 : 17
                    y: index < 2 ? 9 : 16
                    Rectangle { width: 7; height: 2; y: index < 2 ? 0 : 5; color: root.controlColor }
                    Rectangle { width: 2; height: 7; x: index % 2 === 0 ? 0 : 5; color: root.controlColor }
                }
            }
        }

        BarButton {
            id: speaker
            objectName: "volumeButton"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            focusRing: root.keyboardFocus && root.focusIndex === 4
            Accessible.role: Accessible.Button
            Accessible.name: "Volume"
            Accessible.description: (root.muted ? "sound off, " : "") + root.volume + " of 100"
            Accessible.checkable: true
            Accessible.checked: !root.muted
            onClicked: volumePanel.visible = !volumePanel.visible

            SpeakerGlyph {
                anchors.centerIn: parent
                level: root.muted ? 0 : root.volume
                color: root.controlColor
            }
            // Muted: the speaker is struck through.
            Rectangle {
                anchors.centerIn: parent
                visible: root.muted
                width: 24
                height: 2
                rotation: -40
                color: "#ff6b6b"
            }
        }
    }

    // The volume: a vertical track of 120 pixels over the speaker button.
    Rectangle {
        id: volumePanel
        objectName: "volumePanel"
        visible: false
        width: 36
        height: 120 + 44
        radius: 8
        anchors { right: parent.right; rightMargin: 6; bottom: bar.top; bottomMargin: 4 }
        color: "#e61b1e24"
        border.color: "#30ffffff"

        Text {
            anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 6 }
            text: root.volume
            color: root.controlColor
            font.pixelSize: 11
        }

        Item {
            id: volumeTrack
            objectName: "volumeTrack"
            width: parent.width
            height: 120 + 14
            anchors { bottom: parent.bottom; bottomMargin: 6 }

            readonly property real centre: height / 2

            Rectangle {
                id: volumeGroove
                y: 7
                width: 4
                height: 120
                radius: 2
                anchors.horizontalCenter: parent.horizontalCenter
                color: "#3a3f48"
            }
            Rectangle {
                y: volumeTrack.centre + root.volumePos
                width: 4
                height: 60 - root.volumePos
                radius: 2
                anchors.horizontalCenter: parent.horizontalCenter
                color: root.accent
            }
            Rectangle {
                objectName: "volumeThumb"
                width: 12
                height: 12
                radius: 6
                y: volumeTrack.centre + root.volumePos - height / 2
                anchors.horizontalCenter: parent.horizontalCenter
                color: "#ffffff"
                border.color: root.accent
                border.width: 2
            }
            MouseArea {
                anchors.fill: parent
                preventStealing: true
                function follow(y) {
                    root.volumePos = Math.max(-60, Math.min(60, y - volumeTrack.centre));
                }
                onPressed: mouse => follow(mouse.y)
                onPositionChanged: mouse => {
                    if (pressed)
                        follow(mouse.y);
                }
            }
        }
    }

    // The icons are built of rectangles: they need no font and are drawn
    // anew with the rest of the scene in any window.
    component PlayGlyph: Column {
        id: glyph
        property color color
        Repeater {
            model: 15
            Rectangle {
                required property int index
                width: 13 * (1 - Math.abs(index - 7) / 7.5)
                height: 1
                color: glyph.color
            }
        }
    }

    // A quaver: the still card's mark for sound.
    component NoteGlyph: Item {
        id: noteGlyph
        property color color
        width: 44
        height: 56
        Rectangle { x: 0; y: 38; width: 22; height: 16; radius: 8; color: noteGlyph.color }
        Rectangle { x: 18; y: 2; width: 4; height: 46; color: noteGlyph.color }
        Rectangle { x: 18; y: 2; width: 22; height: 6; rotation: 20; transformOrigin: Item.Left; color: noteGlyph.color }
    }

    component SpeakerGlyph: Item {
        id: speakerGlyph
        property int level
        property color color
        width: 20
        height: 16
        Rectangle { x: 0; y: 5; width: 4; height: 6; color: speakerGlyph.color }
        Repeater {
            model: 14
            Rectangle {
                required property int index
                readonly property int row: index + 1
                readonly property real edge: row < 5 ? 4 + (5 - row) * 1.25 : row > 10 ? 4 + (row - 10) * 1.25 : 4
                x: edge
                y: row
                width: 9 - edge
                height: 1
                color: speakerGlyph.color
            }
        }
        Wave { radius: 4; color: speakerGlyph.color; visible: speakerGlyph.level > 0 }
        Wave { radius: 8; color: speakerGlyph.color; visible: speakerGlyph.level > 50 }
    }

    // The right half of a ring, centred on the speaker's mouth.
    component Wave: Item {
        id: wave
        property real radius
        property color color
        x: 10
        y: 8 - radius
        width: radius
        height: 2 * radius
        clip: true
        Rectangle {
            x: -wave.radius
            width: 2 * wave.radius
            height: 2 * wave.radius
            radius: wave.radius
            color: "transparent"
            border.color: wave.color
            border.width: 1.5
        }
    }

    // Where the keyboard is: a ring of the accent's colour round the control.
    component FocusRing: Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 7
        color: "transparent"
        border.color: root.accent
        border.width: 2
    }

    component BarButton: Rectangle {
        id: button
        signal clicked()
        property bool focusRing: false
        width: 32
        height: 32
        radius: 6
        color: area.pressed ? "#363b45" : area.containsMouse ? "#2a2e36" : "transparent"
        Accessible.role: Accessible.Button
        Accessible.focusable: true
        Accessible.focused: focusRing
        Accessible.onPressAction: button.clicked()
        FocusRing { visible: button.focusRing }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }
}
