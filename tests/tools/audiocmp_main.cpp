// audiocmp [--channels N] [--lag L] [--bands RATE] [--min-snr DB] [--max-diff N] REF TEST
// Compares two raw 16-bit little-endian interleaved files: prints the best lag within +-L,
// the SNR and the largest difference there, and with --bands the one-third-octave band
// energies of both. Exits 1 when the SNR or the largest difference misses a given bound.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/audiocmp.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: audiocmp [--channels N] [--lag L] [--bands RATE] [--min-snr DB] "
                    "[--max-diff N] REF TEST\n");
    return 2;
}

bool ReadSamples(const char* path, std::vector<int16_t>* out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out->resize(bytes.size() / 2);
    for (size_t i = 0; i < out->size(); i++)
        (*out)[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return bool(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    int channels = 2, maxLag = 0, rate = 0, maxDiff = -1;
    double minSnr = -INFINITY;
    const char* paths[2] = {};
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--channels" && hasValue) {
            channels = atoi(argv[++i]);
        } else if (arg == "--lag" && hasValue) {
            maxLag = atoi(argv[++i]);
        } else if (arg == "--bands" && hasValue) {
            rate = atoi(argv[++i]);
        } else if (arg == "--min-snr" && hasValue) {
            minSnr = atof(argv[++i]);
        } else if (arg == "--max-diff" && hasValue) {
            maxDiff = atoi(argv[++i]);
        } else if (pathCount < 2 && arg[0] != '-') {
            paths[pathCount++] = argv[i];
        } else {
            return Usage();
        }
    }
    if (pathCount != 2 || channels <= 0 || maxLag < 0)
        return Usage();
    std::vector<int16_t> ref, test;
    if (!ReadSamples(paths[0], &ref) || !ReadSamples(paths[1], &test)) {
        fprintf(stderr, "audiocmp: cannot read the input\n");
        return 1;
    }
    const AudioCompareResult r = AudioCompare(ref, test, channels, maxLag);
    printf("lag=%d snr=%.2f maxdiff=%d frames=%zu\n", r.Lag, r.SnrDb, r.MaxDiff, r.Compared);
    if (rate > 0) {
        std::vector<AudioBand> a = AudioThirdOctaveBands(ref, channels, rate);
        std::vector<AudioBand> b = AudioThirdOctaveBands(test, channels, rate);
        for (size_t i = 0; i < a.size() && i < b.size(); i++)
            printf("band %.0f ref=%.2f test=%.2f\n", a[i].Centre, a[i].Db, b[i].Db);
    }
    const bool ok = r.Compared > 0 && r.SnrDb >= minSnr && (maxDiff < 0 || r.MaxDiff <= maxDiff);
    return ok ? 0 : 1;
}
