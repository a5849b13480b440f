#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kavio {

// A file's size in bytes (64-bit), or -1 when there is nothing under that
// path. A relative path counts from the current folder; a folder counts 0.
qint64 FileSizeOf(const QString &path);

// The path made absolute, as the converter is given it: the job runs in the
// workspace, so a relative name would name another file there, and a name
// such as "-x.flv" would read as an option.
QString AbsolutePath(const QString &path);

// The demuxers the converter may read its input with: the media containers
// Kavio knows by their leading bytes, nothing that reads a list of further
// files or addresses (a playlist, a concat list, a manifest).
inline constexpr const char *ConverterInputFormats = "flv,mov,matroska,avi,asf,mpeg,mpegts,ogg,mp3,wav";

// The converter's arguments after its name:
//   -nostdin -progress ~tmp.prg -format_whitelist FORMATS -protocol_whitelist file
//   -i INPUT OPTIONS (-y | -n) OUTPUT
// "-progress" has the converter write its progress report into the
// workspace; the input may be opened only as a local file of a media
// container; OPTIONS are the kind's (those that copy the sound when
// inputAudio, the codec of the input's first sound stream, is the one the
// kind copies). "-y" lets it replace an existing output (only when the user
// agreed to), "-n" makes it refuse to.
QStringList ConversionArguments(const QString &input, const QString &output, int kind, bool sameQuality,
                                bool replaceOutput, const QString &inputAudio = {});

// The codec of the first sound stream of a media file, as the converter
// names it ("aac", "mp3"), read by the converter itself under the same
// input restrictions; empty when it has none or cannot tell within a few
// seconds.
QString FirstAudioCodec(const QString &converter, const QString &input);
// The same from the converter's banner.
QString FirstAudioCodecIn(const QByteArray &messages);

// The script the workspace's sh runs, with the temporary output, the
// output, "replace" or "keep", then the converter and its arguments as the
// script's own arguments: no name is ever part of the script's text, which
// is always the same. It runs the converter; on its success it puts the
// temporary file under the output's name (over a file there only for
// "replace"), and takes the temporary file away whatever happened; then it
// notes the exit status in the workspace ('~tmp.end'), removes the marker
// ('~tmp.cnv') and hands the status on: the end is judged by it, also when
// Kavio has gone meanwhile (a later run reads the note). A stop kills the
// script with the converter, which leaves the temporary file.
QByteArray ConversionScript();
// Where the converter writes before the output is whole: beside it,
// "NAME.kavio-converting.EXT" (the extension kept, which chooses the
// converter's container), the first such name free; empty when none is.
QString TemporaryOutputName(const QString &output);

}  // namespace kavio
