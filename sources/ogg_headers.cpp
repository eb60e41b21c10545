// The stream headers the Ogg reader recognises besides Vorbis: OGM (old DirectShow-style
// and new style), Speex, and the comment blocks of Speex and OGM streams.
#include <cstring>
#include <numeric>

#include "runtime/byte_order.h"
#include "runtime/fraction.h"
#include "sources/ogg_reader.h"

namespace {

// Turns a stream's first packet into its format and an OggTiming, whose Num / Den converts a
// granule position into ticks of 1/16384 second. A header parser answers 0 for a packet it does
// not take, and FirstHeader in the reader then tries the next kind: OGM, Speex, Vorbis. The bounds
// are checked before fields are read, but a zero or negative sample rate passes here and fails the
// stream later in TakeTiming. The comment parser works apart from these, on a later packet, and
// hands each entry to a callback.
constexpr int32_t kOgmMinBytes = 40;
constexpr int32_t kOgmNewHeaderBytes = 57;
constexpr char kDirectShowMark[] = "Direct Show Samples embedded in Ogg";
constexpr int32_t kDirectShowType = 96;
constexpr uint32_t kDirectShowVideo = 0x05589F80;
constexpr uint32_t kDirectShowAudio = 0x05589F81;
// The last byte each old header kind reads, plus one.
constexpr int32_t kDirectShowVideoBytes = 188;
constexpr int32_t kDirectShowAudioBytes = 142;
constexpr int32_t kWaveFormatAt = 124;
constexpr int64_t kHundredNs = 10000000;
constexpr int64_t kTicksPerTimeUnit = 16384;   // ticks per second: time unit x this / 10^7
constexpr int32_t kSpeexHeaderBytes = 80;
constexpr char kSpeexMark[] = "Speex   ";
constexpr FourCC kOemSubtitle = FCC("OEM ");

// Lowest terms, then both halved together until each fits in 31 bits.
Fraction Reduce(int64_t num, int64_t den) {
    // The test also keeps 0 / 0 from dividing by a zero divisor.
    if (const int64_t divisor = std::gcd(num, den); divisor > 1) {
        num /= divisor;
        den /= divisor;
    }
    while (num > INT32_MAX || num < -INT32_MAX || den > INT32_MAX || den < -INT32_MAX) {
        num >>= 1;
        den >>= 1;
    }
    return Fraction{int32_t(num), int32_t(den)};
}

void SetVideo(PacketFormat* format, int32_t width, int32_t height, FourCC fourcc, int bits) {
    PacketFormatClear(format);
    format->Type = PACKET_VIDEO;
    format->Video.Width = width;
    format->Video.Height = height;
    format->Video.PixelFormat.FourCC = fourcc;
    format->Video.PixelFormat.BitCount = bits;
    format->Video.Aspect = 0x10000;
}

int ParseDirectShow(const uint8_t* data, int32_t length, ReaderStream* stream, OggTiming* timing) {
    // Only the type field is covered here; each kind checks its own longer minimum before reading
    // on.
    if (length < kDirectShowType + 4)
        return 0;
    PacketFormat* format = &stream->Format;
    const uint32_t type = LoadLe32(data + kDirectShowType);
    if (type == kDirectShowVideo && length >= kDirectShowVideoBytes) {
        // Read as signed, so values above INT32_MAX turn negative and are refused along with 0,
        // which would make a zero denominator in the packet rate.
        const auto frame = int32_t(LoadLe32(data + 164));
        if (frame <= 0)
            return 0;
        SetVideo(format, int32_t(LoadLe32(data + 176)), int32_t(LoadLe32(data + 180)),
                 LoadLe32(data + 68), int(LoadLe16(data + 186)));
        // The frame time counts 100 ns units: 400000 reduces 10000000 / 400000 to 25 / 1, and
        // granule 25 becomes 25 * 400000 * 16384 / 10000000 = 16384 ticks, one second.
        format->PacketRate = Reduce(kHundredNs, frame);
        *timing = {int64_t(frame) * kTicksPerTimeUnit, kHundredNs, 1};
        return 1;
    }
    if (type == kDirectShowAudio && length >= kDirectShowAudioBytes) {
        // Must come before the timing, whose denominator is the sample rate this call fills in.
        ReaderStreamSetWaveFormat(stream, data + kWaveFormatAt, length - kWaveFormatAt);
        *timing = {kTicksPerTimeUnit, format->Audio.SampleRate, 1};
        return 1;
    }
    return 0;
}

// "55" or "0055" in the subtype: the audio format tag.
int32_t HexTag(const uint8_t* text) {
    int32_t tag = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = text[i];
        // Zero bytes are skipped instead of ending the text, so both "55" padded with zeros and
        // "0055" give 0x55.
        if (c == 0)
            continue;
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            break;
        tag = tag << 4 | digit;
    }
    return tag;
}

