// videodump and readerdump run what the program runs, with no option: an H.264 file to
// ffmpeg's very pictures, quarter-pel MPEG-4 from ffmpeg's encoder and from libxvid through
// the IDCT the player's graph would end up with, an AVI whose empty video chunk the MPEG-4
// decoder refuses (passed over as the player does), and a file of each container through the
// reader the program would pick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "tests/sources/reader_dump.h"
#include "tests/support/test_files.h"
#include "tests/tools/framemd5.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"

namespace {

constexpr int kToolWidth = 176;
constexpr int kToolHeight = 144;
constexpr size_t kToolLuma = size_t(kToolWidth) * kToolHeight;
constexpr size_t kToolPicture = kToolLuma * 3 / 2;
constexpr double kToolMinPsnr = 45.0;

std::string ToolFixture(const std::string& name) { return std::string(TOOL_FIXTURES) + "/" + name; }

// The reader dump of the file in the rig's context, the bytes of each stream kept.
DumpResult ToolDump(const std::string& path) {
    VideoRigContext();
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ | STREAM_SILENT);
    EXPECT_NE(input, nullptr) << path;
    if (!input)
        return {};
    DumpOptions options;
    options.NoMeta = true;
    DumpResult dump = DumpReader(input, options);
    StreamRelease(input);
    return dump;
}

// The empty video chunk the decoder refuses is what the AVI fixture is about.
TEST(ToolMedia, TheMp3AviHasAnEmptyVideoChunk) {
    const DumpResult dump = ToolDump(ToolFixture("mp3.avi"));
    ASSERT_EQ(dump.Error, 0);
    int empty = 0;
    for (const DumpPacket& p : dump.Packets)
        empty += dump.Formats[size_t(p.Stream)].Type == PACKET_VIDEO && p.Size == 0;
    EXPECT_EQ(empty, 1);
}

#ifdef VIDEODUMP
std::vector<std::string> ToolLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct ToolRun {
    int Status;
    std::string Out;   // stdout
    std::string Err;   // stderr
    std::string Raw;   // the pictures of --out
};

ToolRun RunVideodump(const std::string& media) {
    const std::string base = testing::TempDir() + "tool_videodump_" + std::to_string(getpid());
    const std::string command = std::string(VIDEODUMP) + " --out " + base + ".raw " + media + " > " +
                                base + ".txt 2> " + base + ".err";
    ToolRun run{std::system(command.c_str()), test_support::FileText(base + ".txt"),
                test_support::FileText(base + ".err"), test_support::FileText(base + ".raw")};
    for (const char* ext : {".raw", ".txt", ".err"})
        std::remove((base + ext).c_str());
    return run;
}

TEST(Videodump, DecodesAnH264FileToFfmpegsPictures) {
    const ToolRun run = RunVideodump(ToolFixture("c.264"));
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> want = Framemd5Column(ToolFixture("c.framemd5"));
    ASSERT_EQ(want.size(), 5u);
    std::vector<std::string> ours;
    for (const std::string& line : ToolLines(run.Out))
        ours.push_back(line.substr(line.find(',') + 1));
    EXPECT_EQ(ours, want);
}

// Without --idct the codec's quarter-pel Mode gets the IDCT class that serves it, as in the
// player: every picture in display order within the bound of ffmpeg's decode in all three planes
// (a half-pel prediction drifts to about 20 dB within a few pictures). Chroma takes vectors of
// its own: halved one-vector ones, and in four-vector and B direct macroblocks the four luma
// vectors each halved before they are summed (summing first shifts chroma by half a sample in
// direct macroblocks and lets four-vector P pictures drift to about 40 dB).
TEST(Videodump, DecodesQuarterPelStreamsThroughTheIdctThatServesThem) {
    const struct {
        const char* Plane;
        size_t Start;
        size_t Size;
    } planes[] = {{"Y", 0, kToolLuma}, {"U", kToolLuma, kToolLuma / 4}, {"V", kToolLuma * 5 / 4, kToolLuma / 4}};
    for (const char* name : {"qpel", "qpel_mv4", "xvid_qpel"}) {
        SCOPED_TRACE(name);
        const ToolRun run = RunVideodump(ToolFixture(std::string(name) + ".avi"));
        ASSERT_EQ(run.Status, 0) << run.Err;
        const std::string reference = test_support::FileText(ToolFixture(std::string(name) + ".yuv"));
        ASSERT_EQ(reference.size(), 12 * kToolPicture);
        ASSERT_EQ(run.Raw.size(), reference.size());
        EXPECT_EQ(ToolLines(run.Out).size(), 12u);
        for (size_t i = 0; i < 12; i++) {
            for (const auto& plane : planes) {
                double sum = 0;
                for (size_t k = plane.Start; k < plane.Start + plane.Size; k++) {
                    const double d = double(uint8_t(run.Raw[i * kToolPicture + k])) -
                                     double(uint8_t(reference[i * kToolPicture + k]));
                    sum += d * d;
                }
                const double psnr =
                    sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(plane.Size) / sum);
                EXPECT_GE(psnr, kToolMinPsnr) << plane.Plane << " of picture " << i;
            }
        }
    }
}

