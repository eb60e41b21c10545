// The MPEG audio decoder shared by the MP3D node and its layer decoders: the decoder state,
// the frame parser and the process-wide tables. Samples are signed 32-bit with 27 fraction bits.
#pragma once

#include <cstdint>

#include "audio/mp3/mp3_routines.h"
#include "engine/bit_reader.h"

inline constexpr int MP3_MAX_CHANNELS = 2;
inline constexpr int MP3_MAX_SAMPLES = 1152;        // per channel and frame
inline constexpr int MP3_RESERVOIR_BYTES = 512;
inline constexpr int MP3_MAIN_DATA_BYTES = 2048;

// Mp3DecoderState::Mode.
enum : int {
    MP3_MODE_STEREO = 0,
    MP3_MODE_JOINT = 1,
    MP3_MODE_DUAL = 2,
    MP3_MODE_MONO = 3,
};

struct Mp3Decoder {
    BitReader Bitstream;          // over the frame, or over the reassembled layer III main data
    int Consumed;                 // bytes the last Mp3ParseFrame examined and consumed
    int Samples;                  // per channel of the last decoded frame
    int Layer;                    // 1..3
    int Channels;
    int SampleRate;
    int BitRate;                  // bits per second
    uint32_t Header;              // first byte in the top bits
    int BandIndex;                // layer III band tables, 0..6
    int MainDataBegin;
    int Mode;                     // MP3_MODE_*
    int ModeExtension;
    int FrameLength;              // of a pending header; 0 none, -1 free format not yet measured
    int ReservoirBytes;
    int Phase[MP3_MAX_CHANNELS];
    int Granules;
    uint8_t Lsf;                  // MPEG-2 or 2.5
    uint8_t NoCrc;
    uint8_t Resync;               // a frame is decoded only when a valid header follows it
    uint8_t FreeFormat;
    Mp3ImdctFunc Imdct;
    Mp3SynthFunc Synth;
    // The reservoir's bytes, then a frame's main data: the held reservoir bytes always end
    // where the main data begins, so both read as one stream.
    uint8_t Reservoir[MP3_RESERVOIR_BYTES + MP3_MAIN_DATA_BYTES];
    int32_t Overlap[MP3_MAX_CHANNELS][MP3_GRANULE_VALUES];
    int32_t Pcm[MP3_MAX_CHANNELS][MP3_MAX_SAMPLES];
    int32_t History[MP3_MAX_CHANNELS][MP3_HISTORY_VALUES];
};

// Where a layer III frame's main data is copied, right after the reservoir.
inline uint8_t* Mp3MainData(Mp3Decoder* dec) { return dec->Reservoir + MP3_RESERVOIR_BYTES; }

// The subband samples of one frame: per channel up to 36 time slots of 32 values.
using Mp3FrameSlots = int32_t[MP3_MAX_CHANNELS][MP3_MAX_SAMPLES];

// The process-wide tables, built once for every decoder of the process (codecs are created on
// more than one thread).
void Mp3BuildTables();
// Builds the process-wide tables once, zeroes the decoder and installs the routine set for the
// CPU capabilities.
void Mp3Init(Mp3Decoder* dec, uint32_t cpuCaps);
// Forgets the pending header, the reservoir, overlap and history; the next frame must be
// confirmed by the header after it.
void Mp3Reset(Mp3Decoder* dec);
// 1 when the big-endian word is an MPEG audio frame header.
int Mp3HeaderValid(uint32_t header);
// The bit rate (bits per second) and the frame length in bytes, header included, of a valid
// header; both 0 for free format.
struct Mp3FrameSize {
    int BitRate;
    int Length;
};
Mp3FrameSize Mp3HeaderFrameSize(uint32_t header);
// Finds, checks and decodes the next frame of the bytes (readable up to `length` + 4): 0 with
// Samples set, or ERR_NEEDMOREDATA; Consumed bytes must be dropped from the front either way.
int Mp3ParseFrame(Mp3Decoder* dec, const uint8_t* data, int length, Mp3FrameSlots slots);
// The PCM of the decoded frame from its subband samples.
void Mp3Synthesize(Mp3Decoder* dec, Mp3FrameSlots slots);

// Layer decoders over Bitstream: time slots per channel, 0 (nothing to output) or -1 (frame
// unusable).
int Mp3DecodeLayer1(Mp3Decoder* dec, Mp3FrameSlots slots);
int Mp3DecodeLayer2(Mp3Decoder* dec, Mp3FrameSlots slots);
int Mp3DecodeLayer3(Mp3Decoder* dec, Mp3FrameSlots slots);

// Layer III requantisation.
struct Mp3BandScale {
    int8_t Shift;             // exponent shift
    uint8_t Fraction;         // 0..6: 2^((Fraction - 3) / 4)
    const int32_t* Small;     // the ready values of magnitudes 0..15, or null
};
inline constexpr int MP3_SMALL_VALUES = 16;
inline constexpr int MP3_MIN_GAIN = -188;
// The scale of a gain in quarter steps (below MP3_MIN_GAIN taken as it).
Mp3BandScale Mp3GainScale(int gain);
// magnitude^(4/3) x 2^(gain / 4) with 27 fraction bits.
int32_t Mp3Requantize(int magnitude, const Mp3BandScale& scale);

// Layers I and II: a quantizer of L levels.
struct Mp3Quantizer {
    uint8_t Bits;             // per sample, or per codeword when grouped
    uint8_t Shift;
    uint8_t Levels3;          // grouped: levels per value (3, 5 or 9); 0 ungrouped
    int32_t Offset;           // (L - 1) / 2
    int32_t Factor[3];
};
// The ungrouped quantizer of b = 2..16 bits.
const Mp3Quantizer* Mp3UngroupedQuantizer(int bits);
// The grouped quantizer of 3, 5 or 9 levels.
const Mp3Quantizer* Mp3GroupedQuantizer(int levels);
// Three values of a grouped codeword: first in bits 3-0, second 7-4, third 11-8.
int Mp3Degroup(const Mp3Quantizer* q, uint32_t codeword);
// A value read for the quantizer, scaled by scalefactor index 0..63.
int32_t Mp3Dequantize(const Mp3Quantizer* q, int32_t value, int scalefactor);
