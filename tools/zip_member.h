#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kavio {

// One file out of a zip archive, found by its exact name in the archive's
// directory: a program from its release's archive, a zip application's
// version file. Nothing but that file's bytes leave the archive, so no
// name in it can reach the disk. Stored and deflated members are read, each
// checked against its length and CRC; a member larger than the bound, an
// encrypted one or a 64-bit archive is refused. The archive may follow other
// bytes (a zip application's first line).

// Writes the member to fd; empty when it is whole there, else why not.
QString ExtractZipMember(const QString &archive, const QString &member, int fd, std::int64_t maxBytes);

// The member's bytes; nothing, with error saying why, when it cannot be had.
std::optional<QByteArray> ReadZipMember(const QString &archive, const QString &member, std::int64_t maxBytes,
                                        QString *error = nullptr);

}  // namespace kavio
