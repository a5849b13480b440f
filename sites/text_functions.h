#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kavio {

// True for the empty text and for text made only of spaces (a tab is not blank).
bool IsBlank(QStringView text);

// Decodes nine percent codes in place, one code after the other in a fixed
// order; the decoded character is examined again, so "%252F" becomes "/" while
// "%252D" stays "%2D". Codes outside the nine are left alone.
void DecodeUrl(QString &url);

// The tail of an address after its last "/" or "=", or the whole address when
// it holds neither.
QString GetVideoId(QStringView url);

// The lines of 8-bit text: a line ends at CR, LF or CR LF, and a last line
// without an ending counts. The views point into text.
QList<QByteArrayView> SplitLines(QByteArrayView text);

// Whole kilobytes, 0 for counts of 0 or less.
std::int64_t BytesToKB(std::int64_t bytes);

// Megabytes in floating point, unrounded; 0.0 for counts of 0 or less.
double BytesToMB(std::int64_t bytes);

}  // namespace kavio
