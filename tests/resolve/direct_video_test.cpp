// Which answers are videos in their own right, and the kind of their files.
#include "resolve/direct_video.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace kavio {
namespace {

// Runs two tables of cases: one judges an answer by its named type, its address and its first
// bytes, the other turns a bare extension into a format and a file ending. Binary gives 512 bytes
// of filler (8 repeated 64 times); where a case has nothing else, the type and the address must
// settle it.
QByteArray Binary()
{
    // The length is passed because the sixth byte is zero, and a QByteArray made from the bare
    // literal would stop after five.
    return QByteArray("\x01\x02\x03\x04\x05\x00\x7f\xfe", 8).repeated(64);
}

TEST(DirectVideo, TheBytesDecideFirstThenTheTypeTheServerNames)
{
    // The two EBML starts differ only in the name and the byte before it, so webm and matroska
    // cannot be told apart by the opening bytes alone.
    const QByteArray ebmlWebm = QByteArray("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16) + Binary();
    const QByteArray ebmlMkv = QByteArray("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20) + Binary();
    // The literal is split because the 'f' of "ftyp" would otherwise be read as one more hex digit
    // of \x18.
    const QByteArray iso = QByteArray("\x00\x00\x00\x18" "ftypisom", 12) + Binary();
    struct Case {
        const char *name;
        QByteArray type;
        QString url;
        QByteArray leading;
        std::optional<VideoFormat> format;  // nullopt: not a video
        QString extension;
    };
    // Types match in either case and with parameters after ';'. The extension comes from the path,
    // lowercased: clip.TS?x=1.flv gives .ts, not .flv. A named type that is neither a video's nor
    // octet-stream outweighs a .mp4 address, while a page or playlist in the bytes outweighs a
    // video type.
    const Case cases[] = {
        {"flv sent as a page", "text/html", "http://h/watch?v=1", QByteArray("FLV\x01\x05", 5) + Binary(), FormatFlv,
         ".flv"},
        {"mp4 by its bytes", "", "http://h/get", iso, FormatMp4, ".mp4"},
        {"a .mov address keeps its kind", "video/quicktime", "http://h/a.MOV", iso, FormatMov, ".mov"},
        {"webm", "video/webm", "http://h/a", ebmlWebm, FormatWebm, ".webm"},
        {"matroska", "application/octet-stream", "http://h/a", ebmlMkv, FormatMkv, ".mkv"},
        {"an unknown container keeps the address's extension", "video/mp2t", "http://h/seg/clip.TS?x=1.flv", Binary(),
         FormatOther, ".ts"},
        {"octet-stream with a video's extension", "application/octet-stream; charset=x", "http://h/movie.mp4",
         Binary(), FormatMp4, ".mp4"},
        {"a video type without an extension stays FLV", "Video/X-Custom", "http://h/stream/abc", Binary(), FormatFlv,
         ".flv"},
        {"octet-stream of another file", "application/octet-stream", "http://h/setup.exe", Binary(), std::nullopt,
         {}},
        {"no type, a video's extension", "", "http://h/v/big.flv", Binary(), FormatFlv, ".flv"},
        {"no type, no video's extension", "", "http://h/download?id=3", Binary(), std::nullopt, {}},
        {"binary of no named type", "image/png", "http://h/a.mp4", Binary(), std::nullopt, {}},
        {"a page that claims to be a video", "video/mp4", "http://h/a.mp4",
         "<!DOCTYPE html><html><body>Access denied</body></html>", std::nullopt, {}},
        {"a playlist", "video/mp4", "http://h/a.mp4", "#EXTM3U\n#EXTINF:1,\nhttp://h/1.ts\n", std::nullopt, {}},
        {"an empty answer", "video/mp4", "http://h/a.mp4", "", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<VideoKind> kind = DirectVideoKind(c.type, c.url, c.leading);
        // This must stop the test, not just record a failure: the format is dereferenced below,
        // and it is empty where no video is expected.
        ASSERT_EQ(kind.has_value(), c.format.has_value());
        if (kind) {
            EXPECT_EQ(kind->Format, *c.format);
            EXPECT_EQ(kind->Extension, c.extension);
        }
    }
}

TEST(DirectVideo, AFilesKindByItsExtension)
{
    struct Case {
        const char *extension;
        VideoFormat format;
        const char *result;
    };
    // The extension goes in without its dot and comes back lowercase with one. m4v is folded into
    // .mp4, 3gp keeps its own ending as FormatOther, and an empty, unknown or slash-holding text
    // falls back to FLV.
    for (const Case &c : {Case{"MP4", FormatMp4, ".mp4"}, Case{"m4v", FormatMp4, ".mp4"},
                          Case{"webm", FormatWebm, ".webm"}, Case{"mp3", FormatMp3, ".mp3"},
                          Case{"3gp", FormatOther, ".3gp"}, Case{"", FormatFlv, ".flv"},
                          Case{"unknown_video", FormatFlv, ".flv"}, Case{"a/b", FormatFlv, ".flv"}}) {
        SCOPED_TRACE(c.extension);
        const VideoKind kind = KindOfExtension(QString::fromLatin1(c.extension));
        EXPECT_EQ(kind.Format, c.format);
        EXPECT_EQ(kind.Extension, QString::fromLatin1(c.result));
    }
}

}  // namespace
}  // namespace kavio
