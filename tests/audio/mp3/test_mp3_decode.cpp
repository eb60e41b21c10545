// MP3D on files other encoders made (ffmpeg's layer II, twolame, LAME, a layer I writer),
// against ffmpeg's float decoders or lame --decode: SNR and largest difference after a lag
// search, with the files cut into packets of random sizes.
#include <gtest/gtest.h>

#include "tests/audio/mp3/mp3_test_support.h"

namespace {

std::string Mp3Fixture(const std::string& name) { return std::string(MP3_FIXTURES) + "/" + name; }

struct Mp3DecodeCase {
    const char* File;
    int32_t Tag;
    int Rate;
    int Channels;
    double MinSnrDb;
    double MaxLsb;
};

class Mp3FileDecodeTest : public Mp3NodeTest, public ::testing::WithParamInterface<Mp3DecodeCase> {};

TEST_P(Mp3FileDecodeTest, MatchesTheReferenceDecoder) {
    const Mp3DecodeCase& c = GetParam();
    const std::string file = Mp3Fixture(c.File);
    const std::vector<uint8_t> bytes = Mp3ReadFile(file);
    ASSERT_FALSE(bytes.empty()) << file;
    const std::vector<float> ref = Mp3ReadFloats(file.substr(0, file.rfind('.')) + ".f32");
    ASSERT_FALSE(ref.empty());

    CodecDriver driver(CLASS_MP3D);
    ASSERT_EQ(driver.Connect(Mp3InputFormat(c.Tag, c.Rate, c.Channels)), 0);
    Mp3Feed(driver, bytes, 17, 3000);
    const PacketFormat* out = driver.OutputFormat();
    EXPECT_EQ(out->Audio.SampleRate, c.Rate);
    EXPECT_EQ(out->Audio.Channels, c.Channels);
    EXPECT_EQ(out->Audio.Bits, 32);
    EXPECT_EQ(out->Audio.FracBits, 27);
    EXPECT_EQ(out->Audio.Flags & AUDIO_PLANAR, uint32_t(AUDIO_PLANAR));

    Mp3Output got;
    Mp3Collect(driver.Log, c.Channels, &got);
    ASSERT_GT(got.Frames, 10u);
    const Mp3Accuracy a = Mp3Compare(got, c.Channels, ref, 2400);
    EXPECT_GE(a.SnrDb, c.MinSnrDb) << "lag " << a.Lag << " max " << a.MaxLsb;
    EXPECT_LE(a.MaxLsb, c.MaxLsb) << "lag " << a.Lag << " SNR " << a.SnrDb;
    EXPECT_GT(a.Compared, ref.size() * 8 / 10);
}

// Layer II scales its samples by 12-bit factors (2^-k/3 to about 2.4e-4): at -6 dBFS that
// alone reaches 4 LSB, while the random layer I frames are quieter.
constexpr double kLayer2Lsb = 6;

constexpr Mp3DecodeCase kLayer12Cases[] = {
    {"l1_44k_stereo.mp1", MP3_TAG_LAYER12, 44100, 2, 60, 2},
    {"l1_32k_joint.mp1", MP3_TAG_LAYER12, 32000, 2, 60, 2},
    {"l2_32k_stereo.mp2", MP3_TAG_LAYER12, 32000, 2, 60, kLayer2Lsb},
    {"l2_44k_mono.mp2", MP3_TAG_LAYER12, 44100, 1, 60, kLayer2Lsb},
    {"l2_48k_stereo.mp2", MP3_TAG_LAYER12, 48000, 2, 60, kLayer2Lsb},
    {"l2_16k_mono.mp2", MP3_TAG_LAYER12, 16000, 1, 60, kLayer2Lsb},
    {"l2_22k_stereo.mp2", MP3_TAG_LAYER12, 22050, 2, 60, kLayer2Lsb},
    {"l2_24k_stereo.mp2", MP3_TAG_LAYER12, 24000, 2, 60, kLayer2Lsb},
    {"l2_joint_crc.mp2", MP3_TAG_LAYER12, 44100, 2, 60, kLayer2Lsb},
};

std::string CaseName(const ::testing::TestParamInfo<Mp3DecodeCase>& info) {
    std::string name = info.param.File;
    std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

// Under the emulator the first three files of each table stand for the rest: the ARM routine
// sets are checked bit for bit against the portable one on their own.
#if defined(__arm__)
constexpr size_t kMp3DecodeCasesRun = 3;
#else
constexpr size_t kMp3DecodeCasesRun = 1000;
#endif

template <size_t N>
auto Mp3DecodeCasesRun(const Mp3DecodeCase (&cases)[N]) {
    return ::testing::ValuesIn(cases, cases + std::min(N, kMp3DecodeCasesRun));
}

INSTANTIATE_TEST_SUITE_P(Layers12, Mp3FileDecodeTest, Mp3DecodeCasesRun(kLayer12Cases), CaseName);

// Layer III: the fixed-point IMDCT and the 16-bit history of the synthesis stay within
// 4 LSB at 16 bits (measured up to 3.8); mid/side's 1448/2048 in place of 1/sqrt(2) adds a
// gain error of 1e-4.
constexpr double kLayer3Lsb = 4;

constexpr Mp3DecodeCase kLayer3Cases[] = {
    {"l3_cbr128.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_cbr320.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_vbr_q4.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_stereo.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_joint.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_22k.mp3", MP3_TAG_LAYER3, 22050, 2, 60, kLayer3Lsb},
    {"l3_16k_mono.mp3", MP3_TAG_LAYER3, 16000, 1, 60, kLayer3Lsb},
    {"l3_11k.mp3", MP3_TAG_LAYER3, 11025, 1, 60, kLayer3Lsb},
    {"l3_8k.mp3", MP3_TAG_LAYER3, 8000, 2, 60, kLayer3Lsb},
    {"l3_clicks.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_free.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_crc.mp3", MP3_TAG_LAYER3, 44100, 2, 60, kLayer3Lsb},
    {"l3_24k.mp3", MP3_TAG_LAYER3, 24000, 2, 60, kLayer3Lsb},
};

INSTANTIATE_TEST_SUITE_P(Layer3, Mp3FileDecodeTest, Mp3DecodeCasesRun(kLayer3Cases), CaseName);

}  // namespace
