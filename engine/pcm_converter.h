// The PCM converter: one pass from one PCM layout to another (8, 16 or 32-bit samples, signed
// or unsigned, big-endian sources, planar or interleaved, channel choice, swap and mix to mono,
// fixed-point rescaling with clamping, software gain, error-feedback quantisation and a
// nearest-sample rate change), and the in-place gain and fade-in of converted PCM.
//
// Setup decides everything once; Entry then runs the frame loop: on ARM a routine generated
// for the format pair, elsewhere (or when generation fails) the portable routine.
// A converter without an Entry writes nothing and consumes its input: silence, never stale
// bytes.
#pragma once

#include <cstdint>

#include "runtime/audio_format.h"
#include "runtime/codegen_state.h"

// Flag of both formats: the error-feedback exception of 16-bit destinations (see Setup).
inline constexpr uint32_t AUDIO_NO_ERROR_FEEDBACK = 0x1000;

// Normal speed of the 16.16 step; a frame position in 1/256 frame.
inline constexpr int32_t CONVERTER_STEP_NORMAL = 0x10000;
inline constexpr int32_t CONVERTER_ADVANCE_NORMAL = 256;
// Gain in 1/256.
inline constexpr int32_t CONVERTER_GAIN_UNITY = 256;

// The words the frame loop reads and (errors) writes back, in this order.
struct ConverterBlock {
    int32_t LastStep;   // step of the previous plan (-1 after a setup)
    int32_t Advance;    // source frames per output frame, in 1/256 (256: no rate change)
    int32_t Position;   // source position in 1/256 frame from the current source start
    int32_t ErrorA;     // carried quantisation error of output channel 0
    int32_t ErrorB;     // and of output channel 1
};

struct PcmConverter;

// (state, destination pointers, source pointers, destination bytes, block, gain): writes
// destination bytes >> DstShift frames; the pointers are not written back.
using ConverterEntry = void (*)(const PcmConverter* state, uint8_t* const* dst,
                                const uint8_t* const* src, uint32_t dstBytes,
                                ConverterBlock* block, int32_t gain);

struct PcmConverter {
    ConverterEntry Entry;
    ConverterBlock Block;
    CodeAllocator* Allocator;
    CodeBuffer Code;
    AudioFormat Src;
    AudioFormat Dst;
    int32_t HighQuality;
    int32_t GainEnabled;
    int32_t SrcShift;
    int32_t DstShift;
    int32_t SrcSignBit;
    int32_t DstSignBit;
    int32_t SrcBigEndian;
    int32_t UseLeft;
    int32_t UseRight;
    int32_t ChannelsRead;
    int32_t StereoOut;
    int32_t Mix;
    int32_t Headroom;
    int32_t Shift;
    int32_t ClampBits;
    int32_t ClampMax;
    int32_t ClampMin;
    int32_t ErrorFeedback;
    // Beyond the layout above: whether the clamp runs (also after any gain, which can
    // overflow equal integer bits), and the bytes from one source frame to the next (a
    // source of more than two interleaved channels gives its first two).
    int32_t Clamp;
    int32_t SrcFrameBytes;
    // The frame loop would give back its input unchanged: without a rate change the bytes
    // are copied.
    int32_t Copy;
};

PcmConverter* ConverterCreate(CodeAllocator* allocator);
void ConverterDestroy(PcmConverter* state);
// 0; ERR_INVALIDPARAM for a null state; ERR_OUTOFMEMORY when either format is not PCM of
// 8, 16 or 32 bits with fraction bits below its width, the destination has more than two
// channels, or no routine could be made. Unchanged formats and flags keep the routine.
int ConverterSetup(PcmConverter* state, const AudioFormat* dst, const AudioFormat* src,
                   int highQuality, int gainEnabled);
void ConverterReset(PcmConverter* state);
// Limits *dstBytes and *srcBytes to whole frames that one call converts; returns the change
// of Position that call makes.
int32_t ConverterPlan(PcmConverter* state, uint32_t* dstBytes, uint32_t* srcBytes, int32_t step);
// Destination bytes that srcBytes give with unlimited room.
uint32_t ConverterOutputSize(PcmConverter* state, uint32_t srcBytes, int32_t step);
// Converts; on return the counts hold the bytes written and consumed (the caller advances its
// pointers). Without a routine nothing is written and the whole source counts as consumed.
// Identical layouts without gain or rate change are copied.
void ConverterProcess(PcmConverter* state, uint8_t* const* dst, const uint8_t* const* src,
                      uint32_t* dstBytes, uint32_t* srcBytes, int32_t step, int32_t gain);

// The portable frame loop: the Entry of targets without generated code, and the reference
// the generated routines are checked against.
void ConverterPortableEntry(const PcmConverter* state, uint8_t* const* dst,
                            const uint8_t* const* src, uint32_t dstBytes,
                            ConverterBlock* block, int32_t gain);

// The generated frame loop of the state's formats, built into its Code: the loop and one
// frame of it (resample: the nearest-sample loop, else one to one). 1 when built.
int ConverterGenLoop(PcmConverter* state);
void ConverterGenFrame(const PcmConverter* state, bool resample);

// In place: 16-bit samples (v x gain) >> 8 clamped to 16 bits, unsigned 8-bit samples
// (((v - 128) x gain) >> 8) + 128 clamped to a byte; other widths unchanged.
void PcmApplyGain(int32_t gain, uint8_t* data, uint32_t bytes, const AudioFormat* format);

// The fade-in position at its end: full volume.
inline constexpr int32_t PCM_FADE_END = 0x8000;
// Ramps samples by position / 0x8000 while position rises by 0x50000 / (channels x rate) per
// sample (about 0.1 s to the end); returns the new position. Widths other than 8 and 16 bits
// are not faded (PCM_FADE_END at once).
int32_t PcmFadeIn(int32_t position, uint8_t* data, uint32_t bytes, const AudioFormat* format);
