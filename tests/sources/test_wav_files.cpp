// ffmpeg's WAV and AIFF files read as ffprobe reads them: per packet the size, CRC32 and key
// flag exactly and the time within 1 ms; the stream format and the duration (within one
// packet) as ffprobe reports them.
#include <cmath>
#include <fstream>
#include <map>

#include "tests/sources/ffprobe_lists.h"
#include "tests/sources/wav_test_support.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(READER_FIXTURES) + "/" + name; }

struct FileCase {
    const char* Name;
    int32_t Tag;
    uint32_t BigEndian;
};

struct WavFileTest : WavReaderTest, ::testing::WithParamInterface<FileCase> {};

TEST_P(WavFileTest, ReadsAsFfprobeReadsIt) {
    const FileCase& c = GetParam();
    const std::string base = std::string(c.Name).substr(0, std::string(c.Name).find('.'));
    const DumpResult r = DumpFileAt(Fixture(c.Name));
    ASSERT_EQ(r.Error, 0);

    std::map<std::string, std::string> facts = ReadFacts(Fixture(base + ".streams"));
    const std::string timeBase = facts["time_base"];
    const double msPerTick = 1000.0 * std::stod(timeBase.substr(0, timeBase.find('/'))) /
                             std::stod(timeBase.substr(timeBase.find('/') + 1));
    const std::vector<ProbePacket> expected = ReadPackets(Fixture(base + ".packets"), msPerTick);
    ASSERT_EQ(r.Packets.size(), expected.size());
    double longest = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const DumpPacket& got = r.Packets[i];
        const ProbePacket& want = expected[i];
        EXPECT_EQ(got.Stream, want.Stream) << i;
        EXPECT_EQ(got.Size, want.Size) << i;
        EXPECT_EQ(got.Crc, want.Crc) << i;
        EXPECT_EQ(got.Key != 0, want.Key) << i;
        EXPECT_NEAR(double(got.Time) * 1000 / TICKS_PER_SECOND, want.Ms, 1.0) << i;
        if (i > 0)
            longest = std::max(longest, want.Ms - expected[i - 1].Ms);
    }

    ASSERT_EQ(r.Formats.size(), 1u);
    const PacketFormat& f = r.Formats[0];
    EXPECT_EQ(f.Type, PACKET_AUDIO);
    EXPECT_EQ(f.Audio.FormatTag, c.Tag);
    EXPECT_EQ(f.Audio.Flags & 0x40, c.BigEndian);
    EXPECT_EQ(f.Audio.SampleRate, std::stoi(facts["sample_rate"]));
    EXPECT_EQ(f.Audio.Channels, std::stoi(facts["channels"]));
    if (std::stoi(facts["bits_per_sample"]) > 0) {
        EXPECT_EQ(f.Audio.Bits, std::stoi(facts["bits_per_sample"]));
    }
    std::ifstream duration(Fixture(base + ".duration"));
    double seconds = 0;
    duration >> seconds;
    EXPECT_NEAR(double(r.Duration) * 1000 / TICKS_PER_SECOND, seconds * 1000, longest + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavFileTest,
    ::testing::Values(FileCase{"s16_list.wav", 1, 0}, FileCase{"u8.wav", 1, 0}, FileCase{"s24.wav", 1, 0},
                      FileCase{"f32.wav", 3, 0}, FileCase{"s16_6ch.wav", 1, 0}, FileCase{"alaw.wav", 6, 0},
                      FileCase{"mulaw.wav", 7, 0}, FileCase{"adpcm_ms.wav", 2, 0},
                      FileCase{"adpcm_ima.wav", 0x11, 0}, FileCase{"s16be.aiff", 1, 0x40},
                      FileCase{"sowt.aiff", 1, 0}, FileCase{"ulaw.aiff", 7, 0x40}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        std::string name = info.param.Name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

}  // namespace
