// codecdump [--class FOURCC] [--bytes SEED] [--chunk-max N] [--chunk-align N] [--flush-at N]
//           [--drop-at N --drop-level L] [--refuse-every N] [--set ID=VALUE]... [--csv FILE]
//           PACKETS OUT
// Runs an audio codec over a packet file (tests/media/make_packet_file.py) through the codec
// rig: writes its output as 16-bit interleaved samples to OUT and, with --csv, one line per
// delivered packet (time, sample frames, rate, channels, format change). --set writes an
// integer parameter of the codec (id and value in C notation) before the input format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/codec_rig.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: codecdump [--class FOURCC] [--bytes SEED] [--chunk-max N] [--chunk-align N]\n"
                    "                 [--flush-at N]"
                    "                 [--drop-at N --drop-level L] [--refuse-every N] [--set ID=VALUE]...\n"
                    "                 [--csv FILE] PACKETS OUT\n");
    return 2;
}

bool WriteFile(const char* path, const void* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    RigOptions options;
    const char* csv = nullptr;
    const char* paths[2] = {};
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--class" && hasValue && strlen(argv[i + 1]) == 4) {
            const char* c = argv[++i];
            options.Class = MakeFourCC(c[0], c[1], c[2], c[3]);
        } else if (arg == "--bytes" && hasValue) {
            options.ByteStream = true;
            options.Seed = uint32_t(strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--chunk-max" && hasValue) {
            options.ChunkMax = int32_t(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--chunk-align" && hasValue) {
            options.ChunkAlign = int32_t(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--flush-at" && hasValue) {
            options.FlushAt = int(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--drop-at" && hasValue) {
            options.DropAt = int(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--drop-level" && hasValue) {
            options.DropLevel = int32_t(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--refuse-every" && hasValue) {
            options.RefuseEvery = int(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--set" && hasValue && strchr(argv[i + 1], '=')) {
            const char* setting = argv[++i];
            options.Settings.emplace_back(int(strtol(setting, nullptr, 0)),
                                          int32_t(strtol(strchr(setting, '=') + 1, nullptr, 0)));
        } else if (arg == "--csv" && hasValue) {
            csv = argv[++i];
        } else if (pathCount < 2 && arg[0] != '-') {
            paths[pathCount++] = argv[i];
        } else {
            return Usage();
        }
    }
    if (pathCount != 2 || options.ChunkMax <= 0 || options.ChunkAlign <= 0)
        return Usage();
    PacketFile file;
    std::string error;
    if (PacketFileRead(paths[0], &file, &error) != 0) {
        fprintf(stderr, "codecdump: %s\n", error.c_str());
        return 1;
    }
    const RigResult result = RigRun(file, options);
    if (result.Error) {
        fprintf(stderr, "codecdump: error %d\n", result.Error);
        return 1;
    }
    const std::string lines = RigCsv(result);
    if (!WriteFile(paths[1], result.Samples.data(), result.Samples.size() * sizeof(int16_t)) ||
        (csv && !WriteFile(csv, lines.data(), lines.size()))) {
        fprintf(stderr, "codecdump: cannot write the output\n");
        return 1;
    }
    return 0;
}
