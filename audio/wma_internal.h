// The WMA decoder's own records and the pieces its files share.
#pragma once

#include <cstdint>

#include "audio/wma_decoder.h"

inline constexpr int WMA_MAX_CHANNELS = 2;
inline constexpr int WMA_MAX_RATE = 48000;
inline constexpr int WMA_MAX_FRAME = 2048;
inline constexpr int WMA_MIN_BLOCK = 128;
// At most FrameLength / 128 subdivisions, so block sizes 2048 down to 128.
inline constexpr int WMA_MAX_BLOCK_SIZES = 5;
inline constexpr int WMA_MAX_BANDS = 28;
inline constexpr int WMA_CRITICAL_FREQS = 25;

// Per-stream constants derived once from the input format.
struct WmaSetup {
    int Version;
    int SampleRate;
    int Channels;
    int BitsPerSample;
    uint32_t ChannelMask;
    uint32_t AvgBytesPerSec;
    int BlockAlign;
    uint16_t EncodeOptions;
    int FrameLength;
    int FrameLengthBits;
    float Bps;
    float Bps1;
    int UseExpHuffman;
    int UseBitReservoir;
    int UseVariableBlocks;
    int EnvelopeAtBlockSize;
    int MaxSubdivisions;
    int BlockSizeCount;
    int MinBlockLength;
    int CoefStart;
    int CoefEnd;
    int CoefTableSet;
    int ByteOffsetBits;
    float TransformScale;
    float NoiseMultiplier;
    int UseNoiseCoding;
    float NoiseFrequency;
    int BandCount[WMA_MAX_BLOCK_SIZES];
    int BandEdges[WMA_MAX_BLOCK_SIZES][WMA_MAX_BANDS + 1];
    int NoiseStartBand[WMA_MAX_BLOCK_SIZES];
    int ClipLow;
    int ClipHigh;
};

struct WmaChannel {
    int32_t* Overlap;       // FrameLength x 3 / 2 values, 32-byte aligned
    int32_t* Envelope;      // FrameLength values, LSP mode only
};

struct WmaDecoder {
    int HasSetup;
    WmaSetup Setup;
    WmaChannel Channel[WMA_MAX_CHANNELS];
};

// Decodes one code of a tree made by the table generator from the bits at the top of `bits`
// (at least the next 23 of the stream, first bit in bit 31): the symbol, and its length in
// *length.
int WmaTreeDecode(const uint16_t* tree, uint32_t bits, int* length);
