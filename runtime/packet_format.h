// Packet formats: what a pin carries (video, audio or subtitles) with the codec's extra data,
// and their deep copy, comparison, completion, naming and one-line description.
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

// WAVE format tags the formats themselves look at.
enum : int32_t {
    WAVE_FORMAT_PCM = 0x0001,
    WAVE_FORMAT_EXTENSIBLE = 0xFFFE,
};

// The language texts naming codecs: key (format FourCC, CODEC_NAME_TEXT).
inline constexpr int CODEC_NAME_TEXT = 0x4400;
// Characters of a content type ("acodec/0x0055"), terminator included.
inline constexpr size_t CONTENT_TYPE_CHARS = 16;

// Frees owned extra data and zeroes the format.
void PacketFormatClear(PacketFormat* format);
// Clears the destination, then (with a source) copies it: owned extra data is duplicated,
// with a palette inside it moved along into the copy; borrowed extra data is shared. When
// the duplicate cannot be allocated the destination has no extra data. Returns 0.
int PacketFormatCopy(PacketFormat* dst, const PacketFormat* src);
// 1 when both are given, of one type and equal by that type's rule (none: always), else 0.
// Byte rate, packet rate and extra data do not count.
int PacketFormatEqual(const PacketFormat* a, const PacketFormat* b);
// n > 0: resizes the owned extra data to n bytes (contents kept up to the smaller size) and
// returns 1, or 0 with the format unchanged when there is no memory. n <= 0: frees it and
// returns 0. The format must own its extra data or have none.
int PacketFormatSetExtra(PacketFormat* format, int n);
// Makes dst the PCM format an audio decoder delivers for src: `bits` per sample, src's rate,
// at most two of its channels, completed by PacketFormatNormalize. dst may be src.
void PacketFormatSetPcm(PacketFormat* dst, const PacketFormat* src, int bits);
// Completes a format read from a file header: video compression codes become flags and a
// FourCC, bottom-up rows a direction; audio tags that are PCM in disguise become PCM, PCM gets
// its derived sizes and every audio format a channel mask for its channel count.
void PacketFormatNormalize(PacketFormat* format);
// Takes from `other`, when both have the same type, what `format` leaves unknown.
void PacketFormatFillMissing(PacketFormat* format, const PacketFormat* other);
// 1 when both are audio with the same tag, channel count and sample rate.
int PacketFormatAudioSame(const PacketFormat* a, const PacketFormat* b);
// 1 when both are video whose directions differ in a bit of `mask` and which show the same
// picture once b's width and height are exchanged for a difference in DIR_SWAPXY.
int PacketFormatVideoEqualDir(const PacketFormat* a, const PacketFormat* b, uint32_t mask);
// Each of the four characters upper-cased.
FourCC FourCCUpper(FourCC fourcc);
// "vcodec/XVID", "acodec/0x0055" or "subtitle/SSA"; 1, or 0 with the buffer untouched for
// type none and unknown types.
int PacketFormatGetContentType(const PacketFormat* format, WChar* dst, size_t capacity);
// A short name for menus ("MPEG Layer-3", "PCM", "YUV", "RGB 16 bits"), from the language's
// codec names where it has one; 1, or 0 for type none and unknown types.
int PacketFormatDisplayName(const PacketFormat* format, WChar* dst, size_t capacity);
// One line for dumps and settings files ("audio fmt=0055 rate=44100 ch=2 bitrate=128000");
// empty for null.
void PacketFormatDebugText(WChar* dst, size_t capacity, const PacketFormat* format);
