// Pixel access per format, the row converter and the span filler.
#include "nuvoui/pixel_access.h"

#include <cstring>

namespace {

// Reads, writes, converts and fills pixels in formats described by bit masks or a palette.
// PixelAccessInit picks the functions for a format, with R, G, B bytes as the common form between
// them. RowConverterInit sets up such access for a source and a target and then selects a
// whole-row function, falling back to one that goes through those bytes pixel by pixel.
// SpanFillerInit converts one colour to a pixel value in advance, so that filling only stores it.
// The init functions must run before the function pointers they set are used.
constexpr FourCC kR16 = FCC("R16_");
constexpr FourCC kR24 = FCC("R24_");
constexpr FourCC kR32 = FCC("R32_");

// Assembles the value lowest byte first, whatever the host's byte order, and needs no alignment.
// Bytes beyond the given count stay 0 in the result.
uint32_t PaLoad(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

void PaStore(uint8_t* p, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i, v >>= 8)
        p[i] = uint8_t(v);
}

uint16_t PaLoad16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t PaLoad32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }
void PaStore16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void PaStore32(uint8_t* p, uint32_t v) { PaStore(p, 4, v); }

// --- Generic mask form ---

void MaskValueToRgb(const PixelAccess* a, uint8_t rgb[3], uint32_t value) {
    // The extra 8 bits let one right shift serve fields of any width. With mask 0x7C00, Mask is
    // 0x7C0000 and Shift is 15, so a full field gives 0xF8: its top bit lands in bit 7 and the
    // missing low bits are 0. A field wider than 8 bits keeps its top 8.
    const uint64_t v = uint64_t(value) << 8;
    for (int i = 0; i < 3; ++i)
        rgb[i] = uint8_t((v & a->Mask[i]) >> a->Shift[i]);
}

// The inverse of MaskValueToRgb: 0xFF shifted by 15 and masked with 0x7C0000 is 0x7C0000, and
// dropping the 8 extra bits gives 0x7C00. Low bits that do not fit the field are cut off, not
// rounded.
uint32_t MaskRgbToValue(const PixelAccess* a, const uint8_t rgb[3]) {
    uint64_t v = 0;
    for (int i = 0; i < 3; ++i)
        v |= (uint64_t(rgb[i]) << a->Shift[i]) & a->Mask[i];
    return uint32_t(v >> 8);
}

void MaskRead(const PixelAccess* a, const uint8_t* row, int x, uint8_t rgb[3]) {
    // Bytes is 0 for a bit count outside 1 to 32; such a pixel reads as all bits set, without
    // touching the row.
    const uint32_t v = a->Bytes ? PaLoad(row + ptrdiff_t(x) * a->Bytes, a->Bytes) : 0xFFFFFFFFu;
    MaskValueToRgb(a, rgb, v);
}

void MaskWrite(const PixelAccess* a, uint8_t* row, int x, const uint8_t rgb[3]) {
    if (a->Bytes)
        PaStore(row + ptrdiff_t(x) * a->Bytes, a->Bytes, MaskRgbToValue(a, rgb));
}

// --- Palettes ---

void PaletteValueToRgb(const PixelAccess* a, uint8_t rgb[3], uint32_t index) {
    // The index is cut to the format's bit count, so the palette needs 1 << BitCount entries. An
    // entry holds red in its lowest byte.
    const Rgba entry = a->Palette[index & ((1u << a->BitCount) - 1)];
    rgb[0] = uint8_t(entry);
    rgb[1] = uint8_t(entry >> 8);
    rgb[2] = uint8_t(entry >> 16);
}

void PaletteRead(const PixelAccess* a, const uint8_t* row, int x, uint8_t rgb[3]) {
    const int bits = a->BitCount;
    const int bit = x * bits;   // the first pixel in the most significant bits
    // At 4 bits, pixel 3 starts at bit 12: byte 1 with a shift of 8 - 4 - 4 = 0, which is the low
    // half of that byte. Pixels never straddle bytes because only depths of 1, 2, 4 and 8 get
    // here.
    const uint32_t index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
    PaletteValueToRgb(a, rgb, index);
}

// Gives palette formats a Write entry that can be called like the others; it leaves the row as it
// is.
void PaletteWrite(const PixelAccess*, uint8_t*, int, const uint8_t*) {}

// --- R16_ and R32_ ---

void R16ValueToRgb(const PixelAccess*, uint8_t rgb[3], uint32_t v) {
    rgb[0] = uint8_t((v >> 8) & 0xF8);
    rgb[1] = uint8_t((v >> 3) & 0xFC);
    rgb[2] = uint8_t((v << 3) & 0xFF);
}
uint32_t R16RgbToValue(const PixelAccess*, const uint8_t rgb[3]) {
    return uint32_t(rgb[0] >> 3) << 11 | uint32_t(rgb[1] >> 2) << 5 | uint32_t(rgb[2] >> 3);
}
void R16Read(const PixelAccess* a, const uint8_t* row, int x, uint8_t rgb[3]) {
    R16ValueToRgb(a, rgb, PaLoad16(row + 2 * ptrdiff_t(x)));
}
void R16Write(const PixelAccess* a, uint8_t* row, int x, const uint8_t rgb[3]) {
    PaStore16(row + 2 * ptrdiff_t(x), R16RgbToValue(a, rgb));
}

