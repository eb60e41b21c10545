// Writes ".amr" files with opencore-amrnb's encoder and ".awb" files with vo-amrwbenc from raw
// 16-bit mono PCM (8000 or 16000 Hz), and decodes such files with opencore-amr alone, for the
// AMR decoders' tests: ffmpeg has no AMR encoder, and the direct decode is the reference the
// codec nodes must match. Encoding, the modes are digits: every ten frames the next one is
// used, round and round; "nbdtx" encodes narrowband with discontinuous transmission (SID and
// no-data frames where the encoder finds no speech).
//   amr_tool encode nb|nbdtx|wb MODES in.s16 out
//   amr_tool decode nb|wb in out.s16
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFramesPerMode = 10;
constexpr size_t kMaxFrameBytes = 64;
// Bytes after the header byte by frame type.
constexpr int kNbRest[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr int kWbRest[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 5, 0, 0, 0, 0, 0};
const char* const kNbMagic = "#!AMR\n";
const char* const kWbMagic = "#!AMR-WB\n";

int Usage() {
    fprintf(stderr, "usage: amr_tool encode nb|nbdtx|wb MODES in.s16 out\n"
                    "       amr_tool decode nb|wb in out.s16\n");
    return 2;
}

int Encode(bool wide, bool dtx, const std::string& modes, FILE* in, FILE* out) {
    const char* magic = wide ? kWbMagic : kNbMagic;
    fwrite(magic, 1, strlen(magic), out);
    void* state = wide ? E_IF_init() : Encoder_Interface_init(dtx ? 1 : 0);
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
    return 0;
}

int Decode(bool wide, FILE* in, FILE* out) {
    std::vector<unsigned char> file;
    for (int c = fgetc(in); c != EOF; c = fgetc(in))
        file.push_back(uint8_t(c));
    const size_t magic = strlen(wide ? kWbMagic : kNbMagic);
    const size_t end = file.size();
    file.resize(end + kMaxFrameBytes);
    void* state = wide ? D_IF_init() : Decoder_Interface_init();
    std::vector<short> pcm(wide ? 320 : 160);
    for (size_t at = magic; at < end; at += 1 + size_t((wide ? kWbRest : kNbRest)[(file[at] >> 3) & 15])) {
        if (wide)
            D_IF_decode(state, &file[at], pcm.data(), 0);
        else
            Decoder_Interface_Decode(state, &file[at], pcm.data(), 0);
        fwrite(pcm.data(), sizeof(short), pcm.size(), out);
    }
    if (wide)
        D_IF_exit(state);
    else
        Decoder_Interface_exit(state);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return Usage();
    const std::string command = argv[1];
    const bool wide = strcmp(argv[2], "wb") == 0;
    const bool dtx = strcmp(argv[2], "nbdtx") == 0;
    if (!wide && !dtx && strcmp(argv[2], "nb") != 0)
        return Usage();
    const bool encode = command == "encode";
    if (dtx && !encode)
        return Usage();
    if ((encode && argc != 6) || (!encode && (command != "decode" || argc != 5)))
        return Usage();
    FILE* in = fopen(argv[encode ? 4 : 3], "rb");
    FILE* out = fopen(argv[encode ? 5 : 4], "wb");
    if (!in || !out)
        return 1;
    const int result = encode ? Encode(wide, dtx, argv[3], in, out) : Decode(wide, in, out);
    fclose(in);
    return fclose(out) == 0 ? result : 1;
}
