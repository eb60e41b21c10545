// PNG_: the chunk walk, the header, the palette and the image data inflated row by row.
#include "video/image/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "sources/raw_reader.h"

namespace {

// Decodes a PNG held whole in one packet into the frame buffer Out. PngDecode walks the chunks and
// hands header, palette and image data to their handlers, which share one PngDecodeState. The
// header has to come before image data, since it picks the pixel layout, makes room for the rows
// and starts the inflate stream. Each row is inflated with its filter byte where its pixels will
// lie, then PngUnfilter shifts it back one byte using the finished row above. At the end the
// stream is closed, the output format set, and the frame delivered.
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A PNG file is longer than this.
constexpr int32_t kPngMinBytes = 15;
constexpr int kPngChunkHead = 8;
constexpr int kPngCrcBytes = 4;
constexpr int kPngHeaderBytes = 13;
constexpr int kPngWindowBits = 15;
// No deflate stream gives more bytes than this many per byte of it (a 258-byte match in two
// bits).
constexpr int64_t kPngMostInflated = 1032;

// Packs four letters first-letter-high, the order LoadBe32 gives for a chunk's type field, so
// types compare as plain integers.
constexpr uint32_t PngChunk(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint32_t(uint8_t(d));
}
constexpr uint32_t kPngIhdr = PngChunk('I', 'H', 'D', 'R');
constexpr uint32_t kPngPlte = PngChunk('P', 'L', 'T', 'E');
constexpr uint32_t kPngIdat = PngChunk('I', 'D', 'A', 'T');
constexpr uint32_t kPngIend = PngChunk('I', 'E', 'N', 'D');

// Colour type bits.
enum : int { PNG_COLOUR_PALETTE = 1, PNG_COLOUR_RGB = 2, PNG_COLOUR_ALPHA = 4 };

enum : int { PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVERAGE, PNG_FILTER_PAETH };

// Picks whichever of left, above and corner is nearest to a + b - c, with ties going to a, then b.
// For a=10, b=20, c=12 the estimate is 18, the distances are 8, 2 and 6, and 20 is returned. The
// order of the tests matters, as the encoder broke ties the same way.
int PngPaeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// One decode's working state.
struct PngDecodeState {
    VideoFormat Format{};
    Rgba Palette[IMAGE_PALETTE_ENTRIES];
    // Also the distance back to the left neighbour when unfiltering.
    int BytesPerPixel = 0;
    int RowBytes = 0;           // a stored row: its filter byte and its pixels
    // Starts at the header's height; what remains at the end is cut from the published height.
    int RowsLeft = 0;
    int RowsRoom = 0;           // rows Out has room for: as many as the image data can fill
    int RowFill = 0;            // bytes of the current row inflated so far
    uint8_t* Row = nullptr;     // the current row's start in Out
    // The finished row above, also in Out; null until the first row is done.
    uint8_t* Previous = nullptr;
    // Also means that Zs is initialised, so PngEndStream knows whether there is anything to end.
    bool HeaderSeen = false;
    z_stream Zs{};
};

void PngEndStream(PngDecodeState* s) {
    if (s->HeaderSeen)
        inflateEnd(&s->Zs);
    s->HeaderSeen = false;
}

// The bytes of the IDAT chunks from `at` to the end of the file (or its IEND).
int64_t PngImageDataBytes(const uint8_t* data, int32_t size, int32_t at) {
    int64_t bytes = 0;
    while (size - at >= kPngChunkHead) {
        const uint32_t length = LoadBe32(data + at);
        const uint32_t type = LoadBe32(data + at + 4);
        // The same stop as in PngDecode's walk, so a chunk running past the end is not counted
        // here and not inflated there. The sum is 64-bit because a length near 2^32 would wrap.
        // With size 100 and at 40, 52 bytes follow the chunk head, so a length of 48 passes and 49
        // stops.
        if (int64_t(length) + kPngCrcBytes > int64_t(size) - at - kPngChunkHead || type == kPngIend)
            break;
        if (type == kPngIdat)
            bytes += length;
        at += int32_t(kPngChunkHead + length + kPngCrcBytes);
    }
    return bytes;
}

// `imageData`: the IDAT bytes the file holds after the header, which bound the rows that can
// arrive; the frame gets room for those rows only.
int PngHeader(StillImageCodec* image, PngDecodeState* s, const uint8_t* data, uint32_t length,
              int64_t imageData) {
    if (length < kPngHeaderBytes)
        return ERR_INVALIDDATA;
    const uint32_t width = LoadBe32(data);
    const uint32_t height = LoadBe32(data + 4);
    const int depth = data[8];
    const int colour = data[9];
    // Only 8-bit samples with zero compression, filter and interlace methods are decoded.
    if (depth != 8 || data[10] || data[11] || data[12])
        return ImageUnsupported(image, CLASS_PNG_);
    PixelFormat& pixels = s->Format.PixelFormat;
    pixels = PixelFormat{};
    if (colour & PNG_COLOUR_PALETTE) {
        if (colour & PNG_COLOUR_ALPHA)
            return ImageUnsupported(image, CLASS_PNG_);
        s->BytesPerPixel = 1;
        pixels.Flags = PF_PALETTE;
    } else if (colour & PNG_COLOUR_RGB) {
        // RGBA keeps its fourth byte in the frame, which makes 32 bits per pixel; the masks below
        // cover only red, green and blue.
        s->BytesPerPixel = colour & PNG_COLOUR_ALPHA ? 4 : 3;
        pixels.Flags = PF_RGB;
        pixels.RMask = 0xFF;
        pixels.GMask = 0xFF00;
        pixels.BMask = 0xFF0000;
    } else {
        if (colour & PNG_COLOUR_ALPHA)
            return ImageUnsupported(image, CLASS_PNG_);
        s->BytesPerPixel = 1;
        // Grey samples serve as palette indexes, into the grey ramp that PngDecode fills in
        // beforehand.
        pixels.Flags = PF_PALETTE | PF_GREYRAMP;
    }
    pixels.BitCount = 8 * s->BytesPerPixel;
    s->Format.Direction = 0;
    s->Format.Aspect = 0x10000;
    // Needs BitCount set above, and has to precede the casts to int and the allocation. Only sizes
    // that are too large are reported as unsupported; a zero side returns its error directly.
    if (const int size = ImageCheckSize(width, height, s->Format))
        return size == ERR_NOTSUPPORTED ? ImageUnsupported(image, CLASS_PNG_) : size;
    s->Format.Width = int(width);
    s->Format.Height = int(height);
    VideoFormatSetPitch(&s->Format);
    // A second header starts the picture again.
    PngEndStream(s);
    const int64_t rowBytes = int64_t(width) * s->BytesPerPixel + 1;
    VideoFormat room = s->Format;
    // With 301-byte rows and 10 bytes of image data, 11 * 1032 / 301 + 1 gives room for 38 rows,
    // however tall the header says the picture is. s->Format keeps the full height.
    room.Height = int(std::min<int64_t>(height, (imageData + 1) * kPngMostInflated / rowBytes + 1));
    if (ImageAllocFrame(image, room))
        return ERR_OUTOFMEMORY;
    // Zeroed fields make zlib use its own allocator and start without input. HeaderSeen is set
    // only after the init succeeds, so a failed one is not ended.
    s->Zs = z_stream{};
    if (inflateInit2(&s->Zs, kPngWindowBits) != Z_OK)
        return ERR_OUTOFMEMORY;
    s->HeaderSeen = true;
    s->RowBytes = int(rowBytes);
    s->RowsLeft = int(height);
    s->RowsRoom = room.Height;
    s->RowFill = 0;
    s->Row = image->Out.Begin;
    s->Previous = nullptr;
    return 0;
}

// A trailing partial entry is ignored and extra entries are dropped: 8 bytes give 2 colours. Red
// goes in the low byte, so 12 34 56 (hex) becomes 0x563412. Entries not given keep their earlier
// value.
void PngPalette(PngDecodeState* s, const uint8_t* data, uint32_t length) {
    const uint32_t entries = std::min<uint32_t>(length / 3, IMAGE_PALETTE_ENTRIES);
    for (uint32_t i = 0; i < entries; ++i)
        s->Palette[i] = Rgba(data[3 * i]) | Rgba(data[3 * i + 1]) << 8 | Rgba(data[3 * i + 2]) << 16;
}

// A complete row: unfiltered to its start, and the next row begins one pitch further.
void PngFinishRow(StillImageCodec* image, PngDecodeState* s) {
    // The filter type is passed by value, so it is already read when the first pixel overwrites
    // it.
    PngUnfilter(s->Row[0], s->Row + 1, s->Previous, s->Row, s->BytesPerPixel, s->RowBytes - 1);
    s->Previous = s->Row;
    s->Row += s->Format.Pitch;
    image->Out.Write = s->Row;
    s->RowFill = 0;
    --s->RowsLeft;
    --s->RowsRoom;
}

// One chunk's share of the stream. Zs and RowFill persist between calls, so a row or a deflate
// block may span several IDAT chunks.
void PngImageData(StillImageCodec* image, PngDecodeState* s, const uint8_t* data, uint32_t length) {
    s->Zs.next_in = const_cast<Bytef*>(data);
    s->Zs.avail_in = length;
    while (s->RowsLeft > 0 && s->RowsRoom > 0) {
        s->Zs.next_out = s->Row + s->RowFill;
        s->Zs.avail_out = uInt(s->RowBytes - s->RowFill);
        const int result = inflate(&s->Zs, Z_SYNC_FLUSH);
        s->RowFill = s->RowBytes - int(s->Zs.avail_out);
        // A full row is finished before result is looked at, so the last row counts even when
        // inflate reports the end of the stream with it. After a full row the loop goes on with no
        // input left, because zlib may still hold output; if it holds none, the result is not Z_OK
        // and the loop ends.
        if (s->RowFill == s->RowBytes)
            PngFinishRow(image, s);
        else if (s->Zs.avail_in == 0)
            break;
        if (result != Z_OK)
            break;
    }
}

// The output format of the rows decoded: a picture cut short is delivered as the rows it has.
int PngPublish(StillImageCodec* image, PngDecodeState* s) {
    // A height of 100 with 60 rows left becomes 40.
    s->Format.Height -= s->RowsLeft;
    return ImageSetOutput(image, s->Format, s->Palette);
}

int PngDecode(CodecNode* codec, const Packet* packet, const FlowState*) {
    if (!packet)
        return ERR_NEEDMOREDATA;
    StillImageCodec* image = AsStillImage(codec);
    const uint8_t* data = packet->Data[0];
    const int32_t size = data ? packet->Length : 0;
    // The size test comes first, so memcmp has its eight bytes, and a null data pointer, counted
    // as size 0, is not read.
    if (size <= kPngMinBytes || memcmp(data, kPngSignature, sizeof(kPngSignature)) != 0)
        return ERR_INVALIDDATA;
    ByteBufferReset(&image->Out);
    PngDecodeState s;
    // Default grey ramp: entry 128 becomes 0x808080.
    for (int i = 0; i < IMAGE_PALETTE_ENTRIES; ++i)
        s.Palette[i] = Rgba(i) * 0x010101;
    int result = 0;
    image->Cursor = int32_t(sizeof(kPngSignature));
    while (result == 0 && size - image->Cursor >= kPngChunkHead) {
        const uint8_t* head = data + image->Cursor;
        const uint32_t length = LoadBe32(head);
        const uint32_t type = LoadBe32(head + 4);
        const int64_t rest = int64_t(size) - image->Cursor - kPngChunkHead;
        if (int64_t(length) + kPngCrcBytes > rest)
            break;
        const uint8_t* body = head + kPngChunkHead;
        // Moved on before the chunk is handled, since PngHeader's byte count starts at the chunk
        // after it. The check above keeps the sum within size.
        image->Cursor += int32_t(kPngChunkHead + length + kPngCrcBytes);
        if (type == kPngIhdr)
            result = PngHeader(image, &s, body, length, PngImageDataBytes(data, size, image->Cursor));
        else if (type == kPngPlte)
            PngPalette(&s, body, length);
        else if (type == kPngIdat && s.HeaderSeen && s.RowsLeft > 0)
            PngImageData(image, &s, body, length);
        else if (type == kPngIend)
            break;
    }
    PngEndStream(&s);
    if (result)
        return result;
    // Write moves only when a row is complete, so equality means there is no row to show.
    if (image->Out.Write == image->Out.Begin)
        return ERR_INVALIDDATA;
    if (PngPublish(image, &s))
        return ERR_OUTOFMEMORY;
    ImageDeliver(image, packet);
    return 0;
}

}  // namespace

