// The subtitles the Player reads itself: SRT and WebVTT cues, and which
// files beside a video are its subtitles.
#include "player/media_extras.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Checks the subtitle reader against literal SRT and WebVTT bytes, and the search for subtitle
// files against a real temporary folder. Both tests compare whole results, order included, so one
// cue or file too many fails as surely as a missing one. The printer here makes a failed QString
// comparison readable.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

TEST(MediaExtras, SrtAndVttCuesInOrderWithoutMarkup)
{
    struct Case {
        const char *name;
        QByteArray text;
        QList<SubtitleCue> cues;
    };
    // The second case gives its cue at 3.0 s before the one at 0.1 s, yet expects 0.1 first: cues
    // come back sorted by start, not in file order.
    const Case cases[] = {
        {"SRT with CR LF and two lines", "1\r\n00:00:01,500 --> 00:00:02,000\r\nOne\r\n<b>two</b>\r\n\r\n",
         {{1.5, 2.0, "One\ntwo"}}},
        {"WebVTT, cue settings and hours left out",
         "WEBVTT\n\nNOTE a remark\n\nid-1\n00:03.000 --> 00:04.250 align:start\n{\\an8}Top\n\n"
         "00:00.100 --> 00:00.900\nFirst\n",
         {{0.1, 0.9, "First"}, {3.0, 4.25, "Top"}}},
        {"a cue that ends before it starts, or says nothing, goes",
         "1\n00:00:05,000 --> 00:00:04,000\nBackwards\n\n2\n00:00:06,000 --> 00:00:07,000\n<i></i>\n", {}},
        {"not subtitles", QByteArray("\x89PNG\r\n\x1a\n", 8), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<SubtitleCue> cues = ReadSubtitleCues(c.text);
        // Asserted, because the loop below indexes both lists by the same i.
        ASSERT_EQ(cues.size(), c.cues.size());
        for (qsizetype i = 0; i < cues.size(); ++i) {
            EXPECT_DOUBLE_EQ(cues[i].Start, c.cues[i].Start);
            EXPECT_DOUBLE_EQ(cues[i].End, c.cues[i].End);
            EXPECT_EQ(cues[i].Text, c.cues[i].Text);
        }
    }
}

TEST(MediaExtras, OnlyTheVideosOwnSubtitleFilesAreBesideIt)
{
    QTemporaryDir dir;
    // As a wildcard pattern, "clip [1]" would match "clip 1", so "clip 1.srt" must stay out. One
    // tag before the extension is accepted, two ("en.forced") are not.
    for (const char *name : {"clip [1].mp4", "clip [1].srt", "clip [1].en.srt", "clip [1].pt-BR.vtt", "clip [1] 2.srt",
                             "clip [1].en.forced.srt", "clip [1].txt", "other.srt", "clip 1.srt"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QStringList found;
    for (const QString &path : SubtitleFilesBeside(dir.filePath(QStringLiteral("clip [1].mp4"))))
        found << QFileInfo(path).fileName();
    EXPECT_EQ(found, (QStringList{"clip [1].en.srt", "clip [1].pt-BR.vtt", "clip [1].srt"}));
}

}  // namespace
}  // namespace kavio
