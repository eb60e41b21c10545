// RAVC reads raw H.264 Annex B files (.264, .h264): one video stream "H264" whose bytes go to
// the codec unparsed, in packets of whatever is buffered (at most 4096 bytes, cut anywhere);
// the decoder finds the start codes itself. Only the start and a seek's landing carry a time;
// a seek by time needs the byte rate the codec has published.
//
// `RAVC`, the reader of raw Annex B files (.264, .h264) on the format-reader base: the bytes
// unparsed in packets of at most 4096, times at the start and at a seek's landing.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RAVC = FCC("RAVC");

// Bytes of one packet at most.
inline constexpr int32_t RAVC_PACKET_BYTES = 4096;
// The stream's pixel format flags: a FourCC naming a byte stream whose frames the codec finds.
inline constexpr uint32_t RAVC_PIXEL_FLAGS = 0x81;

extern const NodeMeta AvcEsReaderClassTable[];
