#pragma once

#include <QByteArray>
#include <QString>

namespace kavio {

// A file's size in bytes (64-bit), or -1 when there is nothing under that
// path. A relative path counts from the current folder; a folder counts 0.
qint64 FileSizeOf(const QString &path);

// The path as the conversion script names it. There are no short names to
// shorten to, so the path stays whole; it is made absolute, so that the
// script, which runs in the workspace, reaches the same file and the
// converter never reads a name as an option ("-x.flv") or a protocol.
QString ShortFolderPath(const QString &path);

// The text as one sh word: in single quotes, an embedded quote written as
// '\''. Nothing inside is expanded, so no character of a file name can change
// what the script runs. Bytes as the file system spells the name.
QByteArray ShellQuoted(const QString &text);

// The script the workspace's sh runs, two lines ended by LF:
//   ./cnvrt -progress '~tmp.prg' -i 'INPUT' OPTIONS 'OUTPUT'
//   status=$?; rm -f '~tmp.cnv'; exit $status
// The first runs the converter on the kind's options; "-progress" stands
// in its fixed place first and has the converter write its progress report
// into the workspace. The second removes the marker and hands on the
// converter's exit status, by which the end is judged. Workspace names are
// quoted too: an unquoted "~tmp..." could be read as a user's home.
QByteArray ConversionScript(const QString &input, const QString &output, int kind, bool sameQuality);

}  // namespace kavio
