// videocmp --size WxH --pix-fmt F [--min-psnr DB] [--tolerance MS] REF.raw REF.pts TEST.raw TEST.pts
// Compares two raw decodes frame by frame, matched by time (the .pts lists: one line per
// frame starting with its milliseconds, as videodump prints and as ffprobe's times give).
// Prints the counts, per-plane PSNR and largest difference of each frame and the first bad
// frame; exits 0 when every reference frame has an equal (or, with --min-psnr, good enough)
// test frame and nothing is extra.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "tests/tools/videocmp.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: videocmp --size WxH --pix-fmt F [--min-psnr DB] [--tolerance MS]\n"
                    "                REF.raw REF.pts TEST.raw TEST.pts\n");
    return 2;
}

bool ReadFile(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool Load(const char* raw, const char* pts, VideoFrames* frames) {
    std::string bytes, times;
    if (!ReadFile(raw, &bytes) || !ReadFile(pts, &times) || VideoReadTimes(times, &frames->TimesMs))
        return false;
    frames->Bytes.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 0, height = 0;
    std::string pixelFormat;
    double minPsnr = std::numeric_limits<double>::infinity();
    long tolerance = 1;
    const char* paths[4] = {};
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2)
                return Usage();
        } else if (arg == "--pix-fmt" && hasValue) {
            pixelFormat = argv[++i];
        } else if (arg == "--min-psnr" && hasValue) {
            minPsnr = strtod(argv[++i], nullptr);
        } else if (arg == "--tolerance" && hasValue) {
            tolerance = strtol(argv[++i], nullptr, 10);
        } else if (pathCount < 4 && arg[0] != '-') {
            paths[pathCount++] = argv[i];
        } else {
            return Usage();
        }
    }
    const std::vector<size_t> planes = VideoPlaneSizes(pixelFormat, width, height);
    if (pathCount != 4 || planes.empty() || tolerance < 0 || std::isnan(minPsnr))
        return Usage();
    VideoFrames reference, test;
    if (!Load(paths[0], paths[1], &reference) || !Load(paths[2], paths[3], &test)) {
        fprintf(stderr, "videocmp: cannot read the inputs\n");
        return 2;
    }
    const VideoCompareResult result = VideoCompare(reference, test, planes, minPsnr, tolerance);
    fputs(VideoCompareReport(result).c_str(), stdout);
    return result.Passed() ? 0 : 1;
}
