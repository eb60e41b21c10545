// The video reference harness proven before decoders rely on it: the rig's pictures of the
// uncompressed AVIs against ffmpeg's framemd5, the MD5 itself, videocmp's matching and
// measures on made frames and ffmpeg's two integer IDCTs of a closed-GOP mpeg4 clip (the
// self-check every decoder comparison builds on), and both tools end to end.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support/test_files.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"

namespace {

std::string VideoFixture(const std::string& name) { return std::string(VIDEO_FIXTURES) + "/" + name; }

// The time check is an EXPECT because gtest's ASSERT macros need a void function. A bad times file
// is reported here and the caller still gets frames to work with.
VideoFrames VideoLoad(const std::string& raw, const std::string& pts) {
    VideoFrames frames;
    const std::string bytes = test_support::FileText(raw);
    frames.Bytes.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(VideoReadTimes(test_support::FileText(pts), &frames.TimesMs), 0) << pts;
    return frames;
}

struct VideoLine {
    int64_t Ms;
    std::string Md5;
};

// Splits each line at its first comma, so "40,abc" gives 40 and "abc"; lines without a comma are
// skipped. The text before the comma must begin with a number, since std::stoll throws otherwise.
std::vector<VideoLine> VideoParseLines(const std::string& text) {
    std::vector<VideoLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            lines.push_back({std::stoll(line.substr(0, comma)), line.substr(comma + 1)});
    }
    return lines;
}

// Times agree to the millisecond (the reader keeps 1/16384 s), digests exactly.
void ExpectSameLines(const std::string& expected, const std::string& actual, const std::string& what) {
    const std::vector<VideoLine> want = VideoParseLines(expected);
    const std::vector<VideoLine> got = VideoParseLines(actual);
    // The counts must agree before the loop, which indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << what;
    // Two empty texts would agree with each other, so a reference without lines has to fail. These
    // ASSERTs leave only this helper; the calling test goes on.
    ASSERT_FALSE(want.empty()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_LE(std::llabs(got[i].Ms - want[i].Ms), 1) << what << " frame " << i;
        EXPECT_EQ(got[i].Md5, want[i].Md5) << what << " frame " << i;
    }
}

