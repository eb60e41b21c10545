// MATR over ffmpeg's Matroska files, read as ffprobe reads them: per stream the sizes, CRC32
// and key flags exactly and the times within 1 ms of ffprobe's pts less the earliest of the
// first blocks';
// chunk-mode audio (MP3) as the same bytes in other slices; formats, the cover and the
// chapters as ffprobe reports them; a key-frame seek landing on ffprobe's key frame; a block
// whose time leaps past the segment's end goes on untimed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tags.h"
#include "platform/stream.h"
#include "sources/matroska/matroska_reader.h"
#include "tests/sources/matroska/matroska_probe.h"
#include "tests/sources/wav_test_support.h"

namespace {

std::string MatrFixture(const std::string& name) { return std::string(MATROSKA_FIXTURES) + "/" + name; }

std::vector<MkvProbePacket> MatrProbePackets(const std::string& name) {
    return MkvReadPackets(MatrFixture(name + ".packets"));
}

DumpResult MatrRunFile(const std::string& name, const DumpOptions& options = {}) {
    return DumpFileAt(MatrFixture(name + ".mkv"), options);
}

// Frames are timed from the earliest of the file's first blocks; one that starts before it
// counts from 0.
double MatrExpectedMs(const MkvProbePacket& p, int64_t firstMs) { return double(std::max<int64_t>(0, p.Pts - firstMs)); }

// Runs on the reader test fixture's context, with the Matroska reader registered.
template <typename Param>
struct MatrFileFixture : WavReaderTest, ::testing::WithParamInterface<Param> {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(MatroskaReaderClassTable);
    }
};

struct MatroskaReaderFileTest : MatrFileFixture<const char*> {};

TEST_P(MatroskaReaderFileTest, EveryStreamReadsAsFfprobeReadsIt) {
    const std::string name = GetParam();
    DumpOptions options;
    options.KeepData = true;
    const DumpResult r = MatrRunFile(name, options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_MATR);
    const std::vector<MkvProbePacket> expected = MatrProbePackets(name);
    ASSERT_FALSE(expected.empty());
    const int64_t firstMs = MkvTimeOrigin(expected);
    std::vector<MkvSection> streams = MkvReadProbe(MatrFixture(name + ".probe")).Streams;
    ASSERT_EQ(r.Formats.size(), streams.size());
    for (size_t s = 0; s < streams.size(); ++s) {
        const int stream = int(s);
        std::vector<MkvProbePacket> want;
        for (const MkvProbePacket& p : expected)
            if (p.Stream == stream)
                want.push_back(p);
        std::vector<DumpPacket> got;
        for (const DumpPacket& p : r.Packets)
            if (p.Stream == stream && p.Size > 0)
                got.push_back(p);
        if (streams[s]["codec_name"] == "mp3") {
            // Chunk mode: each block slice goes out on its own, so only the bytes compare.
            uint32_t crc = 0;
            size_t total = 0;
            for (const MkvProbePacket& p : want) {
                crc = uint32_t(crc32_combine(crc, p.Crc, z_off_t(p.Size)));
                total += p.Size;
            }
            ASSERT_GT(r.Data.size(), s);
            const std::string& data = r.Data[s];
            EXPECT_EQ(data.size(), total);
            EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))), crc);
            EXPECT_EQ(r.Formats[s].Audio.FormatTag, 0x55);
            continue;
        }
        ASSERT_EQ(got.size(), want.size()) << "stream " << s;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(uint32_t(got[i].Size), want[i].Size) << s << " " << i;
            EXPECT_EQ(got[i].Crc, want[i].Crc) << s << " " << i;
            EXPECT_EQ(got[i].Key != 0, want[i].Key) << s << " " << i;
            EXPECT_NEAR(TickMs(got[i].Time), MatrExpectedMs(want[i], firstMs), 1.0) << s << " " << i;
        }
    }
}

