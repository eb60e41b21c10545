// Display times of MPEG-4 streams with and without B pictures: every picture ffprobe lists is
// delivered, in display order, at ffprobe's time. AVI and MP4 packets carry decoding times
// (a stream with B pictures is then shown a frame later, as ffprobe shows the AVI file) and
// bare byte streams none at all; the times must come out increasing in all three. A bare stream's pictures between its timed start take their
// times from their own headers, so r1.m4v (one picture a second) keeps its pace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/tick.h"
#include "tests/tools/video_rig.h"
#include "tests/video/mpeg4_fixture_files.h"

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

}  // namespace
