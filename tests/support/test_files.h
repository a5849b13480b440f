#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace kavio::test {

// A file's bytes; "<missing>" when it cannot be read, so that a comparison
// says so.
inline QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes the bytes as the whole file; fails the test when it cannot.
inline void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Makes the folder hold a file under every made name of prefix and a number
// of 0..8999 but freeNumber, each with one of the extensions a video may
// take, in either letter case; the free number's file is a text file. A
// made name for prefix in that folder can only be prefix + freeNumber.
inline void TakeEveryNameBut(const QString &folder, const QString &prefix, int freeNumber)
{
    static const char *const kinds[] = {".flv", ".MP4", ".webm", ".wmv", ".Mov", ".avi"};
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int n = 0; n < 9000; ++n) {
        const QString extension = n == freeNumber ? QStringLiteral(".txt") : QString::fromLatin1(kinds[n % 6]);
        QFile file(QDir(folder).filePath(prefix + QString::number(n) + extension));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
    }
}

// A stand-in for yt-dlp at path: it says its version, and reads every page
// as the one video of this id and title at the site "Videos", a plain file
// at videoUrl. Returns the path.
inline QString YtdlpStandIn(const QString &path, const QString &id, const QString &title, const QString &videoUrl)
{
    const QByteArray answer = QStringLiteral(R"({"id": "%1", "title": "%2", "extractor": "Videos", "format_id": "0", )"
                                             R"("ext": "mp4", "protocol": "http", "url": "%3"})")
                                  .arg(id, title, videoUrl)
                                  .toUtf8();
    Write(path, "#!/bin/sh\ncase \"$*\" in *--version*) echo 2026.01.01;; *) printf '%s' '" + answer + "';; esac\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

}  // namespace kavio::test
