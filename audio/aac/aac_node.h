// NAAC: the AAC-LC codec node. It takes a configured stream (an AudioSpecificConfig in the
// input's extra data, MP4/Matroska/AVI) with one frame per packet, or an ADTS or ADIF byte
// stream from the AAC_ reader, and delivers planar 32-bit PCM with 27 fraction bits.
#pragma once

#include "audio/aac/aac_decoder.h"
#include "engine/codec.h"
#include "runtime/byte_buffer.h"

inline constexpr FourCC CLASS_NAAC = FCC("NAAC");

enum : int {
    NAAC_MSG_NOT_SUPPORTED = 0x200,   // NAAC0200
    // Unframed input is examined for a header only once this much is buffered.
    NAAC_DETECT_BYTES = 16384,
    // An unframed stream decodes once this many bytes per channel, plus one, are buffered.
    NAAC_DECODE_BYTES_PER_CHANNEL = 768,
    // Frames of a new output format dropped before the output is reconnected.
    NAAC_FORMAT_HOLD_FRAMES = 16,
};

struct AacNode {
    CodecNode Codec;
    AacDecoder Decoder;
    ByteBuffer Input;
    int Reported;     // NAAC0200 shown for a header failure
    int Configured;
    int Framed;       // every packet holds one raw frame
    Tick PrevTime;    // framed input: the time of the previous packet
    int ChangeCount;  // frames a new output format is still held off
    int EndOfData;    // the end of the data came; the follow-up pulls drain the buffer
};

// Fills the output audio format from the decoder (deriving a configuration from the format
// when the decoder has none); 1 when its rate or channel count differs from the decoder's.
int AacGetFormat(AacDecoder* dec, AudioFormat* format);

// NAAC, then AAC_ (the raw AAC file reader, whose stream NAAC decodes).
extern const NodeMeta AacClassTable[];