int ParseNewOgm(const uint8_t* data, int32_t length, ReaderStream* stream, OggTiming* timing) {
    if (length < kOgmNewHeaderBytes)
        return 0;
    const int64_t timeUnit = int64_t(LoadLe64(data + 17));
    const int64_t samplesPerUnit = int64_t(LoadLe64(data + 25));
    int64_t num = 0, den = 0;
    // A 64-bit field with its top bit set reads as negative and is refused here too. For audio
    // with a time unit of 10000000 and 44100 samples per unit, num / den equals 16384 / 44100, so
    // granule 44100 is one second.
    if (timeUnit <= 0 || samplesPerUnit <= 0 ||
        __builtin_mul_overflow(timeUnit, kTicksPerTimeUnit, &num) ||
        __builtin_mul_overflow(samplesPerUnit, kHundredNs, &den))
        return 0;
    PacketFormat* format = &stream->Format;
    const auto bits = int(LoadLe16(data + 41));
    if (memcmp(data + 1, "video", 5) == 0) {
        SetVideo(format, int32_t(LoadLe32(data + 45)), int32_t(LoadLe32(data + 49)),
                 LoadLe32(data + 9), bits);
        // den already holds samplesPerUnit * 10^7, so dividing by the time unit gives frames per
        // second: 10000000 / 400000 is 25.
        format->PacketRate = Reduce(den, timeUnit);
    } else if (memcmp(data + 1, "audio", 5) == 0) {
        PacketFormatClear(format);
        format->Type = PACKET_AUDIO;
        format->Audio.FormatTag = HexTag(data + 9);
        format->Audio.Channels = int32_t(LoadLe16(data + 45));
        format->Audio.BlockAlign = int32_t(LoadLe16(data + 47));
        format->ByteRate = int32_t(LoadLe32(data + 49));
        // A rate too large for the field is stored as 0; the timing is unaffected, since it uses
        // the 64-bit values.
        format->Audio.SampleRate = int32_t(samplesPerUnit > INT32_MAX ? 0 : samplesPerUnit);
        format->Audio.Bits = bits;
    } else if (memcmp(data + 1, "text", 4) == 0) {
        PacketFormatClear(format);
        format->Type = PACKET_SUBTITLE;
        format->Subtitle = kOemSubtitle;
    } else {
        return 0;
    }
    const int32_t extra = length - kOgmNewHeaderBytes;
    // When the extra bytes cannot be kept, the header is still accepted without them.
    if (extra > 0 && PacketFormatSetExtra(format, extra))
        memcpy(format->Extra, data + kOgmNewHeaderBytes, size_t(extra));
    *timing = {num, den, int64_t(LoadLe32(data + 33))};
    return 1;
}

// Subtracting avoids the wrap that at + n could suffer, and testing at first keeps length - at
// from going below zero. With length 10 and at 8, only n up to 2 fits.
bool Fits(size_t length, size_t at, size_t n) { return at <= length && n <= length - at; }

}  // namespace

int OggParseOgmHeader(const uint8_t* data, int32_t length, ReaderStream* stream, OggTiming* timing) {
    // The minimum covers the 35-character mark compared from byte 1. A Vorbis identification
    // header also starts with byte 1, so the flag test alone does not settle the kind.
    if (length < kOgmMinBytes || (data[0] & 7) != 1)
        return 0;
    const int found = memcmp(data + 1, kDirectShowMark, sizeof(kDirectShowMark) - 1) == 0
                          ? ParseDirectShow(data, length, stream, timing)
                          : ParseNewOgm(data, length, stream, timing);
    if (!found)
        PacketFormatClear(&stream->Format);
    return found;
}

int OggParseSpeexHeader(const uint8_t* data, int32_t length, ReaderStream* stream, OggTiming* timing) {
    if (length < kSpeexHeaderBytes || memcmp(data, kSpeexMark, sizeof(kSpeexMark) - 1) != 0)
        return 0;
    PacketFormat* format = &stream->Format;
    PacketFormatClear(format);
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = OGG_SPEEX_TAG;
    format->Audio.SampleRate = int32_t(LoadLe32(data + 36));
    format->Audio.Channels = int32_t(LoadLe32(data + 48));
    // Bits to bytes per second; a rate of -1 becomes 0 by integer division.
    format->ByteRate = int32_t(LoadLe32(data + 52)) / 8;
    // The whole packet is kept, including whatever follows the 80 bytes required.
    if (PacketFormatSetExtra(format, length))
        memcpy(format->Extra, data, size_t(length));
    *timing = {kTicksPerTimeUnit, format->Audio.SampleRate, 0};
    return 1;
}

// Entries are reported as they are found, so a block that breaks off later returns 0 after its
// earlier comments were already handed on. The text points into data and has no terminating zero.
int OggParseComments(const uint8_t* data, size_t length, size_t offset, int framing,
                     OggCommentFn fn, void* user) {
    size_t at = offset;
    if (!Fits(length, at, 4))
        return 0;
    const uint32_t vendor = LoadLe32(data + at);
    at += 4;
    // The first test must pass before at + vendor is formed, which keeps that sum within length.
    if (!Fits(length, at, vendor) || !Fits(length, at + vendor, 4))
        return 0;
    at += vendor;
    const uint32_t count = LoadLe32(data + at);
    at += 4;
    // An overstated count cannot run on: each round uses at least the 4 length bytes, and the
    // first entry that does not fit ends the parse.
    for (uint32_t i = 0; i < count; ++i) {
        if (!Fits(length, at, 4))
            return 0;
        const uint32_t n = LoadLe32(data + at);
        at += 4;
        if (!Fits(length, at, n))
            return 0;
        fn(user, reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    // With framing set, as for OGM, a further byte with its low bit set must follow the last
    // entry; Speex blocks are parsed without it.
    return !framing || (at < length && (data[at] & 1));
}
