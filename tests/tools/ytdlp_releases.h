#pragma once

// Releases of yt-dlp as a test serves them: real yt-dlp zip applications
// made from the yt-dlp Debian installs (its package folder with a version
// of the test's own written in), with a first file that tells which copy
// ran and can be held at a gate the test opens.

#include "support/converter_media.h"
#include "support/http_test_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>

#include <string>

namespace kavio::test {

// Each run of a copy made here appends "VERSION run" or "VERSION version"
// to the file this names; a run (not a --version) waits while the FIFO the
// other names is there, until the test writes to it.
inline constexpr const char *kRunLogVariable = "KAVIO_TEST_YTDLP_LOG";
inline constexpr const char *kGateVariable = "KAVIO_TEST_YTDLP_GATE";

// The zip application's first file: note the run, wait at the gate, then
// yt-dlp itself (or, given, something else in its place).
inline QString RunningMain(const QString &version, const QString &instead = {})
{
    return QStringLiteral(
               "import os, sys\n"
               "asked = 'version' if '--version' in sys.argv else 'run'\n"
               "log = os.environ.get('%1')\n"
               "if log:\n"
               "    with open(log, 'a') as f:\n"
               "        f.write('%3 ' + asked + '\\n')\n"
               "gate = os.environ.get('%2')\n"
               "if gate and asked == 'run' and os.path.exists(gate):\n"
               "    with open(gate) as g:\n"
               "        g.read(1)\n")
               .arg(QLatin1StringView(kRunLogVariable), QLatin1StringView(kGateVariable), version) +
           (instead.isEmpty() ? QStringLiteral("import yt_dlp\nyt_dlp.main()\n") : instead);
}

// Makes a yt-dlp zip application at path whose yt_dlp/version.py names
// version, with main as its first file. Throws when it cannot.
inline QByteArray MakeYtdlpZipapp(const QString &path, const QString &version, const QString &main)
{
    static const char *const kBuild =
        "import os, re, shutil, sys, zipapp, yt_dlp\n"
        "out, version, main = sys.argv[1:4]\n"
        "tree = out + '.tree'\n"
        "shutil.rmtree(tree, ignore_errors=True)\n"
        "shutil.copytree(os.path.dirname(yt_dlp.__file__), os.path.join(tree, 'yt_dlp'),\n"
        "                ignore=shutil.ignore_patterns('__pycache__'))\n"
        "file = os.path.join(tree, 'yt_dlp', 'version.py')\n"
        "text = open(file).read()\n"
        "open(file, 'w').write(re.sub(r\"(?m)^__version__ = .*$\", \"__version__ = '%s'\" % version, text))\n"
        "open(os.path.join(tree, '__main__.py'), 'w').write(main)\n"
        "zipapp.create_archive(tree, out, interpreter='/usr/bin/python3', compressed=True)\n"
        "shutil.rmtree(tree)\n";
    RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kBuild), path, version, main});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the zip application was not made");
    return file.readAll();
}

inline std::string Sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Serves a release of program under folder ("/stable/"): the program as
// "yt-dlp" and its SHA2-256SUMS, which names other files of a release too.
inline void ServeYtdlpRelease(HttpTestServer &server, const std::string &folder, const QByteArray &program)
{
    server.Route(folder + "yt-dlp", Reply::Ok(program.toStdString()));
    server.Route(folder + "SHA2-256SUMS",
                 Reply::Ok(Sha256("the tarball") + "  yt-dlp.tar.gz\n" + Sha256(program) + "  yt-dlp\n" +
                           Sha256("the exe") + "  yt-dlp.exe\n"));
}

}  // namespace kavio::test
