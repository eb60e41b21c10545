// ffmpeg's program and transport streams read as ffmpeg reads them: per stream the bytes equal
// ffmpeg's stream copy (LPCM its 16-bit big-endian samples) and every packet time lies within
// 1 ms of one of ffprobe's decoding times (its presentation times for H.264, whose pictures
// keep their times), counted from the first PES timestamp for program streams and absolute
// for transport streams; in a transport stream every such time of the video is met by a
// packet (audio packets may carry several of ffprobe's frames, and a program stream's packs
// several video frames).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sources/mpeg_formats.h"
#include "tests/sources/mpeg_test_support.h"
#include "tests/support/test_files.h"

namespace {

std::string MpegFixture(const std::string& name) { return std::string(MPEG_FIXTURES) + "/" + name; }

std::vector<double> MpegReadTimes(const std::string& path) {
    std::vector<double> times;
    std::ifstream in(path);
    double ms;
    while (in >> ms)
        times.push_back(ms);
    return times;
}

DumpResult MpegDumpFile(const std::string& name) {
    const std::string path = MpegFixture(name);
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    EXPECT_NE(input, nullptr) << path;
    if (!input)
        return {};
    DumpOptions options;
    options.KeepData = true;
    DumpResult result = DumpReader(input, options);
    StreamRelease(input);
    return result;
}

struct MpegFileCase {
    const char* File;
    const char* Reference;   // the references' name
    FourCC Video;
    int32_t AudioTag;
    size_t LostVideo = 0;    // video times of ffprobe's list whose packet the file lost
};

void PrintTo(const MpegFileCase& c, std::ostream* out) { *out << c.File; }

struct MpegFileTest : MpegReaderTest, ::testing::WithParamInterface<MpegFileCase> {};

TEST_P(MpegFileTest, StreamsMatchFfmpeg) {
    const MpegFileCase& c = GetParam();
    const DumpResult r = MpegDumpFile(c.File);
    ASSERT_EQ(r.Error, 0);
    const bool transport = std::string(c.File).ends_with(".ts");
    EXPECT_EQ(r.Class, transport ? CLASS_TSFM : CLASS_MPEG);
    EXPECT_EQ(r.Filter, transport ? CLASS_TSST : 0u);
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, c.Video);
    EXPECT_EQ(r.Formats[1].Type, PACKET_AUDIO);
    EXPECT_EQ(r.Formats[1].Audio.FormatTag, c.AudioTag);

    const std::string reference = MpegFixture(c.Reference);
    double base = 0;
    ASSERT_FALSE(r.Packets.empty());
    if (!transport) {
        std::ifstream(reference + ".base") >> base;
        // Times count from the first PES's decoding time; H.264 packets carry their
        // presentation times.
        const DumpPacket& first = r.Packets[0];
        if (!(r.Formats[size_t(first.Stream)].Type == PACKET_VIDEO && c.Video == FCC("H264"))) {
            EXPECT_EQ(first.Time, 0);
        }
    }
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(r.Data[size_t(n)], test_support::FileText(reference + "." + std::to_string(n) + ".data"));
        const PacketFormat& format = r.Formats[size_t(n)];
        const bool presentation =
            format.Type == PACKET_VIDEO && (format.Video.PixelFormat.Flags & PF_SECONDTIME) != 0;
        EXPECT_EQ(presentation, format.Type == PACKET_VIDEO && c.Video == FCC("H264"));
        std::vector<double> times =
            MpegReadTimes(reference + "." + std::to_string(n) + (presentation ? ".pts" : ".dts"));
        for (double& t : times)
            t -= base;
        ASSERT_FALSE(times.empty());
        std::vector<double> ours;
        for (const DumpPacket& p : r.Packets) {
            if (p.Stream != n || p.Time < 0)
                continue;
            const double ms = p.Time * 1000.0 / TICKS_PER_SECOND;
            ours.push_back(ms);
            const auto near = std::find_if(times.begin(), times.end(),
                                           [ms](double t) { return std::fabs(t - ms) <= 1.0; });
            EXPECT_NE(near, times.end()) << "packet time " << ms << " ms";
        }
        EXPECT_FALSE(ours.empty());
        // H.264 packets with a time carry ffprobe's presentation times, in its order.
        if (presentation) {
            ASSERT_EQ(ours.size(), times.size());
            for (size_t i = 0; i < ours.size(); ++i)
                EXPECT_NEAR(ours[i], times[i], 1.0) << "packet " << i;
        }
        // ffmpeg puts each video frame of a transport stream in a PES of its own.
        if (n != 0 || !transport)
            continue;
        size_t unmet = 0;
        for (const double t : times) {
            const bool met = std::any_of(r.Packets.begin(), r.Packets.end(), [t](const DumpPacket& p) {
                return p.Stream == 0 && p.Time >= 0 && std::fabs(p.Time * 1000.0 / TICKS_PER_SECOND - t) <= 1.0;
            });
            unmet += met ? 0 : 1;
            EXPECT_TRUE(met || c.LostVideo) << "no video packet at " << t << " ms";
        }
        EXPECT_EQ(unmet, c.LostVideo);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MpegFileTest,
    ::testing::Values(
        MpegFileCase{"ps1.mpg", "ps1", FCC("MPEG"), AUDIO_TAG_MPEG},
        MpegFileCase{"vcd.mpg", "vcd", FCC("MPEG"), AUDIO_TAG_MPEG},
        MpegFileCase{"vcd.dat", "vcd", FCC("MPEG"), AUDIO_TAG_MPEG},
        MpegFileCase{"svcd.mpg", "svcd", FCC("MPEG"), AUDIO_TAG_MPEG},
        MpegFileCase{"vob_ac3.vob", "vob_ac3", FCC("MPEG"), AUDIO_TAG_AC3},
        MpegFileCase{"vob_lpcm.vob", "vob_lpcm", FCC("MPEG"), WAVE_FORMAT_PCM},
        MpegFileCase{"vob_h264.vob", "vob_h264", FCC("H264"), AUDIO_TAG_MPEG},
        MpegFileCase{"ts_m2.ts", "ts_m2", FCC("MPEG"), AUDIO_TAG_MPEG},
        MpegFileCase{"ts_h264.ts", "ts_h264", FCC("H264"), AUDIO_TAG_AAC},
        MpegFileCase{"ts_mp4v.ts", "ts_mp4v", FCC("MP4V"), AUDIO_TAG_MPEG},
        MpegFileCase{"ts_ac3.ts", "ts_ac3", FCC("MPEG"), AUDIO_TAG_AC3},
        MpegFileCase{"ts_m2ts.ts", "ts_m2ts", FCC("MPEG"), AUDIO_TAG_AC3},
        MpegFileCase{"ts_204.ts", "ts_m2", FCC("MPEG"), AUDIO_TAG_MPEG},
        // Only the first of two programs.
        MpegFileCase{"ts_programs.ts", "ts_programs", FCC("H264"), AUDIO_TAG_AAC},
        // One packet lost: exactly its PES is missing.
        MpegFileCase{"ts_lost.ts", "ts_lost", FCC("MPEG"), AUDIO_TAG_MPEG, 1}));

TEST_F(MpegReaderTest, LpcmOf24BitsHasNoFormat) {
    const DumpResult r = MpegDumpFile("vob_lpcm24.vob");
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(r.Formats[1].Type, PACKET_NONE);
}

}  // namespace
