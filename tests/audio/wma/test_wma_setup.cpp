// The WMA decoder's set-up: the format verdicts in their order, and the per-stream constants
// that the encoder's byte rate decides (frame length, table set, noise substitution, blocks,
// band tables).
#include <gtest/gtest.h>

#include "audio/wma/wma_internal.h"
#include "tests/audio/wma/wma_test_support.h"

namespace {

// Checks which formats WmaDecoderInit accepts and what constants it derives from those it takes.
// Each test fills a WmaInputFormat through WmaTestFormat, passes it to a decoder through
// WmaSetupInit, and then reads the results straight from the decoder's Setup, so no packet is ever
// decoded. The holder creates its decoder on construction and frees it when the scope ends;
// table-driven tests build one per case, so no case sees the set-up of another. Setup holds
// meaningful values only after a successful init, which is why tests assert WMA_S_OK before they
// read it.
struct WmaSetupDecoder {
    WmaDecoder* Dec = WmaDecoderNew();
    ~WmaSetupDecoder() { WmaDecoderFree(Dec); }
};

// The output format copies rate, channels and mask from the input, so a refusal never comes from a
// mismatch of these between the two. Output stays at 16 bits even when the input claims another
// depth, as in the 8-bit case.
int32_t WmaSetupInit(WmaDecoder* dec, const WmaInputFormat& f, int* state) {
    const WmaPcmFormat out{f.SampleRate, f.Channels, f.ChannelMask, 16, 2, 0};
    return WmaDecoderInit(dec, &f, &out, state);
}

TEST(WmaSetup, FormatVerdictsComeInTheirOrder) {
    struct Case {
        const char* What;
        WmaInputFormat Format;
        int32_t Want;
    };
    WmaInputFormat noAlign = WmaTestFormat(WMA_TAG_V2, 2, 44100, 16000, 1);
    noAlign.BlockAlign = 0;
    WmaInputFormat eightBits = WmaTestFormat(WMA_TAG_V2, 2, 44100, 16000, 1);
    eightBits.BitsPerSample = 8;
    // Breaks two rules at once, block align 0 and three channels. The first alone gives
    // WMA_E_INVALIDARG and the second WMA_E_NOTSUPPORTED, so the verdict tells which check runs
    // first.
    WmaInputFormat noAlignUnsupported = noAlign;
    noAlignUnsupported.Channels = 3;
    // The accepted rows stand beside refused neighbours to fix the limits: 48000 Hz passes and
    // 48001 Hz does not. A byte rate of 0 and one with the top bit set are both refused, but with
    // different codes.
    const Case cases[] = {
        {"pro tag", WmaTestFormat(WMA_TAG_PRO, 2, 44100, 16000, 1), WMA_E_NOTSUPPORTED},
        {"lossless tag", WmaTestFormat(WMA_TAG_LOSSLESS, 2, 44100, 16000, 1), WMA_E_NOTSUPPORTED},
        {"48001 Hz", WmaTestFormat(WMA_TAG_V2, 2, 48001, 16000, 1), WMA_E_NOTSUPPORTED},
        {"three channels", WmaTestFormat(WMA_TAG_V2, 3, 44100, 16000, 1), WMA_E_NOTSUPPORTED},
        {"8 bits", eightBits, WMA_E_NOTSUPPORTED},
        {"rate 0", WmaTestFormat(WMA_TAG_V2, 2, 0, 16000, 1), WMA_E_NOTSUPPORTED},
        {"no channel", WmaTestFormat(WMA_TAG_V2, 0, 44100, 16000, 1), WMA_E_NOTSUPPORTED},
        {"byte rate top bit", WmaTestFormat(WMA_TAG_V2, 2, 44100, int(0x80000000u), 1), WMA_E_INVALIDARG},
        {"block align 0", noAlign, WMA_E_INVALIDARG},
        {"channels before block align", noAlignUnsupported, WMA_E_NOTSUPPORTED},
        {"byte rate 0", WmaTestFormat(WMA_TAG_V2, 2, 44100, 0, 1), WMA_E_NOTSUPPORTED},
        // One byte per second would need 4096-sample frames, beyond the transform's sizes.
        {"frame beyond 2048", WmaTestFormat(WMA_TAG_V2, 1, 44100, 1, 1), WMA_E_NOTSUPPORTED},
        {"48000 Hz", WmaTestFormat(WMA_TAG_V2, 2, 48000, 16000, 1), WMA_S_OK},
        {"version 1", WmaTestFormat(WMA_TAG_V1, 1, 22050, 2500, 1), WMA_S_OK},
    };
    for (const Case& c : cases) {
        WmaSetupDecoder d;
        int state = -1;
        EXPECT_EQ(WmaSetupInit(d.Dec, c.Format, &state), c.Want) << c.What;
        // State starts at -1, which shows that a refused format leaves the caller's variable
        // untouched; only success writes WMA_STATE_INPUT.
        EXPECT_EQ(state, c.Want == WMA_S_OK ? WMA_STATE_INPUT : -1) << c.What;
    }
}

TEST(WmaSetup, NullArgumentsAreRefused) {
    WmaSetupDecoder d;
    const WmaInputFormat f = WmaTestFormat(WMA_TAG_V2, 2, 44100, 16000, 1);
    const WmaPcmFormat out{44100, 2, 0, 16, 2, 0};
    int state = 0;
    // One argument is null in each call while the others are valid, so each refusal can be traced
    // to a single check.
    EXPECT_EQ(WmaDecoderInit(nullptr, &f, &out, &state), WMA_E_INVALIDARG);
    EXPECT_EQ(WmaDecoderInit(d.Dec, nullptr, &out, &state), WMA_E_INVALIDARG);
    EXPECT_EQ(WmaDecoderInit(d.Dec, &f, nullptr, &state), WMA_E_INVALIDARG);
    EXPECT_EQ(WmaDecoderInit(d.Dec, &f, &out, nullptr), WMA_E_INVALIDARG);
    // Freeing null must do nothing; the test passes by returning from the call.
    WmaDecoderFree(nullptr);
}

// What the encoder's byte rate decides, for the rates and rates of the test media.
TEST(WmaSetup, ByteRateDecidesFrameTableSetAndNoise) {
    struct Case {
        uint16_t Tag;
        int Channels, Rate, ByteRate;
        int FrameLength, TableSet, Noise;
        float NoiseFrequency;
    };
    // Bits per sample are ByteRate * 8 / (Rate * Channels), so 1000 bytes at 8000 Hz mono give 1.0
    // and 500 give 0.5. Rows without noise coding expect half the sample rate as noise frequency.
    // The two 32000 Hz rows differ only in the tag, yet version 1 gets half the frame length and
    // noise coding.
    const Case cases[] = {
        {WMA_TAG_V2, 2, 44100, 16000, 2048, 3, 0, 22050.0f},   // 128k
        {WMA_TAG_V2, 2, 44100, 8000, 2048, 3, 0, 22050.0f},    // 64k
        {WMA_TAG_V2, 2, 44100, 6000, 2048, 2, 0, 22050.0f},    // 48k
        {WMA_TAG_V2, 2, 44100, 4500, 2048, 1, 0, 22050.0f},    // 36k
        {WMA_TAG_V2, 2, 44100, 4000, 2048, 1, 1, 8820.0f},     // 32k
        {WMA_TAG_V2, 2, 44100, 3000, 2048, 1, 1, 8820.0f},     // 24k
        {WMA_TAG_V2, 1, 22050, 2500, 1024, 3, 1, 7717.5f},     // 20k mono
        {WMA_TAG_V1, 2, 32000, 8000, 1024, 3, 1, 12000.0f},    // the "other" rule
        {WMA_TAG_V2, 2, 32000, 8000, 2048, 3, 0, 16000.0f},    // the 22050 rule
        {WMA_TAG_V2, 1, 8000, 1000, 512, 3, 0, 4000.0f},       // Bps 1.0
        {WMA_TAG_V2, 1, 8000, 500, 512, 3, 1, 2000.0f},        // Bps 0.5
        {WMA_TAG_V2, 2, 48000, 16000, 2048, 3, 0, 24000.0f},
    };
    for (const Case& c : cases) {
        WmaSetupDecoder d;
        int state = 0;
        // A failed assertion leaves the whole test, so the remaining cases are not run either.
        ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(c.Tag, c.Channels, c.Rate, c.ByteRate, 1), &state), WMA_S_OK)
            << c.Rate << " " << c.ByteRate;
        const WmaSetup& s = d.Dec->Setup;
        EXPECT_EQ(s.FrameLength, c.FrameLength) << c.Rate << " " << c.ByteRate;
        // Ties the two fields together: the frame length must be a power of two, 11 bits for 2048.
        EXPECT_EQ(1 << s.FrameLengthBits, c.FrameLength);
        EXPECT_EQ(s.CoefTableSet, c.TableSet) << c.Rate << " " << c.ByteRate;
        EXPECT_EQ(s.UseNoiseCoding, c.Noise) << c.Rate << " " << c.ByteRate;
        EXPECT_FLOAT_EQ(s.NoiseFrequency, c.NoiseFrequency) << c.Rate << " " << c.ByteRate;
        // The top 9 percent of the coefficients are cut off, in integer arithmetic that multiplies
        // before it divides: 2048 * 9 / 100 is 184, so CoefEnd is 1864.
        EXPECT_EQ(s.CoefEnd, c.FrameLength - c.FrameLength * 9 / 100);
        EXPECT_EQ(s.ClipLow, -32768);
        EXPECT_EQ(s.ClipHigh, 32767);
    }
}

