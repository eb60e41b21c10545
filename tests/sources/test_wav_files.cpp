// ffmpeg's WAV and AIFF files read as ffprobe reads them: per packet the size, CRC32 and key
// flag exactly and the time within 1 ms; the stream format and the duration (within one
// packet) as ffprobe reports them. ffmpeg's ADPCM files with its nominal byte rate also seek
// to the block that holds the time.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/sources/ffprobe_lists.h"
#include "tests/sources/wav_test_support.h"
#include "tests/support/test_files.h"

namespace {

struct FileCase {
    const char* Name;
    int32_t Tag;
    // Holds the flag bit itself, 0x40 or 0, because it is compared with the masked Flags.
    uint32_t BigEndian;
    const char* Folder = READER_FIXTURES;
};

std::string Fixture(const FileCase& c, const std::string& name) { return std::string(c.Folder) + "/" + name; }

struct WavFileTest : WavReaderTest, ::testing::WithParamInterface<FileCase> {};

// gtest allows only letters, digits and underscores in these names, so s16be.aiff becomes
// s16be_aiff. The cast is needed because isalnum is undefined for negative char values.
std::string FileCaseName(const ::testing::TestParamInfo<FileCase>& info) {
    std::string name = info.param.Name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

TEST_P(WavFileTest, ReadsAsFfprobeReadsIt) {
    const FileCase& c = GetParam();
    // The name up to its first dot leads to the lists beside the file: s16_list.wav has
    // s16_list.streams, s16_list.packets and s16_list.duration.
    const std::string base = std::string(c.Name).substr(0, std::string(c.Name).find('.'));
    const DumpResult r = DumpFileAt(Fixture(c, c.Name));
    ASSERT_EQ(r.Error, 0);

    // A key missing from the facts reads as an empty string, on which stod and stoi throw, so an
    // incomplete list fails the test.
    std::map<std::string, std::string> facts = ReadFacts(Fixture(c, base + ".streams"));
    const std::string timeBase = facts["time_base"];
    // A time base of 1/44100 gives 1000 / 44100 = 0.0227 ms a tick.
    const double msPerTick = 1000.0 * std::stod(timeBase.substr(0, timeBase.find('/'))) /
                             std::stod(timeBase.substr(timeBase.find('/') + 1));
    const std::vector<ProbePacket> expected = ReadPackets(Fixture(c, base + ".packets"), msPerTick);
    // The loop indexes both lists by the same number, so differing counts must stop the test here.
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
        // The longest packet is taken from the gaps between start times; the last packet has no
        // successor and is not measured. With a single packet the tolerance for the duration below
        // is just 1 ms.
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
    // A 0 from ffprobe is taken as no statement about the sample size, and Bits is then left
    // unchecked.
    if (std::stoi(facts["bits_per_sample"]) > 0) {
        EXPECT_EQ(f.Audio.Bits, std::stoi(facts["bits_per_sample"]));
    }
    std::ifstream duration(Fixture(c, base + ".duration"));
    // Stays 0 if the duration file cannot be read, so the reader's duration is then held against
    // 0.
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
    FileCaseName);

// ffmpeg's MS and IMA ADPCM at 8 kHz mono and stereo and at 22.05 kHz, written with its nominal
// byte rate of 16000: ffprobe times the packets by their samples.
INSTANTIATE_TEST_SUITE_P(
    AdpcmNominalRate, WavFileTest,
    ::testing::Values(FileCase{"ima_8k_mono.wav", 0x11, 0, ADPCM_WAV_FIXTURES},
                      FileCase{"ms_8k_mono.wav", 2, 0, ADPCM_WAV_FIXTURES},
                      FileCase{"ima_8k_stereo.wav", 0x11, 0, ADPCM_WAV_FIXTURES},
                      FileCase{"ms_8k_stereo.wav", 2, 0, ADPCM_WAV_FIXTURES},
                      FileCase{"ima_22k_mono.wav", 0x11, 0, ADPCM_WAV_FIXTURES},
                      FileCase{"ms_22k_mono.wav", 2, 0, ADPCM_WAV_FIXTURES}),
    FileCaseName);

struct AdpcmSeekCase {
    const char* Name;
    int32_t Rate;
    int32_t BlockSamples;  // in ffmpeg's 1024-byte blocks
};

struct AdpcmSeekTest : WavReaderTest, ::testing::WithParamInterface<AdpcmSeekCase> {};

// The offset of the data chunk's first byte and its size.
std::pair<size_t, size_t> WavDataChunkOf(const std::vector<uint8_t>& file) {
    // The first 12 bytes are the RIFF identifier, its size and the WAVE type. The condition makes
    // sure that a whole 8-byte chunk header can be read.
    for (size_t at = 12; at + 8 <= file.size();) {
        // The top byte is widened before its shift; as an int it could reach the sign bit and turn
        // into a huge size.
        const size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | size_t(file[at + 7]) << 24;
        if (memcmp(file.data() + at, "data", 4) == 0)
            return {at + 8, size};
        // Chunks start at even offsets: one of 3 bytes moves on by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return {0, 0};
}

// A seek to 1 s and to 2 s starts at the block that holds the sample at that time, at that
// block's time, and the packets after it follow in order, each at its first sample's time.
TEST_P(AdpcmSeekTest, ASeekStartsAtTheBlockOfItsTime) {
    const AdpcmSeekCase& c = GetParam();
    const std::string path = std::string(ADPCM_WAV_FIXTURES) + "/" + c.Name;
    const std::vector<uint8_t> file = test_support::FileBytes(path);
    const auto [dataStart, dataSize] = WavDataChunkOf(file);
    ASSERT_GT(dataStart, 0u);
    ASSERT_LE(dataStart + dataSize, file.size());
    constexpr size_t kBlock = 1024;
    // Whole blocks only; a shorter rest at the end of the data is not counted.
    const size_t blocks = dataSize / kBlock;
    for (const int seconds : {1, 2}) {
        SCOPED_TRACE(seconds);
        DumpOptions options;
        options.SeekMs = seconds * 1000;
        const DumpResult r = DumpFileAt(path, options);
        ASSERT_EQ(r.Error, 0);
        ASSERT_EQ(r.Formats.size(), 1u);
        ASSERT_EQ(r.Formats[0].Audio.BlockAlign, int32_t(kBlock));
        ASSERT_GE(r.Extras[0].size(), 2u);
        // The extra bytes begin with the samples per block, low byte first. The block numbers
        // below rest on this value, so it is checked before they are used.
        ASSERT_EQ(uint8_t(r.Extras[0][0]) | uint8_t(r.Extras[0][1]) << 8, c.BlockSamples) << "samples per block";
        // Rounded down to the block that contains the sample. For ima_8k_mono.wav 1 s is sample
        // 8000, and 8000 / 2041 gives block 3, which starts at sample 6123 or 765.4 ms. Going by
        // the nominal 16000 bytes a second would land in block 15.
        const size_t first = size_t(seconds) * size_t(c.Rate) / size_t(c.BlockSamples);
        // Rounded up, as the last packet may hold fewer than four blocks: 10 blocks make 13 / 4 =
        // 3 packets.
        ASSERT_EQ(r.Packets.size(), (blocks - first + 3) / 4) << "four blocks a packet from block " << first;
        for (size_t i = 0; i < r.Packets.size(); ++i) {
            const size_t block = first + 4 * i;
            const size_t at = dataStart + block * kBlock;
            // The last packet ends with the data chunk, so it must not run into whatever follows
            // in the file.
            const size_t size = std::min(4 * kBlock, dataStart + dataSize - at);
            EXPECT_EQ(r.Packets[i].Size, int32_t(size)) << i;
            EXPECT_EQ(r.Packets[i].Crc, uint32_t(crc32(0, file.data() + at, uInt(size)))) << i;
            EXPECT_NEAR(TickMs(r.Packets[i].Time), 1000.0 * double(block * size_t(c.BlockSamples)) / c.Rate, 0.1)
                << i;
        }
        // The seek reports the time at which it landed, the start of the block, and not the time
        // asked for.
        EXPECT_EQ(r.SeekTime, r.Packets[0].Time);
    }
}

// The samples per block follow from the 1024 bytes. IMA mono has a 4-byte header that holds one
// sample, then two samples a byte: 1020 x 2 + 1 = 2041; stereo has 8 header bytes and shares the
// rest: 1016 + 1 = 1017. MS mono has 7 header bytes that hold two samples: 1017 x 2 + 2 = 2036;
// stereo has 14: 1010 + 2 = 1012.
INSTANTIATE_TEST_SUITE_P(AdpcmNominalRate, AdpcmSeekTest,
                         ::testing::Values(AdpcmSeekCase{"ima_8k_mono.wav", 8000, 2041},
                                           AdpcmSeekCase{"ms_8k_mono.wav", 8000, 2036},
                                           AdpcmSeekCase{"ima_8k_stereo.wav", 8000, 1017},
                                           AdpcmSeekCase{"ms_8k_stereo.wav", 8000, 1012},
                                           AdpcmSeekCase{"ima_22k_mono.wav", 22050, 2041},
                                           AdpcmSeekCase{"ms_22k_mono.wav", 22050, 2036}),
                         [](const ::testing::TestParamInfo<AdpcmSeekCase>& info) {
                             std::string name = info.param.Name;
                             // Cutting at the dot leaves a name gtest accepts, and the six names
                             // stay distinct without their extension.
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
