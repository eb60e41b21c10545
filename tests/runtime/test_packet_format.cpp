/*
 * Tests the life of a PacketFormat, which describes an audio, video or subtitle stream: copying,
 * comparing, resizing its extra data, completing headers and naming. The sign of ExtraLength
 * carries the ownership: a positive length means a block owned by the format, a negative one the
 * size of borrowed bytes, and zero none. A palette may point into the extra data and must follow
 * when that data moves. Formats that receive heap memory are held in OwnedFormat, so they are
 * cleared even when an assertion ends the test early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/os/heap.h"
#include "runtime/lang_text.h"
#include "runtime/packet_format.h"
#include "runtime/text_table.h"

namespace {

// Fields not given here stay zero, which the functions under test take as unknown. The rate comes
// before the channels, the other way round from AudioCase.
PacketFormat Audio(int tag, int rate, int channels, int bits) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.Bits = bits;
    return f;
}

// Sets PF_FOURCC, so the pixel format is identified by its code and not by masks or a bit count.
PacketFormat Video(FourCC fourcc, int width, int height) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.PixelFormat.Flags = PF_FOURCC;
    f.Video.PixelFormat.FourCC = fourcc;
    f.Video.Width = width;
    f.Video.Height = height;
    return f;
}

std::u16string DebugText(const PacketFormat* format, size_t capacity = 256) {
    // The filler shows how far the function wrote: without a terminator from it, the returned text
    // would run on into the # characters.
    std::u16string text(capacity, u'#');
    PacketFormatDebugText(text.data(), capacity, format);
    return text.c_str();
}

// Owns a format made by the functions under test, so every case frees what they allocated.
struct OwnedFormat {
    PacketFormat F{};
    ~OwnedFormat() { PacketFormatClear(&F); }
};

// A positive ExtraLength makes the copy allocate a block of its own, so source and copy can each
// be cleared without freeing the same memory twice.
TEST(PacketFormatCopy, DuplicatesOwnedExtraData) {
    OwnedFormat source;
    source.F = Audio(0x55, 44100, 2, 16);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    source.F.Extra = host::HeapAlloc(sizeof(bytes));
    memcpy(source.F.Extra, bytes, sizeof(bytes));
    source.F.ExtraLength = sizeof(bytes);

    OwnedFormat copy;
    ASSERT_EQ(PacketFormatCopy(&copy.F, &source.F), 0);
    ASSERT_NE(copy.F.Extra, nullptr);
    EXPECT_NE(copy.F.Extra, source.F.Extra);
    EXPECT_EQ(copy.F.ExtraLength, 5);
    EXPECT_EQ(memcmp(copy.F.Extra, bytes, sizeof(bytes)), 0);
    EXPECT_EQ(copy.F.Audio.SampleRate, 44100);
    // The copy outlives a change of its source.
    static_cast<uint8_t*>(source.F.Extra)[0] = 9;
    EXPECT_EQ(static_cast<uint8_t*>(copy.F.Extra)[0], 1);
}

// With a negative length the pointer and the length are copied as they are. The bytes live on the
// stack here, so no format may free them, and they must outlast both formats.
TEST(PacketFormatCopy, SharesBorrowedExtraData) {
    uint8_t borrowed[3] = {7, 8, 9};
    PacketFormat source = Audio(0x161, 48000, 2, 16);
    source.Extra = borrowed;
    source.ExtraLength = -3;
    OwnedFormat copy;
    PacketFormatCopy(&copy.F, &source);
    EXPECT_EQ(copy.F.Extra, borrowed);
    EXPECT_EQ(copy.F.ExtraLength, -3);
}

// Copying the palette pointer unchanged would leave it aimed at the source's block, which may be
// freed first. The copy has to point at the same offset, 40, in its own block.
TEST(PacketFormatCopy, MovesAPaletteInsideTheExtraDataIntoTheCopy) {
    OwnedFormat source;
    source.F.Type = PACKET_VIDEO;
    source.F.Video.PixelFormat.Flags = PF_PALETTE;
    source.F.Video.PixelFormat.BitCount = 8;
    const int32_t length = 40 + 256 * sizeof(Rgba);
    source.F.Extra = host::HeapAlloc(length);
    memset(source.F.Extra, 0x5a, length);
    source.F.ExtraLength = length;
    source.F.Video.PixelFormat.Palette =
        reinterpret_cast<const Rgba*>(static_cast<uint8_t*>(source.F.Extra) + 40);

    OwnedFormat copy;
    PacketFormatCopy(&copy.F, &source.F);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(copy.F.Video.PixelFormat.Palette),
              static_cast<uint8_t*>(copy.F.Extra) + 40);

    // A palette elsewhere stays where it is.
    static const Rgba outside[2] = {};
    source.F.Video.PixelFormat.Palette = outside;
    // This copy goes over a destination that already owns a block from the first one.
    PacketFormatCopy(&copy.F, &source.F);
    EXPECT_EQ(copy.F.Video.PixelFormat.Palette, outside);
}

TEST(PacketFormatCopy, ANullSourceOnlyClearsTheDestination) {
    OwnedFormat target;
    target.F = Video(FCC("XVID"), 320, 240);
    target.F.Extra = host::HeapAlloc(8);
    target.F.ExtraLength = 8;
    EXPECT_EQ(PacketFormatCopy(&target.F, nullptr), 0);
    const PacketFormat zero{};
    // Every byte must be zero, the type and the ExtraLength included. The destructor then clears a
    // format that is already empty.
    EXPECT_EQ(memcmp(&target.F, &zero, sizeof(zero)), 0);
}

// Length zero is neither owned nor borrowed, so the stray pointer must not reach the copy.
TEST(PacketFormatCopy, OwnedButEmptyExtraDataIsNotShared) {
    uint8_t stray[4] = {};
    PacketFormat source = Audio(1, 8000, 1, 8);
    source.Extra = stray;
    source.ExtraLength = 0;
    OwnedFormat copy;
    PacketFormatCopy(&copy.F, &source);
    EXPECT_EQ(copy.F.Extra, nullptr);
    EXPECT_EQ(copy.F.ExtraLength, 0);
}

TEST(PacketFormatEqual, ComparesByTypeAndIgnoresRatesAndExtraData) {
    PacketFormat a = Audio(0x55, 44100, 2, 16);
    PacketFormat b = a;
    // These four fields may differ between formats that count as equal; the sample rate changed
    // below may not.
    b.ByteRate = 16000;
    b.PacketRate = {25, 1};
    b.ExtraLength = -1;
    b.Audio.BlockAlign = 4;
    EXPECT_EQ(PacketFormatEqual(&a, &b), 1);
    b.Audio.SampleRate = 48000;
    EXPECT_EQ(PacketFormatEqual(&a, &b), 0);

    PacketFormat v = Video(FCC("H264"), 320, 240);
    PacketFormat w = v;
    // The direction plays no part in equality, whereas the width does.
    w.Video.Direction = DIR_MIRRORY;
    EXPECT_EQ(PacketFormatEqual(&v, &w), 1);
    w.Video.Width = 176;
    EXPECT_EQ(PacketFormatEqual(&v, &w), 0);

    PacketFormat s{};
    s.Type = PACKET_SUBTITLE;
    s.Subtitle = FCC("SSA_");
    PacketFormat t = s;
    EXPECT_EQ(PacketFormatEqual(&s, &t), 1);
    t.Subtitle = FCC("SRT_");
    EXPECT_EQ(PacketFormatEqual(&s, &t), 0);

    // Two formats without a type are equal whatever their other fields hold, and a null on either
    // side equals no format.
    PacketFormat none{};
    PacketFormat otherNone{};
    otherNone.ByteRate = 5;
    EXPECT_EQ(PacketFormatEqual(&none, &otherNone), 1);
    EXPECT_EQ(PacketFormatEqual(&none, &a), 0);
    EXPECT_EQ(PacketFormatEqual(&a, nullptr), 0);
    EXPECT_EQ(PacketFormatEqual(nullptr, &a), 0);
}

// Fields that are zero are left out of the text: the first format has no bit count, and none is
// printed. The bit rate is the byte rate times eight, so 16000 reads as 128000.
TEST(PacketFormatDebugText, DescribesEachType) {
    PacketFormat mp3 = Audio(0x55, 44100, 2, 0);
    mp3.ByteRate = 16000;
    PacketFormat xvid = Video(FCC("XVID"), 320, 240);
    xvid.Video.Pitch = 0;
    xvid.Video.Direction = DIR_MIRRORY;
    PacketFormat rgb{};
    rgb.Type = PACKET_VIDEO;
    PixelFormatSetRgb(&rgb.Video.PixelFormat, 16, 5, 6, 5, 0, 0, 0);
    rgb.Video.Width = 176;
    rgb.Video.Height = 144;
    rgb.Video.Pitch = 352;
    PacketFormat subtitle{};
    subtitle.Type = PACKET_SUBTITLE;
    // The underscore pads a three-letter code to four characters and is dropped when printed.
    subtitle.Subtitle = FCC("SSA_");
    PacketFormat none{};
    none.ByteRate = 99;
    PacketFormat unknown{};
    unknown.Type = 7;
    // Bits per second wrap as in 32-bit arithmetic.
    PacketFormat wrapping = Audio(1, 0, 0, 0);
    // 0x10000001 times 8 is 0x80000008 in 32 bits, which reads as -2147483640.
    wrapping.ByteRate = 0x10000001;

    const struct {
        const PacketFormat* Format;
        std::u16string Text;
    } cases[] = {
        {&mp3, u"audio fmt=0055 rate=44100 ch=2 bitrate=128000"},
        {&xvid, u"video fourcc=XVID width=320 height=240 dir=4"},
        {&rgb, u"video bitcount=16 rmask=f800 gmask=07e0 bmask=001f width=176 height=144 pitch=352"},
        {&subtitle, u"subtitle fourcc=SSA"},
        {&none, u"none"},
        {&unknown, u"unknown=7"},
        {&wrapping, u"audio fmt=0001 bitrate=-2147483640"},
        {nullptr, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebugText(c.Format), c.Text);
}

TEST(PacketFormatDebugText, StaysInsideASmallBuffer) {
    PacketFormat mp3 = Audio(0x55, 44100, 2, 16);
    // Nine characters of room hold eight of text and the terminator.
    EXPECT_EQ(DebugText(&mp3, 9), u"audio fm");
    std::u16string untouched = u"##";
    // A capacity of zero leaves no room even for the terminator, so the buffer must not be
    // touched.
    PacketFormatDebugText(untouched.data(), 0, &mp3);
    EXPECT_EQ(untouched, u"##");
}

}  // namespace

namespace {

// The return value tells whether the format has extra data afterwards, so a request for length 0
// frees the block and answers 0.
TEST(PacketFormatSetExtra, ResizesKeepingTheContents) {
    OwnedFormat f;
    f.F = Audio(0x55, 44100, 2, 16);
    ASSERT_EQ(PacketFormatSetExtra(&f.F, 4), 1);
    memcpy(f.F.Extra, "abcd", 4);
    ASSERT_EQ(PacketFormatSetExtra(&f.F, 2), 1);
    EXPECT_EQ(f.F.ExtraLength, 2);
    ASSERT_EQ(PacketFormatSetExtra(&f.F, 6), 1);
    // Just the two bytes that survived the shrink are compared; what the regrown part holds is
    // left open.
    EXPECT_EQ(memcmp(f.F.Extra, "ab", 2), 0);
    EXPECT_EQ(PacketFormatSetExtra(&f.F, 0), 0);
    EXPECT_EQ(f.F.Extra, nullptr);
    EXPECT_EQ(f.F.ExtraLength, 0);
}

// Resizing borrowed bytes gives the format a block of its own with the old contents in front. The
// length turns from -3 to 5, which marks the change of ownership.
TEST(PacketFormatSetExtra, NeverResizesBorrowedData) {
    uint8_t borrowed[3] = {7, 8, 9};
    OwnedFormat f;
    f.F = Audio(0x161, 48000, 2, 16);
    f.F.Extra = borrowed;
    f.F.ExtraLength = -3;
    ASSERT_EQ(PacketFormatSetExtra(&f.F, 5), 1);
    EXPECT_NE(f.F.Extra, borrowed);
    EXPECT_EQ(f.F.ExtraLength, 5);
    EXPECT_EQ(memcmp(f.F.Extra, borrowed, 3), 0);
}

TEST(PacketFormatSetExtra, KeepsAPaletteInsideTheExtraData) {
    OwnedFormat f;
    f.F.Type = PACKET_VIDEO;
    f.F.Video.PixelFormat.Flags = PF_PALETTE;
    ASSERT_EQ(PacketFormatSetExtra(&f.F, 16), 1);
    f.F.Video.PixelFormat.Palette = reinterpret_cast<const Rgba*>(static_cast<uint8_t*>(f.F.Extra) + 8);
    // Growing from 16 bytes to a megabyte makes it likely that the block moves; if it stayed in
    // place, a palette pointer that was not adjusted would still be right.
    ASSERT_EQ(PacketFormatSetExtra(&f.F, 1 << 20), 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(f.F.Video.PixelFormat.Palette),
              static_cast<uint8_t*>(f.F.Extra) + 8);
}

// One row of the table: first the header fields as given, then, under the Want names, what they
// must be after normalizing.
struct AudioCase {
    const char* Name;
    int32_t Tag, Channels, Rate, BlockAlign, Bits, ByteRate;
    uint32_t Mask;
    int32_t WantTag, WantBits, WantFrac, WantBlockAlign, WantByteRate;
    uint32_t WantFlags, WantMask;
};

TEST(PacketFormatNormalize, CompletesAudioFormats) {
    // Twelve bits round up to 16, while FracBits is taken from the given 12 and becomes 11. Two
    // channels of 16 bits make a BlockAlign of 4, and 8000 samples a second make 32000 bytes. A
    // tag above 0x2000 becomes PCM when its sizes agree exactly, as 44100 * 4 = 176400 does. In
    // the last row the sums wrap in 32 bits: the bits round up to 0x80000000, and an eighth of the
    // wrapped product is 0xf0000000.
    const AudioCase cases[] = {
        {"pcm 12 bits rounds up", 1, 2, 8000, 0, 12, 0, 0, 1, 16, 11, 4, 32000, 0, 0x3},
        {"pcm 8 bits is unsigned", 1, 1, 8000, 1, 8, 8000, 0, 1, 8, 7, 1, 8000, AUDIO_UNSIGNED, 0x4},
        {"private tag with pcm sizes", 0x2001, 2, 44100, 4, 16, 176400, 0, 1, 16, 15, 4, 176400, 0, 0x3},
        {"private tag one byte off", 0x2001, 2, 44100, 4, 16, 176401, 0, 0x2001, 16, 0, 4, 176401, 0, 0x3},
        {"tag 0x2000 stays", 0x2000, 2, 44100, 4, 16, 176400, 0, 0x2000, 16, 0, 4, 176400, 0, 0x3},
        {"5 channels", 0x55, 5, 48000, 1, 0, 0, 0, 0x55, 0, 0, 1, 0, 0, 0x37},
        {"6 channels", 0x55, 6, 48000, 1, 0, 0, 0, 0x55, 0, 0, 1, 0, 0, 0x3F},
        {"3 channels keep no mask", 0x55, 3, 48000, 1, 0, 0, 0, 0x55, 0, 0, 1, 0, 0, 0},
        {"a given mask stays", 1, 2, 8000, 4, 16, 32000, 0x600, 1, 16, 15, 4, 32000, 0, 0x600},
        {"lying sizes do not overflow", 1, 0x7fffffff, 0x7fffffff, 0, 0x7fffffff, 0, 0, 1,
         int32_t(0x80000000u), 0x7ffffffe, int32_t(0xf0000000u), 0x10000000, 0, 0},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PacketFormat f = Audio(c.Tag, c.Rate, c.Channels, c.Bits);
        f.Audio.BlockAlign = c.BlockAlign;
        f.ByteRate = c.ByteRate;
        f.Audio.ChannelMask = c.Mask;
        PacketFormatNormalize(&f);
        EXPECT_EQ(f.Audio.FormatTag, c.WantTag);
        EXPECT_EQ(f.Audio.Bits, c.WantBits);
        EXPECT_EQ(f.Audio.FracBits, c.WantFrac);
        EXPECT_EQ(f.Audio.BlockAlign, c.WantBlockAlign);
        EXPECT_EQ(f.ByteRate, c.WantByteRate);
        EXPECT_EQ(f.Audio.Flags, c.WantFlags);
        EXPECT_EQ(f.Audio.ChannelMask, c.WantMask);
    }
}

// The 22 bytes that follow WAVEFORMATEX in a WAVE_FORMAT_EXTENSIBLE header.
std::vector<uint8_t> ExtensibleExtra(uint16_t subTag, uint32_t mask) {
    std::vector<uint8_t> extra = {32, 0, uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16),
                                  uint8_t(mask >> 24), uint8_t(subTag), uint8_t(subTag >> 8),
                                  0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return extra;
}

// The real tag is taken when the length reaches 22, owned or borrowed, and the GUID belongs to the
// known family. The mask comes from the header unless one was given. Otherwise the sizes decide,
// and stereo gets its usual mask of 0x3.
TEST(PacketFormatNormalize, ExtensibleHeadersNameTheirRealTag) {
    const struct {
        const char* Name;
        std::vector<uint8_t> Extra;
        int32_t Length;   // of the extra data as the format says it (negative: borrowed)
        uint32_t GivenMask;
        int32_t WantTag;
        uint32_t WantMask;
    } cases[] = {
        {"float", ExtensibleExtra(3, 0x4), 22, 0, 3, 0x4},
        {"a-law", ExtensibleExtra(6, 0xB), 22, 0, 6, 0xB},
        {"mu-law borrowed", ExtensibleExtra(7, 0x4), -22, 0, 7, 0x4},
        {"pcm keeps a given mask", ExtensibleExtra(1, 0x3F), 22, 0x3, 1, 0x3},
        {"too short", ExtensibleExtra(3, 0x4), 21, 0, WAVE_FORMAT_PCM, 0x3},
        {"other guid family", [] {
             auto e = ExtensibleExtra(3, 0x4);
             // One changed byte at the end is enough to make the GUID a foreign one.
             e[21] = 0;
             return e;
         }(), 22, 0, WAVE_FORMAT_PCM, 0x3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // 32-bit stereo at 8000 Hz: PCM sizes, so an unknown GUID falls to the PCM rule.
        PacketFormat f = Audio(WAVE_FORMAT_EXTENSIBLE, 8000, 2, 32);
        f.Audio.BlockAlign = 8;
        f.ByteRate = 64000;
        f.Audio.ChannelMask = c.GivenMask;
        std::vector<uint8_t> extra = c.Extra;
        // The vector keeps its memory even where the length is positive, so this format must not
        // go into OwnedFormat, and normalizing must leave the pointer alone.
        f.Extra = extra.data();
        f.ExtraLength = c.Length;
        PacketFormatNormalize(&f);
        EXPECT_EQ(f.Audio.FormatTag, c.WantTag);
        EXPECT_EQ(f.Audio.ChannelMask, c.WantMask);
        EXPECT_EQ(f.Extra, extra.data());
    }
}

// Before the call, FourCC holds the compression value of a bitmap header and a negative height may
// stand for the row order. Afterwards the height is positive and Direction carries the order. The
// sign works in opposite ways: a positive height mirrors RGB and palette pictures, while in the
// FourCC rows the negative one does.
TEST(PacketFormatNormalize, CompletesBitmapHeaders) {
    const struct {
        const char* Name;
        FourCC Compression;
        int BitCount;
        int Height;
        uint32_t WantFlags;
        FourCC WantFourCC;
        uint32_t WantDirection;
        int WantHeight;
        // A 24-bit row of 10 pixels has 30 bytes and is expected as 32; the 8-bit row stays at 10.
        int WantPitch;   // of rows 10 pixels wide
    } cases[] = {
        {"8-bit palette", 0, 8, 20, PF_PALETTE, 0, DIR_MIRRORY, 20, 10},
        {"16-bit 5:5:5 top-down", 0, 16, -240, PF_RGB, 0, 0, 240, 20},
        {"24-bit", 0, 24, 20, PF_RGB, 0, DIR_MIRRORY, 20, 32},
        {"bit fields", 3, 16, 20, PF_RGB, 3, DIR_MIRRORY, 20, 20},
        // Compressed pictures have no rows to measure.
        {"rle8", 1, 8, 20, PF_FOURCC, FCC("RLE8"), 0, 20, 0},
        {"rle4", 2, 4, 20, PF_FOURCC, FCC("RLE4"), 0, 20, 0},
        {"lower-case fourcc", FCC("xvid"), 12, -20, PF_FOURCC, FCC("XVID"), DIR_MIRRORY, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PacketFormat f{};
        f.Type = PACKET_VIDEO;
        f.Video.PixelFormat.FourCC = c.Compression;
        f.Video.PixelFormat.BitCount = c.BitCount;
        f.Video.Width = 10;
        f.Video.Height = c.Height;
        PacketFormatNormalize(&f);
        EXPECT_EQ(f.Video.PixelFormat.Flags, c.WantFlags);
        EXPECT_EQ(f.Video.PixelFormat.FourCC, c.WantFourCC);
        EXPECT_EQ(f.Video.Direction, c.WantDirection);
        EXPECT_EQ(f.Video.Height, c.WantHeight);
        EXPECT_EQ(f.Video.Pitch, c.WantPitch);
    }
    PacketFormat rgb16{};
    rgb16.Type = PACKET_VIDEO;
    rgb16.Video.PixelFormat.BitCount = 16;
    PacketFormatNormalize(&rgb16);
    // Without given masks, 16 bits are taken as 5:5:5, which leaves the top bit unused.
    EXPECT_EQ(rgb16.Video.PixelFormat.RMask, 0x7C00u);
    EXPECT_EQ(rgb16.Video.PixelFormat.GMask, 0x03E0u);
    EXPECT_EQ(rgb16.Video.PixelFormat.BMask, 0x001Fu);
}

TEST(PacketFormatSetPcm, KeepsAtMostTwoChannels) {
    // Each pair holds the channels given and the channels expected, so six are reduced to two.
    const int32_t counts[][2] = {{1, 1}, {2, 2}, {6, 2}};
    for (const auto& count : counts) {
        OwnedFormat source;
        source.F = Audio(0x55, 22050, count[0], 0);
        source.F.Extra = host::HeapAlloc(4);
        source.F.ExtraLength = 4;
        OwnedFormat pcm;
        PacketFormatSetPcm(&pcm.F, &source.F, 16);
        EXPECT_EQ(pcm.F.Audio.FormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(pcm.F.Audio.Channels, count[1]);
        EXPECT_EQ(pcm.F.Audio.SampleRate, 22050);
        EXPECT_EQ(pcm.F.Audio.BlockAlign, 2 * count[1]);
        EXPECT_EQ(pcm.F.Audio.ChannelMask, count[1] == 1 ? 0x4u : 0x3u);
        // The extra data belongs to the compressed format and means nothing for PCM, so it is not
        // carried over.
        EXPECT_EQ(pcm.F.Extra, nullptr);
        // In place, the source's extra data is freed (the sanitizer would see a leak).
        PacketFormatSetPcm(&source.F, &source.F, 24);
        EXPECT_EQ(source.F.Audio.Bits, 24);
        EXPECT_EQ(source.F.Audio.Channels, count[1]);
    }
}

// Zero stands for unknown, so the bit count, the mask and the rates are filled from the second
// format.
TEST(PacketFormatFillMissing, TakesOnlyWhatIsUnknown) {
    PacketFormat a = Audio(0x55, 0, 0, 0);
    PacketFormat b = Audio(0x55, 44100, 2, 16);
    b.Audio.FracBits = 15;
    b.Audio.ChannelMask = 0x3;
    b.ByteRate = 16000;
    b.PacketRate = {38, 1};
    // Set to a value that differs from the other format to prove that it is replaced, not kept.
    a.Audio.Channels = 1;
    PacketFormatFillMissing(&a, &b);
    // Channels and rate always come from the other format.
    EXPECT_EQ(a.Audio.Channels, 2);
    EXPECT_EQ(a.Audio.SampleRate, 44100);
    EXPECT_EQ(a.Audio.Bits, 16);
    EXPECT_EQ(a.Audio.FracBits, 15);
    EXPECT_EQ(a.Audio.ChannelMask, 0x3u);
    EXPECT_EQ(a.ByteRate, 16000);
    EXPECT_EQ(a.PacketRate.Num, 38);

    PacketFormat v = Video(FCC("XVID"), 0, 0);
    v.Video.Aspect = 0x10000;
    PacketFormat w = Video(FCC("XVID"), 320, 240);
    w.Video.Direction = DIR_MIRRORY;
    w.Video.Aspect = 0x20000;
    PacketFormatFillMissing(&v, &w);
    EXPECT_EQ(v.Video.Width, 320);
    EXPECT_EQ(v.Video.Height, 240);
    EXPECT_EQ(v.Video.Direction, DIR_MIRRORY);
    // An aspect that is already set stays, even though the other format has another one.
    EXPECT_EQ(v.Video.Aspect, 0x10000);

    PacketFormat other = Audio(1, 8000, 1, 8);
    // No extra data is involved, so a plain copy is enough for comparing the bytes afterwards.
    // Formats of different types must leave the first one unchanged.
    PacketFormat before = v;
    PacketFormatFillMissing(&v, &other);
    EXPECT_EQ(memcmp(&v, &before, sizeof(v)), 0);
}

// The audio comparison passes formats that differ just in their bit count. The video comparison
// asks for the same picture in another direction, and its third argument is the set of direction
// bits that may differ.
TEST(PacketFormatCompare, AudioSameAndVideoInAnotherDirection) {
    PacketFormat a = Audio(0x55, 44100, 2, 16);
    PacketFormat b = Audio(0x55, 44100, 2, 8);
    EXPECT_EQ(PacketFormatAudioSame(&a, &b), 1);
    b.Audio.SampleRate = 22050;
    EXPECT_EQ(PacketFormatAudioSame(&a, &b), 0);
    EXPECT_EQ(PacketFormatAudioSame(&a, nullptr), 0);

    PacketFormat v = Video(FCC("YV12"), 320, 240);
    v.Video.Pitch = 320;
    PacketFormat turned = Video(FCC("YV12"), 240, 320);
    turned.Video.Pitch = 240;
    turned.Video.Direction = DIR_SWAPXY;
    // Swapping the axes turns 320x240 into 240x320, so the sizes are matched crosswise; the
    // different pitch does not stand in the way.
    EXPECT_EQ(PacketFormatVideoEqualDir(&v, &turned, 7), 1);
    EXPECT_EQ(PacketFormatVideoEqualDir(&v, &turned, DIR_MIRRORX), 0);
    turned.Video.Direction = DIR_MIRRORX;
    EXPECT_EQ(PacketFormatVideoEqualDir(&v, &turned, 7), 0);   // not swapped: 240x320 differs
    PacketFormat mirrored = v;
    mirrored.Video.Direction = DIR_MIRRORX;
    EXPECT_EQ(PacketFormatVideoEqualDir(&v, &mirrored, 7), 1);
    // Identical formats give 0, because some direction bit has to differ.
    EXPECT_EQ(PacketFormatVideoEqualDir(&v, &v, 7), 0);
}

TEST(PacketFormatName, FourCCUpperAndContentTypes) {
    EXPECT_EQ(FourCCUpper(FCC("xViD")), FCC("XVID"));
    // Digits and the padding underscore pass through unchanged.
    EXPECT_EQ(FourCCUpper(FCC("h26_")), FCC("H26_"));
    const struct {
        PacketFormat Format;
        std::u16string Type;
    } cases[] = {
        {Video(FCC("XVID"), 1, 1), u"vcodec/XVID"},
        {Video(FCC("TCP_"), 1, 1), u"vcodec/TCP"},
        {Audio(0x55, 1, 1, 1), u"acodec/0x0055"},
        {[] {
             PacketFormat s{};
             s.Type = PACKET_SUBTITLE;
             s.Subtitle = FCC("SSA_");
             return s;
         }(), u"subtitle/SSA"},
    };
    for (const auto& c : cases) {
        // The buffer is filled beforehand, so a missing terminator would show up in the
        // comparison.
        std::u16string text(CONTENT_TYPE_CHARS, u'#');
        EXPECT_EQ(PacketFormatGetContentType(&c.Format, text.data(), text.size()), 1);
        EXPECT_EQ(std::u16string(text.c_str()), c.Type);
    }
    PacketFormat none{};
    WChar untouched[4] = u"abc";
    // A format without a type has no content type: the call answers 0 and leaves the caller's
    // buffer as it was.
    EXPECT_EQ(PacketFormatGetContentType(&none, untouched, 4), 0);
    EXPECT_EQ(std::u16string(untouched), u"abc");
}

}  // namespace

namespace {

// A name from the text table is preferred, with the code itself as the fallback, while YUV, RGB
// and PCM have texts of their own here. Audio tags are looked up by a code made of four upper-case
// hex digits, so 0x55 is found as 0055. A larger value is cut to its low 16 bits: 0x1674f is shown
// as 674F.
TEST(PacketFormatName, DisplayNamesComeFromTheCodecTexts) {
    TextTable texts{};
    TextTableInit(&texts, 4096, 1);
    // The names are read through this shared setting, so the table must be in place before the
    // first lookup.
    LangSetTable(&texts);
    TextTableSet(&texts, 1, FCC("XVID"), CODEC_NAME_TEXT, u"MPEG-4 Video");
    TextTableSet(&texts, 1, FCC("0055"), CODEC_NAME_TEXT, u"MPEG Layer-3");
    TextTableSet(&texts, 1, FCC("AAC0"), CODEC_NAME_TEXT, u"AAC");
    TextTableSet(&texts, 1, FCC("SRT_"), CODEC_NAME_TEXT, u"SubRip");
    PacketFormat yuv = Video(FCC("YV12"), 16, 16);
    PacketFormat rgb{};
    rgb.Type = PACKET_VIDEO;
    PixelFormatSetRgb(&rgb.Video.PixelFormat, 16, 5, 6, 5, 0, 0, 0);
    PacketFormat ssa{};
    ssa.Type = PACKET_SUBTITLE;
    ssa.Subtitle = FCC("SSA_");
    PacketFormat srt = ssa;
    srt.Subtitle = FCC("SRT_");
    const struct {
        PacketFormat Format;
        std::u16string Name;
    } cases[] = {
        {Video(FCC("XVID"), 1, 1), u"MPEG-4 Video"},
        {Video(FCC("ABCD"), 1, 1), u"ABCD"},
        {yuv, u"YUV"},
        {rgb, u"RGB 16 bits"},
        {Audio(1, 1, 1, 1), u"PCM"},
        {Audio(0x55, 1, 1, 1), u"MPEG Layer-3"},
        {Audio(0xaac0, 1, 1, 1), u"AAC"},
        {Audio(0x1234, 1, 1, 1), u"1234"},
        {Audio(0x1674f, 1, 1, 1), u"674F"},
        {ssa, u"SSA"},
        {srt, u"SubRip"},
    };
    // The checks in this loop do not end the test when they fail, so the cleanup below is still
    // reached.
    for (const auto& c : cases) {
        WChar name[32];
        EXPECT_EQ(PacketFormatDisplayName(&c.Format, name, 32), 1);
        EXPECT_EQ(std::u16string(name), c.Name);
    }
    PacketFormat none{};
    WChar name[4] = u"abc";
    EXPECT_EQ(PacketFormatDisplayName(&none, name, 4), 0);
    // The table is detached before it is destroyed; in the other order the shared setting would
    // point at a finished table for a moment.
    LangSetTable(nullptr);
    TextTableDone(&texts);
}

}  // namespace
