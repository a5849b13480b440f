#pragma once

#include <QString>

namespace kavio {

// The kinds of video the converter makes, in the order of the tab's
// "Convert To" group; a kind is its index there.
enum OutputKind : int { KindAvi, KindMpeg, KindWmv, KindMov, KindMp4, Kind3gp, KindPsp };
inline constexpr int OutputKindCount = 7;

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
};

// The kind's row of the table; an index outside it counts as AVI.
const OutputKindInfo &KindInfo(int kind);

// The save dialog's filter in Qt's form: its file types in their numbered order.
QString ConvertSaveFilter();
// The kind a save dialog's file type selects; -1 for a number that selects none.
int KindOfSaveFileType(int fileType);


}  // namespace kavio
