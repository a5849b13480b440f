#pragma once

#include <QString>

#include <array>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace kavio {

class DownloaderCommands;
class Settings;
class TAboutFrm;
class TDownloaderTab;
class TOptionsFrm;

// What the frame itself does for its menus' entries.
struct FrameActions {
    std::function<void()> Exit;
    // The View entries: the tab, by its place; and the History window.
    std::function<void(int tab)> ViewTab;
    std::function<void()> History;
    // The tray menu's: the window shown or hidden, and shown on a tab.
    std::function<void()> ShowHide;
    std::function<void(int tab)> ShowTab;
};

// The main window's menus (File, View, Options, Help) on its menu bar, each
// entry bound to the one handler of its command: the Downloader tab's, a
// dialog's, the frame's. Returns the View entries, whose check marks the
// frame moves.
std::array<QAction *, 3> CreateMainMenu(QMenuBar &bar, TDownloaderTab &downloader, TOptionsFrm &options,
                                        TAboutFrm &about, const FrameActions &frame);

// The tray icon's menu: show or hide the window, the tabs, the speed limit
// at hand (on and off; its rate is set in Options), Pause all and Resume
// all, Exit.
QMenu *CreateTrayMenu(QWidget &parent, Settings &settings, DownloaderCommands &commands, const FrameActions &frame);

}  // namespace kavio
