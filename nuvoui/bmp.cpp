// BmpOpen: the header checked against the file, rows read one at a time.
#include "nuvoui/bmp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/node_params.h"
#include "platform/stream.h"

namespace {

constexpr int kBmpFileHeader = 14;
constexpr int kBmpInfoHeader = 40;
// 14 + 40 + 12 = 66, the first byte after the three colour masks. Pixel data of a bit-field file
// may not start earlier.
constexpr int kBmpMasksEnd = kBmpFileHeader + kBmpInfoHeader + 12;
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpBitFields = 3;

// Base has to stay the first field, because the Image pointer handed out is cast back to BmpImage.
// Row is a single buffer shared by all rows, so a row is valid only until the next one is read.
struct BmpImage {
    Image Base;
    Node* Stream;
    FilePos PixelOffset;
    uint8_t* Row;     // one pitch
    Rgba* Palette;    // 2^bits entries for palette images
};

// The top byte is widened before its shift, since shifting it by 24 as a signed int could
// overflow. The bytes 36 04 00 00 give 0x436.
uint32_t BmpU32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }
uint16_t BmpU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool BmpReadExactly(Node* stream, void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count) {
        size_t got = 0;
        // A stream may return less than asked, so the loop goes on until the count is met. Zero
        // bytes means the end, and a larger answer than requested would make the remaining count
        // wrap around.
        if (StreamRead(stream, out, count, &got) != 0 || got == 0 || got > count)
            return false;
        out += got;
        count -= got;
    }
    return true;
}

bool BmpReadAt(Node* stream, FilePos position, void* buffer, size_t count) {
    return StreamSeek(stream, position, 0) == position && BmpReadExactly(stream, buffer, count);
}

FilePos BmpStreamLength(Node* stream) {
    FilePos length = -1;
    // A stream that does not report a length is measured by seeking to its end. That moves the
    // position, which does no harm because BmpReadAt seeks before each read.
    if (NodeGet(stream, STREAM_LENGTH, &length, sizeof(length)) == 0 && length >= 0)
        return length;
    return StreamSeek(stream, 0, 2);
}

// The row number counts in file order, so row 0 is the bottom of the picture.
uint8_t* BmpRow(Image* image, int y) {
    auto* bmp = reinterpret_cast<BmpImage*>(image);
    if (y < 0 || y >= image->Format.Height)
        return nullptr;
    const FilePos at = bmp->PixelOffset + FilePos(y) * image->Pitch;
    return BmpReadAt(bmp->Stream, at, bmp->Row, size_t(image->Pitch)) ? bmp->Row : nullptr;
}

void BmpUnlockRow(Image*, int) {}

// Also used on a half-built image: calloc left the unset pointers null, and free accepts null. The
// stream is not touched.
void BmpRelease(Image* image) {
    auto* bmp = reinterpret_cast<BmpImage*>(image);
    free(bmp->Row);
    free(bmp->Palette);
    free(bmp);
}

bool BmpBitCountOk(int bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The palette (bits up to 8) or the colour masks of the pixel format; false when they cannot
// be read.
bool BmpReadColours(BmpImage* bmp, Node* stream, int bits, uint32_t headerSize, uint32_t coloursUsed,
                    bool fields) {
    PixelFormat& format = bmp->Base.Format.PixelFormat;
    if (bits <= 8) {
        const uint32_t entries = 1u << bits;
        // A count of 0 means the full palette. BmpOpen has already refused counts above 2^bits, so
        // at most 256 quads are read and the local buffer holds them. Entries beyond the count
        // stay 0 from calloc.
        const uint32_t count = coloursUsed ? coloursUsed : entries;
        bmp->Palette = static_cast<Rgba*>(calloc(entries, sizeof(Rgba)));
        uint8_t quads[256 * 4];
        if (!bmp->Palette ||
            !BmpReadAt(stream, FilePos(kBmpFileHeader) + headerSize, quads, size_t(count) * 4))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* q = quads + 4 * i;   // blue, green, red, reserved
            // Red ends up in the lowest byte. The file bytes 10 20 30 00 become 0x102030.
            bmp->Palette[i] = Rgba(q[2]) | Rgba(q[1]) << 8 | Rgba(q[0]) << 16 | Rgba(q[3]) << 24;
        }
        format.Flags = PF_PALETTE;
        format.Palette = bmp->Palette;
    } else {
        format.Flags = PF_RGB;
        if (fields) {
            uint8_t masks[12];
            if (!BmpReadAt(stream, kBmpFileHeader + kBmpInfoHeader, masks, sizeof(masks)))
                return false;
            format.RMask = BmpU32(masks);
            format.GMask = BmpU32(masks + 4);
            format.BMask = BmpU32(masks + 8);
        } else if (bits == 16) {
            // Without masks, 16 bits mean five bits per component; the 24 and 32-bit formats below
            // use eight.
            format.RMask = 0x7C00;
            format.GMask = 0x3E0;
            format.BMask = 0x1F;
        } else {
            format.RMask = 0xFF0000;
            format.GMask = 0xFF00;
            format.BMask = 0xFF;
        }
    }
    return true;
}

}  // namespace

