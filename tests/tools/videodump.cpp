// videodump [--idct CLASS] [--output CLASS] [--shift N] [--transpose] [--out F.raw] FILE
// Decodes the first video stream of FILE through the video rig and prints one line
// "pts_ms,md5" per delivered picture (the md5 of the picture cropped and packed as ffmpeg's
// rawvideo writes its pixel format; for yuv420p ffmpeg's framemd5); --out writes the same
// bytes in delivery order. As in the player, the IDCT is the first class that serves the
// stream (--idct names one) and a packet the codec refuses is passed over (a dropped frame;
// their number goes to stderr).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/video_rig.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: videodump [--idct CLASS] [--output CLASS] [--shift N] [--transpose] [--out F.raw] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    VideoRigOptions options;
    options.PassOverRefused = true;
    const char* out = nullptr;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--idct" && hasValue && strlen(argv[i + 1]) == 4) {
            const char* c = argv[++i];
            options.Idct = MakeFourCC(c[0], c[1], c[2], c[3]);
        } else if (arg == "--shift" && hasValue) {
            options.Shift = int(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--output" && hasValue && strlen(argv[i + 1]) == 4) {
            const char* c = argv[++i];
            options.Output = MakeFourCC(c[0], c[1], c[2], c[3]);
        } else if (arg == "--transpose") {
            options.Transpose = true;
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (!path && arg[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path || options.Shift < 0 || options.Shift > 2)
        return Usage();
    const VideoRigResult result = VideoRigRun(path, options);
    if (result.Error) {
        fprintf(stderr, "videodump: error %d\n", result.Error);
        return 1;
    }
    if (result.Refused)
        fprintf(stderr, "videodump: packets refused and passed over: %d\n", result.Refused);
    if (out) {
        FILE* f = fopen(out, "wb");
        bool ok = f != nullptr;
        for (const VideoPicture& picture : result.Pictures)
            ok = ok && fwrite(picture.Bytes.data(), 1, picture.Bytes.size(), f) == picture.Bytes.size();
        if (f && fclose(f) != 0)
            ok = false;
        if (!ok) {
            fprintf(stderr, "videodump: cannot write %s\n", out);
            return 1;
        }
    }
    fputs(VideoRigLines(result).c_str(), stdout);
    return 0;
}