TEST(WmaSetup, BitsPerSampleAndByteOffsetWidth) {
    WmaSetupDecoder d;
    int state = 0;
    ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_V2, 2, 44100, 16000, 1), &state), WMA_S_OK);
    const WmaSetup& s = d.Dec->Setup;
    EXPECT_NEAR(s.Bps, 1.451, 1e-3);
    // 1.6 times the value above, for this stereo stream.
    EXPECT_NEAR(s.Bps1, 2.322, 1e-3);
    // 2048 x 1.451 / 8 = 371.5 bytes a frame: floor(log2(372)) + 2.
    EXPECT_EQ(s.ByteOffsetBits, 10);
    EXPECT_FLOAT_EQ(s.NoiseMultiplier, 0.02f);
}

TEST(WmaSetup, BlockSizesFollowTheOptions) {
    struct Case {
        uint16_t Tag;
        int ByteRate;
        uint16_t Options;
        int MaxSubdivisions, BlockSizeCount, MinBlockLength, Variable;
    };
    // The shortest block is 2048 / MaxSubdivisions. Version 2 has one band table for each halving
    // plus the full length, so 8 subdivisions give 2048, 1024, 512 and 256, four sizes.
    const Case cases[] = {
        {WMA_TAG_V2, 16000, 0x0001, 1, 1, 2048, 0},
        {WMA_TAG_V2, 16000, 0x0005, 1, 1, 2048, 0},        // variable blocks need the reservoir
        {WMA_TAG_V2, 16000, 0x0007, 8, 4, 256, 1},
        {WMA_TAG_V2, 6000, 0x0007, 2, 2, 1024, 1},         // under 4000 bytes a channel
        {WMA_TAG_V2, 16000, 0x001F, 16, 5, 128, 1},        // 8 << 3 limited to 2048 / 128
        {WMA_TAG_V1, 16000, 0x0007, 8, 1, 256, 1},         // version 1 keeps one band table
    };
    for (const Case& c : cases) {
        WmaSetupDecoder d;
        int state = 0;
        ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(c.Tag, 2, 44100, c.ByteRate, c.Options), &state), WMA_S_OK)
            << c.Options;
        const WmaSetup& s = d.Dec->Setup;
        EXPECT_EQ(s.MaxSubdivisions, c.MaxSubdivisions) << c.Options;
        EXPECT_EQ(s.BlockSizeCount, c.BlockSizeCount) << c.Options;
        EXPECT_EQ(s.MinBlockLength, c.MinBlockLength) << c.Options;
        EXPECT_EQ(s.UseVariableBlocks, c.Variable) << c.Options;
    }
}