Image* BmpOpen(Node* stream) {
    if (!stream)
        return nullptr;
    uint8_t h[kBmpFileHeader + kBmpInfoHeader];
    if (!BmpReadAt(stream, 0, h, sizeof(h)) || h[0] != 'B' || h[1] != 'M')
        return nullptr;
    const uint32_t pixelOffset = BmpU32(h + 10);
    const uint32_t headerSize = BmpU32(h + 14);
    const int32_t width = int32_t(BmpU32(h + 18));
    const int32_t height = int32_t(BmpU32(h + 22));
    const int bits = BmpU16(h + 28);
    const uint32_t compression = BmpU32(h + 30);
    const uint32_t coloursUsed = BmpU32(h + 46);
    // The sides are read as signed, so a negative one fails the test for below 1. The product is
    // taken in 64 bits, and a bit count from the accepted list is needed before the shift below.
    if (headerSize < uint32_t(kBmpInfoHeader) || width < 1 || height < 1 || width > BMP_MOST_SIDE ||
        height > BMP_MOST_SIDE || int64_t(width) * height > BMP_MOST_PIXELS || !BmpBitCountOk(bits))
        return nullptr;
    // With 32 bits per pixel the limit is 2^32, which needs a 64-bit shift.
    if (uint64_t(coloursUsed) > (uint64_t(1) << bits))
        return nullptr;
    const bool fields = compression == kBmpBitFields;
    if (compression != kBmpRgb && !(fields && (bits == 16 || bits == 32)))
        return nullptr;
    if (fields && pixelOffset < uint32_t(kBmpMasksEnd))
        return nullptr;
    // Rows are padded to whole 4-byte units. Ten pixels of 24 bits are 240 bits: (240 + 31) / 32 =
    // 8 units, or 32 bytes.
    const int pitch = int(((int64_t(width) * bits + 31) / 32) * 4);
    const FilePos length = BmpStreamLength(stream);
    if (length < 0 || FilePos(pixelOffset) + FilePos(height) * pitch > length)
        return nullptr;

    auto* bmp = static_cast<BmpImage*>(calloc(1, sizeof(BmpImage)));
    if (!bmp)
        return nullptr;
    Image* image = &bmp->Base;
    image->Release = BmpRelease;
    image->Row = BmpRow;
    image->UnlockRow = BmpUnlockRow;
    bmp->Stream = stream;
    bmp->PixelOffset = pixelOffset;
    image->Format.PixelFormat.BitCount = bits;
    // Both failure paths from here on go through BmpRelease, which frees whatever was allocated so
    // far.
    if (!BmpReadColours(bmp, stream, bits, headerSize, coloursUsed, fields)) {
        BmpRelease(image);
        return nullptr;
    }
    bmp->Row = static_cast<uint8_t*>(malloc(size_t(pitch)));
    if (!bmp->Row) {
        BmpRelease(image);
        return nullptr;
    }
    image->Format.Width = width;
    image->Format.Height = height;
    image->Format.Pitch = pitch;
    image->Format.Direction = DIR_MIRRORY;
    image->Format.Aspect = 0x10000;
    // No pixels are in memory; users have to go through the Row function.
    image->Pixels = nullptr;
    image->BytesPerPixel = (bits + 7) / 8;
    image->Pitch = pitch;
    image->Direction = DIR_MIRRORY;
    return image;
}
