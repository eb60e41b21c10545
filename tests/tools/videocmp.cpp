// Plane sizes, frame matching and the error measures of videocmp.
#include "tests/tools/videocmp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

namespace {

// Measures how closely one decoded video follows another, with frames paired by time rather than
// by position. The caller supplies the plane sizes, whose sum is the frame size used to cut both
// byte buffers into frames. Each file is first reduced to one frame per distinct time; then each
// reference time looks for its nearest test time, and the paired frames are measured plane by
// plane. The resulting counts, worst values and first bad time are what the text report prints. No
// state is kept between calls.
constexpr size_t VIDEO_PALETTE_BYTES = 1024;

struct PackedFormat {
    const char* Name;
    int BytesPerPixel;
};
constexpr PackedFormat PACKED_FORMATS[] = {
    {"rgb24", 3}, {"bgr24", 3}, {"rgba", 4}, {"bgra", 4}, {"argb", 4}, {"abgr", 4},
    {"rgb0", 4},  {"bgr0", 4},  {"0rgb", 4}, {"0bgr", 4}, {"rgb565le", 2}, {"rgb555le", 2},
    {"bgr565le", 2}, {"bgr555le", 2}, {"yuyv422", 2}, {"uyvy422", 2}, {"yvyu422", 2},
};

// Frame index of each distinct time, the first frame that had it.
std::map<int64_t, size_t> Distinct(const VideoFrames& frames, size_t count) {
    // emplace leaves an existing key alone, so a repeated time keeps its earliest index: times 0,
    // 40, 40, 80 give 0, 1 and 3.
    std::map<int64_t, size_t> first;
    for (size_t i = 0; i < count; ++i)
        first.emplace(frames.TimesMs[i], i);
    return first;
}

// The test frame within the tolerance of a time, nearest first.
const std::pair<const int64_t, size_t>* Near(const std::map<int64_t, size_t>& test, int64_t time,
                                             int64_t tolerance) {
    // The result points into the map, so it is valid only while that map lives; null means nothing
    // lies within the tolerance.
    const std::pair<const int64_t, size_t>* best = nullptr;
    // The keys are sorted, so the scan covers just the window, both ends included. The strict
    // comparison lets the earlier time win a tie: for time 40 and tolerance 1, 39 is taken over
    // 41.
    for (auto it = test.lower_bound(time - tolerance); it != test.end() && it->first <= time + tolerance; ++it)
        if (!best || std::llabs(it->first - time) < std::llabs(best->first - time))
            best = &*it;
    return best;
}

VideoPlaneStats ComparePlane(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t squares = 0;
    int maxDiff = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        squares += uint64_t(d * d);
        maxDiff = std::max(maxDiff, d);
    }
    // Equal planes, and empty ones, would divide by zero, so they get infinity. Four bytes with a
    // single difference of 5 give 10 * log10(65025 * 4 / 25), about 40.17 dB.
    const double psnr = squares == 0 ? std::numeric_limits<double>::infinity()
                                     : 10 * std::log10(255.0 * 255.0 * double(n) / double(squares));
    return {psnr, maxDiff};
}

}  // namespace

std::vector<size_t> VideoPlaneSizes(const std::string& pixelFormat, int width, int height) {
    if (width <= 0 || height <= 0)
        return {};
    const size_t w = size_t(width), h = size_t(height);
    // Halved chroma sides round up, so odd sizes keep their last column and row: 5x3 in yuv420p
    // gives planes of 15, 6 and 6 bytes.
    const size_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    if (pixelFormat == "yuv420p")
        return {w * h, w2 * h2, w2 * h2};
    if (pixelFormat == "yuv422p")
        return {w * h, w2 * h, w2 * h};
    if (pixelFormat == "yuv444p")
        return {w * h, w * h, w * h};
    if (pixelFormat == "gray")
        return {w * h};
    if (pixelFormat == "pal8")
        return {w * h, VIDEO_PALETTE_BYTES};
    for (const PackedFormat& f : PACKED_FORMATS)
        if (pixelFormat == f.Name)
            return {w * h * size_t(f.BytesPerPixel)};
    return {};
}