// Formats against ffprobe's streams, the cover against the attached file, chapters against
// ffprobe's, their times from the time origin as the packets'.
TEST_P(MatroskaReaderFileTest, FormatsCoverAndChaptersAreFfprobes) {
    const std::string name = GetParam();
    const DumpResult r = MatrRunFile(name);
    ASSERT_EQ(r.Error, 0);
    MkvProbe sections = MkvReadProbe(MatrFixture(name + ".probe"));
    std::vector<MkvSection>& streams = sections.Streams;
    std::vector<MkvSection>& chapters = sections.Chapters;
    ASSERT_EQ(r.Formats.size(), streams.size());
    for (size_t s = 0; s < streams.size(); ++s) {
        MkvSection& probe = streams[s];
        const PacketFormat& f = r.Formats[s];
        if (probe["codec_type"] == "video") {
            ASSERT_EQ(f.Type, PACKET_VIDEO);
            EXPECT_EQ(f.Video.Width, std::stoi(probe["width"]));
            EXPECT_EQ(f.Video.Height, std::stoi(probe["height"]));
        } else if (probe["codec_type"] == "audio") {
            ASSERT_EQ(f.Type, PACKET_AUDIO);
            EXPECT_EQ(f.Audio.SampleRate, std::stoi(probe["sample_rate"]));
            EXPECT_EQ(f.Audio.Channels, std::stoi(probe["channels"]));
        } else {
            EXPECT_EQ(f.Type, PACKET_SUBTITLE);
        }
        const std::map<std::string, size_t> privateData = {{"h264", 1}, {"aac", 1}, {"vorbis", 1}};
        if (privateData.count(probe["codec_name"])) {
            EXPECT_FALSE(r.Extras[s].empty()) << probe["codec_name"];
        }
    }
    std::map<FourCC, std::u16string> tags;
    for (const auto& [tag, text] : r.Tags)
        tags.emplace(tag, text);
    if (name == "cover") {
        std::ifstream jpeg(MatrFixture("cover.jpg"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(jpeg)), std::istreambuf_iterator<char>());
        const std::string length = ":" + std::to_string(bytes.size()) + ":image/jpeg";
        ASSERT_TRUE(tags.count(TAG_COVER));
        const std::u16string apic = tags[TAG_COVER];
        EXPECT_TRUE(apic.size() > length.size() &&
                    apic.substr(apic.size() - length.size()) == std::u16string(length.begin(), length.end()))
            << std::string(apic.begin(), apic.end());
    } else {
        EXPECT_FALSE(tags.count(TAG_COVER));
    }
    const int64_t firstMs = MkvTimeOrigin(MatrProbePackets(name));
    for (size_t c = 0; c < chapters.size(); ++c) {
        const int n = int(c) + 1;
        const std::string title = chapters[c]["TAG:title"];
        EXPECT_EQ(tags[TagChapterFourCC(TAG_CHAPTER_NAME, n)], std::u16string(title.begin(), title.end()));
        const int64_t ms = std::max<int64_t>(0, int64_t(std::stod(chapters[c]["start_time"]) * 1000 + 0.5) - firstMs);
        char text[32];
        snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                 int(ms / 1000 % 60), int(ms % 1000));
        EXPECT_EQ(tags[TagChapterFourCC(TAG_CHAPTER_TIME, n)], std::u16string(text, text + strlen(text)));
    }
    EXPECT_FALSE(tags.count(TagChapterFourCC(TAG_CHAPTER_NAME, int(chapters.size()) + 1)));
}

INSTANTIATE_TEST_SUITE_P(Files, MatroskaReaderFileTest,
                         ::testing::Values("av", "vorbis", "mpeg4", "srt", "ass", "cover", "chapters", "piped"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

struct MatrFileSeek {
    int64_t Ms;
    bool Precise;
};

struct MatroskaReaderFileSeekTest : MatrFileFixture<MatrFileSeek> {};

// Precise seeks go to the key frame at or before the target, plain ones to the target; the
// audio goes on beside the video reached.
TEST_P(MatroskaReaderFileSeekTest, VideoAndAudioGoOnFromTheTarget) {
    const MatrFileSeek& c = GetParam();
    DumpOptions options;
    options.SeekMs = c.Ms;
    options.SeekPrecise = c.Precise;
    const DumpResult r = MatrRunFile("av", options);
    ASSERT_EQ(r.Error, 0);
    const std::vector<MkvProbePacket> expected = MatrProbePackets("av");
    const int64_t firstMs = MkvTimeOrigin(expected);
    double landing = -1;
    for (const MkvProbePacket& p : expected)
        if (p.Stream == 0 && p.Key && MatrExpectedMs(p, firstMs) <= double(c.Ms))
            landing = MatrExpectedMs(p, firstMs);
    const DumpPacket* video = nullptr;
    const DumpPacket* audio = nullptr;
    for (const DumpPacket& p : r.Packets) {
        if (p.Stream == 0 && !video)
            video = &p;
        if (p.Stream == 1 && !audio)
            audio = &p;
    }
    ASSERT_TRUE(video && audio);
    if (c.Precise) {
        EXPECT_NEAR(TickMs(video->Time), landing, 1.0);
        EXPECT_TRUE(video->Key);
    } else {
        EXPECT_GE(TickMs(video->Time), double(c.Ms) - 1);
        EXPECT_LE(TickMs(video->Time), double(c.Ms) + 40);
    }
    // The audio of the video frame's cluster comes along: its blocks may lie a little before.
    EXPECT_GE(TickMs(audio->Time), TickMs(video->Time) - 100);
    EXPECT_LE(TickMs(audio->Time), TickMs(video->Time) + 40);
}

INSTANTIATE_TEST_SUITE_P(Targets, MatroskaReaderFileSeekTest,
                         ::testing::Values(MatrFileSeek{5500, true}, MatrFileSeek{3000, true},
                                           MatrFileSeek{5500, false}, MatrFileSeek{9000, false}));

struct MatroskaEndMediaTest : MatrFileFixture<int> {};

// leap.mka's tenth block says 32.767 s after its cluster's start in a segment of 1.5 s:
// waiting for it would hold the sound that long. It goes on untimed, and every other block
// keeps its time: rate68.mka has the same blocks undamaged (it differs in the Vorbis header).
TEST_F(MatroskaEndMediaTest, ABlockLeapingPastTheSegmentsEndGoesOnUntimed) {
    const DumpResult leap = DumpFileAt(std::string(END_MEDIA) + "/leap.mka");
    const DumpResult whole = DumpFileAt(std::string(END_MEDIA) + "/rate68.mka");
    ASSERT_EQ(leap.Error, 0);
    ASSERT_EQ(whole.Error, 0);
    ASSERT_GT(whole.Packets.size(), 20u);
    ASSERT_EQ(leap.Packets.size(), whole.Packets.size());
    EXPECT_NEAR(TickMs(leap.Duration), 1500, 10);
    for (size_t i = 0; i < whole.Packets.size(); ++i) {
        EXPECT_EQ(leap.Packets[i].Crc, whole.Packets[i].Crc) << "block " << i;
        EXPECT_EQ(leap.Packets[i].Time, i == 9 ? TIME_UNKNOWN : whole.Packets[i].Time) << "block " << i;
    }
}

}  // namespace
