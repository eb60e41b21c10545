// The WMA version 1 and 2 decoder behind the WMAD node: a small call interface of its own
// (new, free, init, reset) that answers 32-bit HRESULT-style values and steers its caller
// through a state word. Portable fixed point on every target.
#pragma once

#include <cstdint>

// Results: 0 or negative failures.
inline constexpr int32_t WMA_S_OK = 0;
inline constexpr int32_t WMA_E_INVALIDARG = int32_t(0x80070057);
inline constexpr int32_t WMA_E_OUTOFMEMORY = int32_t(0x8007000E);
inline constexpr int32_t WMA_E_FAIL = int32_t(0x80004005);
inline constexpr int32_t WMA_E_NOTSUPPORTED = int32_t(0x80040000);
inline constexpr int32_t WMA_E_BROKENFRAME = int32_t(0x80040002);
inline constexpr int32_t WMA_E_NOMOREINPUT = int32_t(0x80040004);
inline constexpr int32_t WMA_E_WRONGSTATE = int32_t(0x8004000A);

// The state word: what the caller does next.
enum : int {
    WMA_STATE_FAILED = 0,     // no usable state: reset the decoder
    WMA_STATE_INPUT = 1,      // hand in the next packet
    WMA_STATE_DECODE = 2,     // decode what was handed in
    WMA_STATE_PCM = 3,        // fetch the decoded samples
};

// Times of packets and samples are in units of 100 ns.
inline constexpr int64_t WMA_TIME_UNITS_PER_SECOND = 10000000;

inline constexpr uint16_t WMA_TAG_V1 = 0x0160;
inline constexpr uint16_t WMA_TAG_V2 = 0x0161;
inline constexpr uint16_t WMA_TAG_PRO = 0x0162;
inline constexpr uint16_t WMA_TAG_LOSSLESS = 0x0163;

// Encoder option bits of the extra data.
enum : uint16_t {
    WMA_OPT_EXP_HUFFMAN = 0x0001,      // exponents are Huffman-coded deltas, else LSP envelopes
    WMA_OPT_BIT_RESERVOIR = 0x0002,    // packets are superframes; frames cross packets
    WMA_OPT_VARIABLE_BLOCKS = 0x0004,  // with the reservoir bit: blocks of varying size
    WMA_OPT_SUBDIVISION_SHIFT = 3,     // bits 3-4 raise the most subdivisions of a frame
    WMA_OPT_SUBDIVISION_MASK = 0x0018,
    WMA_OPT_ENVELOPE_AT_BLOCK = 0x0020,  // the LSP envelope is evaluated at the block size
};

struct WmaInputFormat {
    uint16_t FormatTag;
    uint16_t Channels;
    uint32_t SampleRate;
    uint32_t AvgBytesPerSec;
    uint16_t BlockAlign;       // bytes per packet
    uint16_t BitsPerSample;
    uint32_t ChannelMask;
    uint16_t EncodeOptions;
};

struct WmaPcmFormat {
    uint32_t SampleRate;
    uint32_t Channels;
    uint32_t ChannelMask;
    uint32_t ValidBits;
    uint32_t ContainerBytes;
    uint32_t Reserved;         // must be 0
};

struct WmaDecoder;

// A zeroed decoder without set-up; null when out of memory.
WmaDecoder* WmaDecoderNew();
// Frees the set-up and the decoder; null is accepted.
void WmaDecoderFree(WmaDecoder* decoder);
// Validates the formats and builds the stream's set-up, releasing an earlier one first;
// *state = WMA_STATE_INPUT on success.
int32_t WmaDecoderInit(WmaDecoder* decoder, const WmaInputFormat* in, const WmaPcmFormat* out, int* state);
// Forgets all input and decoding history; a decoder without set-up is left alone.
void WmaDecoderReset(WmaDecoder* decoder);
// Hands in one whole new packet and its time in 100 ns units (when timeValid); an empty packet
// marks the end of the input. *state = WMA_STATE_DECODE.
int32_t WmaDecoderInput(WmaDecoder* decoder, const uint8_t* data, int32_t length, int timeValid, int64_t time,
                        int* state);
// Decodes until a block is complete or the input is used up: *state = WMA_STATE_PCM with
// *samples ready, WMA_STATE_DECODE when the frame goes on, WMA_STATE_INPUT for the next packet
// (also after a broken frame, which resets the decoder); other failures leave
// WMA_STATE_FAILED and are returned.
int32_t WmaDecoderDecode(WmaDecoder* decoder, int* samples, int* state);
// Writes up to `wanted` ready sample frames as interleaved 16-bit PCM into buffer (bufferBytes
// long): *count, *bytes and the time of the first in 100 ns units. *state stays
// WMA_STATE_PCM while samples of this decode step wait, else becomes WMA_STATE_DECODE.
int32_t WmaDecoderGetPcm(WmaDecoder* decoder, int wanted, int* count, uint8_t* buffer, int32_t bufferBytes,
                         int32_t* bytes, int64_t* time, int* state);