void PngUnfilter(int type, const uint8_t* filtered, const uint8_t* previous, uint8_t* dst,
                 int bytesPerPixel, int count) {
    // With no row above, above and corner count as 0: Up adds nothing and Paeth picks left, which
    // is Sub.
    if (!previous) {
        if (type == PNG_FILTER_UP)
            type = PNG_FILTER_NONE;
        else if (type == PNG_FILTER_PAETH)
            type = PNG_FILTER_SUB;
    }
    // Must run forwards: left reads pixels already written, and in place dst[i] overwrites the
    // filtered byte read one step earlier.
    for (int i = 0; i < count; ++i) {
        const int left = i >= bytesPerPixel ? dst[i - bytesPerPixel] : 0;
        const int above = previous ? previous[i] : 0;
        const int corner = previous && i >= bytesPerPixel ? previous[i - bytesPerPixel] : 0;
        int predictor = 0;
        switch (type) {
        case PNG_FILTER_SUB:
            predictor = left;
            break;
        case PNG_FILTER_UP:
            predictor = above;
            break;
        case PNG_FILTER_AVERAGE:
            predictor = (left + above) >> 1;
            break;
        case PNG_FILTER_PAETH:
            predictor = PngPaeth(left, above, corner);
            break;
        default:
            break;
        }
        // The sum wraps modulo 256: 200 + 100 gives 44.
        dst[i] = uint8_t(filtered[i] + predictor);
    }
}

const NodeMeta PngClassTable[] = {
    NM_CLASS(CLASS_PNG_),
    NM_SIZE(sizeof(StillImageCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/png"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, ImageUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, ImageFlush),
    NM_DEFAULT_FN(CodecNode, Process, PngDecode),
    NM_ACTION(CODEC_RESEND, ImageResend),
    NM_END_NEXT(CLASS_CODC),
    PNG_READER_CLASS_ENTRIES,
};