TEST(WmaSetup, FixedBandTablesAreRoundedToFours) {
    WmaSetupDecoder d;
    int state = 0;
    ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_V2, 2, 44100, 16000, 0x0007), &state), WMA_S_OK);
    const WmaSetup& s = d.Dec->Setup;
    // Block length 512 (row 2): the 44100 Hz table for twice that.
    const int want[] = {0, 4, 12, 20, 24, 36, 48, 56, 64, 88, 104, 124, 148, 180, 220, 280, 360, 512};
    ASSERT_EQ(s.BandCount[2], 17);
    // 17 bands have 18 edges, the last being the block length, hence the inclusive bound.
    for (int i = 0; i <= 17; ++i)
        EXPECT_EQ(s.BandEdges[2][i], want[i]) << i;
}

TEST(WmaSetup, ComputedBandTablesRiseAndEndAtTheBlockLength) {
    struct Case {
        uint16_t Tag;
        int Rate, ByteRate;
        uint16_t Options;
    };
    const Case cases[] = {
        {WMA_TAG_V2, 44100, 16000, 0x001F},
        {WMA_TAG_V2, 8000, 1000, 0x0007},
        {WMA_TAG_V2, 11025, 2000, 0x0007},
        {WMA_TAG_V1, 44100, 16000, 0x0001},
        {WMA_TAG_V1, 8000, 1000, 0x0001},
    };
    for (const Case& c : cases) {
        WmaSetupDecoder d;
        int state = 0;
        ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(c.Tag, 1, c.Rate, c.ByteRate, c.Options), &state), WMA_S_OK);
        const WmaSetup& s = d.Dec->Setup;
        for (int k = 0; k < s.BlockSizeCount; ++k) {
            // Row k belongs to blocks of the frame length halved k times.
            const int length = s.FrameLength >> k;
            ASSERT_GT(s.BandCount[k], 0);
            // Checked before the count serves as an index, so a bad count ends the test instead of
            // reading past the row.
            ASSERT_LE(s.BandCount[k], WMA_MAX_BANDS);
            EXPECT_EQ(s.BandEdges[k][0], 0);
            EXPECT_EQ(s.BandEdges[k][s.BandCount[k]], length) << c.Rate << " row " << k;
            // Strictly rising edges mean that no band is empty.
            for (int i = 0; i < s.BandCount[k]; ++i)
                EXPECT_LT(s.BandEdges[k][i], s.BandEdges[k][i + 1]) << c.Rate << " row " << k << " edge " << i;
        }
    }
    // Version 1 at 44100 Hz: the 25th frequency is the first beyond the frame.
    WmaSetupDecoder d;
    int state = 0;
    ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_V1, 2, 44100, 16000, 1), &state), WMA_S_OK);
    EXPECT_EQ(d.Dec->Setup.BandCount[0], 25);
    EXPECT_EQ(d.Dec->Setup.BandEdges[0][1], 9);
    // Edge 24 opens the last of the 25 bands. With 2048 coefficients over 22050 Hz, 1440 lies near
    // 15504 Hz and the first edge, 9, near 97 Hz.
    EXPECT_EQ(d.Dec->Setup.BandEdges[0][24], 1440);
}

