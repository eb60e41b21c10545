// The YUV to RGB coefficients with the colour adjustments (standard and precise), RGB to YUV,
// and the lookup tables of palettes, YUV adjustment and RGB.
#include "video_out/blit_tables.h"

#include <cstdint>
#include <cstring>

#include "runtime/arm_arith.h"
#include "runtime/clip.h"

namespace {

// Adjustment factor numerator: x' + 64, where negative values count half.
int64_t Factor(int x) { return (x >= 0 ? x : x >> 1) + 64; }

// Rounds t / 256 to the nearest, halves away from zero, alike for both signs (a plain
// arithmetic shift of t - 128 would move exact negative values down by one).
int64_t RoundShift8(int64_t t) { return t >= 0 ? (t + 128) >> 8 : -((-t + 128) >> 8); }

// The sums the routines form with the precise set must stay inside 32 bits.
bool InRange(int64_t v) { return v >= -0x7FFFFFFFLL && v <= 0x7FFFFFFFLL; }

// Expects DropTable to have run first: on failure it leaves Table as it found it, so only a
// pointer already cleared tells the caller there is no table. The zero fill gives a defined value
// to entries a builder doesn't write, such as those past the end of a short palette.
uint8_t* AllocTable(BlitProgram* p, int size) {
    auto* table = static_cast<uint8_t*>(p->Allocator->Alloc(p->Allocator, size_t(size)));
    if (!table)
        return nullptr;
    std::memset(table, 0, size_t(size));
    p->Table = table;
    p->TableSize = size;
    return table;
}

// Each builder calls this before its own checks, so an early return leaves Table null rather than
// a table of another kind. SelectPlanarFromPalette relies on that when it tests Table.
void DropTable(BlitProgram* p) {
    if (p->Table)
        p->Allocator->Free(p->Allocator, p->Table);
    p->Table = nullptr;
    p->TableSize = 0;
}

void PutWord(uint8_t* table, int index, uint32_t word) {
    std::memcpy(table + 4 * size_t(index), &word, 4);
}

void ComputeStandard(BlitProgram* p) {
    const BlitFx& fx = p->Fx;
    p->CoefY = BlitColorScale(p, nullptr, BLIT_COEF_Y, 0);
    p->CoefVR = BlitColorScale(p, nullptr, BLIT_COEF_VR, 1);
    p->CoefUG = BlitColorScale(p, nullptr, BLIT_COEF_UG, 1);
    p->CoefVG = BlitColorScale(p, nullptr, BLIT_COEF_VG, 1);
    p->CoefUB = BlitColorScale(p, nullptr, BLIT_COEF_UB, 1);
    constexpr int64_t pivot = 0x800000;
    // The constants take out the video-range origin: 0xDFC000 is 16 * BLIT_COEF_Y + 128 *
    // BLIT_COEF_VR, so Y 16 with V 128 gives red 0. Brightness and the channel adds are multiplied
    // by the luma coefficient and therefore count in luma steps.
    p->OffR = BlitColorOffset(p, nullptr, int64_t(fx.Brightness + fx.RedAdd) * BLIT_COEF_Y - 0xDFC000,
                              pivot, BLIT_COEF_VR);
    p->OffG = BlitColorOffset(p, nullptr, int64_t(fx.Brightness + fx.GreenAdd) * BLIT_COEF_Y + 8915968,
                              pivot, BLIT_COEF_UG + BLIT_COEF_VG);
    p->OffB = BlitColorOffset(p, nullptr, int64_t(fx.Brightness + fx.BlueAdd) * BLIT_COEF_Y - 0x115F000,
                              pivot, BLIT_COEF_UB);
}

// The precise set: the standard constants times 256 / 3, offsets biased so that the
// saturated triple lands in the top byte with a signed bias. False when a sum leaves 32 bits.
bool ComputePrecise(BlitProgram* p) {
    const BlitFx& fx = p->Fx;
    constexpr int64_t coefY = 0x63C000, coefVR = 8958634, coefUG = -2196821;
    constexpr int64_t coefVG = -4564309, coefUB = 11326122, pivot = 0x2AAAAAAA;
    int64_t y = 0, vr = 0, ug = 0, vg = 0, ub = 0, r = 0, g = 0, b = 0;
    p->CoefY = BlitColorScale(p, &y, coefY, 0);
    p->CoefVR = BlitColorScale(p, &vr, coefVR, 1);
    p->OffR = BlitColorOffset(p, &r, int64_t(fx.Brightness + fx.RedAdd) * coefY - 0x75400000,
                              pivot, coefVR);
    p->CoefUG = BlitColorScale(p, &ug, coefUG, 1);
    p->CoefVG = BlitColorScale(p, &vg, coefVG, 1);
    p->OffG = BlitColorOffset(p, &g, int64_t(fx.Brightness + fx.GreenAdd) * coefY + 45001386,
                              pivot, coefUG + coefVG);
    p->CoefUB = BlitColorScale(p, &ub, coefUB, 1);
    p->OffB = BlitColorOffset(p, &b, int64_t(fx.Brightness + fx.BlueAdd) * coefY - 0x87500000LL,
                              pivot, coefUB);
    // Tests the 64-bit values, since the fields have already been wrapped to 32 bits. Each sum is
    // linear in its sample, so holding at chroma 16 and 240 means holding everywhere between.
    return InRange(y * 240) && InRange(r + 16 * vr) && InRange(r + 240 * vr) &&
           InRange(g + 16 * (ug + vg)) && InRange(g + 240 * (ug + vg)) && InRange(b + 16 * ub) &&
           InRange(b + 240 * ub);
}

// Centre of cell k of the palette cube: 32-wide cells over -128..383.
int CubeCentre(int k) { return k < 12 ? 16 + 32 * k : 16 + 32 * k - 512; }

// For v in 0..255 and k in 0..7. The top 8 - k bits land at the bottom and the k dropped bits go
// above them: 0xCF turned by 3 gives 0xF9, whose low five bits are 0xCF >> 3.
uint8_t RotateRight8(int v, int k) { return uint8_t(((v >> k) | (v << (8 - k))) & 0xFF); }

}  // namespace

