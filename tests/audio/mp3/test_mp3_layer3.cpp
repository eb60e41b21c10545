// Layer III pieces on hand-made bit streams and spectra: side information (regions and band
// tables of long, short and mixed blocks), the ends of the Huffman regions at Part23Length,
// intensity stereo (which no encoder here writes), and decoding resumed in the middle of a file.
#include <gtest/gtest.h>

#include <memory>

#include "audio/mp3/mp3_layer3.h"
#include "tests/audio/mp3/mp3_test_frames.h"
#include "tests/audio/mp3/mp3_test_support.h"

namespace {

constexpr int kLayer3Cpu = 0;

struct GranuleFields {
    int Part23 = 0;
    int BigValuesHalf = 0;
    int GlobalGain = 210;
    int Compress = 0;
    int BlockType = -1;        // -1: no window switching
    int Mixed = 0;
    int Table[3] = {0, 0, 0};
    int Region0 = 0;
    int Region1 = 0;
    int Count1Table = 0;
};

// Side information of one granule and channel, MPEG-1 (lsf false) or the lower rates.
void PutGranule(Mp3BitWriter& w, const GranuleFields& g, bool lsf) {
    w.Put(uint32_t(g.Part23), 12);
    w.Put(uint32_t(g.BigValuesHalf), 9);
    w.Put(uint32_t(g.GlobalGain), 8);
    w.Put(uint32_t(g.Compress), lsf ? 9 : 4);
    w.Put(g.BlockType >= 0, 1);
    if (g.BlockType >= 0) {
        w.Put(uint32_t(g.BlockType), 2);
        w.Put(uint32_t(g.Mixed), 1);
        w.Put(uint32_t(g.Table[0]), 5);
        w.Put(uint32_t(g.Table[1]), 5);
        w.Put(0, 9);
    } else {
        for (int t : g.Table)
            w.Put(uint32_t(t), 5);
        w.Put(uint32_t(g.Region0), 4);
        w.Put(uint32_t(g.Region1), 3);
    }
    if (!lsf)
        w.Put(0, 1);
    w.Put(0, 1);
    w.Put(uint32_t(g.Count1Table), 1);
}

class Mp3Layer3Test : public ::testing::Test {
protected:
    void SetUp() override { Mp3Init(dec.get(), kLayer3Cpu); }

    // Opens the decoder's reader on the bytes as the parser does after a header.
    void Open(const Mp3Bytes& bytes) {
        data = bytes;
        data.resize(data.size() + 4, 0);
        dec->Bitstream = BitReader{0, 32, data.data(), data.data() + bytes.size() + 4};
    }
    // Mono side information of one granule (lower rates) at the band table.
    int ReadMonoLsf(const GranuleFields& g, int bandIndex, Mp3SideInfo info) {
        dec->Lsf = 1;
        dec->Channels = 1;
        dec->BandIndex = bandIndex;
        Mp3BitWriter w;
        w.Put(0, 8 + 1);
        PutGranule(w, g, true);
        Open(w.Take(9));
        return Mp3ReadSideInfo(dec.get(), info);
    }