TEST(WmaSetup, NoiseStartsAtTheBandHoldingTheNoiseFrequency) {
    struct Case {
        uint16_t Tag;
        int Channels, Rate, ByteRate;
        uint16_t Options;
    };
    const Case cases[] = {
        {WMA_TAG_V2, 2, 44100, 4000, 0x0007},
        {WMA_TAG_V2, 1, 22050, 2500, 0x0007},
        {WMA_TAG_V2, 1, 8000, 500, 0x0001},
    };
    for (const Case& c : cases) {
        WmaSetupDecoder d;
        int state = 0;
        ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(c.Tag, c.Channels, c.Rate, c.ByteRate, c.Options), &state),
                  WMA_S_OK);
        const WmaSetup& s = d.Dec->Setup;
        ASSERT_TRUE(s.UseNoiseCoding);
        for (int k = 0; k < s.BlockSizeCount; ++k) {
            // The noise frequency as a rounded coefficient index in row k. The shift applies to
            // the doubled frame length: 8820 Hz at 44100 Hz gives 4096 * 0.2 = 819.2, so 819 in
            // row 0, and 409.6, so 410, in row 1.
            const int p = int(float(2 * s.FrameLength >> k) * s.NoiseFrequency / float(c.Rate) + 0.5f);
            const int start = s.NoiseStartBand[k];
            ASSERT_GT(start, 0);
            // Together with the next check this pins the band to the one holding p: its lower edge
            // may equal p, its upper edge must lie beyond it.
            EXPECT_LE(s.BandEdges[k][start], p) << c.Rate << " row " << k;
            EXPECT_GT(s.BandEdges[k][start + 1], p) << c.Rate << " row " << k;
        }
    }
    // Version 1: the first critical frequency above 8820 Hz is 9500 Hz, the 22nd.
    WmaSetupDecoder d;
    int state = 0;
    ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_V1, 2, 44100, 4000, 1), &state), WMA_S_OK);
    // Edge 0 is zero, so the 22nd frequency closes band 21, counted from zero.
    EXPECT_EQ(d.Dec->Setup.NoiseStartBand[0], 21);
}

TEST(WmaSetup, ANewInitReplacesTheEarlierSetup) {
    WmaSetupDecoder d;
    int state = 0;
    ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_V2, 2, 44100, 4000, 0x0007), &state), WMA_S_OK);
    // Differs from the first set-up in version, channels, frame length and block sizes, so a value
    // left over from it would show below.
    ASSERT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_V1, 1, 8000, 1000, 0x0000), &state), WMA_S_OK);
    const WmaSetup& s = d.Dec->Setup;
    EXPECT_EQ(s.Version, 1);
    EXPECT_EQ(s.FrameLength, 512);
    EXPECT_EQ(s.BlockSizeCount, 1);
    EXPECT_EQ(s.CoefStart, 3);
    EXPECT_NE(d.Dec->Channel[0].Envelope, nullptr);
    // The first set-up was stereo; going to mono must leave the second channel without a buffer.
    EXPECT_EQ(d.Dec->Channel[1].Overlap, nullptr);
    // A refused format leaves no set-up behind.
    EXPECT_EQ(WmaSetupInit(d.Dec, WmaTestFormat(WMA_TAG_PRO, 2, 44100, 16000, 1), &state), WMA_E_NOTSUPPORTED);
    // The decoder held a working set-up until the refused call, so failure clears the old one
    // rather than keeping it.
    EXPECT_EQ(d.Dec->HasSetup, 0);
}

}  // namespace