// Neutral settings return v exactly, because a factor of 64 times 4 cancels the division by 256.
// Contrast 64 doubles v and contrast -64, counting half, halves it. Saturation is rounded before
// contrast is applied, so swapping the two steps can change the last bit.
int32_t BlitColorScale(const BlitProgram* p, int64_t* out, int64_t v, int chroma) {
    if (chroma)
        v = RoundShift8(v * 4 * Factor(p->Fx.Saturation));
    v = RoundShift8(v * 4 * Factor(p->Fx.Contrast));
    if (out)
        *out = v;
    return ArmWrap(v);
}

int32_t BlitColorOffset(const BlitProgram* p, int64_t* out, int64_t a, int64_t c, int64_t d) {
    int64_t s = Factor(p->Fx.Saturation) - 64;
    int64_t cf = Factor(p->Fx.Contrast) - 64;
    // Scaling a chroma coefficient d by (64 + s) / 64 would also move neutral chroma, by 128 * d *
    // s / 64. Taking off 2 * s * d cancels this, so grey stays grey at any saturation. d is the
    // unscaled coefficient.
    int64_t g = a - 2 * s * d;
    // Equals c + (g - c) * (64 + cf) / 64, apart from rounding down: contrast stretches the
    // distance from the pivot, and an offset equal to c doesn't move.
    int64_t v = g + (((c - g) * (-4 * cf)) >> 8);
    if (out)
        *out = v;
    return ArmWrap(v);
}

void BlitComputeCoefficients(BlitProgram* p) {
    if (p->Precise && ComputePrecise(p))
        return;
    // A failed precise attempt has already written all eight fields, so the standard set must
    // overwrite every one. Clearing Precise first keeps the flag in step with the coefficients
    // actually stored.
    p->Precise = 0;
    ComputeStandard(p);
}

// The divisions truncate towards zero before the bias is added. Black gives 16, 128, 128; white
// gives luma 7035 * 255 / 8192 + 16 = 234.
void BlitRgbToYuv(int r, int g, int b, int* y, int* u, int* v) {
    *y = Clamp255((2105 * r + 4128 * g + 802 * b) / 8192 + 16);
    *u = Clamp255((3596 * b - 2384 * g - 1212 * r) / 8192 + 128);
    *v = Clamp255((3596 * r - 3015 * g - 582 * b) / 8192 + 128);
}

