/*
 * Finds a JavaScript runtime that yt-dlp can use and makes the arguments that name it.
 * FindJsRuntime goes through the candidates in order of preference and has Ask run each program
 * found; SupportedRuntimeVersion reads the version from the answer and refuses one too old. The
 * first runtime to pass is returned, and one with an empty Name means none did. JsRuntimeArguments
 * then turns the result into yt-dlp's option.
 */
#include "tools/js_runtime.h"

#include "tools/program_answer.h"
#include "tools/tool_versions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kavio {

namespace {

// For each program asked. One search asks at most six (five names on the path and Kavio's own
// Deno), so the waits can add up to 30 seconds.
constexpr int kAnswerTimeoutMs = 5000;

// How yt-dlp asks a runtime who it is, and what it takes.
struct Candidate {
    const char *name;
    const char *words;
    QStringList programs;
    QStringList arguments;
};

// The order of the list is the order of preference.
const QList<Candidate> &Candidates()
{
    static const QList<Candidate> candidates{
        {"deno", "Deno", {QStringLiteral("deno")}, {QStringLiteral("--version")}},
        {"node", "Node", {QStringLiteral("node"), QStringLiteral("nodejs")}, {QStringLiteral("--version")}},
        // QuickJS has no --version; its --help names it and ends with status 1.
        {"quickjs", "QuickJS", {QStringLiteral("qjs")}, {QStringLiteral("--help")}},
        {"bun", "Bun", {QStringLiteral("bun")}, {QStringLiteral("--version")}},
    };
    return candidates;
}

QString Matched(const QByteArray &answer, const char *pattern)
{
    // With MultilineOption "^" matches at the start of each line, so the version need not be on
    // the first. Without a match the capture is empty.
    const QRegularExpression form(QLatin1StringView(pattern), QRegularExpression::MultilineOption);
    return form.match(QString::fromUtf8(answer)).captured(1);
}

bool AtLeast(const QString &version, const char *lowest)
{
    // The digit test refuses words that are no version: Bun's pattern takes the first word of a
    // line, so "error: ..." would otherwise be compared as one.
    return !version.isEmpty() && version.front().isDigit() && CompareVersions(version, QString::fromLatin1(lowest)) >= 0;
}

JsRuntime Ask(const Candidate &candidate, const QString &program, bool own)
{
    const ProgramAnswer answer = AskProgram(program, candidate.arguments, kAnswerTimeoutMs);
    // QuickJS may end with a failing status, but it too must have started and ended with one.
    const bool answered = answer.StartError == 0 && answer.Status &&
                          (answer.ExitedWell() || QLatin1StringView(candidate.name) == QLatin1StringView("quickjs"));
    const QString version = answered ? SupportedRuntimeVersion(QLatin1StringView(candidate.name), answer.Output)
                                     : QString();
    if (version.isEmpty())
        return {};
    return {QLatin1StringView(candidate.name), program, version, own};
}

}  // namespace

QString JsRuntime::Words() const
{
    if (!IsUsable())
        return {};
    for (const Candidate &candidate : Candidates()) {
        if (Name == QLatin1StringView(candidate.name))
            return QStringLiteral("%1 %2 (%3)")
                .arg(QLatin1StringView(candidate.words), Version,
                     Own ? QStringLiteral("Kavio's own copy") : Program);
    }
    // Reached only for a name that is not among the candidates.
    return Name;
}

QString SupportedRuntimeVersion(const QString &name, const QByteArray &answer)
{
    QString version;
    bool supported = false;
    if (name == QLatin1StringView("deno")) {
        version = Matched(answer, "^deno (\\S+)");
        supported = AtLeast(version, "2.0.0");
    } else if (name == QLatin1StringView("node")) {
        // "v20.11.1" gives "20.11.1", which passes; "v18.19.0" gives "18.19.0", which is too low.
        version = Matched(answer, "^v(\\S+)");
        supported = AtLeast(version, "20.0.0");
    } else if (name == QLatin1StringView("bun")) {
        version = Matched(answer, "^(\\S+)");
        supported = AtLeast(version, "1.0.31");
    } else if (name == QLatin1StringView("quickjs")) {
        version = Matched(answer, "^QuickJS(?:-ng)?\\s+version\\s+(\\S+)");
        // Every QuickJS-ng does; QuickJS itself from 2023-12-09.
        supported = answer.contains("QuickJS-ng") ? AtLeast(version, "0") : AtLeast(version, "2023-12-09");
    }
    // An unknown name matches no branch and comes out empty as well.
    return supported ? version : QString();
}

QStringList SearchPath()
{
    // An empty entry, which by custom means the current folder, is skipped: "/a::/b" gives "/a"
    // and "/b".
    return qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

JsRuntime FindJsRuntime(const QStringList &searchPath, const QString &ownDeno)
{
    for (const Candidate &candidate : Candidates()) {
        for (const QString &name : candidate.programs) {
            for (const QString &folder : searchPath) {
                const QFileInfo file(QDir(folder).filePath(name));
                // A folder or a file that may not be run does not end the search; the next folder
                // is tried.
                if (!file.isFile() || !file.isExecutable())
                    continue;
                // Only the first program of a name is asked, even if it fails: an old node in an
                // earlier folder hides a newer one further on, though nodejs is still tried.
                if (const JsRuntime runtime = Ask(candidate, file.absoluteFilePath(), false); runtime.IsUsable())
                    return runtime;
                break;  // the first of a name on the path is the one that would run
            }
        }
        // Comes before the candidates that follow, so Kavio's own Deno wins over a Node on the
        // path.
        if (QLatin1StringView(candidate.name) == QLatin1StringView("deno") && !ownDeno.isEmpty()) {
            if (const JsRuntime runtime = Ask(candidate, ownDeno, true); runtime.IsUsable())
                return runtime;
        }
    }
    return {};
}

QStringList JsRuntimeArguments(const JsRuntime &runtime, const QString &ytdlpVersion)
{
    if (!runtime.IsUsable() || !TakesJsRuntimes(ytdlpVersion))
        return {};
    // Name and path go as one argument, as in "deno:/usr/bin/deno".
    return {QStringLiteral("--js-runtimes"), runtime.Name + QLatin1Char(':') + runtime.Program};
}

}  // namespace kavio
