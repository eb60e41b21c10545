// Display times of MPEG-4 streams with and without B pictures: every picture ffprobe lists is
// delivered, in display order, at ffprobe's time. AVI and MP4 packets carry decoding times
// (a stream with B pictures is then shown a frame later, as ffprobe shows the AVI file) and
// bare byte streams none at all; the times must come out increasing in all three. A bare
// stream's pictures between its timed start take their times from their own headers, so
// r1.m4v (one picture a second) keeps its pace, and a damaged group time code that leaps hours
// ahead is not waited for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/tick.h"
#include "tests/tools/video_rig.h"
#include "tests/video/mpeg4/mpeg4_fixture_files.h"

namespace {

std::string Mpeg4TimesFixture(const std::string& name) {
    return std::string(MPEG4_FIXTURES) + "/" + name;
}

// ffprobe's "time_in_seconds,pict_type" lines as milliseconds.
std::vector<int64_t> Mpeg4ProbeTimesMs(const std::string& path) {
    std::ifstream in(path);
    std::vector<int64_t> times;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        times.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1000.0));
    }
    return times;
}

std::vector<int64_t> Mpeg4PictureTimesMs(const VideoRigResult& result) {
    std::vector<int64_t> times;
    for (const VideoPicture& p : result.Pictures)
        times.push_back((p.Time * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND);
    return times;
}

struct Mpeg4TimesCase {
    const char* File;    // the stream decoded
    const char* Frames;  // ffprobe's frame list of it
};

void PrintTo(const Mpeg4TimesCase& c, std::ostream* os) {
    *os << c.File;
}

class Mpeg4Times : public ::testing::TestWithParam<Mpeg4TimesCase> {};

TEST_P(Mpeg4Times, EqualFfprobesPts) {
    const Mpeg4TimesCase& c = GetParam();
    std::vector<int64_t> expected = Mpeg4ProbeTimesMs(Mpeg4TimesFixture(c.Frames));
    ASSERT_FALSE(expected.empty());
    const int64_t delay = Mpeg4DecodingTimesDelayMs(c.File, c.Frames);
    for (int64_t& time : expected)
        time += delay;
    const VideoRigResult result = VideoRigRun(Mpeg4TimesFixture(c.File), VideoRigOptions{});
    ASSERT_EQ(result.Error, 0) << c.File;
    const std::vector<int64_t> times = Mpeg4PictureTimesMs(result);
    ASSERT_EQ(times.size(), expected.size()) << c.File;
    // Ticks are 1/16384 s: a time may round to the neighbouring millisecond.
    for (size_t i = 0; i < times.size(); i++)
        EXPECT_LE(std::llabs(times[i] - expected[i]), 1)
            << c.File << " picture " << i << ": " << times[i] << " ms, ffprobe " << expected[i];
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4Times,
    ::testing::Values(Mpeg4TimesCase{"closed.avi", "closed.frames"},
                      Mpeg4TimesCase{"closed.m4v", "closed.frames"},
                      Mpeg4TimesCase{"closed.mp4", "closed.frames"},
                      Mpeg4TimesCase{"open.mp4", "open.frames"},
                      Mpeg4TimesCase{"open.avi", "open.frames"}, Mpeg4TimesCase{"open.m4v", "open.frames"},
                      Mpeg4TimesCase{"r1.avi", "r1.frames"}, Mpeg4TimesCase{"r1.m4v", "r1.frames"},
                      Mpeg4TimesCase{"xvid.avi", "xvid.frames"}, Mpeg4TimesCase{"xvid.m4v", "xvid.frames"},
                      Mpeg4TimesCase{"bf0.avi", "bf0.frames"}, Mpeg4TimesCase{"raw.m4v", "raw.frames"}),
    [](const ::testing::TestParamInfo<Mpeg4TimesCase>& info) {
        std::string name = info.param.File;
        for (char& ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

// Bare streams with damaged times, against ffprobe's times of the undamaged stream: their
// pictures come at those times all the same, the damaged one a frame after the pictures
// before it, and the pictures after it go on from there.
struct Mpeg4JumpCase {
    const char* Name;    // the stream (NAME.m4v, NAME.frames)
    bool GroupTimeCode;  // the second group of VOPs says FF FF FF (31 hours, 63 minutes, 63 s)
                         // ; else the tenth VOP counts 8 more whole seconds (modulo_time_base)
};

std::vector<char> Mpeg4JumpEdit(std::vector<char> bytes, const Mpeg4JumpCase& c) {
    std::vector<size_t> codes;
    const uint8_t wanted = c.GroupTimeCode ? 0xB3 : 0xB6;
    for (size_t i = 0; i + 7 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && uint8_t(bytes[i + 3]) == wanted)
            codes.push_back(i);
    if (codes.size() < (c.GroupTimeCode ? 3u : 10u))
        return {};
    if (c.GroupTimeCode) {
        for (size_t k = 4; k < 7; ++k)
            bytes[codes[1] + k] = char(0xFF);
        return bytes;
    }
    // Eight '1' bits go in after the two bits of the picture type.
    const size_t at = codes[9] + 4;
    const auto first = uint8_t(bytes[at]);
    bytes[at] = char((first & 0xC0) | 0x3F);
    bytes.insert(bytes.begin() + long(at) + 1, char(0xC0 | (first & 0x3F)));
    return bytes;
}

TEST(Mpeg4TimeJump, DamagedTimesKeepThePace) {
    const Mpeg4JumpCase cases[] = {{"closed", true}, {"open", true}, {"bf0", false}};
    for (const Mpeg4JumpCase& c : cases) {
        std::ifstream in(Mpeg4TimesFixture(std::string(c.Name) + ".m4v"), std::ios::binary);
        const std::vector<char> bytes =
            Mpeg4JumpEdit({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, c);
        ASSERT_FALSE(bytes.empty()) << c.Name;
        const std::string path = ::testing::TempDir() + "mpeg4_jump_" + std::to_string(getpid()) + ".m4v";
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const VideoRigResult result = VideoRigRun(path, VideoRigOptions{});
        std::remove(path.c_str());
        ASSERT_EQ(result.Error, 0) << c.Name;
        const std::vector<int64_t> expected = Mpeg4ProbeTimesMs(Mpeg4TimesFixture(std::string(c.Name) + ".frames"));
        const std::vector<int64_t> times = Mpeg4PictureTimesMs(result);
        ASSERT_EQ(times.size(), expected.size()) << c.Name;
        for (size_t i = 0; i < times.size(); i++)
            EXPECT_LE(std::llabs(times[i] - expected[i]), 1)
                << c.Name << " picture " << i << ": " << times[i] << " ms, ffprobe " << expected[i];
    }
}

}  // namespace
