// The model of planar YUV into packed 4:2:2 at 1:1, pixel by pixel. Routine pixel (i, j) lands
// on destination pixel d = i (j when turned) steps from the start pixel, backwards when
// mirrored, on line j (i when turned). Its luma byte is the pair word's first or second luma
// byte by d's place in its pair, counted from the start pixel (the first of a pair, or the
// last when mirrored). The pixel that starts a pair along the routine (i even, or j even when
// turned) also writes the pair's U and V from its own chroma sample. Luma moves by the
// brightness within 0..255.
#include "tests/video_out/blit_model.h"

namespace {

// Byte of the pair word a mask names (the lowest when it names two).
int ModelPackedByte(uint32_t mask, int skip) {
    for (int k = 0; k < 4; ++k)
        if (((mask >> (8 * k)) & 0xFF) == 0xFF && skip-- == 0)
            return k;
    return -1;
}

}  // namespace

void BlitModelToPacked(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                       ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    const PixelFormat& f = p->DstFormat;
    int y0 = ModelPackedByte(f.RMask, 0), y1 = ModelPackedByte(f.RMask, 1);
    int u = ModelPackedByte(f.GMask, 0), v = ModelPackedByte(f.BMask, 0);
    ptrdiff_t chromaLength = (srcPitch < 0 ? -srcPitch : srcPitch) >> p->SrcChromaPitch;
    ptrdiff_t chromaPitch = srcPitch < 0 ? -chromaLength : chromaLength;
    // The pair word holding the start pixel.
    uint8_t* startPair = dst[0] - y0 - (p->MirrorX ? 2 : 0);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            int along = p->Swap ? j : i;
            ptrdiff_t line = p->Swap ? i : j;
            int place = (p->MirrorX ? 1 : 0) + (p->MirrorX ? -along : along);
            int pair = place >= 0 ? place / 2 : -((1 - place) / 2);
            int second = place - 2 * pair;
            uint8_t* word = startPair + line * dstPitch + 4 * ptrdiff_t(pair);
            int luma = src[0][j * srcPitch + i] + p->Fx.Brightness;
            word[second ? y1 : y0] = uint8_t(luma < 0 ? 0 : luma > 255 ? 255 : luma);
            if (along % 2 == 0) {
                ptrdiff_t c = (j >> p->SrcChromaY) * chromaPitch + (i >> p->SrcChromaX);
                word[u] = src[1][c];
                word[v] = src[2][c];
            }
        }
}