void R32ValueToRgb(const PixelAccess*, uint8_t rgb[3], uint32_t v) {
    rgb[0] = uint8_t(v >> 16);
    rgb[1] = uint8_t(v >> 8);
    rgb[2] = uint8_t(v);
}
// The top byte of the pixel is written as 0; R32ValueToRgb ignores it when reading.
uint32_t R32RgbToValue(const PixelAccess*, const uint8_t rgb[3]) {
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}
void R32Read(const PixelAccess* a, const uint8_t* row, int x, uint8_t rgb[3]) {
    R32ValueToRgb(a, rgb, PaLoad32(row + 4 * ptrdiff_t(x)));
}
void R32Write(const PixelAccess* a, uint8_t* row, int x, const uint8_t rgb[3]) {
    PaStore32(row + 4 * ptrdiff_t(x), R32RgbToValue(a, rgb));
}

// Shift is the position just above the field: mask 0x07E0 has low 5 and width 6, so 11. Only the
// lowest unbroken run of bits is measured. A zero mask keeps both at 0, and the component then
// reads as 0 and writes no bits.
void PaSetMask(PixelAccess* a, int i, uint32_t mask) {
    a->Mask[i] = uint64_t(mask) << 8;
    int low = 0, width = 0;
    if (mask) {
        while (!(mask >> low & 1))
            ++low;
        // The bound comes first so that a mask reaching bit 31 does not cause a shift by 32.
        while (low + width < 32 && (mask >> (low + width) & 1))
            ++width;
    }
    a->Shift[i] = low + width;
}

bool IsPalette8(const PixelFormat* f) {
    return (f->Flags & PF_PALETTE) && f->Palette && f->BitCount == 8;
}

// --- Fast row functions ---

void ConvertCopy(const RowConverter* c, const uint8_t* s, uint8_t* t, int width) {
    // Counts bits and rounds up to whole bytes, so 5 pixels at 1 bit copy 1 byte. It covers the
    // pixels only, not any row padding.
    memcpy(t, s, size_t((int64_t(width) * c->SourceBits + 7) / 8));
}

void ConvertPal8To32(const RowConverter* c, const uint8_t* s, uint8_t* t, int width) {
    const Rgba* pal = c->Source.Palette;
    for (int x = 0; x < width; ++x) {
        const Rgba e = pal[s[x]];
        // Swaps the ends: palette entries have red in the lowest byte, the pixel has blue there.
        // Entry 0x332211 becomes 0x112233.
        PaStore32(t + 4 * x, (e & 0xFF) << 16 | (e & 0xFF00) | (e >> 16 & 0xFF));
    }
}

void ConvertPal8To16(const RowConverter* c, const uint8_t* s, uint8_t* t, int width) {
    const Rgba* pal = c->Source.Palette;
    for (int x = 0; x < width; ++x) {
        const Rgba e = pal[s[x]];
        // Takes the top 5, 6 and 5 bits: red from bits 3 to 7 of the entry, green from 10 to 15,
        // blue from 19 to 23.
        PaStore16(t + 2 * x, (e & 0xF8) << 8 | (e >> 5 & 0x7E0) | (e >> 19 & 0x1F));
    }
}

void Convert24To32(const RowConverter*, const uint8_t* s, uint8_t* t, int width) {
    for (int x = 0; x < width; ++x, s += 3, t += 4) {
        t[0] = s[0];
        t[1] = s[1];
        t[2] = s[2];
        // Both formats store blue, green, red in that order, so only the fourth byte has to be
        // supplied.
        t[3] = 0;
    }
}

void Convert24To16(const RowConverter*, const uint8_t* s, uint8_t* t, int width) {
    for (int x = 0; x < width; ++x, s += 3, t += 2)
        PaStore16(t, uint32_t(s[2] >> 3) << 11 | uint32_t(s[1] & 0xFC) << 3 | uint32_t(s[0] >> 3));
}

void Convert32To16(const RowConverter*, const uint8_t* s, uint8_t* t, int width) {
    for (int x = 0; x < width; ++x, s += 4, t += 2) {
        const uint32_t v = PaLoad32(s);
        // Each field moves down by a different amount because the 16-bit fields are packed closer:
        // red by 8, green by 5, blue by 3.
        PaStore16(t, (v >> 8 & 0xF800) | (v >> 5 & 0x7E0) | (v >> 3 & 0x1F));
    }
}

// --- Span fills ---

