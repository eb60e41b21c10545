// WMAD: the Windows Media Audio 1 and 2 codec node, a thin shell around the WmaDecoder that
// delivers interleaved 16-bit PCM; and WMAF, the ".wma" file class of the ASF reader.
#pragma once

#include "audio/wma/wma_decoder.h"
#include "engine/codec.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_WMAD = FCC("WMAD");

struct WmaNode {
    CodecNode Codec;
    WmaDecoder* Decoder;
    Array Pcm;          // interleaved 16-bit samples; the output packet points into it
    int State;          // the decoder's state word
    int FrameBytes;     // bytes of one sample frame
    int Samples;        // sample frames the last decode step made ready
};

// WMAD, then WMAF.
extern const NodeMeta WmaClassTable[];