// The MPEG-4 decoder refuses the AVI's empty chunk: the run goes on as the player's does, every
// other picture at ffmpeg's time (the refused one is no picture in either).
TEST(Videodump, PassesOverTheEmptyChunkOfAnMp3Avi) {
    const ToolRun run = RunVideodump(ToolFixture("mp3.avi"));
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("refused"), std::string::npos) << run.Err;
    VideoFrames reference;
    const std::string yuv = test_support::FileText(ToolFixture("mp3.yuv"));
    reference.Bytes.assign(yuv.begin(), yuv.end());
    ASSERT_EQ(VideoReadTimes(test_support::FileText(ToolFixture("mp3.pts")), &reference.TimesMs), 0);
    ASSERT_EQ(reference.TimesMs.size(), 24u);
    VideoFrames ours;
    ours.Bytes.assign(run.Raw.begin(), run.Raw.end());
    ASSERT_EQ(VideoReadTimes(run.Out, &ours.TimesMs), 0);
    const VideoCompareResult r =
        VideoCompare(reference, ours, VideoPlaneSizes("yuv420p", kToolWidth, kToolHeight), kToolMinPsnr, 1);
    EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
    EXPECT_EQ(r.Matched.size(), 24u);
}
#endif

#ifdef READERDUMP
// A file of each container the program reads, with no --class: the reader the program picks
// publishes its streams and delivers packets on each of them.
TEST(Readerdump, OpensAFileOfEachContainerWithTheProgramsReaders) {
    struct Case {
        const char* File;
        int Video;
        int Audio;
    };
    for (const Case& c : {Case{"c.avi", 1, 1}, Case{"c.asf", 1, 1}, Case{"c.wma", 0, 1},
                          Case{"c.mp4", 1, 1}, Case{"c.mkv", 1, 1}, Case{"c.mpg", 1, 1},
                          Case{"c.ts", 1, 1}, Case{"c.ogg", 0, 1}, Case{"c.spx", 0, 1},
                          Case{"c.flac", 0, 1}, Case{"c.wav", 0, 1}, Case{"c.aiff", 0, 1},
                          Case{"c.mp3", 0, 1}, Case{"c.aac", 0, 1}, Case{"c.wv", 0, 1},
                          Case{"c.264", 1, 0}, Case{"c.m4v", 1, 0}, Case{"c.mjpg", 1, 0},
                          Case{"c.png", 1, 0}, Case{"c.jpg", 1, 0}, Case{"c.tif", 1, 0}}) {
        SCOPED_TRACE(c.File);
        const std::string out = testing::TempDir() + "tool_readerdump_" + std::to_string(getpid()) + ".txt";
        const std::string command = std::string(READERDUMP) + " " + ToolFixture(c.File) + " > " + out;
        const int status = std::system(command.c_str());
        const std::vector<std::string> lines = ToolLines(test_support::FileText(out));
        std::remove(out.c_str());
        ASSERT_EQ(status, 0) << command;
        int video = 0, audio = 0, streams = 0;
        std::set<int> delivering;
        for (const std::string& line : lines) {
            if (line.rfind("stream ", 0) == 0) {
                ++streams;
                video += line.find(": video ") != std::string::npos;
                audio += line.find(": audio ") != std::string::npos;
            } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                delivering.insert(std::stoi(line));
            }
        }
        EXPECT_EQ(video, c.Video);
        EXPECT_EQ(audio, c.Audio);
        for (int s = 0; s < streams; ++s)
            EXPECT_EQ(delivering.count(s), 1u) << "stream " << s << " delivers no packet";
    }
}
#endif

}  // namespace
