// The facts of a media file that a format reader (and the codecs connected to it) can tell: its
// duration, its streams with their codec class, type, picture or sound size. The metadata
// reader keeps them for the media library; the player hands them to its own tag callback.
#pragma once

#include "framework/node.h"

// Fact keys; the index is -1 for the file, else the stream number.
inline constexpr FourCC FACT_DURATION = FCC("DURA");      // ticks
inline constexpr FourCC FACT_STREAMS = FCC("MSCT");       // stream count
inline constexpr FourCC FACT_CODEC = FCC("MSCC");         // codec class FourCC, empty when none
inline constexpr FourCC FACT_TYPE = FCC("MSTY");          // PACKET_VIDEO, _AUDIO or _SUBTITLE
inline constexpr FourCC FACT_IMAGE = FCC("MSIM");         // 1: a still picture
inline constexpr FourCC FACT_WIDTH = FCC("MSWD");
inline constexpr FourCC FACT_HEIGHT = FCC("MSHG");
inline constexpr FourCC FACT_SAMPLE_RATE = FCC("MSSP");
inline constexpr FourCC FACT_CHANNELS = FCC("MSCH");

// Reports the reader's facts through callback(user, key, index, text), in this order: the
// duration (when the reader knows it); per stream whose format can be read its codec, type,
// still-picture flag and, when not 0, the width and height of video or the sample rate and
// channel count of audio; the stream count last. A reader without a readable input reports a
// count of 0 and no stream. Nothing without a reader. The reader's owner calls it (its
// processing thread, or the thread that drives it alone): a format reader's formats are
// published anew first.
void MetaReaderReportFacts(void* user, MetadataReportFn callback, Node* reader);
