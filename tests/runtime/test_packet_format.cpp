#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/os/heap.h"
#include "runtime/packet_format.h"

namespace {

PacketFormat Audio(int tag, int rate, int channels, int bits) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.Bits = bits;
    return f;
}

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
    std::u16string text(capacity, u'#');
    PacketFormatDebugText(text.data(), capacity, format);
    return text.c_str();
}

// Owns a format made by the functions under test, so every case frees what they allocated.
struct OwnedFormat {
    PacketFormat F{};
    ~OwnedFormat() { PacketFormatClear(&F); }
};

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
    EXPECT_EQ(memcmp(&target.F, &zero, sizeof(zero)), 0);
}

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
    b.ByteRate = 16000;
    b.PacketRate = {25, 1};
    b.ExtraLength = -1;
    b.Audio.BlockAlign = 4;
    EXPECT_EQ(PacketFormatEqual(&a, &b), 1);
    b.Audio.SampleRate = 48000;
    EXPECT_EQ(PacketFormatEqual(&a, &b), 0);

    PacketFormat v = Video(FCC("H264"), 320, 240);
    PacketFormat w = v;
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

    PacketFormat none{};
    PacketFormat otherNone{};
    otherNone.ByteRate = 5;
    EXPECT_EQ(PacketFormatEqual(&none, &otherNone), 1);
    EXPECT_EQ(PacketFormatEqual(&none, &a), 0);
    EXPECT_EQ(PacketFormatEqual(&a, nullptr), 0);
    EXPECT_EQ(PacketFormatEqual(nullptr, &a), 0);
}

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
    subtitle.Subtitle = FCC("SSA_");
    PacketFormat none{};
    none.ByteRate = 99;
    PacketFormat unknown{};
    unknown.Type = 7;
    // Bits per second wrap as in 32-bit arithmetic.
    PacketFormat wrapping = Audio(1, 0, 0, 0);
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
    EXPECT_EQ(DebugText(&mp3, 9), u"audio fm");
    std::u16string untouched = u"##";
    PacketFormatDebugText(untouched.data(), 0, &mp3);
    EXPECT_EQ(untouched, u"##");
}

}  // namespace
