// NAAC against ffmpeg's decoder on streams of ffmpeg's AAC encoder: m4a packets (framed, with
// their AudioSpecificConfig) and ADTS, ADIF and CRC-protected byte streams fed in chunks cut
// at random points; waveforms within 60 dB SNR and 4 steps, noise-substituted streams by
// their one-third-octave band energies, 5.1 and 7.1 against ffmpeg's channels mixed here as
// the decoder mixes; and the streams it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/aac/aac_node.h"
#include "framework/context.h"
#include "platform/cpu_flags.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "tests/support/test_files.h"
#include "tests/tools/audiocmp.h"
#include "tests/tools/codec_rig.h"

namespace {

// Lags searched around the expected one.
constexpr int kAacLagSearch = 16;
constexpr int kAacFrame = 1024;
constexpr double kAacMinSnrDb = 60;
constexpr int kAacMaxDiff = 4;
constexpr double kAacBandToleranceDb = 1;
// Bands this far below full scale are left out of the energy comparison.
constexpr double kAacQuietBandDb = -70;

std::string AacFixture(const std::string& name)
{
    return std::string(AAC_FIXTURES) + "/" + name;
}

std::vector<int16_t> AacReadS16(const std::string& path)
{
    const std::vector<uint8_t> bytes = test_support::FileBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// The reports NAAC made through the rig's context.
struct AacReports {
    int Count = 0;
    static void Record(void* data, FourCC classId, const WChar*)
    {
        if (classId == CLASS_NAAC)
            ++static_cast<AacReports*>(data)->Count;
    }
};

// The rig's context with this core's caps, so the node picks the filter bank this core
// runs (the ARMv6 set under -cpu arm1136).
Context* AacRigContext()
{
    Context* ctx = RigContext();
    CpuInfo cpu{};
    CpuIdentify(&cpu);
    ctx->CPUCaps = cpu.CPUCaps;
    CpuSetFlags(CpuFlagsFromCaps(cpu.CPUCaps));
    return ctx;
}

RigResult AacRun(const PacketFile& file, const RigOptions& options, AacReports* reports)
{
    Context* ctx = AacRigContext();
    ctx->ErrorHandler = AacReports::Record;
    ctx->ErrorHandlerData = reports;
    RigResult result = RigRun(file, options);
    ctx->ErrorHandler = nullptr;
    ctx->ErrorHandlerData = nullptr;
    return result;
}

// A framed m4a stream from its packet file.
RigResult AacRunPackets(const std::string& name, AacReports* reports)
{
    PacketFile file;
    std::string error;
    EXPECT_EQ(PacketFileRead(AacFixture(name + ".pkt"), &file, &error), 0) << error;
    RigOptions options;
    options.Class = CLASS_NAAC;
    return AacRun(file, options, reports);
}

// A byte stream as the AAC_ reader gives it: no rate, no channels, cut at random points.
RigResult AacRunBytes(const std::string& name, uint32_t seed, AacReports* reports)
{
    PacketFile file;
    file.Tag = 0xAAC0;
    file.Packets.push_back({0, 1, test_support::FileBytes(AacFixture(name))});
    EXPECT_FALSE(file.Packets[0].Data.empty()) << name;
    RigOptions options;
    options.Class = CLASS_NAAC;
    options.ByteStream = true;
    options.Seed = seed;
    options.ChunkMax = 3000;
    return AacRun(file, options, reports);
}

// The output against the reference moved by the expected lag; the best lag must be none.
void AacExpectWaveform(std::vector<int16_t> reference, const RigResult& got, int channels,
                       int lag, const std::string& name)
{
    ASSERT_EQ(got.Error, 0) << name;
    ASSERT_FALSE(got.Samples.empty()) << name;
    const size_t skip = size_t(-lag) * size_t(channels);
    ASSERT_GT(reference.size(), skip) << name;
    reference.erase(reference.begin(), reference.begin() + std::ptrdiff_t(skip));
    const AudioCompareResult c = AudioCompare(reference, got.Samples, channels, kAacLagSearch);
    EXPECT_EQ(c.Lag, 0) << name;
    EXPECT_GE(c.SnrDb, kAacMinSnrDb) << name;
    EXPECT_LE(c.MaxDiff, kAacMaxDiff) << name;
    EXPECT_GT(c.Compared, reference.size() / size_t(channels) / 2) << name;
}

struct AacWaveCase {
    const char* Stream;      // m4a packets (no extension) or a byte stream file
    const char* Reference;
    int Channels;
    int Lag;                 // m4a: 0 (the edit list's priming); byte streams: a frame early
};

const AacWaveCase kAacWaveCases[] = {
    {"pns0_44100_2", "pns0_44100_2.m4a.s16", 2, 0},
    {"pns0_48000_1", "pns0_48000_1.m4a.s16", 1, 0},
    {"pns0_22050_2", "pns0_22050_2.m4a.s16", 2, 0},
    {"pns0_8000_1", "pns0_8000_1.m4a.s16", 1, 0},
    {"pce_44100_2", "pce_44100_2.m4a.s16", 2, 0},
    {"pns0_44100_2.aac", "pns0_44100_2.aac.s16", 2, -kAacFrame},
    {"pns0_48000_1.aac", "pns0_48000_1.aac.s16", 1, -kAacFrame},
    {"pns0_22050_2.aac", "pns0_22050_2.aac.s16", 2, -kAacFrame},
    {"pns0_8000_1.aac", "pns0_8000_1.aac.s16", 1, -kAacFrame},
    {"crc.aac", "pns0_44100_2.aac.s16", 2, -kAacFrame},
    {"adif.aac", "pns0_44100_2.aac.s16", 2, -kAacFrame},
    {"short.aac", "pns0_44100_2.aac.s16", 2, -kAacFrame},
};

bool AacIsByteStream(const std::string& stream)
{
    return stream.find('.') != std::string::npos;
}

// Under emulation two streams per filter bank set: one framed, one a byte stream.
#if defined(__arm__)
const std::vector<AacWaveCase> kAacWaveRun = {kAacWaveCases[0], kAacWaveCases[5]};
#else
const std::vector<AacWaveCase> kAacWaveRun(std::begin(kAacWaveCases), std::end(kAacWaveCases));
#endif

TEST(AacDecode, WaveformsMatchFfmpeg)
{
    for (const AacWaveCase& c : kAacWaveRun) {
        AacReports reports;
        const RigResult got = AacIsByteStream(c.Stream) ? AacRunBytes(c.Stream, 31, &reports)
                                                        : AacRunPackets(c.Stream, &reports);
        std::vector<int16_t> reference = AacReadS16(AacFixture(c.Reference));
        // The short clip is the start of the long stream.
        if (std::string(c.Stream) == "short.aac")
            reference.resize(std::min(reference.size(), got.Samples.size() + kAacFrame * 2));
        AacExpectWaveform(reference, got, c.Channels, c.Lag, c.Stream);
        EXPECT_EQ(reports.Count, 0) << c.Stream;
    }
}

// The reference's frames mixed as the decoder mixes: front + surround (or side) with
// 463/2048, centre with 656/2048.
std::vector<int16_t> AacMixReference(const std::vector<int16_t>& in, int channels, int left,
                                     int right, int centre, int surroundLeft, int surroundRight)
{
    std::vector<int16_t> out;
    for (size_t f = 0; f + channels <= in.size(); f += size_t(channels)) {
        const int sides[2][2] = {{left, surroundLeft}, {right, surroundRight}};
        for (const auto& side : sides) {
            const double v = (in[f + side[0]] + in[f + side[1]]) * (463.0 / 2048) +
                             in[f + centre] * (656.0 / 2048);
            out.push_back(int16_t(std::lround(v)));
        }
    }
    return out;
}

TEST(AacDecode, MultichannelIsMixedToStereo)
{
#if defined(__arm__)
    GTEST_SKIP() << "decoded natively; the ARM sets decode the waveform streams";
#endif
    struct Case {
        const char* Stream;
        int Channels;
        int SurroundLeft;    // the channel in ffmpeg's order the second channel pair carries
    } const cases[] = {
        {"ch6.aac", 6, 4},   // FL FR FC LFE BL BR: elements C, L/R, BL/BR, LFE
        {"ch8.aac", 8, 6},   // FL FR FC LFE BL BR SL SR: elements C, L/R, SL/SR, BL/BR, LFE
    };
    for (const Case& c : cases) {
        AacReports reports;
        const RigResult got = AacRunBytes(c.Stream, 7, &reports);
        const std::vector<int16_t> reference = AacMixReference(
            AacReadS16(AacFixture(std::string(c.Stream) + ".s16")), c.Channels, 0, 1, 2,
            c.SurroundLeft, c.SurroundLeft + 1);
        AacExpectWaveform(reference, got, 2, -kAacFrame, c.Stream);
        ASSERT_FALSE(got.Frames.empty());
        EXPECT_EQ(got.Frames.back().Channels, 2) << c.Stream;
    }
}

// Noise substitution draws its own noise: only the band energies can agree.
TEST(AacDecode, NoiseSubstitutionKeepsTheBandEnergies)
{
#if defined(__arm__)
    GTEST_SKIP() << "decoded natively; the ARM sets decode the waveform streams";
#endif
    struct Case {
        const char* Stream;
        const char* Reference;
        int Channels;
        int Rate;
        int Lag;
    } const cases[] = {
        {"pns_44100_2", "pns_44100_2.m4a.s16", 2, 44100, 0},
        {"pns_22050_1.aac", "pns_22050_1.aac.s16", 1, 22050, -kAacFrame},
    };
    for (const Case& c : cases) {
        AacReports reports;
        const RigResult got = AacIsByteStream(c.Stream) ? AacRunBytes(c.Stream, 3, &reports)
                                                        : AacRunPackets(c.Stream, &reports);
        ASSERT_EQ(got.Error, 0) << c.Stream;
        std::vector<int16_t> reference = AacReadS16(AacFixture(c.Reference));
        const size_t skip = size_t(-c.Lag) * size_t(c.Channels);
        ASSERT_GT(reference.size(), skip);
        reference.erase(reference.begin(), reference.begin() + std::ptrdiff_t(skip));
        const size_t n = std::min(reference.size(), got.Samples.size());
        reference.resize(n);
        const std::vector<int16_t> test(got.Samples.begin(), got.Samples.begin() + std::ptrdiff_t(n));
        const std::vector<AudioBand> want = AudioThirdOctaveBands(reference, c.Channels, c.Rate);
        const std::vector<AudioBand> have = AudioThirdOctaveBands(test, c.Channels, c.Rate);
        ASSERT_EQ(want.size(), have.size());
        for (size_t b = 0; b < want.size(); ++b) {
            if (want[b].Db < kAacQuietBandDb)
                continue;
            EXPECT_NEAR(have[b].Db, want[b].Db, kAacBandToleranceDb)
                << c.Stream << " band " << want[b].Centre << " Hz";
        }
    }
}

TEST(AacDecode, RefusedStreams)
{
    {
        // An AudioSpecificConfig at 7350 Hz: refused at connection, with the message.
        AacReports reports;
        const RigResult got = AacRunPackets("refused_7350", &reports);
        EXPECT_EQ(got.Error, ERR_NOTSUPPORTED);
        EXPECT_EQ(reports.Count, 1);
    }
    {
        // The same as ADTS: every frame fails, quietly.
        AacReports reports;
        const RigResult got = AacRunBytes("refused_7350.aac", 5, &reports);
        EXPECT_EQ(got.Error, 0);
        EXPECT_TRUE(got.Samples.empty());
        EXPECT_EQ(reports.Count, 0);
    }
    {
        // The main profile's ADTS header: refused, the message once.
        AacReports reports;
        const RigResult got = AacRunBytes("refused_main.aac", 5, &reports);
        EXPECT_TRUE(got.Samples.empty());
        EXPECT_EQ(reports.Count, 1);
    }
}

}  // namespace
