#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kavio {

// `kavio --headless [--listen ADDR:PORT] [--password-file FILE]`: what it
// asks; Headless false when the command line is no such run.
struct HeadlessLine {
    bool Headless = false;
    QString Listen;        // empty: the settings' address and port
    QString PasswordFile;  // empty: the settings' password
    // What cannot be taken: a usage error, in plain words.
    QString Error;
};
HeadlessLine ParseHeadlessLine(const QStringList &arguments);

// Kavio without a display, tray or window, for a home server: the same
// download session, list, history, conversion queue and settings files as
// the window's, driven through the remote (always on) and by the addresses
// a later `kavio` hands over, which are added and started. SIGTERM, SIGINT
// and SIGHUP end it cleanly: downloads stopped with their partial files,
// the list kept. The exit status; none when the command line asks for no
// headless run (the window's start goes on).
std::optional<int> RunHeadlessIfAsked(int argc, char **argv);

}  // namespace kavio
