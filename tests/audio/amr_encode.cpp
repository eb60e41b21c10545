// Writes an ".amr" file with opencore-amrnb's encoder or an ".awb" file with vo-amrwbenc from
// raw 16-bit mono PCM (8000 or 16000 Hz), for the AMR decoders' tests: ffmpeg has no AMR
// encoder. The modes are digits; every ten frames the next one is used, round and round.
//   amr_encode nb|wb MODES in.s16 out
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFramesPerMode = 10;
constexpr size_t kMaxFrameBytes = 64;

int Usage() {
    fprintf(stderr, "usage: amr_encode nb|wb MODES in.s16 out\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return Usage();
    const bool wide = strcmp(argv[1], "wb") == 0;
    const std::string modes = argv[2];
    if ((!wide && strcmp(argv[1], "nb") != 0) || modes.empty())
        return Usage();
    FILE* in = fopen(argv[3], "rb");
    FILE* out = fopen(argv[4], "wb");
    if (!in || !out)
        return 1;
    const char* magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
    fwrite(magic, 1, strlen(magic), out);
    void* state = wide ? E_IF_init() : Encoder_Interface_init(0);
    const size_t samples = wide ? 320 : 160;
    std::vector<short> pcm(samples);
    unsigned char frame[kMaxFrameBytes];
    for (size_t i = 0; fread(pcm.data(), sizeof(short), samples, in) == samples; ++i) {
        const int mode = modes[(i / kFramesPerMode) % modes.size()] - '0';
        const int n = wide ? E_IF_encode(state, mode, pcm.data(), frame, 0)
                           : Encoder_Interface_Encode(state, Mode(mode), pcm.data(), frame, 0);
        fwrite(frame, 1, size_t(n), out);
    }
    if (wide)
        E_IF_exit(state);
    else
        Encoder_Interface_exit(state);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
