#include "converter/output_kinds.h"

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
}};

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

}  // namespace kavio