int BlitNearestPaletteIndex(const Rgba* palette, int count, int r, int g, int b) {
    int best = 0;
    // The wanted colour may lie well outside 0..255, as the cube's cells do, hence the 64-bit
    // distances. The strict comparison below keeps the first of equal entries.
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < count; ++i) {
        int64_t dr = r - int(palette[i] & 0xFF);
        int64_t dg = g - int((palette[i] >> 8) & 0xFF);
        int64_t db = b - int((palette[i] >> 16) & 0xFF);
        int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// With srcYuv the coefficients must already be computed, and in the standard 16.16 scale, because
// the sums are shifted down by 16. The destination palette must hold 1 << DstBpp entries.
void BlitBuildPaletteLut(BlitProgram* p, int srcYuv) {
    DropTable(p);
    if (!p->DstPalette || p->DstBpp < 1 || p->DstBpp > 8)
        return;
    uint8_t* table = AllocTable(p, BLIT_PALETTE_LUT_SIZE);
    if (!table)
        return;
    int count = 1 << p->DstBpp;
    for (int k0 = 0; k0 < 16; ++k0)
        for (int k1 = 0; k1 < 16; ++k1)
            for (int k2 = 0; k2 < 16; ++k2) {
                int64_t c0 = CubeCentre(k0), c1 = CubeCentre(k1), c2 = CubeCentre(k2);
                int64_t r = c0, g = c1, b = c2;
                if (srcYuv) {
                    int64_t y = c0 * p->CoefY;
                    r = (c2 * p->CoefVR + y + p->OffR) >> 16;
                    g = (c2 * p->CoefVG + c1 * p->CoefUG + y + p->OffG) >> 16;
                    b = (y + c1 * p->CoefUB + p->OffB) >> 16;
                }
                int index = BlitNearestPaletteIndex(p->DstPalette, count, int(r), int(g), int(b));
                Rgba colour = p->DstPalette[index];
                int pr = int(colour & 0xFF), pg = int((colour >> 8) & 0xFF);
                int pb = int((colour >> 16) & 0xFF);
                // Each axis is addressed by bits 5 to 8 of its value, so negative values wrap to
                // cells 12..15: -112 >> 5 is -4, which is cell 12. The first component is the most
                // significant.
                uint8_t* entry = table + 4 * ((k0 * 16 + k1) * 16 + k2);
                entry[0] = uint8_t(index);
                // Bytes 1 to 3 hold the chosen entry's own colour in the space that addresses the
                // cube, so it can be compared directly with the source sample.
                if (srcYuv) {
                    int y = 0, u = 0, v = 0;
                    BlitRgbToYuv(pr, pg, pb, &y, &u, &v);
                    entry[1] = uint8_t(y);
                    entry[2] = uint8_t(u);
                    entry[3] = uint8_t(v);
                } else {
                    entry[1] = uint8_t(pr);
                    entry[2] = uint8_t(pg);
                    entry[3] = uint8_t(pb);
                }
            }
}

void BlitBuildPaletteYuvTable(BlitProgram* p) {
    DropTable(p);
    if (!p->SrcFormat.Palette || p->SrcBpp < 1 || p->SrcBpp > 8)
        return;
    uint8_t* table = AllocTable(p, BLIT_YUV_TABLE_SIZE);
    if (!table)
        return;
    for (int i = 0; i < (1 << p->SrcBpp); ++i) {
        Rgba c = p->SrcFormat.Palette[i];
        int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
        // Brightness is added before the clamp, so a change of brightness needs a new table.
        // Contrast, saturation and the channel adds have no effect here.
        table[i] = uint8_t(Clamp255(p->Fx.Brightness + (2105 * r + 4128 * g + 802 * b) / 8192 + 16));
        // Chroma needs no clamp: the weights keep both results within 17..239 for any 8-bit
        // colour.
        table[260 + i] = uint8_t((3596 * b - 2384 * g - 1212 * r) / 8192 + 128);
        table[516 + i] = uint8_t((3596 * r - 3015 * g - 582 * b) / 8192 + 128);
    }
}

void BlitBuildPalettePixelTable(BlitProgram* p, const PixelFormat* dst) {
    DropTable(p);
    int bytes = p->DstBpp / 8;
    if (!p->SrcFormat.Palette || p->SrcBpp < 1 || p->SrcBpp > 8 || bytes < 2 || bytes > 4)
        return;
    int count = 1 << p->SrcBpp;
    // Three-byte pixels also get four-byte entries, so a 256-colour source takes 1024 bytes for
    // 24-bit output and 512 for 16-bit.
    int entry = bytes == 2 ? 2 : 4;
    uint8_t* table = AllocTable(p, count * entry);
    if (!table)
        return;
    for (int i = 0; i < count; ++i) {
        uint32_t pixel = PixelFormatMapColor(p->SrcFormat.Palette[i], dst);
        if (entry == 2) {
            uint16_t half = uint16_t(pixel);
            std::memcpy(table + 2 * i, &half, 2);
        } else {
            PutWord(table, i, pixel);
        }
    }
}

void BlitBuildYuvAdjustTable(BlitProgram* p) {
    DropTable(p);
    const BlitFx& fx = p->Fx;
    bool dither = (fx.Flags & BLITFX_DITHER) != 0;
    // Brightness alone builds no table; BlitPlaneMap then applies it as a plain luma step.
    if (!fx.Contrast && !fx.Saturation && !fx.RedAdd && !fx.GreenAdd && !fx.BlueAdd && !dither)
        return;
    uint8_t* table = AllocTable(p, BLIT_YUV_TABLE_SIZE);
    if (!table)
        return;
    // With dither, entry i holds the result for sample i - 2, so an index raised by 2 gives the
    // undithered value. The four luma entries past 255 leave room for such raised indices.
    int d = dither ? 2 : 0;
    for (int i = 0; i < 260; ++i)
        table[i] = uint8_t(Clamp255(
            int64_t(BlitColorScale(p, nullptr, i - d + fx.GreenAdd + fx.Brightness - 128, 0)) + 128));
    for (int i = 0; i < 256; ++i) {
        // The green add moves luma, so chroma takes only the blue and red adds relative to it.
        // Equal adds of 10 on all three raise luma by 10 before contrast and leave chroma
        // unchanged.
        table[260 + i] = uint8_t(Clamp255(
            int64_t(BlitColorScale(p, nullptr, fx.BlueAdd - fx.GreenAdd + i - 128, 1)) + 128));
        table[516 + i] = uint8_t(Clamp255(
            int64_t(BlitColorScale(p, nullptr, fx.RedAdd - fx.GreenAdd + i - 128, 1)) + 128));
    }
}

// Needs the standard coefficients computed first. The layout is 256 luma words, one or more clamp
// spans of 1280 bytes, then 256 U words and 256 V words.
void BlitBuildRgbLookup(BlitProgram* p, int perChannel) {
    DropTable(p);
    constexpr int redBase = 1536, clampSpan = 1280;
    int size = BLIT_LOOKUP_SIZE;
    int bases[3] = {redBase, redBase, redBase};
    const int* bits = p->DstMaskBits;
    if (perChannel) {
        // Channels of equal width share a clamp span. For 5-6-5, red and blue use base 1536 and
        // green 2816; the size becomes 5632, putting the U words at index 896 and the V words at
        // 1152.
        if (bits[1] != bits[0]) {
            bases[1] = redBase + clampSpan;
            size += clampSpan;
        }
        if (bits[2] == bits[0]) {
            bases[2] = bases[0];
        } else if (bits[2] == bits[1]) {
            bases[2] = bases[1];
        } else {
            bases[2] = bases[1] + clampSpan;
            size += clampSpan;
        }
    }
    uint8_t* table = AllocTable(p, size);
    if (!table)
        return;
    p->LutUIndex = (size - 2048) / 4;
    p->LutVIndex = (size - 1024) / 4;
    uint32_t coefY = uint32_t(p->CoefY);
    for (uint32_t i = 0; i < 256; ++i) {
        PutWord(table, int(i), (i * coefY) << 4);
        // Clamp positions are kept with four fraction bits: blue or red in the high half, green's
        // two parts in the low halves of the U and V words. The bases are already included, so
        // adding the luma term gives a byte offset into the table: neutral Y 235 reaches 1536 +
        // 255.
        uint32_t blue = ((uint32_t(bases[2]) << 16) + i * uint32_t(p->CoefUB) + uint32_t(p->OffB)) << 4;
        uint32_t ug = uint32_t(int32_t(i * uint32_t(p->CoefUG)) >> 12);
        PutWord(table, p->LutUIndex + int(i), (blue & 0xFFFF0000u) | (ug & 0xFFFF));
        uint32_t red = (i * uint32_t(p->CoefVR) + uint32_t(p->OffR) + (uint32_t(redBase) << 16)) << 4;
        uint32_t green = uint32_t(
            int32_t((uint32_t(bases[1]) << 16) + i * uint32_t(p->CoefVG) + uint32_t(p->OffG)) >> 12);
        PutWord(table, p->LutVIndex + int(i), (red & 0xFFFF0000u) | (green & 0xFFFF));
    }
    for (int c = 0; c < 3; ++c) {
        // A 5-bit channel is turned by 3, which brings its kept bits to the bottom, and an 8-bit
        // one is not turned. Shared spans are written again with the same bytes. Indices from -512
        // to 767 absorb sums that overshoot 0..255.
        int k = perChannel ? (8 - bits[c]) & 7 : 0;
        for (int i = -512; i < 768; ++i)
            table[bases[c] + i] = RotateRight8(Clamp255(i), k);
    }
}
