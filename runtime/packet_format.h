// Packet formats: what a pin carries (video, audio or subtitles) with the codec's extra data,
// and their deep copy, comparison and one-line description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/audio_format.h"
#include "runtime/fraction.h"
#include "runtime/pixel_format.h"
#include "runtime/str.h"

enum : int32_t {
    PACKET_NONE = 0,
    PACKET_VIDEO = 1,
    PACKET_AUDIO = 2,
    PACKET_SUBTITLE = 3,
};

struct PacketFormat {
    int32_t Type;          // PACKET_*
    int32_t ByteRate;      // bytes per second of the stream, 0 unknown
    Fraction PacketRate;   // packets (frames) per second, numerator 0 unknown
    void* Extra;           // codec data, e.g. the bytes after a BITMAPINFOHEADER or WAVEFORMATEX
    int32_t ExtraLength;   // bytes of Extra; negative: borrowed, never freed by this format
    // By Type; the bytes an audio or subtitle member leaves are zero.
    union {
        VideoFormat Video;  // its palette may point into Extra
        AudioFormat Audio;
        FourCC Subtitle;
    };
};

// Frees owned extra data and zeroes the format.
void PacketFormatClear(PacketFormat* format);
// Clears the destination, then (with a source) copies it: owned extra data is duplicated,
// with a palette inside it moved along into the copy; borrowed extra data is shared. When
// the duplicate cannot be allocated the destination has no extra data. Returns 0.
int PacketFormatCopy(PacketFormat* dst, const PacketFormat* src);
// 1 when both are given, of one type and equal by that type's rule (none: always), else 0.
// Byte rate, packet rate and extra data do not count.
int PacketFormatEqual(const PacketFormat* a, const PacketFormat* b);
// One line for dumps and settings files ("audio fmt=0055 rate=44100 ch=2 bitrate=128000");
// empty for null.
void PacketFormatDebugText(WChar* dst, size_t capacity, const PacketFormat* format);
