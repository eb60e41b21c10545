// The audio member of a packet format and the equality of audio and subtitle formats.
#pragma once

#include <cstdint>

#include "runtime/str.h"

enum : uint32_t {
    AUDIO_SWAPPED_CHANNELS = 0x1,
    AUDIO_PLANAR = 0x2,
    AUDIO_UNSIGNED = 0x4,
    AUDIO_LEFT_ONLY = 0x8,
    AUDIO_RIGHT_ONLY = 0x10,
    AUDIO_WHOLE_FRAMES = 0x20,
    AUDIO_BIG_ENDIAN = 0x40,
};

struct AudioFormat {
    int32_t FormatTag;    // WAVE format tag; 1 = PCM
    int32_t Channels;
    int32_t SampleRate;
    int32_t BlockAlign;   // bytes per sample frame (PCM) or per coded block
    uint32_t Flags;       // AUDIO_*
    int32_t Bits;         // bits per sample
    int32_t FracBits;     // fraction bits of fixed-point samples
    uint32_t ChannelMask; // speaker bits, 0 unknown
};

// Block align and channel mask do not make a different format.
int AudioFormatEqual(const AudioFormat* a, const AudioFormat* b);
// A subtitle format is its FourCC.
int SubtitleFormatEqual(const FourCC* a, const FourCC* b);
