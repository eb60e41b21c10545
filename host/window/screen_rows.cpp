// The presenter's conversion of stored rows to 0x00RRGGBB: one routine per screen format in a
// table, portable and SSE2.
#include "host/window/screen_rows.h"

#include <cstring>

namespace host {

namespace {

// Floor division by 8: a mirrored row steps backwards.
ptrdiff_t RowByteOf(ptrdiff_t bit) { return bit >= 0 ? bit / 8 : -((7 - bit) / 8); }

// Copying the bytes allows an odd address, which a direct 16-bit read would not.
uint32_t RowLoad16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t RowLoad32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A 16-bit RGB format: each field masked and moved to the top of its byte of 0x00RRGGBB (the
// shifts never go right, since every field sits below its place there).
template <uint32_t RedMask, int RedShift, uint32_t GreenMask, int GreenShift, uint32_t BlueMask,
          int BlueShift>
uint32_t RowRgb16(uint32_t v)
{
    // The bits below each field stay zero and are not filled from its high bits: 565 white,
    // 0xFFFF, becomes 0xF8FCF8.
    return (v & RedMask) << RedShift | (v & GreenMask) << GreenShift | (v & BlueMask) << BlueShift;
}

// The unnamed bit argument is ignored because a pixel of whole bytes starts on a byte; step must
// then be a multiple of 8.
template <uint32_t (*Colour)(uint32_t)>
void RowPortable16(const uint8_t* from, int, ptrdiff_t step, int count, const uint32_t*,
                   uint32_t* out)
{
    if (step == 16) {
        for (int i = 0; i < count; ++i)
            out[i] = Colour(RowLoad16(from + 2 * i));
        return;
    }
    // Negative for a mirrored row, which makes from the rightmost of the bytes read. The index is
    // widened before multiplying so that long strides do not overflow an int.
    const ptrdiff_t bytes = step / 8;
    for (int i = 0; i < count; ++i)
        out[i] = Colour(RowLoad16(from + ptrdiff_t(i) * bytes));
}

// Blue is stored first: the bytes 33 22 11 (hex) give 0x112233. Reading them one by one never
// touches a fourth byte past the last pixel.
void RowPortable888(const uint8_t* from, int, ptrdiff_t step, int count, const uint32_t*,
                    uint32_t* out)
{
    const ptrdiff_t bytes = step / 8;
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = from + ptrdiff_t(i) * bytes;
        out[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
}

// The mask clears the stored top byte, which carries no colour in 0x00RRGGBB.
void RowPortable8888(const uint8_t* from, int, ptrdiff_t step, int count, const uint32_t*,
                     uint32_t* out)
{
    const ptrdiff_t bytes = step / 8;
    for (int i = 0; i < count; ++i)
        out[i] = RowLoad32(from + ptrdiff_t(i) * bytes) & 0xFFFFFF;
}

// A stored byte can be any value up to 255, so colours must have 256 entries.
void RowPortablePalette(const uint8_t* from, int, ptrdiff_t step, int count,
                        const uint32_t* colours, uint32_t* out)
{
    const ptrdiff_t bytes = step / 8;
    for (int i = 0; i < count; ++i)
        out[i] = colours[from[ptrdiff_t(i) * bytes]];
}

template <int Bits>
void RowPortableGrey(const uint8_t* from, int bit, ptrdiff_t step, int count,
                     const uint32_t* colours, uint32_t* out)
{
    for (int i = 0; i < count; ++i) {
        // The position in bits from the start of from, negative once a mirrored row has stepped
        // past it.
        const ptrdiff_t at = bit + ptrdiff_t(i) * step;
        const ptrdiff_t byte = RowByteOf(at);
        // The leftmost pixel sits in the high bits. With 2 bits, bit 6 and step -2, pixel 3 is at
        // 0 and shifts by 6; pixel 4 is at -2, which is byte -1, offset 6, shift 0.
        const int shift = 8 - Bits - int(at - byte * 8);
        out[i] = colours[(from[byte] >> shift) & ((1u << Bits) - 1)];
    }
}

constexpr auto kRow565 = RowRgb16<0xF800, 8, 0x07E0, 5, 0x001F, 3>;
constexpr auto kRow555 = RowRgb16<0x7C00, 9, 0x03E0, 6, 0x001F, 3>;
// Each field has four bits, with unused bits between them that the masks drop.
constexpr auto kRow444 = RowRgb16<0xF000, 8, 0x0780, 5, 0x001E, 3>;

// The entries must stand in the order of ScreenFormat, which indexes them.
constexpr ScreenRowRoutines kScreenRowsPortable = {{
    RowPortable16<kRow565>,
    RowPortable16<kRow555>,
    RowPortable16<kRow444>,
    RowPortablePalette,
    RowPortable888,
    RowPortable8888,
    RowPortableGrey<4>,
    RowPortableGrey<2>,
}};

}  // namespace

const ScreenRowRoutines* ScreenRowsPortable() { return &kScreenRowsPortable; }

const ScreenRowRoutines* ScreenRowsSelect()
{
#if defined(__x86_64__)
    return ScreenRowsX86Sse2();
#else
    return ScreenRowsPortable();
#endif
}

}  // namespace host
