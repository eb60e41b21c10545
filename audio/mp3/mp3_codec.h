// MP3D: the MPEG audio codec node (layers I, II and III of MPEG-1, MPEG-2 and MPEG-2.5). It
// gathers packets in a byte queue, decodes one frame per output packet and hands out planar
// 32-bit samples with 27 fraction bits.
#pragma once

#include "audio/mp3/mp3_decoder.h"
#include "engine/codec.h"
#include "runtime/byte_buffer.h"

inline constexpr FourCC CLASS_MP3D = FCC("MP3D");

struct Mp3Node {
    CodecNode Codec;
    ByteBuffer InQueue;       // compressed bytes not yet decoded
    Mp3Decoder Decoder;
    int GrowBlock;            // growth step of InQueue
    int BufferedBefore;       // unread bytes in InQueue when the current packet arrived
    int SkipFrames;           // frames still decoded without output
    int TicksPerByte;         // media ticks per input byte, 12 fraction bits; 0 unknown
    int FormatCountdown;      // disagreeing frames still dropped before the format follows
};

extern const NodeMeta Mp3DecoderClassTable[];
