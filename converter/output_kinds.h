#pragma once

#include <QString>

#include <functional>

namespace kavio {

// The kinds of video the converter makes, in the order of the tab's
// "Convert To" group; a kind is its index there, and so what a stored
// choice means: today's kinds follow the seven first ones.
enum OutputKind : int {
    KindAvi,
    KindMpeg,
    KindWmv,
    KindMov,
    KindMp4,
    Kind3gp,
    KindPsp,
    KindMp4H264,  // H.264 and AAC, ready to stream: phones and browsers
    KindWebm,     // VP9 and Opus
    KindMkvCopy,  // the streams as they are, not encoded again
    KindMp3,      // the sound alone
    KindM4a,      // the sound alone, AAC (copied when it is AAC already)
};
inline constexpr int OutputKindCount = 12;

struct OutputKindInfo {
    const char *Caption;    // the radio item
    const char *Extension;  // with its dot
    // The save dialog's file type that selects this kind, counted from 1, and
    // its text; 0 and nullptr when the dialog offers none.
    int SaveFileType;
    const char *SaveFilter;
    // The converter's options between the input and the output, words
    // separated by single spaces.
    const char *OptionsSameQuality;
    const char *Options;
    // When the input's sound is already this codec (nullptr: never), these
    // options instead, with or without same quality: it is copied as it is.
    const char *CopiedAudioCodec = nullptr;
    const char *OptionsCopyingAudio = nullptr;
    // What the kind holds, for the radio item's tip; nullptr: its caption says it.
    const char *Description = nullptr;
};

// The kind's row of the table; an index outside it counts as AVI.
const OutputKindInfo &KindInfo(int kind);

// The save dialog's filter in Qt's form: its file types in their numbered order.
QString ConvertSaveFilter();
// The kind a save dialog's file type selects; -1 for a number that selects none.
int KindOfSaveFileType(int fileType);

// The kind's short name for the command line ("mp4", "webm", "mkv", ...),
// and the kind a short name names (letter case aside); -1 for none.
const char *KindShortName(int kind);
int KindOfShortName(const QString &name);
// The short names in the kinds' order, separated by ", ".
QString KindShortNames();

// Where a conversion of input to the kind goes when no one is asked: beside
// the input, its name with the kind's extension, or the first of
// "NAME (2).EXT", "NAME (3).EXT", ... that is not taken. taken says whether
// a path is in use; a file (or a link) there always counts, and so does the
// input itself. Empty when the first 9999 names are all taken.
QString FreeOutputName(const QString &input, int kind, const std::function<bool(const QString &)> &taken = {});

}  // namespace kavio
