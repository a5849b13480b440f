/*
 * Builds what a conversion job runs: the converter's argument list and the shell script that
 * receives it. The choice of options depends on the input's first sound codec, which is learned
 * beforehand by starting the converter on the input with no output and reading its messages
 * through a pipe. That codec name then goes to the argument builder, where it decides whether the
 * sound is copied.
 */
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

QByteArray ConversionScript()
{
    // The status is saved first because echo and rm each overwrite $?. The note is written before
    // the marker goes, so a script cut short between the two leaves both files, not neither.
    return QByteArrayLiteral("\"$@\"\nstatus=$?; echo $status > '") + Workspace::EndName
           + QByteArrayLiteral("'; rm -f '") + Workspace::MarkerName + QByteArrayLiteral("'; exit $status\n");
}

}  // namespace kavio