    std::unique_ptr<Mp3Decoder> dec = std::make_unique<Mp3Decoder>();
    Mp3Bytes data;
};

TEST_F(Mp3Layer3Test, SideInfoChoosesRegionsAndBandTables) {
    struct Case {
        int BandIndex;
        int BlockType;
        int Mixed;
        int Region1;
        int ShortStart;
        int Entries;
    } cases[] = {
        {6, 2, 1, 9, 3, 39},     // mixed at 8000 Hz
        {6, 2, 0, 9, 0, 39},
        {3, 2, 1, 8, 6, 36},     // mixed at 22.05 kHz: 6 long bands, then short bands 3-12
        {3, 2, 0, 9, 0, 39},
        {3, 1, 0, 8, 22, 22},    // start block: long table
        {3, -1, 0, 3, 22, 22},   // region0_count 2
    };
    for (const Case& c : cases) {
        GranuleFields g;
        g.BlockType = c.BlockType;
        g.Mixed = c.Mixed;
        g.Region0 = 2;
        g.Region1 = 4;
        Mp3SideInfo info;
        ASSERT_EQ(ReadMonoLsf(g, c.BandIndex, info), 1) << c.BandIndex << " " << c.BlockType;
        const Mp3GranuleInfo& gi = info[0][0];
        EXPECT_EQ(gi.Region1, c.Region1) << c.BandIndex << " " << c.BlockType << " " << c.Mixed;
        EXPECT_EQ(gi.ShortStart, c.ShortStart) << c.BandIndex << " " << c.BlockType << " " << c.Mixed;
        EXPECT_EQ(gi.Bands[0], c.Entries);
        int lines = 0;
        for (int e = 0; e < gi.Bands[0]; ++e)
            lines += gi.Bands[1 + e];
        EXPECT_EQ(lines, MP3_GRANULE_VALUES);
        if (c.BlockType < 0) {
            EXPECT_EQ(gi.Region2, 3 + 4 + 1);
        }
    }
}

TEST_F(Mp3Layer3Test, WindowSwitchingWithBlockTypeZeroIsInvalid) {
    GranuleFields g;
    g.BlockType = 0;
    Mp3SideInfo info;
    EXPECT_EQ(ReadMonoLsf(g, 3, info), 0);
}

// Bits of table 1 pairs: (1, 1) is 000, (0, 0) is 1; a sign bit follows each non-zero value.
struct HuffmanCase {
    const char* Name;
    std::vector<std::pair<uint32_t, int>> Bits;
    int Part23;
    int BigValuesHalf;
    int Count1Table;
    std::vector<int> Values;        // the first lines' expected signs of magnitude 1
};

TEST_F(Mp3Layer3Test, HuffmanRegionsEndAtPart23Length) {
    const HuffmanCase cases[] = {
        // Big values end exactly at the end bit: no count1 region, the rest zero.
        {"exact", {{0b000, 3}, {0b10, 2}, {0b1, 1}}, 6, 2, 1, {-1, 1, 0, 0, 0, 0}},
        // A count1 quadruple (table B, 0101: v and x) within the end bit.
        {"count1", {{0b000, 3}, {0b01, 2}, {0b1, 1}, {0b0101, 4}, {0b10, 2}}, 12, 2, 1, {1, -1, 0, 0, -1, 0, 1, 0, 0}},
        // The second quadruple runs past the end bit: it is dropped.
        {"overrun", {{0b000, 3}, {0b01, 2}, {0b1, 1}, {0b0101, 4}, {0b10, 2}, {0b0000, 4}, {0b1111, 4}}, 16, 2, 1,
         {1, -1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0}},
        // A pair that ends past the end bit in the last band is discarded.
        {"pair", {{0b000, 3}, {0b00, 2}, {0b000, 3}, {0b11, 2}}, 7, 2, 1, {1, 1, 0, 0}},
    };
    for (const HuffmanCase& c : cases) {
        Mp3SideInfo info;
        GranuleFields g;
        g.Table[0] = g.Table[1] = g.Table[2] = 1;
        g.BigValuesHalf = c.BigValuesHalf;
        g.Count1Table = c.Count1Table;
        g.Region0 = 15;
        g.Region1 = 7;
        ASSERT_EQ(ReadMonoLsf(g, 3, info), 1);
        Mp3GranuleInfo* gi = &info[0][0];
        gi->Part23Length = c.Part23;
        Mp3BitWriter w;
        for (const auto& [bits, count] : c.Bits)
            w.Put(bits, count);
        Open(w.Take(64));
        const int end = Mp3BitPosition(&dec->Bitstream) + c.Part23;
        int32_t spectrum[MP3_GRANULE_VALUES];
        std::fill(spectrum, spectrum + MP3_GRANULE_VALUES, 12345);
        ASSERT_EQ(Mp3ReadHuffman(dec.get(), gi, spectrum, end), 1) << c.Name;
        EXPECT_LE(Mp3BitPosition(&dec->Bitstream), end) << c.Name;
        const int32_t one = Mp3Requantize(1, Mp3GainScale(0));
        for (size_t i = 0; i < c.Values.size(); ++i)
            EXPECT_EQ(spectrum[i], c.Values[i] * one) << c.Name << " line " << i;
        for (size_t i = c.Values.size(); i < size_t(MP3_GRANULE_VALUES); ++i)
            ASSERT_EQ(spectrum[i], 0) << c.Name << " line " << i;
    }
}

// MPEG-1 intensity stereo on long blocks: bands above the last non-zero band of channel 1 are
// split from channel 0 by their position; position 6 keeps channel 0 and silences channel 1,
// position 7 is no intensity position.
TEST_F(Mp3Layer3Test, IntensityPositionsSplitChannelZero) {
    dec->Lsf = 0;
    dec->Channels = 2;
    dec->BandIndex = 0;
    dec->ModeExtension = 1;
    Mp3BitWriter w;
    w.Put(0, 9 + 3 + 8);
    GranuleFields g;
    for (int i = 0; i < 4; ++i)
        PutGranule(w, g, false);
    Open(w.Take(32));
    Mp3SideInfo info;
    ASSERT_EQ(Mp3ReadSideInfo(dec.get(), info), 1);
    Mp3GranuleInfo* gi1 = &info[0][1];
    const uint8_t* widths = gi1->Bands + 1;
    int32_t spectra[2][MP3_GRANULE_VALUES] = {};
    int start[MP3_LONG_BANDS + 1] = {0};
    for (int e = 0; e < MP3_LONG_BANDS; ++e)
        start[e + 1] = start[e] + widths[e];
    for (int i = 0; i < MP3_GRANULE_VALUES; ++i)
        spectra[0][i] = (i + 1) * 4096;
    // Channel 1 is non-zero up to band 9; bands 10.. carry positions.
    for (int i = 0; i < start[10]; ++i)
        spectra[1][i] = -i * 2048;
    const int positions[] = {6, 3, 7, 0};
    for (int e = 10; e < MP3_LONG_BANDS; ++e)
        gi1->Scalefac[e] = uint8_t(positions[(e - 10) % 4]);
    int32_t original[2][MP3_GRANULE_VALUES];
    memcpy(original, spectra, sizeof(spectra));
    Mp3Stereo(dec.get(), gi1, spectra);
    for (int e = 0; e < MP3_LONG_BANDS; ++e) {
        // Band 21 takes band 20's position.
        const int p = e < 10 ? -1 : positions[(std::min(e, 20) - 10) % 4];
        for (int i = start[e]; i < start[e + 1]; ++i) {
            const int32_t a = original[0][i] >> 11;
            switch (p) {
            case 6:
                ASSERT_EQ(spectra[0][i], original[0][i]) << i;
                ASSERT_EQ(spectra[1][i], 0) << i;
                break;
            case 3:
                ASSERT_EQ(spectra[0][i], a * ((1 << 26) >> 16)) << i;
                ASSERT_EQ(spectra[1][i], spectra[0][i]) << i;
                break;
            case 0:
                ASSERT_EQ(spectra[0][i], 0) << i;
                ASSERT_EQ(spectra[1][i], original[0][i]) << i;
                break;
            default:
                ASSERT_EQ(spectra[0][i], original[0][i]) << i;
                ASSERT_EQ(spectra[1][i], original[1][i]) << i;
            }
        }
    }
}

TEST(Mp3MidSideTest, SumAndDifferenceScaledByOneOverRootTwo) {
    int32_t mid[] = {1 << 27, 1 << 27, -(1 << 26), 0};
    int32_t side[] = {0, 1 << 27, 1 << 26, 0};
    Mp3MidSide(mid, side, 4);
    const double k = 1448.0 / 2048;
    const double one = 1 << 27;
    const double want[2][4] = {{k, 2 * k, 0, 0}, {k, 0, -k, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(mid[i], want[0][i] * one, 1) << i;
        EXPECT_NEAR(side[i], want[1][i] * one, 1) << i;
    }
}

// Decoding that starts in the middle of a file (as after a seek) drops the frames whose main
// data lies before the start and then gives exactly the samples of a decode from the start.
class Mp3ResumeTest : public Mp3NodeTest {};

TEST_F(Mp3ResumeTest, DecodingFromTheMiddleRejoinsTheFullDecode) {
    const std::vector<uint8_t> file = Mp3ReadFile(std::string(MP3_FIXTURES) + "/l3_cbr128.mp3");
    ASSERT_GT(file.size(), 20000u);
    Mp3Output full, resumed;
    {
        CodecDriver d(CLASS_MP3D);
        ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER3, 44100, 2)), 0);
        Mp3Feed(d, file, 1, 4000);
        Mp3Collect(d.Log, 2, &full);
    }
    {
        CodecDriver d(CLASS_MP3D);
        ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER3, 44100, 2)), 0);
        ASSERT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
        Mp3Feed(d, std::vector<uint8_t>(file.begin() + 15000, file.end()), 2, 700);
        Mp3Collect(d.Log, 2, &resumed);
    }
    ASSERT_GT(resumed.Frames, 10u);
    ASSERT_LT(resumed.Frames, full.Frames);
    // All but the first resumed frame (its overlap and history came from nothing) match.
    const size_t compare = (resumed.Frames - 1) * 1152;
    for (int c = 0; c < 2; ++c) {
        ASSERT_GE(full.Planes[c].size(), compare);
        const std::vector<int32_t> tailFull(full.Planes[c].end() - long(compare), full.Planes[c].end());
        const std::vector<int32_t> tailResumed(resumed.Planes[c].end() - long(compare), resumed.Planes[c].end());
        EXPECT_EQ(tailResumed, tailFull) << "channel " << c;
    }
}

}  // namespace
