// OGGV reads Ogg files: Vorbis, Speex and OGM streams (video, audio and text) framed by
// libogg's pages; its subclass SPXL is the same reader for Speex file names. Vorbis packets
// go to the Vorbis decoder as packet records (ogg_packet) that point at a copy of the packet
// kept by the stream; Speex and OGM packets go whole. Times come from granule positions; a
// chained file reuses its one audio stream and its times continue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_OGGV = FCC("OGGV");
inline constexpr FourCC CLASS_SPXL = FCC("SPXL");
// The file names SPXL claims.
inline constexpr char16_t SPEEX_FILE_EXTENSIONS[] = u"spx:A;speex:A";

// Format tags of the packets the reader delivers.
inline constexpr int32_t OGG_VORBIS_RECORD_TAG = 0x1674F;  // ogg_packet records
inline constexpr int32_t OGG_SPEEX_TAG = 0xCD00;

// The timing a stream header gives: ticks = granule x Num / Den.
struct OggTiming {
    int64_t Num;
    int64_t Den;
    int64_t DefaultDuration;  // granule units of an OGM packet without length bytes
};

// A first packet read as an OGM header or a Speex header: the stream's format is set and the
// timing filled; 1 when recognised, 0 when not (the format is then left cleared).
int OggParseOgmHeader(const uint8_t* data, int32_t length, ReaderStream* stream, OggTiming* timing);
int OggParseSpeexHeader(const uint8_t* data, int32_t length, ReaderStream* stream, OggTiming* timing);

// Walks a Vorbis-style comment block starting at `offset` (vendor string, count, strings);
// with `framing` the block must end in a set framing bit. Calls fn for each comment; 1 when
// the block was whole, 0 when it was cut or broken (comments before the break were given).
using OggCommentFn = void (*)(void* user, const char* comment, size_t length);
int OggParseComments(const uint8_t* data, size_t length, size_t offset, int framing,
                     OggCommentFn fn, void* user);

// OGGV, and SPXL (registered after it or before: a child waits for its parent). Builds with
// the Speex decoder register SPXL with it instead.
extern const NodeMeta OggReaderClassTable[];
extern const NodeMeta SpeexFileClassTable[];
