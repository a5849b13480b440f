#pragma once

namespace kavio {

// Playback speed with the pitch kept. Qt Multimedia (6.4) plays through a
// GStreamer pipeline of its own whose sound stage is audioconvert,
// audioresample, volume and the sink; at another speed the sink then
// simply plays the samples faster, a tone higher. Kavio puts GStreamer's
// scaletempo in that stage: the program exports its own
// gst_element_factory_make, which hands the media framework, for the sound
// stage's resampler alone, a bin of scaletempo, audioconvert and
// audioresample, and passes every other request to GStreamer. Without
// scaletempo on the system the plain resampler is used.

// How many sound stages with scaletempo were made in this process.
int TempoStagesMade();

}  // namespace kavio
