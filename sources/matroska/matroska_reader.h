// MATR reads Matroska files (MKV video, MKA audio) through the Matroska parser library: one
// stream per track, the codec chosen by CodecID, title, names, languages, tags, image
// attachments and chapters as tags, frames handed out as block slices without copying, and
// seeking by the parser's cues or cluster scan.
#pragma once

#include <cstdint>

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_MATR = FCC("MATR");

struct MatroskaIo;

// The Io table a MATR reader hands the parser, over its main ByteReader; exposed so tests can
// drive its entries directly.
MatroskaIo* MatroskaReaderIo(ReaderNode* reader);

// The AudioSpecificConfig of an A_AAC track stored without one, from the stream's rate and
// channels and the profile the CodecID names; may raise the stream's SampleRate (SBR).
void MatroskaMakeAacConfig(ReaderStream* stream, const char* codecId, int32_t outputRate);

// MATR.
extern const NodeMeta MatroskaReaderClassTable[];
