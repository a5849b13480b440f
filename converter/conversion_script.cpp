#include "converter/conversion_script.h"

#include "converter/output_kinds.h"
#include "core/child_process.h"
#include "core/workspace.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kavio {

qint64 FileSizeOf(const QString &path)
{
    const QFileInfo info(QFileInfo(path).absoluteFilePath());
    // A symbolic link whose target is gone counts as nothing there, because exists() follows
    // links.
    if (!info.exists())
        return -1;
    return info.isDir() ? 0 : info.size();
}

QString AbsolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QStringList ConversionArguments(const QString &input, const QString &output, int kind, bool sameQuality,
                                bool replaceOutput, const QString &inputAudio)
{
    const OutputKindInfo &info = KindInfo(kind);
    // A kind with a null CopiedAudioCodec takes the other options whatever the input holds;
    // testing the pointer first keeps null out of the comparison.
    const bool copyAudio = info.CopiedAudioCodec && inputAudio == QLatin1String(info.CopiedAudioCodec);
    QStringList arguments{QStringLiteral("-nostdin"),
                          QStringLiteral("-progress"),
                          QString::fromLatin1(Workspace::ProgressName),
                          QStringLiteral("-format_whitelist"),
                          QString::fromLatin1(ConverterInputFormats),
                          QStringLiteral("-protocol_whitelist"),
                          QStringLiteral("file"),
                          QStringLiteral("-i"),
                          AbsolutePath(input)};
    // Copying the sound wins over sameQuality: when both apply, OptionsCopyingAudio is used.
    const char *options = copyAudio ? info.OptionsCopyingAudio : sameQuality ? info.OptionsSameQuality : info.Options;
    // The split is on plain spaces, so a single option value cannot contain one. Skipping empty
    // parts keeps a doubled space from becoming an empty argument.
    arguments << QString::fromLatin1(options).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The output stays last, since the converter applies options to the file name that follows
    // them.
    arguments << (replaceOutput ? QStringLiteral("-y") : QStringLiteral("-n")) << AbsolutePath(output);
    return arguments;
}

QString FirstAudioCodecIn(const QByteArray &messages)
{
    // "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), ..."
    static const QRegularExpression audio(QStringLiteral("Stream #\\d+:\\d+\\S*: Audio: ([a-z0-9_]+)"));
    // In the line above, \S* takes "[0x2](und)" and the capture is "aac". Without a match
    // captured(1) is empty, which callers read as no known codec.
    return audio.match(QString::fromUtf8(messages)).captured(1);
}

QString FirstAudioCodec(const QString &converter, const QString &input)
{
    // A pipe or a device is not read here: what was read would be gone for
    // the conversion.
    if (!QFileInfo(input).isFile())
        return {};
    int pipe[2];
    // Close-on-exec keeps the ends out of other programs started meanwhile; one holding the write
    // end would delay the end of file awaited below.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    ChildProcess probe;
    ChildProcess::Options options;
    options.Program = converter;
    options.Arguments = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                         QStringLiteral("-format_whitelist"), QString::fromLatin1(ConverterInputFormats),
                         QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                         QStringLiteral("-i"), AbsolutePath(input)};
    options.StandardError = pipe[1];
    options.DieWithParent = true;
    // Our copy of the write end is closed next, whether or not the start worked. While it stayed
    // open, read() would not report the end of the messages.
    const int error = probe.Start(options);
    ::close(pipe[1]);
    QByteArray messages;
    if (error == 0) {
        // Only the input's description comes, a few kilobytes; then the
        // converter ends, having been given no output.
        constexpr int kWaitMs = 5000;
        char buffer[4096];
        // Only silent polls count as waiting: 50 of them at 100 ms make the 5000 ms limit, and
        // time spent receiving data is not added. The size test stops reading once 1 MiB has been
        // gathered.
        for (int waited = 0; waited < kWaitMs && messages.size() < (1 << 20);) {
            pollfd readable{pipe[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) == 0) {
                waited += 100;
                continue;
            }
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            // Zero is the end of the messages and a negative value an error; either way, what has
            // arrived so far is still searched.
            if (got <= 0)
                break;
            messages.append(buffer, got);
        }
        // The loop may have stopped on a limit with the converter still running, so it gets a
        // short time to end before it is killed.
        if (!probe.WaitForEnd(100))
            probe.Kill();
    }
    ::close(pipe[0]);
    return FirstAudioCodecIn(messages);
}

QString TemporaryOutputName(const QString &output)
{
    const QFileInfo file(AbsolutePath(output));
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    const QString stem = file.absolutePath() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral(".kavio-converting");
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stem + suffix : stem + QStringLiteral(" (%1)").arg(n) + suffix;
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            return name;
    }
    return {};
}

// The converter writes the temporary name; only its success puts the file
// under the output's name, replacing a file there only when the user agreed
// (a hard link, which never replaces, else a move after a look where the
// folder takes no links); any failure takes the temporary file away. It is
// the script's to do, as the job outlives Kavio. Names come as arguments.
QByteArray ConversionScript()
{
    const QByteArray log = Workspace::LogName;
    return QByteArray("temporary=$1; output=$2; replace=$3; shift 3\n"
                      "\"$@\"\n"
                      "status=$?\n")
           // The converter can end well after its output could not be
           // written whole (a full disk at its trailer): its messages say so.
           + "if [ $status = 0 ] && grep -qsE '^Error (writing trailer|closing file)|No space left on device' '" + log
           + "'; then status=1; fi\n"
             "if [ $status = 0 ]; then\n"
             "  if [ \"$replace\" = replace ]; then mv -fT -- \"$temporary\" \"$output\" || status=1\n"
             "  elif ln -- \"$temporary\" \"$output\" 2>/dev/null || { [ ! -e \"$output\" ] && [ ! -L \"$output\" ] "
             "&& mv -nT -- \"$temporary\" \"$output\" && [ ! -e \"$temporary\" ]; }; then :\n"
             "  else echo \"Kavio: $output already exists\" >&2; status=1; fi\n"
             "fi\n"
             "rm -f -- \"$temporary\"\n"
             "echo $status > '"
           + Workspace::EndName + "'; rm -f '" + Workspace::MarkerName + "'; exit $status\n";
}

}  // namespace kavio
