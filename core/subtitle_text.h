#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kavio {

// One subtitle: when it shows and what it says.
struct SubtitleCue {
    double Start = 0;  // seconds
    double End = 0;
    QString Text;  // plain text, lines apart by "\n"
};

// The cues of an SRT or WebVTT text, in order of their start; markup
// (<i>, {\an8}) is taken out. Nothing for a text that holds none.
QList<SubtitleCue> ReadSubtitleCues(const QByteArray &text);

// The cues as an SRT file ("1\n00:00:01,500 --> 00:00:02,000\nText\n\n").
QByteArray SrtText(const QList<SubtitleCue> &cues);

}  // namespace kavio
