#include "converter/output_kinds.h"

#include "core/web_names.h"

#include <QFileInfo>
#include <QStringList>

#include <array>

namespace kavio {

namespace {

// The options were first written for the converter of 2007; each entry says
// what today's FFmpeg (Debian 12, 5.1) needed changed. Two changes run
// through the table:
// - "-sameq" is gone from FFmpeg. It becomes the highest fixed quality of the
//   codec in use: "-q:v 1" for the quantiser codecs (msmpeg4, mpeg2video,
//   wmv2, mpeg4), "-crf 18" where the container's default codec is H.264.
// - The "mp3" encoder is called "libmp3lame".
// No bit rate, frame size, frame rate or sample rate is passed: the
// converter's defaults apply. Only AVI names its container; the others are
// chosen by the output's extension. "-y" is no kind's: the job gives it only
// for an output the user agreed to replace.
//
// Today's kinds come after the seven and name their container and codecs,
// so an output path typed with another extension still gets what the kind
// promises. Same quality is each codec's highest fixed quality as for the
// seven (x264's CRF 18, VP9's constant quality 15, LAME's V0) and, for the
// AAC and Opus encoders, which have no usable fixed-quality mode, 256 kbit/s.
// The picture is 4:2:0, which every phone and browser decodes. A kind that
// keeps only the sound takes the input's first sound stream (the one whose
// codec the job looks at for M4A).
constexpr std::array<OutputKindInfo, OutputKindCount> kKinds{{
    // sameq -> -q:v 1; mp3 -> libmp3lame. msmpeg4 is MS MPEG-4 v3 as before.
    {"AVI video", ".avi", 1, "AVI files (*.avi)",
     "-f avi -q:v 1 -acodec libmp3lame -vcodec msmpeg4",
     "-f avi -acodec libmp3lame -vcodec msmpeg4"},
    // sameq -> -q:v 1.
    {"MPEG video", ".mpg", 2, "MPEG files  (*.mpg)",
     "-q:v 1 -acodec mp2 -vcodec mpeg2video",
     "-acodec mp2 -vcodec mpeg2video"},
    // sameq -> -q:v 1; mp3 -> libmp3lame.
    {"WMV video", ".wmv", 3, "WMV files (*.wmv)",
     "-q:v 1 -acodec libmp3lame -vcodec wmv2",
     "-acodec libmp3lame -vcodec wmv2"},
    // sameq -> -crf 18 (H.264 is the container's default). Without same
    // quality the converter's defaults alone.
    {"MOV video", ".mov", 0, nullptr,
     "-crf 18",
     ""},
    // sameq -> -crf 18 (H.264 is the container's default). MP4 marks MPEG
    // audio of every layer alike, so probes name this MP2 audio "mp3".
    {"MP4 video", ".mp4", 4, "MP4 files (*.mp4)",
     "-crf 18 -acodec mp2",
     "-acodec mp2"},
    // 3GP cannot carry msmpeg4 or MP3 today: mpeg4 and aac instead;
    // sameq -> -q:v 1.
    {"3GP video", ".3gp", 5, "3GP files (*.3gp)",
     "-q:v 1 -acodec aac -vcodec mpeg4",
     "-acodec aac -vcodec mpeg4"},
    // sameq -> -q:v 1; mp3 -> libmp3lame.
    {"PSP video", ".psp", 6, "PSP files (*.psp)",
     "-q:v 1 -acodec libmp3lame -vcodec mpeg4",
     "-acodec libmp3lame -vcodec mpeg4"},
    // The index at the front, so that playing can start before the whole
    // file has arrived.
    {"MP4 H.264/AAC", ".mp4", 7, "MP4 H.264 files (*.mp4)",
     "-c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac -b:a 256k -movflags +faststart -f mp4",
     "-c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart -f mp4",
     nullptr, nullptr, "H.264 and AAC in MP4, its index first: plays on phones and in browsers"},
    // Constant quality (a bit rate of 0 lets the quality alone decide);
    // libvpx's "good" speed 2 on every core's rows, as its authors advise
    // for files.
    {"WEBM VP9/Opus", ".webm", 8, "WEBM files (*.webm)",
     "-c:v libvpx-vp9 -crf 15 -b:v 0 -deadline good -cpu-used 2 -row-mt 1 -pix_fmt yuv420p -c:a libopus -b:a 256k "
     "-f webm",
     "-c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 2 -row-mt 1 -pix_fmt yuv420p -c:a libopus -f webm",
     nullptr, nullptr, "VP9 and Opus in WebM"},
    // Every stream copied as it is and in its order, in seconds: quality
    // cannot change. Subtitles and data streams stay behind (MP4's text
    // subtitles and time codes have no place in Matroska as they are).
    {"MKV copy", ".mkv", 9, "MKV files (*.mkv)",
     "-map 0 -map -0:s -map -0:d -c copy -f matroska",
     "-map 0 -map -0:s -map -0:d -c copy -f matroska",
     nullptr, nullptr, "The streams as they are in Matroska, not encoded again: in seconds, nothing lost"},
    {"MP3 sound", ".mp3", 10, "MP3 files (*.mp3)",
     "-map 0:a:0 -c:a libmp3lame -q:a 0 -f mp3",
     "-map 0:a:0 -c:a libmp3lame -f mp3",
     nullptr, nullptr, "The sound alone, as MP3"},
    {"M4A sound", ".m4a", 11, "M4A files (*.m4a)",
     "-map 0:a:0 -c:a aac -b:a 256k -movflags +faststart -f ipod",
     "-map 0:a:0 -c:a aac -movflags +faststart -f ipod",
     "aac", "-map 0:a:0 -c:a copy -movflags +faststart -f ipod",
     "The sound alone, as AAC in M4A: copied as it is when it is AAC already"},
}};

// In the kinds' order. The plain names go to today's kinds; the MP4 of the
// seven (H.264 with MP2 sound) is named for its sound.
constexpr std::array<const char *, OutputKindCount> kShortNames{
    "avi", "mpeg", "wmv", "mov", "mp4-mp2", "3gp", "psp", "mp4", "webm", "mkv", "mp3", "m4a",
};

constexpr int kMostFreeNames = 9999;

}  // namespace

const OutputKindInfo &KindInfo(int kind)
{
    return kKinds[kind >= 0 && kind < OutputKindCount ? kind : KindAvi];
}

QString ConvertSaveFilter()
{
    QStringList types;
    for (int fileType = 1;; ++fileType) {
        const int kind = KindOfSaveFileType(fileType);
        if (kind < 0)
            break;
        types << QString::fromLatin1(kKinds[kind].SaveFilter);
    }
    return types.join(QStringLiteral(";;"));
}

int KindOfSaveFileType(int fileType)
{
    for (int kind = 0; kind < OutputKindCount; ++kind) {
        if (fileType > 0 && kKinds[kind].SaveFileType == fileType)
            return kind;
    }
    return -1;
}

const char *KindShortName(int kind)
{
    return kShortNames[kind >= 0 && kind < OutputKindCount ? kind : KindAvi];
}

int KindOfShortName(const QString &name)
{
    for (int kind = 0; kind < OutputKindCount; ++kind) {
        if (name.compare(QLatin1String(kShortNames[kind]), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return -1;
}

QString KindShortNames()
{
    QStringList names;
    for (const char *name : kShortNames)
        names << QLatin1String(name);
    return names.join(QStringLiteral(", "));
}

QString FreeOutputName(const QString &input, int kind, const std::function<bool(const QString &)> &taken)
{
    const QString extension = QString::fromLatin1(KindInfo(kind).Extension);
    const QString stem = ChangeFileExt(input, QString());
    const QString inputPath = QFileInfo(input).absoluteFilePath();
    for (int number = 1; number <= kMostFreeNames; ++number) {
        // Put together, not by arg(): a name may hold "%1" itself.
        const QString name = number == 1 ? stem + extension
                                         : stem + QStringLiteral(" (") + QString::number(number) + QLatin1Char(')') + extension;
        const QFileInfo file(name);
        // A dangling link is taken too: the converter would write through it.
        if (file.exists() || file.isSymLink() || file.absoluteFilePath() == inputPath || (taken && taken(name)))
            continue;
        return name;
    }
    return {};
}

}  // namespace kavio
