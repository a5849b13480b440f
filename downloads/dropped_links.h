#pragma once

#include <QStringList>

class QMimeData;

namespace kavio {

// What a drop onto the download list brings, read from the data a browser
// or a file manager hands over: page addresses (a link dragged from a page,
// or lines of dragged text) and local text files, each a list of addresses
// as "Load list..." reads one. Nothing else is taken: only http and https
// addresses, and only files that are text.
struct DroppedLinks {
    QStringList Addresses;
    QStringList ListFiles;

    bool IsEmpty() const { return Addresses.isEmpty() && ListFiles.isEmpty(); }
};

DroppedLinks ReadDroppedLinks(const QMimeData &data);

// The address a text copied anywhere offers to the list: the text, without
// the blanks around it, when it is one http or https address of a supported
// site or of a video file (.flv, .mp4, .m3u8, ...); empty otherwise.
QString CopiedVideoAddress(const QString &text);

}  // namespace kavio
