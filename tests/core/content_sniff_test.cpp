/*
 * Checks that SniffContent tells a file's kind from its leading bytes alone. One test has ffmpeg
 * write short samples into a temporary folder and sniffs the start of each; the other feeds in
 * handwritten web pages, playlists, text and junk. Both also hold IsMediaContent to the kind
 * found: true for the samples, false for the rest. The first test needs an ffmpeg on the path that
 * can encode the listed formats.
 */
#include "core/content_sniff.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kavio {
namespace {

// Real files made by ffmpeg, one per container: their leading bytes are
// what the downloads and the user's picks really hold.
struct MadeFile {
    const char *extension;
    QStringList options;  // output options before the file
    ContentKind kind;
};

QByteArray MakeWithFfmpeg(const QTemporaryDir &dir, const MadeFile &file)
{
    const QString path = dir.filePath(QStringLiteral("sample.") + QLatin1String(file.extension));
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=d=0.3:s=64x48:r=25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("sine=d=0.3")};
    // The options must follow both generated inputs and precede the path, or ffmpeg would not
    // apply them to the output. No output format is named, so the path's extension picks the
    // container: "sample.mkv" becomes Matroska.
    args << file.options << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // A program that cannot start, takes over 30 seconds or exits with an error gives empty bytes,
    // which the caller takes as a failure.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    QFile made(path);
    // Reads at most SniffBytes, so the check cannot lean on anything later in the file.
    return made.open(QIODevice::ReadOnly) ? made.read(SniffBytes) : QByteArray();
}

TEST(ContentSniff, TellsEveryContainerFfmpegMakes)
{
    const QTemporaryDir dir;
    const QStringList audioOnly{QStringLiteral("-vn")};
    // Extensions of one container family share a kind: mov, 3gp and m4a expect Mp4, webm expects
    // Matroska.
    const MadeFile files[] = {
        {"flv", {}, ContentKind::Flv},
        {"mp4", {}, ContentKind::Mp4},
        {"mov", {}, ContentKind::Mp4},
        {"3gp", {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                 QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-ac"), QStringLiteral("1")},
         ContentKind::Mp4},
        {"m4a", audioOnly, ContentKind::Mp4},
        {"mkv", {}, ContentKind::Matroska},
        {"webm", {QStringLiteral("-c:v"), QStringLiteral("libvpx"), QStringLiteral("-c:a"), QStringLiteral("libopus")},
         ContentKind::Matroska},
        {"avi", {}, ContentKind::Avi},
        {"wmv", {}, ContentKind::Asf},
        {"mpg", {}, ContentKind::MpegPs},
        {"ts", {}, ContentKind::MpegTs},
        {"ogg", audioOnly, ContentKind::Ogg},
        {"mp3", audioOnly, ContentKind::Mp3},
        {"wav", audioOnly, ContentKind::Wav},
    };
    for (const MadeFile &file : files) {
        const QByteArray leading = MakeWithFfmpeg(dir, file);
        // Stops the test here, since empty bytes would be sniffed as Text and blame the sniffer.
        ASSERT_FALSE(leading.isEmpty()) << "ffmpeg could not make a ." << file.extension;
        EXPECT_EQ(SniffContent(leading), file.kind) << "." << file.extension;
        EXPECT_TRUE(IsMediaContent(SniffContent(leading))) << "." << file.extension;
    }
}

TEST(ContentSniff, TellsWhatServersSendInsteadOfAVideo)
{
    // The last case gives its length, 6 bytes + 7 letters + the closing zero = 14, because a
    // conversion without one would stop at the leading zero and leave it empty, which is Text.
    const struct {
        QByteArray leading;
        ContentKind kind;
    } cases[] = {
        {"<!DOCTYPE html><html><body>Access denied</body></html>", ContentKind::WebPage},
        {"\xEF\xBB\xBF\r\n  <html lang=\"en\"><head>", ContentKind::WebPage},
        {"<?xml version=\"1.0\"?><rss></rss>", ContentKind::WebPage},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n/etc/passwd.ts\n", ContentKind::Playlist},
        {"  #extm3u\r\nhttp://elsewhere.example/x.ts", ContentKind::Playlist},
        {"<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">", ContentKind::Playlist},
        {"<MPD type=\"dynamic\">", ContentKind::Playlist},
        {"[playlist]\nFile1=http://x/a.mp3\n", ContentKind::Playlist},
        {"{\"error\": \"login required\"}", ContentKind::Text},
        {"", ContentKind::Text},
        {QByteArray("\x00\x01\x02\x03\x04\x05garbage", 14), ContentKind::Unknown},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SniffContent(c.leading), c.kind) << c.leading.toStdString();
        EXPECT_FALSE(IsMediaContent(SniffContent(c.leading))) << c.leading.toStdString();
    }
    // Neither kind is media, yet only the playlist counts as text.
    EXPECT_TRUE(IsTextContent(ContentKind::Playlist));
    EXPECT_FALSE(IsTextContent(ContentKind::Unknown));
}

}  // namespace
}  // namespace kavio
