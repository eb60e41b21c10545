// Vorbis to PCM on Tremor (VORV), and the two front ends that bring Vorbis from other
// containers into VORV's input: OGGE (raw Ogg pages as packets) and OGGP (bare Vorbis packets
// with the three headers packed in the format's extra data). VORV takes ogg_packet records
// (the length of a packet is sizeof(ogg_packet)) and the stream's vorbis_info as extra data.
#pragma once

#include <cstdint>

#include "engine/codec.h"

inline constexpr FourCC CLASS_VORV = FCC("VORV");
inline constexpr FourCC CLASS_OGGE = FCC("OGGE");
inline constexpr FourCC CLASS_OGGP = FCC("OGGP");

// Sample bits of VORV's planar output: 32-bit samples with 24 fraction bits.
inline constexpr int VORBIS_PCM_BITS = 25;

// The headers packed in OGGP's extra data: fn is called with each header in order, at most
// four, numbered from 0 (a 0 after others means the reading started over in the other
// layout); 0, or ERR_INVALIDDATA when the layout runs past the data or fn refuses the first
// header. fn answers 0 for a header taken.
using VorbisHeaderFn = int (*)(void* user, int index, const uint8_t* data, int32_t length);
int VorbisUnpackHeaders(const uint8_t* extra, int32_t length, VorbisHeaderFn fn, void* user);

extern const NodeMeta VorbisDecoderClassTable[];   // VORV
extern const NodeMeta EmbeddedVorbisClassTable[];  // OGGE
extern const NodeMeta PackedVorbisClassTable[];    // OGGP