TEST(VideoMd5, DigestsTheReferenceMessages) {
    struct Case {
        std::string Text;
        const char* Md5;
    };
    // The lengths exercise MD5's padding. After 56 bytes the 8-byte length no longer fits in the
    // first 64-byte block, 64 bytes fill a block so that the padding takes one of its own, and the
    // 80 digits spill into a second block.
    for (const Case& c : {Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
                          Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                          Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                          Case{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                          Case{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
                          Case{"1234567890123456789012345678901234567890123456789012345678901234567890"
                               "1234567890",
                               "57edf4a22be3c955ac49da2e2107b67a"}}) {
        EXPECT_EQ(VideoMd5(std::vector<uint8_t>(c.Text.begin(), c.Text.end())), c.Md5) << c.Text.size();
    }
}

// Planar 4:2:0 as one block, bottom-up RGB rows with padding, palette indices with their
// palette: each as ffmpeg's framemd5 and raw decode have it.
TEST(VideoRig, UncompressedPicturesEqualFfmpegFrameForFrame) {
    for (const char* name : {"i420", "rgb24", "pal8"}) {
        const VideoRigResult r = VideoRigRun(VideoFixture(std::string(name) + ".avi"), {});
        ASSERT_EQ(r.Error, 0) << name;
        EXPECT_EQ(r.Codec, 0u) << name;
        ExpectSameLines(test_support::FileText(VideoFixture(std::string(name) + ".md5")), VideoRigLines(r), name);
        // Comparing the joined pictures with the raw decode checks the bytes themselves, without
        // leaning on the MD5 used just above.
        std::string bytes;
        for (const VideoPicture& p : r.Pictures)
            bytes.append(p.Bytes.begin(), p.Bytes.end());
        EXPECT_EQ(bytes, test_support::FileText(VideoFixture(std::string(name) + ".raw"))) << name;
    }
}

TEST(VideoRig, RefusesWhatItCannotRun) {
    EXPECT_NE(VideoRigRun(VideoFixture("missing.avi"), {}).Error, 0);
}

TEST(VideoRig, DecodesTheMpeg4ClipThroughDivx) {
    // The rig registers the MPEG-4 decoder: the coded clip arrives as its twelve pictures at
    // ffmpeg's times (their pixels are compared in tests/tools/test_divx_frames.cpp).
    const VideoRigResult coded = VideoRigRun(VideoFixture("clip.avi"), {});
    ASSERT_EQ(coded.Error, 0);
    EXPECT_EQ(coded.Codec, FCC("DIVX"));
    std::istringstream times(test_support::FileText(VideoFixture("clip.pts")));
    std::vector<long> expected;
    for (long ms; times >> ms;)
        expected.push_back(ms);
    // Equal counts are required first because the loop reads coded.Pictures at every expected
    // index.
    ASSERT_EQ(coded.Pictures.size(), expected.size());
    // Adding half a second's ticks before dividing rounds to the nearest millisecond. At 16384
    // ticks a second, 40 ms is stored as 655 ticks: 655000 / 16384 would truncate to 39, while
    // (655000 + 8192) / 16384 gives 40. The 64-bit cast keeps the product from overflowing.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ((int64_t(coded.Pictures[i].Time) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND, expected[i])
            << i;
}

TEST(VideoPackPicture, CropsPlanesAndRefusesUnknownLayouts) {
    // 3x3 planar 4:2:0 with padded rows in three separate planes: chroma rounds up to 2x2.
    std::vector<uint8_t> y(8 * 3), u(4 * 2), v(4 * 2);
    // Each luma byte holds its own offset, so the packed result shows where every byte came from:
    // with a pitch of 8 the rows start at 0, 8 and 16.
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = uint8_t(i);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = uint8_t(100 + i);
        v[i] = uint8_t(200 + i);
    }
    VideoFormat format{};
    format.Width = 3;
    format.Height = 3;
    // The pitch is that of the luma rows; chroma rows lie half as far apart. That is why 104
    // follows 101 in the expected bytes, and the padding values 3 to 7 and 102 to 103 are absent.
    format.Pitch = 8;
    format.PixelFormat.Flags = PF_YUV420;
    uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    EXPECT_EQ(VideoPackPicture(format, planes),
              (std::vector<uint8_t>{0, 1, 2, 8, 9, 10, 16, 17, 18, 100, 101, 104, 105, 200, 201, 204, 205}));
    // Clears the planar flag before the next layout is set; size, pitch and planes stay as they
    // were. A coded format has no plane layout to pack, so the result is empty.
    format.PixelFormat = PixelFormat{};
    format.PixelFormat.Flags = PF_FOURCC;
    format.PixelFormat.FourCC = FCC("XVID");
    EXPECT_TRUE(VideoPackPicture(format, planes).empty());
    format.PixelFormat.Flags = PF_PALETTE;
    format.PixelFormat.BitCount = 8;
    EXPECT_TRUE(VideoPackPicture(format, planes).empty()) << "a palette format without palette";
}

// Two frames of 4x2 gray, times in milliseconds.
VideoFrames MadeFrames(std::vector<int64_t> times) {
    // Makes one 8-byte frame for each entry of times, frame i at bytes 8 * i to 8 * i + 7. The
    // content follows the index and not the time, and repeats after four frames. The largest value
    // is 48 + 21 = 69, so a test can add a little without wrapping.
    VideoFrames f;
    f.TimesMs = times;
    for (size_t i = 0; i < times.size(); ++i)
        for (int b = 0; b < 8; ++b)
            f.Bytes.push_back(uint8_t(16 * (i % 4) + 3 * b));
    return f;
}

TEST(VideoCompare, MatchesByTimeAndNamesTheFirstBadFrame) {
    const std::vector<size_t> planes = VideoPlaneSizes("gray", 4, 2);
    // The byte offsets used below count on one 8-byte plane per frame, hence the ASSERT.
    ASSERT_EQ(planes, std::vector<size_t>{8});
    // Only identical planes have an infinite PSNR, so this bound demands equality byte for byte.
    const double exact = std::numeric_limits<double>::infinity();
    const VideoFrames reference = MadeFrames({0, 40, 80});

    VideoCompareResult same = VideoCompare(reference, MadeFrames({0, 40, 80}), planes, exact, 1);
    EXPECT_TRUE(same.Passed());
    EXPECT_EQ(same.Matched.size(), 3u);
    EXPECT_TRUE(std::isinf(same.MinPsnr));

    // A re-sent picture (same time again) counts once; times 1 ms off still match.
    VideoFrames resent = MadeFrames({1, 40, 80, 80});
    // Copies the third frame over the fourth. MadeFrames gave the fourth content of its own, and a
    // re-sent picture must carry the same bytes as well as the same time.
    std::copy(resent.Bytes.begin() + 16, resent.Bytes.begin() + 24, resent.Bytes.begin() + 24);
    const VideoCompareResult again = VideoCompare(reference, resent, planes, exact, 1);
    EXPECT_TRUE(again.Passed()) << VideoCompareReport(again);
    EXPECT_EQ(again.TestFrames, 3u);

    // One byte of the second frame off by 4: 10 log10(255^2 * 8 / 16) dB.
    VideoFrames changed = MadeFrames({0, 40, 80});
    changed.Bytes[8 + 5] += 4;
    const VideoCompareResult bad = VideoCompare(reference, changed, planes, exact, 1);
    EXPECT_FALSE(bad.Passed());
    EXPECT_EQ(bad.FirstBadMs, 40);
    EXPECT_EQ(bad.MaxDiff, 4);
    EXPECT_NEAR(bad.MinPsnr, 10 * std::log10(255.0 * 255.0 * 8 / 16), 1e-9);
    // The single error gives a mean square of 16 / 8 = 2, which is about 45.12 dB, so the bounds
    // 45 and 46 lie on either side of it.
    EXPECT_TRUE(VideoCompare(reference, changed, planes, 45, 1).Passed());
    EXPECT_FALSE(VideoCompare(reference, changed, planes, 46, 1).Passed());

    // A frame missing and one at a time the reference lacks.
    const VideoCompareResult shifted = VideoCompare(reference, MadeFrames({0, 40, 120}), planes, exact, 1);
    // With a tolerance of 1 ms, 120 cannot stand in for 80: the reference frame at 80 is missing
    // and the test frame at 120 is extra. The earlier of the two is the one named.
    EXPECT_EQ(shifted.Missing, 1u);
    EXPECT_EQ(shifted.Extra, 1u);
    EXPECT_EQ(shifted.FirstBadMs, 80);
    EXPECT_FALSE(shifted.Passed());
    // A test stream that merely ends early must fail too, although each frame it has matches.
    const VideoCompareResult fewer = VideoCompare(reference, MadeFrames({0, 40}), planes, exact, 1);
    EXPECT_EQ(fewer.FirstBadMs, 80);
    EXPECT_FALSE(fewer.Passed());
}

TEST(VideoCompare, PlaneSizesFollowFfmpegsRawLayouts) {
    struct Case {
        const char* Format;
        std::vector<size_t> Planes;
    };
    // The odd 5x3 size shows the rounding: 4:2:0 chroma is 3x2 = 6 bytes and 4:2:2 chroma 3x3 = 9.
    // The palette counts as a plane of 256 * 4 = 1024 bytes, and yuyv422 takes two bytes a pixel
    // without rounding the width up. A name with no raw layout yields no planes.
    for (const Case& c : {Case{"yuv420p", {15, 6, 6}}, Case{"yuv422p", {15, 9, 9}},
                          Case{"yuv444p", {15, 15, 15}}, Case{"pal8", {15, 1024}},
                          Case{"bgr24", {45}}, Case{"bgra", {60}}, Case{"yuyv422", {30}},
                          Case{"hevc", {}}})
        EXPECT_EQ(VideoPlaneSizes(c.Format, 5, 3), c.Planes) << c.Format;
    EXPECT_TRUE(VideoPlaneSizes("yuv420p", 0, 3).empty());
}

// ffmpeg's simple and integer IDCTs of the same clip differ by rounding only: every plane of
// every frame at least 61 dB, and the measure is ffmpeg's own.
TEST(VideoCompare, FfmpegIdctsOfAClosedGopClipAgreeWithinTheBound) {
    const VideoFrames simple = VideoLoad(VideoFixture("clip.simple.yuv"), VideoFixture("clip.pts"));
    const VideoFrames integer = VideoLoad(VideoFixture("clip.int.yuv"), VideoFixture("clip.pts"));
    // Both sides take their times from the same file, so no tolerance is needed.
    const VideoCompareResult r = VideoCompare(simple, integer, VideoPlaneSizes("yuv420p", 176, 144), 61, 0);
    EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
    ASSERT_EQ(r.Matched.size(), 12u);
    // Guards against comparing a decode with itself, which would pass at any bound.
    EXPECT_GT(r.MaxDiff, 0) << "the two IDCTs differ somewhere";
    std::istringstream stats(test_support::FileText(VideoFixture("clip.psnr")));
    std::string line;
    // Line i of ffmpeg's statistics belongs to matched frame i.
    for (size_t i = 0; std::getline(stats, line) && i < r.Matched.size(); ++i) {
        for (size_t p = 0; p < 3; ++p) {
            const std::string key = std::string(" psnr_") + "yuv"[p] + ":";
            const size_t at = line.find(key);
            ASSERT_NE(at, std::string::npos) << line;
            // ffmpeg prints its PSNR with two decimals, so up to 0.005 of the difference is
            // rounding.
            EXPECT_NEAR(r.Matched[i].Planes[p].Psnr, std::stod(line.substr(at + key.size())), 0.006)
                << "frame " << i << " plane " << p;
        }
    }
}

#ifdef VIDEODUMP
TEST(VideoTools, VideodumpAndVideocmpRunEndToEnd) {
    // The process id keeps the files of test processes running side by side apart.
    const std::string out = testing::TempDir() + "video_tools_" + std::to_string(getpid());
    const std::string dump = std::string(VIDEODUMP) + " --out " + out + ".raw " +
                             VideoFixture("i420.avi") + " > " + out + ".txt";
    ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
    ExpectSameLines(test_support::FileText(VideoFixture("i420.md5")), test_support::FileText(out + ".txt"),
                    "videodump");
    EXPECT_EQ(test_support::FileText(out + ".raw"), test_support::FileText(VideoFixture("i420.raw")));
    // The digest listing and the dump's output serve as the time files, since their lines begin
    // with the milliseconds.
    const std::string cmp = std::string(VIDEOCMP) + " --size 64x48 --pix-fmt yuv420p " +
                            VideoFixture("i420.raw") + " " + VideoFixture("i420.md5") + " " + out +
                            ".raw " + out + ".txt > /dev/null";
    EXPECT_EQ(std::system(cmp.c_str()), 0) << cmp;
    const std::string clip = std::string(VIDEOCMP) + " --size 176x144 --pix-fmt yuv420p --min-psnr " +
                             "%s " + VideoFixture("clip.simple.yuv") + " " + VideoFixture("clip.pts") +
                             " " + VideoFixture("clip.int.yuv") + " " + VideoFixture("clip.pts") +
                             " > " + out + ".cmp";
    // Fills the bound into a copy of the command, so the placeholder is still there for the next
    // call.
    auto run = [&](const char* bound) {
        std::string command = clip;
        command.replace(command.find("%s"), 2, bound);
        return std::system(command.c_str());
    };
    EXPECT_EQ(run("61"), 0);
    // This run must come last: each run overwrites the .cmp file, and the check below reads the
    // report of the failing bound.
    EXPECT_NE(run("62"), 0);
    EXPECT_NE(test_support::FileText(out + ".cmp").find("first bad frame at 200 ms"), std::string::npos)
        << test_support::FileText(out + ".cmp");
    EXPECT_NE(std::system((std::string(VIDEODUMP) + " --shift 3 x.avi 2> /dev/null").c_str()), 0);
    for (const char* ext : {".raw", ".txt", ".cmp"})
        std::remove((out + ext).c_str());
}
#endif

}  // namespace
