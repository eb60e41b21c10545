// The MPEG audio frame parser (resynchronisation, split frames, free format, CRC words) and the
// layer I and II dequantisers, on hand-made frames; the layer III requantiser against the
// power law computed in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "audio/mp3/mp3_decoder.h"
#include "runtime/errors.h"
#include "tests/audio/mp3/mp3_test_frames.h"

namespace {

constexpr int kCpuPortable = 0;
// 32 kHz at 448 kbit/s: 672-byte layer I frames.
constexpr size_t kLayer1Bytes = 672;

Mp3HeaderFields Layer1Header(int mode = 0, int extension = 0, int noCrc = 1) {
    Mp3HeaderFields h;
    h.Layer = 1;
    h.BitRateIndex = 14;
    h.RateIndex = 2;
    h.Mode = mode;
    h.ModeExtension = extension;
    h.NoCrc = noCrc;
    return h;
}

struct ParsedFrame {
    int Result;
    int Consumed;
    int Samples;
};

class Mp3FrameTest : public ::testing::Test {
protected:
    void SetUp() override { Mp3Init(dec.get(), kCpuPortable); }

    // Parses from `at` within the bytes, readable up to 4 bytes beyond their end as a queue is.
    ParsedFrame Parse(const Mp3Bytes& bytes, size_t at = 0) {
        Mp3Bytes padded(bytes.begin() + long(at), bytes.end());
        const int n = int(padded.size());
        padded.resize(padded.size() + 4, 0);
        const int result = Mp3ParseFrame(dec.get(), padded.data(), n, slots);
        return {result, dec->Consumed, dec->Samples};
    }

