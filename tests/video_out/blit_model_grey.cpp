// Grey palette screens pixel by pixel: the grey level of each destination pixel, written
// into its bit field of the screen byte that holds it. Pixels are visited in the order the
// routine takes them, which matters only for the dither error.
#include "tests/video_out/blit_model_grey.h"

#include <map>
#include <utility>

namespace {

struct GreyModelScreen {
    uint8_t* Start;      // byte of the first pixel written
    ptrdiff_t Pitch;     // negative when walked upwards
    int Bits;
    bool Mirrored;

    // Pixel dx, dy of the picture, in destination orientation from the first one written;
    // mirrored pictures run leftwards from the last pixel of their start byte.
    void Put(int dx, int dy, int level) const {
        int perByte = 8 / Bits;
        int64_t at = Mirrored ? int64_t(perByte - 1) - dx : dx;
        int64_t byte = at >= 0 ? at / perByte : -((-at + perByte - 1) / perByte);
        int slot = int(at - byte * perByte);
        int shift = 8 - (slot + 1) * Bits;
        uint8_t* b = Start + dy * Pitch + byte;
        uint8_t mask = uint8_t(((1 << Bits) - 1) << shift);
        *b = uint8_t((*b & ~mask) | ((level << shift) & mask));
    }
};

}  // namespace

void BlitModelGreyPalette(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                          ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    const int bits = p->DstBpp;
    const int perByte = 8 / bits;
    const int quantum = 1 << (8 - bits);
    const int low = quantum - 1;
    const bool dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    const bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    GreyModelScreen screen{dst[0], dstPitch, bits, p->MirrorX != 0};
    int error = low >> 1;
    std::map<std::pair<int, int>, int> levels;  // routine (i, j) -> grey level

    auto level = [&](int i, int j) {
        int sample = src[0][(int64_t(j) * p->ScaleY >> 4) * srcPitch + (int64_t(i) * p->ScaleX >> 4)];
        int v = sample + p->Fx.Brightness - 16 + (dither ? error : 0);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        if (dither)
            error = v & low;
        int grey = (v & (255 - low)) >> (8 - bits);
        return inverted ? ((1 << bits) - 1) & ~grey : grey;
    };
    // Routine pixel (i, j) lies at (i, j) on the screen, or at (j, i) turned.
    auto put = [&](int i, int j, int grey) {
        levels[{i, j}] = grey;
        if (p->Swap)
            screen.Put(j, i, grey);
        else
            screen.Put(i, j, grey);
    };

    if (!p->Swap) {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                // A doubled line repeats the one above with the pixels of each pair exchanged.
                if (p->DstDoubleY && j % 2 == 1)
                    put(i, j, levels.at({i ^ 1, j - 1}));
                else
                    put(i, j, level(i, j));
            }
        return;
    }
    // Turned: a byte of the screen holds one column of consecutive routine lines.
    for (int j0 = 0; j0 < height; j0 += perByte)
        for (int i = 0; i < width; ++i)
            for (int l = 0; l < perByte; ++l) {
                int j = j0 + l;
                if (p->DstDoubleY && i % 2 == 1)
                    put(i, j, levels.at({i - 1, j0 + (l ^ 1)}));
                else
                    put(i, j, level(i, j));
            }
}
