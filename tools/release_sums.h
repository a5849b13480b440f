#pragma once

#include <QByteArray>
#include <QString>

namespace kavio {

// A release's list of digests, as sha256sum writes it ("HEX  NAME" or
// "HEX *NAME", a line each; a list for one file may hold its digest alone).

// The SHA-256 digest (64 hex digits, lower case) the list names for the
// asset; empty when it names none, or names one that is no digest.
QByteArray DigestNamedIn(const QByteArray &sums, const QString &asset);

// The SHA-256 digest of a file's bytes, in lower-case hex; empty, with
// error saying why, when it cannot be read.
QByteArray FileDigest(const QString &path, QString *error = nullptr);

}  // namespace kavio
