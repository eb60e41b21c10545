// WMAD against ffmpeg's decoder on streams of ffmpeg's wmav1 and wmav2 encoders, through the
// codec rig: each stream's derived set-up first (the encoder's byte rate decides it), then the
// waveform within 60 dB SNR after the lag search, or, where noise substitution makes the two
// decoders' noise differ, the one-third-octave band energies within 1 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "audio/wma/wma_node.h"
#include "tests/audio/wma/wma_test_support.h"
#include "tests/tools/audiocmp.h"
#include "tests/tools/codec_rig.h"

namespace {

// Our first samples come a frame later than ffmpeg's: the comparison starts a frame into our
// output and searches a few lags around it.
constexpr int kWmaDecodeLagSearch = 16;
constexpr double kWmaDecodeMinSnrDb = 60;
constexpr double kWmaDecodeBandToleranceDb = 1;
// Bands this far below full scale are left out of the energy comparison.
constexpr double kWmaDecodeQuietBandDb = -70;

std::string WmaDecodeFixture(const std::string& name) { return std::string(WMA_FIXTURES) + "/" + name; }

std::vector<int16_t> WmaDecodeReadS16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// The decoder's set-up from the packet file's format, as WMAD builds it.
void WmaDecodeExpectSetup(const PacketFile& file, int frameLength, int tableSet, float noiseFrequency) {
    WmaInputFormat f{};
    ASSERT_TRUE(WmaTestFormatOf(file, &f));
    const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
    WmaDecoder* dec = WmaDecoderNew();
    int state = 0;
    ASSERT_EQ(WmaDecoderInit(dec, &f, &out, &state), WMA_S_OK);
    EXPECT_EQ(dec->Setup.FrameLength, frameLength);
    EXPECT_EQ(dec->Setup.CoefTableSet, tableSet);
    EXPECT_EQ(dec->Setup.UseNoiseCoding, noiseFrequency > 0);
    if (noiseFrequency > 0) {
        EXPECT_FLOAT_EQ(dec->Setup.NoiseFrequency, noiseFrequency);
    }
    WmaDecoderFree(dec);
}

// Under the emulator the first three streams (version 2 with and without noise substitution,
// version 1) stand for the rest.
#if defined(__arm__)
constexpr size_t kWmaDecodeCasesRun = 3;
#else
constexpr size_t kWmaDecodeCasesRun = 100;
#endif

struct WmaDecodeCase {
    const char* Name;
    int FrameLength;
    int TableSet;
    float NoiseFrequency;   // 0: no noise substitution
};

TEST(WmaDecode, FfmpegStreamsMatchItsDecoder) {
    const WmaDecodeCase cases[] = {
        {"wmav2_44100_2_128k", 2048, 3, 0},
        {"wmav2_44100_2_32k", 2048, 1, 8820},
        {"wmav1_44100_2_128k", 2048, 3, 0},
        {"wmav2_44100_2_64k", 2048, 3, 0},
        {"wmav2_44100_2_48k", 2048, 2, 0},
        {"wmav2_44100_2_36k", 2048, 1, 0},
        {"wmav2_22050_1_32k", 1024, 3, 0},
        {"wmav2_22050_2_32k", 1024, 3, 0},
        {"wmav2_16000_1_24k", 512, 3, 4000},
        {"wmav2_16000_2_24k", 512, 3, 4000},
        {"wmav2_8000_1_24k", 512, 3, 0},
        {"wmav2_8000_2_24k", 512, 3, 0},
        {"wmav1_44100_2_32k", 2048, 1, 8820},
        {"wmav1_22050_2_32k", 1024, 3, 0},
        // Superframes written over the 128k stream's packets: frames across packets, escapes,
        // a gain piece of 127; then variable blocks (a 256 block after 2048, 512 blocks),
        // LSP envelopes with bit 5 of the options clear and set, and over the 32k stream
        // noise-coded bands (make_wma_patched.py).
        {"wmav2_44100_2_superframes", 2048, 3, 0},
        {"wmav2_44100_2_vblocks", 2048, 3, 0},
        {"wmav2_44100_2_lsp", 2048, 3, 0},
        {"wmav2_44100_2_lspbit5", 2048, 3, 0},
        {"wmav2_44100_2_noisebands", 2048, 1, 8820},
    };
    for (size_t i = 0; i < std::size(cases) && i < kWmaDecodeCasesRun; ++i) {
        const WmaDecodeCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        PacketFile file;
        std::string error;
        ASSERT_EQ(PacketFileRead(WmaDecodeFixture(std::string(c.Name) + ".pkt"), &file, &error), 0) << error;
        WmaDecodeExpectSetup(file, c.FrameLength, c.TableSet, c.NoiseFrequency);
        RigOptions options;
        options.Class = CLASS_WMAD;
        const RigResult got = RigRun(file, options);
        ASSERT_EQ(got.Error, 0);
        ASSERT_FALSE(got.Samples.empty());
        const std::vector<int16_t> reference = WmaDecodeReadS16(WmaDecodeFixture(std::string(c.Name) + ".s16"));
        const int channels = file.Channels;
        const size_t skip = size_t(c.FrameLength) * size_t(channels);
        ASSERT_GT(got.Samples.size(), skip);
        const std::vector<int16_t> late(got.Samples.begin() + std::ptrdiff_t(skip), got.Samples.end());
        if (c.NoiseFrequency == 0) {
            const AudioCompareResult r = AudioCompare(reference, late, channels, kWmaDecodeLagSearch);
            EXPECT_EQ(r.Lag, 0);
            EXPECT_GE(r.SnrDb, kWmaDecodeMinSnrDb) << "lag " << r.Lag;
            EXPECT_GT(r.Compared, reference.size() / size_t(channels) / 2);
            continue;
        }
        // The same stretch of both: the written streams change from frame to frame, so a
        // frame more or less at either end moves their band energies.
        const size_t common = std::min(reference.size(), late.size());
        const std::vector<AudioBand> want = AudioThirdOctaveBands(
            std::vector<int16_t>(reference.begin(), reference.begin() + std::ptrdiff_t(common)), channels, file.Rate);
        const std::vector<AudioBand> have = AudioThirdOctaveBands(
            std::vector<int16_t>(late.begin(), late.begin() + std::ptrdiff_t(common)), channels, file.Rate);
        ASSERT_EQ(want.size(), have.size());
        for (size_t b = 0; b < want.size(); ++b) {
            if (want[b].Db < kWmaDecodeQuietBandDb)
                continue;
            EXPECT_NEAR(have[b].Db, want[b].Db, kWmaDecodeBandToleranceDb) << want[b].Centre << " Hz";
        }
    }
}

std::vector<std::vector<uint8_t>> WmaDecodePackets(const PacketFile& file) {
    std::vector<std::vector<uint8_t>> packets;
    for (const FilePacket& p : file.Packets)
        packets.push_back(p.Data);
    return packets;
}

// What the written streams above hold, seen block by block as the decoder runs them, so that
// the comparison with ffmpeg covers it.
struct WmaDecodeSeen {
    bool ShortAfterLong = false;   // a 256 block right after a 2048 block
    bool Block512 = false;
    bool KeptAcrossLengths = false;   // Huffman exponents of another block length
    bool MidSide = false;
    bool OneChannelCoded = false;
    int NoiseBlockLengths = 0;     // bit per block length (2048 >> k) with noise-coded bands
};

WmaDecodeSeen WmaDecodeLook(const PacketFile& file, std::vector<int16_t>* samples) {
    WmaInputFormat f{};
    EXPECT_TRUE(WmaTestFormatOf(file, &f));
    WmaDecodeSeen seen;
    *samples = WmaTestDecode(f, WmaDecodePackets(file), [&](const WmaDecoder& dec) {
        const WmaChannel& c0 = dec.Channel[0];
        if (dec.Block.Step != WMA_BLOCK_NONE || !dec.Block.AnyCoded)
            return;
        seen.ShortAfterLong |= c0.PrevBlockLength == 2048 && c0.BlockLength == 256;
        seen.Block512 |= c0.BlockLength == 512;
        seen.MidSide |= dec.Block.MidSide != 0;
        for (int c = 0; c < dec.Setup.Channels; ++c) {
            const WmaChannel& ch = dec.Channel[c];
            seen.OneChannelCoded |= !ch.Coded && !dec.Block.MidSide;
            if (!ch.Coded)
                continue;
            seen.KeptAcrossLengths |= dec.Setup.UseExpHuffman && ch.ExponentLength != ch.BlockLength;
            if (dec.Setup.UseNoiseCoding && ch.NoiseBands > 0)
                seen.NoiseBlockLengths |= 2048 / ch.BlockLength;
        }
    });
    return seen;
}

PacketFile WmaDecodeFile(const std::string& name) {
    PacketFile file;
    std::string error;
    EXPECT_EQ(PacketFileRead(WmaDecodeFixture(name + ".pkt"), &file, &error), 0) << error;
    return file;
}

// The written streams hold what they were written for: variable blocks with exponents kept
// across block lengths, LSP envelopes with and without bit 5, noise-coded bands in blocks of
// every length.
TEST(WmaDecode, WrittenStreamsCarryTheirFeatures) {
#if defined(__arm__)
    GTEST_SKIP() << "the emulator decodes the first three streams only";
#endif
    std::vector<int16_t> samples;
    const WmaDecodeSeen blocks = WmaDecodeLook(WmaDecodeFile("wmav2_44100_2_vblocks"), &samples);
    EXPECT_TRUE(blocks.ShortAfterLong);
    EXPECT_TRUE(blocks.Block512);
    EXPECT_TRUE(blocks.KeptAcrossLengths);
    EXPECT_TRUE(blocks.MidSide);
    EXPECT_TRUE(blocks.OneChannelCoded);
    EXPECT_FALSE(samples.empty());
    for (const char* name : {"wmav2_44100_2_lsp", "wmav2_44100_2_lspbit5"}) {
        SCOPED_TRACE(name);
        WmaInputFormat f{};
        ASSERT_TRUE(WmaTestFormatOf(WmaDecodeFile(name), &f));
        EXPECT_FALSE(f.EncodeOptions & WMA_OPT_EXP_HUFFMAN);
        EXPECT_EQ((f.EncodeOptions & WMA_OPT_ENVELOPE_AT_BLOCK) != 0, std::string(name).ends_with("bit5"));
    }
    EXPECT_TRUE(WmaDecodeLook(WmaDecodeFile("wmav2_44100_2_lsp"), &samples).ShortAfterLong);
    const WmaDecodeSeen noise = WmaDecodeLook(WmaDecodeFile("wmav2_44100_2_noisebands"), &samples);
    EXPECT_EQ(noise.NoiseBlockLengths, 1 | 2 | 4 | 8);
}

// The frames of the variable-block stream laid out again 1, 7 and 333 bits later in the first
// packet, so that they cross the packet boundaries at other bits: the same samples, as far as
// the shorter stream goes (the packets end at other frames).
TEST(WmaDecode, FramesAtOtherBitOffsetsDecodeTheSame) {
#if defined(__arm__)
    GTEST_SKIP() << "the emulator decodes the first three streams only";
#endif
    RigOptions options;
    options.Class = CLASS_WMAD;
    const RigResult base = RigRun(WmaDecodeFile("wmav2_44100_2_vblocks"), options);
    ASSERT_EQ(base.Error, 0);
    for (const int shift : {1, 7, 333}) {
        SCOPED_TRACE(shift);
        const RigResult got = RigRun(WmaDecodeFile("wmav2_44100_2_vblocks_shift" + std::to_string(shift)), options);
        ASSERT_EQ(got.Error, 0);
        const size_t common = std::min(base.Samples.size(), got.Samples.size());
        // At most the last frame of the stream differs in length.
        EXPECT_GE(common + 2 * 2048 * 2, std::max(base.Samples.size(), got.Samples.size()));
        EXPECT_TRUE(std::equal(base.Samples.begin(), base.Samples.begin() + std::ptrdiff_t(common), got.Samples.begin()));
    }
}

// A tone fading by 60 dB a second: near 1.3 s, where it is a few steps of 16 bits, frames are
// coded with gains below 18, whose quantiser scale is a fixed mantissa per eight gain steps
// (up to 1.74 times the exact 10^(g/20) that ffmpeg uses). The loud start must match as any
// stream does; over the low-gain frames the band energies are reported, and the tone's band is
// held to the 4.8 dB that the coarse scale can move it.
TEST(WmaDecode, AFadeToSilenceReachesTheCoarseGainScale) {
#if defined(__arm__)
    GTEST_SKIP() << "the emulator decodes the first three streams only";
#endif
    constexpr int kFrame = 2048;
    constexpr int kCoarseGain = 18;
    constexpr double kCoarseScaleDb = 4.81;   // 20 log10(1.74)
    constexpr double kToneHz = 997;
    const std::string name = "wmav2_44100_fade_128k";
    PacketFile file;
    std::string error;
    ASSERT_EQ(PacketFileRead(WmaDecodeFixture(name + ".pkt"), &file, &error), 0) << error;
    WmaDecodeExpectSetup(file, kFrame, 3, 0);
    WmaInputFormat f{};
    ASSERT_TRUE(WmaTestFormatOf(file, &f));
    std::vector<std::vector<uint8_t>> packets;
    for (const FilePacket& p : file.Packets)
        packets.push_back(p.Data);
    // The gain of each frame's coded block, by frame number (one block per frame).
    std::map<uint32_t, int> gains;
    const std::vector<int16_t> got = WmaTestDecode(f, packets, [&](const WmaDecoder& dec) {
        if (dec.Block.Step == WMA_BLOCK_NONE && dec.Block.AnyCoded)
            gains[dec.FrameCounter] = dec.Block.Gain;
    });
    // The low-gain frames before the silence (whose blocks carry gain 1 and no values).
    uint32_t first = 0;
    uint32_t last = 0;
    for (const auto& [frame, gain] : gains) {
        if (gain > 1 && gain < kCoarseGain) {
            first = first ? first : frame;
            last = frame;
        }
    }
    ASSERT_GT(first, 0u);
    ASSERT_GT(last, first);
    const std::vector<int16_t> reference = WmaDecodeReadS16(WmaDecodeFixture(name + ".s16"));
    const int channels = file.Channels;
    const size_t skip = size_t(kFrame) * size_t(channels);
    ASSERT_GT(got.size(), skip);
    const std::vector<int16_t> late(got.begin() + std::ptrdiff_t(skip), got.end());
    const auto slice = [&](const std::vector<int16_t>& v, size_t fromFrame, size_t toFrame) {
        const size_t from = std::min(v.size(), fromFrame * kFrame * size_t(channels));
        const size_t to = std::min(v.size(), toFrame * kFrame * size_t(channels));
        return std::vector<int16_t>(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to));
    };
    const AudioCompareResult loud = AudioCompare(slice(reference, 0, 10), slice(late, 0, 10), channels, 0);
    EXPECT_GE(loud.SnrDb, kWmaDecodeMinSnrDb);
    // ffmpeg's sample frame i lies in frame i / 2048 + 1 of the stream.
    const std::vector<AudioBand> want = AudioThirdOctaveBands(slice(reference, first - 1, last), channels, file.Rate);
    const std::vector<AudioBand> have = AudioThirdOctaveBands(slice(late, first - 1, last), channels, file.Rate);
    ASSERT_EQ(want.size(), have.size());
    double toneDiff = 0;
    for (size_t b = 0; b < want.size(); ++b) {
        std::cout << "frames " << first << "-" << last << ", " << want[b].Centre << " Hz: ffmpeg " << want[b].Db
                  << " dB, ours " << have[b].Db << " dB\n";
        if (std::fabs(std::log2(want[b].Centre / kToneHz)) < 1.0 / 6)
            toneDiff = have[b].Db - want[b].Db;
    }
    RecordProperty("tone_band_difference_db", std::to_string(toneDiff));
    EXPECT_LE(std::fabs(toneDiff), kCoarseScaleDb);
}

}  // namespace
