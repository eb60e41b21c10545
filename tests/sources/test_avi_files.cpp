// ffmpeg's AVI files read as ffprobe reads them: per stream the sizes and CRC32 exactly and
// the times within 1 ms of ffprobe's dts; the PCM track's bytes as ffmpeg copies them out;
// seeks land on ffprobe's key frames with the audio beside them.
#include <fstream>

#include "tests/sources/avi_test_support.h"
#include "tests/sources/ffprobe_lists.h"
#include "tests/sources/reader_dump.h"

namespace {

std::string AviFixture(const std::string& name) { return std::string(AVI_FIXTURES) + "/" + name; }

// "stream,dts_time,size,flags,CRC32:hash" lines.
std::vector<ProbePacket> AviProbePackets(const std::string& name) {
    return ReadPackets(AviFixture(name + ".packets"), 1000);
}

struct AviFileCase {
    const char* Name;
    // Audio packets after the first lie this much later than ffprobe has them: the empty
    // chunks at the start keep their slots here.
    double AudioLagMs;
};

class AviFileTest : public AviReaderTest, public ::testing::WithParamInterface<AviFileCase> {
protected:
    DumpResult RunFixture(DumpOptions options = {}) {
        return DumpFileAt(AviFixture(std::string(GetParam().Name) + ".avi"), options);
    }
};

TEST_P(AviFileTest, ReadsAsFfprobeReadsIt) {
    const AviFileCase& c = GetParam();
    const DumpResult r = RunFixture();
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_RAVI);
    const std::vector<ProbePacket> expected = AviProbePackets(c.Name);
    for (int s = 0; s < 2; ++s) {
        std::vector<DumpPacket> got;
        for (const DumpPacket& p : r.Packets)
            if (p.Stream == s && p.Size > 0)
                got.push_back(p);
        std::vector<ProbePacket> want;
        for (const ProbePacket& p : expected)
            if (p.Stream == s)
                want.push_back(p);
        ASSERT_EQ(got.size(), want.size()) << s;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Size, want[i].Size) << s << " " << i;
            EXPECT_EQ(got[i].Crc, want[i].Crc) << s << " " << i;
            const double lag = s == 1 && i > 0 ? c.AudioLagMs : 0;
            EXPECT_NEAR(TickMs(got[i].Time), want[i].Ms + lag, 1.0) << s << " " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AviFileTest,
                         ::testing::Values(AviFileCase{"divx", 0}, AviFileCase{"msmpeg4", 0},
                                           AviFileCase{"mjpeg", 0},
                                           AviFileCase{"x264", 3 * 1536 * 1000.0 / 44100}),
                         [](const ::testing::TestParamInfo<AviFileCase>& info) {
                             return std::string(info.param.Name);
                         });

// Frames larger than the whole buffer (230400 bytes against six or seven 32 KiB blocks, as
// little as holds the reader's read-ahead) come whole, each as ffprobe has it, with the audio
// beside them.
TEST_F(AviReaderTest, FramesLargerThanTheBufferComeWhole) {
    const std::vector<ProbePacket> expected = AviProbePackets("raw");
    for (const int32_t blocks : {6, 7, 64}) {
        SCOPED_TRACE(blocks);
        DumpOptions options;
        options.BufferBlocks = blocks;
        const DumpResult r = DumpFileAt(AviFixture("raw.avi"), options);
        ASSERT_EQ(r.Error, 0);
        for (int s = 0; s < 2; ++s) {
            std::vector<const DumpPacket*> got;
            for (const DumpPacket& p : r.Packets)
                if (p.Stream == s)
                    got.push_back(&p);
            std::vector<const ProbePacket*> want;
            for (const ProbePacket& p : expected)
                if (p.Stream == s)
                    want.push_back(&p);
            ASSERT_EQ(got.size(), want.size()) << s;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i]->Size, want[i]->Size) << s << " " << i;
                EXPECT_EQ(got[i]->Crc, want[i]->Crc) << s << " " << i;
                EXPECT_NEAR(TickMs(got[i]->Time), want[i]->Ms, 1.0) << s << " " << i;
            }
        }
    }
}

TEST_F(AviReaderTest, PcmTrackBytesAreFfmpegsCopy) {
    DumpOptions options;
    options.KeepData = true;
    const DumpResult r = DumpFileAt(AviFixture("mjpeg.avi"), options);
    std::ifstream pcm(AviFixture("mjpeg.pcm"), std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(pcm)), std::istreambuf_iterator<char>());
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[1].size(), want.size());
    EXPECT_TRUE(r.Data[1] == want);
}

struct AviFileSeek {
    const char* Name;
    int64_t Ms;
    bool Precise;
};

class AviFileSeekTest : public AviReaderTest, public ::testing::WithParamInterface<AviFileSeek> {};

// Plain seeks land on the first key frame at or after the time, precise ones on the last at
// or before it; the audio starts beside the video frame reached.
TEST_P(AviFileSeekTest, LandsOnFfprobesKeyFrames) {
    const AviFileSeek& c = GetParam();
    DumpOptions options;
    options.SeekMs = c.Ms;
    options.SeekPrecise = c.Precise;
    const DumpResult r = DumpFileAt(AviFixture(std::string(c.Name) + ".avi"), options);
    double landing = -1;
    for (const ProbePacket& p : AviProbePackets(c.Name)) {
        if (p.Stream != 0 || !p.Key)
            continue;
        if (c.Precise ? p.Ms <= double(c.Ms) + 1 : landing < 0 && p.Ms >= double(c.Ms) - 1)
            landing = p.Ms;
    }
    ASSERT_GE(landing, 0);
    const DumpPacket* video = nullptr;
    const DumpPacket* audio = nullptr;
    for (const DumpPacket& p : r.Packets) {
        if (p.Stream == 0 && !video)
            video = &p;
        if (p.Stream == 1 && !audio)
            audio = &p;
    }
    ASSERT_TRUE(video && audio);
    EXPECT_NEAR(TickMs(video->Time), landing, 1.0);
    // One video frame apart at most.
    EXPECT_NEAR(TickMs(audio->Time), landing, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Targets, AviFileSeekTest,
                         ::testing::Values(AviFileSeek{"divx", 3000, false}, AviFileSeek{"divx", 3000, true},
                                           AviFileSeek{"divx", 6100, false}, AviFileSeek{"msmpeg4", 1234, false},
                                           AviFileSeek{"msmpeg4", 1234, true}, AviFileSeek{"msmpeg4", 7000, true}));

}  // namespace
