#pragma once

#include <QString>
#include <QStringList>

namespace kavio {

// The JavaScript runtime yt-dlp needs for some sites (YouTube since its
// release of 2025.11.12): Deno, Node 20 or later, QuickJS of 2023-12-09 or
// later (any QuickJS-ng) or Bun 1.0.31 or later, as yt-dlp itself tells
// them apart by what they answer.
struct JsRuntime {
    // yt-dlp's name for it ("deno", "node", "quickjs", "bun"); empty: none usable.
    QString Name;
    QString Program;
    QString Version;
    // Kavio's own copy of Deno rather than one on PATH.
    bool Own = false;

    bool IsUsable() const { return !Name.isEmpty(); }
    // "Node 20.20.2 (/usr/bin/node)", for the user.
    QString Words() const;
};

// The version a runtime's answer names, when that is one yt-dlp supports;
// empty otherwise. name is yt-dlp's name for it.
QString SupportedRuntimeVersion(const QString &name, const QByteArray &answer);

// The first usable runtime in yt-dlp's order of preference, each looked for
// in the folders of searchPath in turn, Kavio's own Deno (ownDeno, when
// there is one) just after a Deno on the path. Runs each candidate once to
// ask it its version (a few seconds at most for each).
JsRuntime FindJsRuntime(const QStringList &searchPath, const QString &ownDeno);
// The folders of $PATH.
QStringList SearchPath();

// yt-dlp's arguments for the runtime; none for a yt-dlp too old to take
// them (by its version) or when there is no runtime.
QStringList JsRuntimeArguments(const JsRuntime &runtime, const QString &ytdlpVersion);

}  // namespace kavio