    std::unique_ptr<Mp3Decoder> dec = std::make_unique<Mp3Decoder>();
    Mp3FrameSlots slots;
};

Mp3Bytes Concat(std::initializer_list<Mp3Bytes> parts) {
    Mp3Bytes out;
    for (const Mp3Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Mp3Bytes RandomLayer1Frame(std::mt19937& rng, const Mp3HeaderFields& h, Mp3Layer1Content* content = nullptr) {
    const int channels = h.Mode == 3 ? 1 : 2;
    const int bound = h.Mode == 1 ? 4 * (h.ModeExtension + 1) : 32;
    const size_t capacity = 8 * kLayer1Bytes - 32 - (h.NoCrc ? 0 : 16);
    const Mp3Layer1Content c = Mp3RandomLayer1(rng, channels, bound, capacity);
    if (content)
        *content = c;
    return Mp3Layer1Frame(h, c, kLayer1Bytes);
}

TEST(Mp3HeaderTest, ValidHeadersHaveSyncLayerRateAndSampleRate) {
    struct Case {
        uint32_t Word;
        int Valid;
    } cases[] = {
        {0xFFFBE040, 1},   // MPEG-1 layer III 320k 44.1 kHz
        {0xFFE3E040, 1},   // MPEG-2.5
        {0xFFF9E040, 0},   // layer field 0
        {0xFFFBF040, 0},   // bit-rate index 15
        {0xFFFBEC40, 0},   // sample-rate index 3
        {0xFFDBE040, 0},   // one sync bit clear
        {0xFFFB0040, 1},   // free format
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mp3HeaderValid(c.Word), c.Valid) << std::hex << c.Word;
}

TEST_F(Mp3FrameTest, Layer1SamplesFollowTheStandardsRequantisation) {
    std::mt19937 rng(7);
    for (int mode : {0, 1, 3}) {
        const Mp3HeaderFields h = Layer1Header(mode);
        Mp3Layer1Content c;
        const Mp3Bytes stream = Concat({RandomLayer1Frame(rng, h, &c), RandomLayer1Frame(rng, h)});
        const ParsedFrame f = Parse(stream);
        ASSERT_EQ(f.Result, 0) << "mode " << mode;
        ASSERT_EQ(f.Samples, 384);
        EXPECT_EQ(f.Consumed, int(kLayer1Bytes));
        for (int ch = 0; ch < c.Channels; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                for (int s = 0; s < 12; ++s) {
                    const int alloc = c.Allocation[ch][sb];
                    const double want = alloc ? Mp3Layer1Value(alloc, c.Scalefactor[ch][sb], c.Samples[ch][sb][s]) *
                                                    double(1 << MP3_FRACTION_BITS)
                                              : 0.0;
                    const double got = slots[ch][32 * s + sb];
                    ASSERT_NEAR(got, want, 2 + std::fabs(want) * 5e-4)
                        << "mode " << mode << " ch " << ch << " sb " << sb << " slot " << s;
                }
            }
        }
    }
}

// Junk before a frame, a frame split between calls, a CRC word, a rejected false header.
TEST_F(Mp3FrameTest, ParserResynchronisesAndKeepsAPendingHeader) {
    std::mt19937 rng(3);
    const Mp3Bytes frame = RandomLayer1Frame(rng, Layer1Header());
    const Mp3Bytes next = RandomLayer1Frame(rng, Layer1Header());
    const Mp3Bytes junk = {0x00, 0xFF, 0x12, 0xFF, 0xFE};

    // Junk: the frame after it is decoded only once the following header is present.
    Mp3Bytes partial = Concat({junk, frame});
    ParsedFrame f = Parse(partial);
    EXPECT_EQ(f.Result, ERR_NEEDMOREDATA);
    EXPECT_EQ(f.Consumed, int(junk.size()) + 4);
    Mp3Init(dec.get(), kCpuPortable);
    f = Parse(Concat({junk, frame, next}));
    EXPECT_EQ(f.Result, 0);
    EXPECT_EQ(f.Consumed, int(junk.size() + frame.size()));

    // Split: the header stays pending, the rest completes the frame.
    Mp3Init(dec.get(), kCpuPortable);
    const Mp3Bytes stream = Concat({frame, next});
    f = Parse(Mp3Bytes(stream.begin(), stream.begin() + 300));
    EXPECT_EQ(f.Result, ERR_NEEDMOREDATA);
    EXPECT_EQ(f.Consumed, 4);
    f = Parse(stream, 4);
    EXPECT_EQ(f.Result, 0);
    EXPECT_EQ(f.Consumed, int(frame.size()) - 4);

    // A false header after a reset: its frame is not followed by a header, so it is rejected
    // and the real frame after it is found.
    Mp3Reset(dec.get());
    // Layer I at 416 kbit/s: 624 bytes, where no header follows.
    const Mp3Bytes fake = {0xFF, 0xFF, 0xD8, 0x00};
    f = Parse(Concat({fake, Mp3Bytes(kLayer1Bytes - 4, 0x11), frame, next}));
    EXPECT_EQ(f.Result, 0);
    EXPECT_EQ(f.Consumed, int(2 * kLayer1Bytes));
}

TEST_F(Mp3FrameTest, CrcProtectedFramesDecodeLikeUnprotectedOnes) {
    std::mt19937 rng(5);
    Mp3Layer1Content c;
    RandomLayer1Frame(rng, Layer1Header(0, 0, 0), &c);
    const Mp3Bytes plain = Concat({Mp3Layer1Frame(Layer1Header(), c, kLayer1Bytes), Mp3Layer1Frame(Layer1Header(), c, kLayer1Bytes)});
    const Mp3HeaderFields protectedHeader = Layer1Header(0, 0, 0);
    const Mp3Bytes crc = Concat({Mp3Layer1Frame(protectedHeader, c, kLayer1Bytes), Mp3Layer1Frame(protectedHeader, c, kLayer1Bytes)});
    ASSERT_EQ(Parse(plain).Result, 0);
    std::vector<int32_t> first(&slots[0][0], &slots[0][0] + 2 * MP3_MAX_SAMPLES);
    Mp3Init(dec.get(), kCpuPortable);
    ASSERT_EQ(Parse(crc).Result, 0);
    EXPECT_EQ(std::vector<int32_t>(&slots[0][0], &slots[0][0] + 2 * MP3_MAX_SAMPLES), first);
}

// Free format: the length is the distance to the next header of the same stream, 2044 bytes
// when none follows within them, unknown while the bytes end first.
TEST_F(Mp3FrameTest, FreeFormatLengthIsTheDistanceToTheNextHeader) {
    Mp3HeaderFields h = Layer1Header();
    h.BitRateIndex = 0;
    Mp3BitWriter w;
    w.Put(Mp3HeaderWord(h), 32);
    const Mp3Bytes head = w.Take(4);
    struct Case {
        size_t Gap;          // bytes after the header before the next one
        size_t Tail;         // bytes after the second header
        int Result;
        int Length;
    } cases[] = {
        {600, 700, 0, 604},
        {2100, 8, 0, 2044},
        {900, 0, ERR_NEEDMOREDATA, 0},
    };
    for (const Case& c : cases) {
        Mp3Init(dec.get(), kCpuPortable);
        // A layer I payload of zero allocations decodes to silence whatever its length.
        const Mp3Bytes stream = Concat({head, Mp3Bytes(c.Gap, 0), head, Mp3Bytes(c.Tail, 0)});
        const ParsedFrame f = Parse(stream);
        EXPECT_EQ(f.Result, c.Result) << c.Gap;
        if (c.Result == 0) {
            EXPECT_EQ(f.Consumed, c.Length) << c.Gap;
            EXPECT_EQ(dec->FreeFormat, 1);
            EXPECT_EQ(dec->BitRate, 32000 * c.Length / 48);
        } else {
            EXPECT_EQ(dec->FrameLength, -1);
        }
    }
}

// Layer II allocation tables by sample rate and bit rate per channel: each case writes a frame
// for the table it expects (allocation 1, a 3-level quantizer, in every subband; one
// scalefactor; every codeword 26, three values of 2), so a different choice misreads it.
TEST_F(Mp3FrameTest, Layer2ChoosesTheAllocationTable) {
    struct Case {
        const char* Name;
        int Version;
        int RateIndex;
        int BitRateIndex;
        int Mode;
        size_t Bytes;
        std::vector<int> ClassBits;     // allocation bits by subband up to the limit
    } cases[] = {
        // 32 kHz stereo at 64 kbit/s, 32 kbit/s per channel: 12 subbands.
        {"32k", 3, 2, 4, 0, 288, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        // 48 kHz mono at 112 kbit/s: 27 subbands.
        {"48k", 3, 1, 7, 3, 336, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}},
        // 22.05 kHz uses the lower-rate table whatever the bit rate: 30 subbands.
        {"22k", 2, 0, 14, 0, 1044, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        Mp3HeaderFields h;
        h.Version = c.Version;
        h.Layer = 2;
        h.RateIndex = c.RateIndex;
        h.BitRateIndex = c.BitRateIndex;
        h.Mode = c.Mode;
        const int channels = c.Mode == 3 ? 1 : 2;
        const int limit = int(c.ClassBits.size());
        Mp3BitWriter w;
        w.Put(Mp3HeaderWord(h), 32);
        for (int sb = 0; sb < limit; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                w.Put(1, c.ClassBits[size_t(sb)]);
        for (int i = 0; i < limit * channels; ++i)
            w.Put(2, 2);
        for (int i = 0; i < limit * channels; ++i)
            w.Put(0, 6);
        for (int i = 0; i < 12 * limit * channels; ++i)
            w.Put(26, 5);
        ASSERT_LE(w.Bits(), 8 * c.Bytes) << c.Name;
        Mp3Init(dec.get(), kCpuPortable);
        const ParsedFrame f = Parse(w.Take(c.Bytes));
        ASSERT_EQ(f.Result, 0) << c.Name;
        ASSERT_EQ(f.Samples, 1152) << c.Name;
        const int32_t two = Mp3Dequantize(Mp3GroupedQuantizer(3), 2, 0);
        for (int ch = 0; ch < channels; ++ch) {
            for (int slot = 0; slot < 36; ++slot) {
                for (int sb = 0; sb < 32; ++sb)
                    ASSERT_EQ(slots[ch][32 * slot + sb], sb < limit ? two : 0) << c.Name << " sb " << sb << " slot " << slot;
            }
        }
    }
}

TEST(Mp3TablesTest, RequantisationFollowsThePowerLaw) {
    Mp3BuildTables();
    for (int gain : {-188, -100, -84, -50, -21, -20, -4, 0, 3, 12}) {
        for (int magnitude : {1, 2, 3, 15, 16, 100, 1023, 1024, 1025, 4000, 8206}) {
            const double want = std::pow(double(magnitude), 4.0 / 3.0) * std::exp2(gain / 4.0) * double(1 << 27);
            if (want >= 2147483647.0)
                continue;
            const Mp3BandScale scale = Mp3GainScale(gain);
            const double got = Mp3Requantize(magnitude, scale);
            // Large magnitudes are built from halves: each step rounds, and the next scales that by 2^(4/3).
            const double rounding = magnitude < 1024 ? 1.5 : 12.0;
            EXPECT_NEAR(got, want, rounding + want * 2e-6) << magnitude << " at gain " << gain;
            if (magnitude < MP3_SMALL_VALUES && scale.Small) {
                EXPECT_EQ(Mp3Requantize(magnitude, {scale.Shift, scale.Fraction, nullptr}), scale.Small[magnitude]);
            }
        }
    }
    EXPECT_EQ(Mp3Requantize(1, Mp3GainScale(0)), 1 << 27);
}

TEST(Mp3TablesTest, GroupedCodewordsDegroupLowValueFirst) {
    Mp3BuildTables();
    const Mp3Quantizer* three = Mp3GroupedQuantizer(3);
    EXPECT_EQ(Mp3Degroup(three, 26), 0x222);
    EXPECT_EQ(Mp3Degroup(three, 27), 0x300);
    EXPECT_EQ(Mp3Degroup(Mp3GroupedQuantizer(5), 124), 0x444);
    EXPECT_EQ(Mp3Degroup(Mp3GroupedQuantizer(9), 728), 0x888);
    // A grouped 3-level value of 2 at scalefactor 0: the standard's 2/3 x 2.0 in 27 fraction bits.
    EXPECT_NEAR(Mp3Dequantize(three, 2, 0), 4.0 / 3.0 * (1 << 27), 4.0 / 3.0 * (1 << 27) * 5e-4);
}

}  // namespace