void FillGeneric(const SpanFiller* f, uint8_t* row, int from, int to) {
    const int bytes = f->Target.Bytes;
    if (!bytes || f->Target.Palette)
        return;
    for (int x = from; x < to; ++x)
        PaStore(row + ptrdiff_t(x) * bytes, bytes, f->Value);
}

void Fill16(const SpanFiller* f, uint8_t* row, int from, int to) {
    for (int x = from; x < to; ++x)
        PaStore16(row + 2 * ptrdiff_t(x), f->Value);
}

void Fill32(const SpanFiller* f, uint8_t* row, int from, int to) {
    for (int x = from; x < to; ++x)
        PaStore32(row + 4 * ptrdiff_t(x), f->Value);
}

}  // namespace

PixelFormat PixelFormatRgb32() {
    PixelFormat f{};
    f.Flags = PF_RGB;
    f.BitCount = 32;
    f.RMask = 0xFF0000;
    f.GMask = 0xFF00;
    f.BMask = 0xFF;
    return f;
}

// Starts with the mask functions and replaces them for palettes and the two named formats. The
// palette is referenced, not copied, so it must outlive the access structure.
void PixelAccessInit(PixelAccess* a, const PixelFormat* f) {
    *a = PixelAccess{};
    a->BitCount = f->BitCount;
    PaSetMask(a, 0, f->RMask);
    PaSetMask(a, 1, f->GMask);
    PaSetMask(a, 2, f->BMask);
    a->ValueToRgb = MaskValueToRgb;
    a->RgbToValue = MaskRgbToValue;
    const int bits = f->BitCount;
    if ((f->Flags & PF_PALETTE) && f->Palette && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        a->Palette = f->Palette;
        a->Read = PaletteRead;
        a->Write = PaletteWrite;
        a->ValueToRgb = PaletteValueToRgb;
        // Bytes stays 0 here because these pixels may be smaller than a byte, and RgbToValue stays
        // the mask version.
        return;
    }
    const FourCC name = PixelFormatToFourCC(f);
    if (name == kR16) {
        a->Bytes = 2;
        a->Read = R16Read;
        a->Write = R16Write;
        a->ValueToRgb = R16ValueToRgb;
        a->RgbToValue = R16RgbToValue;
        return;
    }
    if (name == kR32) {
        a->Bytes = 4;
        a->Read = R32Read;
        a->Write = R32Write;
        a->ValueToRgb = R32ValueToRgb;
        a->RgbToValue = R32RgbToValue;
        return;
    }
    // Rounds up to whole bytes, so a 15-bit format takes 2.
    a->Bytes = bits >= 1 && bits <= 32 ? (bits + 7) / 8 : 0;
    a->Read = MaskRead;
    a->Write = MaskWrite;
}

void RowConvertPerPixel(const RowConverter* c, const uint8_t* s, uint8_t* t, int width) {
    uint8_t rgb[3];
    for (int x = 0; x < width; ++x) {
        c->Source.Read(&c->Source, s, x, rgb);
        c->Target.Write(&c->Target, t, x, rgb);
    }
}

int RowConverterInit(RowConverter* c, const PixelFormat* source, const PixelFormat* target) {
    PixelAccessInit(&c->Source, source);
    PixelAccessInit(&c->Target, target);
    c->SourceBits = source->BitCount;
    // Returns 1 when the formats are equal and rows are plain copies, 0 when pixels need
    // converting. Both access structures are set up in either case.
    if (PixelFormatEqual(source, target)) {
        c->Convert = ConvertCopy;
        return 1;
    }
    const FourCC from = PixelFormatToFourCC(source), to = PixelFormatToFourCC(target);
    // The general path is the default, so a pair without its own function still converts. The
    // 8-bit palette functions read c->Source.Palette, which IsPalette8 guarantees was set by
    // PixelAccessInit.
    c->Convert = RowConvertPerPixel;
    if (IsPalette8(source) && to == kR32)
        c->Convert = ConvertPal8To32;
    else if (IsPalette8(source) && to == kR16)
        c->Convert = ConvertPal8To16;
    else if (from == kR24 && to == kR32)
        c->Convert = Convert24To32;
    else if (from == kR24 && to == kR16)
        c->Convert = Convert24To16;
    else if (from == kR32 && to == kR16)
        c->Convert = Convert32To16;
    return 0;
}

void SpanFillerInit(SpanFiller* f, const PixelFormat* format, Rgba colour) {
    PixelAccessInit(&f->Target, format);
    // The colour carries red in its lowest byte, as palette entries do.
    const uint8_t rgb[3] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
    f->Value = f->Target.RgbToValue(&f->Target, rgb);
    // The size decides, not the name: a 15-bit format also uses Fill16, since Value is already
    // packed for its masks. Three-byte pixels take the generic loop.
    f->Fill = f->Target.Palette ? FillGeneric
              : f->Target.Bytes == 2 ? Fill16
              : f->Target.Bytes == 4 ? Fill32
                                     : FillGeneric;
}
