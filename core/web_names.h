#pragma once

#include <QString>
#include <QStringView>

class QUrl;

namespace kavio {

// True for an address Kavio may fetch: http or https, with a host. Every
// other scheme (file, ftp, data, ...) is refused wherever an address comes
// from a user, a page or a playlist, so nothing outside can steer a
// transfer to a local file.
bool IsWebUrl(const QUrl &url);

// The path or file name with its last extension (the dot after the last
// slash and what follows it) replaced by ext, which starts with its dot; a
// name without an extension gets ext appended. A dot in a folder's name is
// no extension.
QString ChangeFileExt(const QString &path, QStringView ext);

}  // namespace kavio
