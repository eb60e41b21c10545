// The screen rows' SSE2 set: plain rows of the 16-bit formats and of 8888, eight pixels at a
// time; the rest of a row, other layouts and the other formats through the portable routines.
// The 24-bit and palette rows measured no faster in SSE2 (byte shuffles and lookups).
#if defined(__x86_64__)
#include <emmintrin.h>

#include "host/window/screen_rows.h"

namespace host {

namespace {

// Each 32-bit lane holds one pixel with its upper half zero, so four pixels go through the same
// masks and shifts as RowRgb16 and no field spills into the next lane.
template <int RedShift, int GreenShift, int BlueShift>
__m128i RowSse2Rgb16(__m128i v, __m128i red, __m128i green, __m128i blue)
{
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, red), RedShift),
                                     _mm_slli_epi32(_mm_and_si128(v, green), GreenShift)),
                        _mm_slli_epi32(_mm_and_si128(v, blue), BlueShift));
}

// Format picks the portable routine to fall back on and has to name the format that the masks
// describe.
template <uint32_t RedMask, int RedShift, uint32_t GreenMask, int GreenShift, uint32_t BlueMask,
          int BlueShift, int Format>
void RowSse2Plain16(const uint8_t* from, int bit, ptrdiff_t step, int count,
                    const uint32_t* colours, uint32_t* out)
{
    // The vector loop reads neighbouring pixels from memory, so a turned or mirrored row, whose
    // pixels lie apart or run backwards, cannot use it.
    if (step != 16) {
        ScreenRowsPortable()->Row[Format](from, bit, step, count, colours, out);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i red = _mm_set1_epi32(int(RedMask));
    const __m128i green = _mm_set1_epi32(int(GreenMask));
    const __m128i blue = _mm_set1_epi32(int(BlueMask));
    int i = 0;
    // Runs only while eight whole pixels remain, so nothing is read or written past the row. For a
    // count of 19 it handles 16 and leaves 3.
    for (; i + 8 <= count; i += 8) {
        // The unaligned load and stores let a row start at any address.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
        // Interleaving with zero widens the 16-bit pixels to 32 bits: low receives pixels 0 to 3
        // and high 4 to 7, so they are stored in their original order.
        const __m128i low = _mm_unpacklo_epi16(v, zero);
        const __m128i high = _mm_unpackhi_epi16(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         RowSse2Rgb16<RedShift, GreenShift, BlueShift>(low, red, green, blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4),
                         RowSse2Rgb16<RedShift, GreenShift, BlueShift>(high, red, green, blue));
    }
    // The rest starts at pixel i on a byte boundary, hence bit 0, and the step is still 16, so the
    // portable routine carries on as for a short plain row.
    if (i < count)
        ScreenRowsPortable()->Row[Format](from + 2 * i, 0, step, count - i, colours, out + i);
}

void RowSse2Plain8888(const uint8_t* from, int bit, ptrdiff_t step, int count,
                      const uint32_t* colours, uint32_t* out)
{
    // Only pixels lying directly one after another, 32 bits apart, can be loaded four to a
    // register.
    if (step != 32) {
        ScreenRowsPortable()->Row[SCREEN_RGB8888](from, bit, step, count, colours, out);
        return;
    }
    // Clears the top byte of each pixel, as RowPortable8888 does.
    const __m128i rgb = _mm_set1_epi32(0xFFFFFF);
    int i = 0;
    // Two registers of four pixels each make one round of eight.
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(a, rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_and_si128(b, rgb));
    }
    // Up to seven pixels remain, and a count below eight comes here whole.
    if (i < count)
        ScreenRowsPortable()->Row[SCREEN_RGB8888](from + 4 * i, 0, step, count - i, colours,
                                                  out + i);
}

// Passes bit on unchanged, which the grey formats need because their rows can start inside a byte.
template <ScreenFormat Format>
void RowSse2Other(const uint8_t* from, int bit, ptrdiff_t step, int count,
                  const uint32_t* colours, uint32_t* out)
{
    ScreenRowsPortable()->Row[Format](from, bit, step, count, colours, out);
}

// In ScreenFormat's order. The masks and shifts must equal those of the portable table: the end of
// a row goes through that one, so a difference would show as a change of colour within the row.
const ScreenRowRoutines kScreenRowsSse2 = {{
    RowSse2Plain16<0xF800, 8, 0x07E0, 5, 0x001F, 3, SCREEN_RGB565>,
    RowSse2Plain16<0x7C00, 9, 0x03E0, 6, 0x001F, 3, SCREEN_RGB555>,
    RowSse2Plain16<0xF000, 8, 0x0780, 5, 0x001E, 3, SCREEN_RGB444>,
    RowSse2Other<SCREEN_PALETTE8>,
    RowSse2Other<SCREEN_RGB888>,
    RowSse2Plain8888,
    RowSse2Other<SCREEN_GREY4>,
    RowSse2Other<SCREEN_GREY2>,
}};

}  // namespace

const ScreenRowRoutines* ScreenRowsX86Sse2() { return &kScreenRowsSse2; }

}  // namespace host
#endif
