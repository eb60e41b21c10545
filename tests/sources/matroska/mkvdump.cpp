// mkvdump [--info] [--seek MS [--key]] [--mask BITS] [--no-seek] FILE
// Runs the Matroska parser over a file without the player and prints one line per frame:
// track index, start in ns (relative to the first block, signed), size, flags (hex) and the
// CRC32 of its bytes. --info prints the segment information, tracks, attachments, chapters
// and tags first; --seek seeks before reading (--key: to key frames); --mask ignores the
// tracks whose bits are set; --no-seek opens in the no-seek mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/sources/matroska/matroska_dump.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: mkvdump [--info] [--seek MS [--key]] [--mask BITS] [--no-seek] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool info = false;
    int64_t seekMs = -1;
    uint32_t seekFlags = 0;
    uint32_t mask = 0;
    uint32_t openFlags = 0;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--info") {
            info = true;
        } else if (arg == "--seek" && hasValue) {
            seekMs = strtoll(argv[++i], nullptr, 10);
        } else if (arg == "--key") {
            seekFlags = MATROSKA_SEEK_KEY_FRAME;
        } else if (arg == "--mask" && hasValue) {
            mask = uint32_t(strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--no-seek") {
            openFlags = MATROSKA_OPEN_NO_SEEK;
        } else if (!path && arg[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path)
        return Usage();
    MatroskaTestIo io;
    if (!MatroskaTestIoOpenFile(io, path)) {
        fprintf(stderr, "mkvdump: cannot open %s\n", path);
        return 1;
    }
    char error[128];
    MatroskaParser* parser = MatroskaOpenAt(&io, 0, openFlags, error, sizeof(error));
    if (!parser) {
        fprintf(stderr, "mkvdump: %s\n", error);
        MatroskaTestIoClose(io);
        return 1;
    }
    if (info)
        fputs(MatroskaDumpInfo(parser).c_str(), stdout);
    if (seekMs >= 0)
        MatroskaSeek(parser, seekMs * 1000000, seekFlags);
    for (const MatroskaDumpFrame& frame : MatroskaDumpFrames(parser, io, mask, SIZE_MAX))
        fputs(MatroskaDumpFrameLine(frame).c_str(), stdout);
    MatroskaClose(parser);
    MatroskaTestIoClose(io);
    return 0;
}
