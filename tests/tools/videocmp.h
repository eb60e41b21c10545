// Comparing decoded video with a reference decode: frames matched by their times, per-plane
// PSNR and largest difference, frame counts and the first frame that is missing or worse than
// the bound. videocmp is its command-line tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The plane sizes in bytes of one frame of an ffmpeg pixel format as rawvideo stores it
// (yuv420p, yuv422p, yuv444p, gray, pal8 with its 1024-byte palette as a second plane, and
// the packed RGB and YUV formats); empty for a format it does not know.
std::vector<size_t> VideoPlaneSizes(const std::string& pixelFormat, int width, int height);

// Frames of a raw file with their times in milliseconds.
struct VideoFrames {
    std::vector<uint8_t> Bytes;     // frames one after another
    std::vector<int64_t> TimesMs;   // one per frame, in file order
};

struct VideoPlaneStats {
    double Psnr;   // +inf when equal
    int MaxDiff;
};

struct VideoFrameStats {
    int64_t TimeMs;
    std::vector<VideoPlaneStats> Planes;
    bool Bad;      // a plane under the PSNR bound
};

struct VideoCompareResult {
    size_t ReferenceFrames = 0;   // distinct times
    size_t TestFrames = 0;
    std::vector<VideoFrameStats> Matched;   // in reference order
    size_t Missing = 0;           // reference frames without a test frame
    size_t Extra = 0;             // test frames at no reference time
    int64_t FirstBadMs = -1;      // the first reference frame missing or bad, -1 none
    double MinPsnr = 0;           // over matched planes
    int MaxDiff = 0;
    bool Passed() const { return FirstBadMs < 0 && !Extra && ReferenceFrames == TestFrames; }
};

// Matches test frames to reference frames whose time lies within toleranceMs; a frame whose
// time an earlier frame of its file already had is a re-sent picture and counts once. A plane
// under minPsnr dB makes its frame bad (+inf: any difference).
VideoCompareResult VideoCompare(const VideoFrames& reference, const VideoFrames& test,
                                const std::vector<size_t>& planes, double minPsnr,
                                int64_t toleranceMs);

// The times of a list with one frame per line, each line starting with milliseconds
// ("pts_ms,md5" lines of videodump, or bare numbers). 0, or -1 for an unreadable line.
int VideoReadTimes(const std::string& text, std::vector<int64_t>* times);

// A readable report: counts, one line per matched frame, the first bad frame.
std::string VideoCompareReport(const VideoCompareResult& result);