VideoCompareResult VideoCompare(const VideoFrames& reference, const VideoFrames& test,
                                const std::vector<size_t>& planes, double minPsnr,
                                int64_t toleranceMs) {
    VideoCompareResult result;
    size_t frameSize = 0;
    for (size_t n : planes)
        frameSize += n;
    if (!frameSize)
        return result;
    const auto count = [frameSize](const VideoFrames& f) {
        // Counts whole frames that also have a time, so a cut-off last frame or surplus times are
        // left out and no index reaches past the buffer.
        return std::min(f.Bytes.size() / frameSize, f.TimesMs.size());
    };
    const std::map<int64_t, size_t> refs = Distinct(reference, count(reference));
    const std::map<int64_t, size_t> tests = Distinct(test, count(test));
    result.ReferenceFrames = refs.size();
    result.TestFrames = tests.size();
    result.MinPsnr = std::numeric_limits<double>::infinity();
    size_t used = 0;
    // The map yields times in ascending order, whatever the file order, so the first failure met
    // is the earliest.
    for (const auto& [time, index] : refs) {
        const auto* match = Near(tests, time, toleranceMs);
        if (!match) {
            ++result.Missing;
            if (result.FirstBadMs < 0)
                result.FirstBadMs = time;
            continue;
        }
        ++used;
        VideoFrameStats stats{time, {}, false};
        const uint8_t* a = reference.Bytes.data() + index * frameSize;
        const uint8_t* b = test.Bytes.data() + match->second * frameSize;
        for (size_t n : planes) {
            const VideoPlaneStats plane = ComparePlane(a, b, n);
            stats.Planes.push_back(plane);
            // With an infinite bound an equal plane still passes, since infinity is not below
            // itself, while a difference of 1 in one byte fails.
            stats.Bad = stats.Bad || plane.Psnr < minPsnr || (std::isinf(minPsnr) && plane.MaxDiff);
            result.MinPsnr = std::min(result.MinPsnr, plane.Psnr);
            result.MaxDiff = std::max(result.MaxDiff, plane.MaxDiff);
            a += n;
            b += n;
        }
        if (stats.Bad && result.FirstBadMs < 0)
            result.FirstBadMs = time;
        result.Matched.push_back(stats);
    }
    // used counts reference frames, and two of them may share one test frame; the clamp keeps the
    // unsigned subtraction from wrapping.
    result.Extra = tests.size() - std::min(tests.size(), used);
    return result;
}

int VideoReadTimes(const std::string& text, std::vector<int64_t>* times) {
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the text's end; the step past it then stops the
        // loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        char* stop = nullptr;
        const long long ms = std::strtoll(line.c_str(), &stop, 10);
        // A number must be present and be followed by the line's end, a comma or a carriage
        // return: "40,ab" reads as 40, "40x" fails. Times read before a failing line stay in the
        // vector.
        if (stop == line.c_str() || (*stop && *stop != ',' && *stop != '\r'))
            return -1;
        times->push_back(ms);
    }
    return 0;
}

std::string VideoCompareReport(const VideoCompareResult& r) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof(line), "frames reference=%zu test=%zu matched=%zu missing=%zu extra=%zu\n",
                  r.ReferenceFrames, r.TestFrames, r.Matched.size(), r.Missing, r.Extra);
    out += line;
    for (const VideoFrameStats& f : r.Matched) {
        std::snprintf(line, sizeof(line), "%lld", static_cast<long long>(f.TimeMs));
        out += line;
        for (const VideoPlaneStats& p : f.Planes) {
            std::snprintf(line, sizeof(line), " psnr=%.2f max=%d", p.Psnr, p.MaxDiff);
            out += line;
        }
        out += f.Bad ? " BAD\n" : "\n";
    }
    std::snprintf(line, sizeof(line), "min psnr=%.2f max diff=%d\n", r.MinPsnr, r.MaxDiff);
    out += line;
    if (r.FirstBadMs >= 0) {
        std::snprintf(line, sizeof(line), "first bad frame at %lld ms\n", static_cast<long long>(r.FirstBadMs));
        out += line;
    }
    return out;
}
