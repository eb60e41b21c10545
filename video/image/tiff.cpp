// TIFF: the header and first IFD, the frame layout, and the strips (uncompressed, LZW, Deflate)
// stored into the frame chunky or planar.
#include "video/image/tiff.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/tiff_ifd.h"
#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "sources/raw_reader.h"

namespace {

// Decodes one TIFF picture per packet. TiffDecode checks the header, collects the tags of the
// first IFD in a TiffPicture, sets the output format and frame, then has TiffStrips unpack the
// strips. Uncompressed, LZW and Deflate data all end in TiffStoreRows, which places the bytes in
// the frame and keeps the row counters in TiffCodec, so a row may arrive in pieces. The output
// format must be set before the first strip, because TiffStoreRows takes pitch and height from it.
// Damaged strip data ends its strip early, and the rows stored before it are still delivered.
constexpr int kTiffMaxSamples = 3;
constexpr int kTiffMaxSampleBits = 8;
constexpr int kTiffWindowBits = 15;
constexpr size_t kTiffInflateBlock = 4096;

enum : int {
    TIFF_TAG_WIDTH = 256,
    TIFF_TAG_HEIGHT = 257,
    TIFF_TAG_BITS = 258,
    TIFF_TAG_COMPRESSION = 259,
    TIFF_TAG_PHOTOMETRIC = 262,
    TIFF_TAG_STRIP_OFFSETS = 273,
    TIFF_TAG_ROWS_PER_STRIP = 278,
    TIFF_TAG_PLANAR = 284,
    TIFF_TAG_COLOR_MAP = 320,
};

enum : int {
    TIFF_PHOTOMETRIC_WHITE_IS_ZERO = 0,
    TIFF_PHOTOMETRIC_BLACK_IS_ZERO = 1,
    TIFF_PHOTOMETRIC_RGB = 2,
    TIFF_PHOTOMETRIC_PALETTE = 3,
};

enum : uint32_t {
    TIFF_COMPRESSION_NONE = 1,
    TIFF_COMPRESSION_LZW = 5,
    TIFF_COMPRESSION_DEFLATE = 8,
    TIFF_COMPRESSION_DEFLATE_OLD = 32946,
};

// The one planar value that is tested for; any other PlanarConfiguration is handled as chunky.
constexpr int TIFF_PLANAR = 2;

// LZW codes.
constexpr uint32_t kLzwClear = 256;
constexpr uint32_t kLzwEnd = 257;
constexpr uint32_t kLzwFirstFree = 258;
// Codes have at most 12 bits, so a code just read always indexes the 4096-entry tables in
// TiffCodec.
constexpr uint32_t kLzwCodes = 4096;
constexpr int kLzwMinWidth = 9;
constexpr int kLzwMaxWidth = 12;

// The packet as a file in its byte order.
using TiffFile = TiffData;

// What the IFD tells of the picture.
struct TiffPicture {
    VideoFormat Format{};
    Rgba Palette[IMAGE_PALETTE_ENTRIES];
    int Bits[kTiffMaxSamples] = {};
    // Stays false when BitsPerSample is absent or empty; TiffDecode then refuses the picture.
    bool HaveBits = false;
    // Sizes are held in 64 bits so that a full unsigned 32-bit tag value reaches ImageCheckSize
    // unchanged.
    int64_t Width = 0;
    int64_t Height = 0;
    uint32_t Compression = TIFF_COMPRESSION_NONE;
    // Without the tag, one strip covers the whole picture.
    int64_t RowsPerStrip = INT_MAX;
    int64_t StripCount = 0;
    int StripType = 0;
    // Position of the array of strip offsets, not of a strip; TiffStrips reads one offset at a
    // time from it.
    int64_t StripAt = 0;
};

int TiffUnsupported(TiffCodec* tiff) { return ImageUnsupported(&tiff->Image, CLASS_TIFF); }

// Derives the sample layout, the channel masks and, for pixels under 8 bits, a grey ramp. Samples
// take their masks from the low bits up: 8, 8, 8 gives 0xFF, 0xFF00, 0xFF0000 and a total of 24.
int TiffSampleBits(TiffCodec* tiff, TiffPicture* p, const TiffFile& f, const TiffEntry& e) {
    if (e.Count > kTiffMaxSamples)
        return TiffUnsupported(tiff);
    if (e.Count == 0)
        return 0;
    uint32_t masks[kTiffMaxSamples] = {};
    int total = 0;
    for (int i = 0; i < int(e.Count); ++i) {
        const uint32_t bits = f.Value(e.At + int64_t(i) * e.Size, e.Type);
        // Wider samples would need shifts past 32 bits and frames no blit reads.
        if (bits == 0 || bits > kTiffMaxSampleBits)
            return TiffUnsupported(tiff);
        p->Bits[i] = int(bits);
        masks[i] = ((1u << bits) - 1) << total;
        total += int(bits);
    }
    tiff->SamplesPerPixel = int(e.Count);
    tiff->PixelBits = total;
    p->HaveBits = true;
    PixelFormat& pixels = p->Format.PixelFormat;
    pixels.RMask = masks[0];
    pixels.GMask = masks[1];
    pixels.BMask = masks[2];
    // These pixels are widened to one byte each in the frame, hence BitCount 8, while PixelBits
    // keeps the stored size. The ramp spreads the few values over the full range: 2 bits give 0,
    // 85, 170 and 255.
    if (total == 1 || total == 2 || total == 4) {
        const int levels = 1 << total;
        for (int i = 0; i < levels; ++i)
            p->Palette[i] = Rgba(i * 255 / (levels - 1)) * 0x010101;
        pixels.BitCount = 8;
        return 0;
    }
    pixels.BitCount = total;
    return total % 8 ? TiffUnsupported(tiff) : 0;
}

int TiffPhotometric(TiffCodec* tiff, TiffPicture* p, uint32_t value) {
    PixelFormat& pixels = p->Format.PixelFormat;
    switch (value) {
    case TIFF_PHOTOMETRIC_WHITE_IS_ZERO:
        pixels.Flags = PF_PALETTE | PF_GREYRAMP;
        // Inverts the palette instead of the pixels, so stored value 0 shows as white. It works on
        // the ramp present at this moment, so BitsPerSample has to be handled first for 1-, 2- and
        // 4-bit pictures.
        for (Rgba& entry : p->Palette)
            entry ^= 0xFFFFFF;
        return 0;
    case TIFF_PHOTOMETRIC_BLACK_IS_ZERO:
        pixels.Flags = PF_PALETTE | PF_GREYRAMP;
        return 0;
    case TIFF_PHOTOMETRIC_RGB:
        pixels.Flags = PF_RGB;
        return 0;
    case TIFF_PHOTOMETRIC_PALETTE:
        pixels.Flags = PF_PALETTE;
        return 0;
    default:
        // YCbCr, CMYK, CIE Lab...: decoded as RGB they would be garbage.
        return TiffUnsupported(tiff);
    }
}

void TiffColorMap(TiffCodec* tiff, TiffPicture* p, const TiffFile& f, const TiffEntry& e) {
    p->Format.PixelFormat.Flags = PF_PALETTE;
    // Only pictures of at most 8 bits index the 256 entries.
    if (tiff->PixelBits > kTiffMaxSampleBits)
        return;
    // The map holds all reds, then all greens, then all blues. With 4-bit pixels n is 16, 48
    // values are needed, and colour 5 is made of values 5, 21 and 37. A shorter map leaves the
    // grey ramp in place.
    const int64_t n = int64_t(1) << tiff->PixelBits;
    if (e.Count < 3 * n)
        return;
    for (int64_t j = 0; j < n; ++j) {
        // Map values have 16 bits; the high byte becomes the 8-bit component.
        const uint32_t r = f.Value(e.At + j * e.Size, e.Type) >> 8 & 0xFF;
        const uint32_t g = f.Value(e.At + (n + j) * e.Size, e.Type) >> 8 & 0xFF;
        const uint32_t b = f.Value(e.At + (2 * n + j) * e.Size, e.Type) >> 8 & 0xFF;
        p->Palette[j] = r | g << 8 | b << 16;
    }
}

// An entry whose values lie inside the packet, with its first value (0 without one).
int TiffEntryTake(TiffCodec* tiff, TiffPicture* p, const TiffFile& f, const TiffEntry& e, uint32_t first) {
    switch (e.Tag) {
    case TIFF_TAG_WIDTH:
        p->Width = first;
        return 0;
    case TIFF_TAG_HEIGHT:
        p->Height = first;
        return 0;
    case TIFF_TAG_BITS:
        return TiffSampleBits(tiff, p, f, e);
    case TIFF_TAG_COMPRESSION:
        p->Compression = first;
        return 0;
    case TIFF_TAG_PHOTOMETRIC:
        return TiffPhotometric(tiff, p, first);
    case TIFF_TAG_STRIP_OFFSETS:
        p->StripType = e.Type;
        p->StripCount = e.Count;
        p->StripAt = e.At;
        return 0;
    case TIFF_TAG_ROWS_PER_STRIP:
        p->RowsPerStrip = first;
        return 0;
    case TIFF_TAG_PLANAR:
        tiff->Planar = int(first);
        // Each sample has at most 8 bits, so this sum can match only when every sample has exactly
        // 8; planar storing moves whole bytes.
        if (tiff->Planar == TIFF_PLANAR && tiff->PixelBits != 8 * tiff->SamplesPerPixel)
            return TiffUnsupported(tiff);
        return 0;
    case TIFF_TAG_COLOR_MAP:
        TiffColorMap(tiff, p, f, e);
        return 0;
    default:
        return 0;
    }
}

// The header and the first IFD; entries whose data would end beyond the packet are skipped.
int TiffReadIfd(TiffCodec* tiff, TiffPicture* p, const TiffFile& f) {
    const uint32_t ifd = f.U32(4);
    // The directory needs at least its 2-byte count and 4-byte link inside the packet. The sum is
    // made in 64 bits, so an offset near the 32-bit limit cannot wrap past the test.
    if (ifd < TIFF_HEADER_BYTES || int64_t(ifd) + 6 > f.Size)
        return ERR_INVALIDDATA;
    if (TiffIfdCount(f, ifd) == 0)
        return ERR_INVALIDDATA;
    return TiffWalkIfd(f, ifd, [&](const TiffEntry& e) {
        tiff->Image.Cursor = int32_t(e.Position);
        if (!e.Inside)
            return 0;
        return TiffEntryTake(tiff, p, f, e, e.Count > 0 ? f.Value(e.At, e.Type) : 0);
    });
}

// Decodes one LZW strip. A table string is its prefix code plus one suffix byte, with its first
// byte cached in First. An end code, the end of the data, an impossible code or complete rows all
// stop it with 0, keeping what was stored.
int TiffLzw(TiffCodec* tiff, const uint8_t* data, int64_t available) {
    BitReader* br = &tiff->Br;
    BitReaderOpen(br, data, size_t(available));
    int width = kLzwMinWidth;
    uint32_t next = kLzwFirstFree;
    // Negative means that no code has come since the last clear.
    int64_t previous = -1;
    auto first = [tiff](uint32_t code) { return code < kLzwClear ? uint8_t(code) : tiff->First[code]; };
    for (;;) {
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            return 0;
        const uint32_t code = BitReaderRead(br, width);
        if (code == kLzwEnd)
            return 0;
        if (code == kLzwClear) {
            width = kLzwMinWidth;
            next = kLzwFirstFree;
            previous = -1;
            continue;
        }
        // The highest code that can make sense is `next` itself, the entry about to be added.
        if (code > next)
            return 0;
        // The first code after a clear has no predecessor to extend, so it must be a plain byte
        // and adds no table entry.
        if (previous < 0) {
            if (code >= kLzwClear)
                return 0;
            const uint8_t byte = uint8_t(code);
            previous = code;
            if (!TiffStoreRows(tiff, &byte, 1))
                return 0;
            continue;
        }
        // The string is rebuilt backwards from the end of the scratch.
        uint8_t* const end = tiff->String + kLzwCodes;
        // The scratch is large enough: entry 258 stands for 2 bytes and each later one for at most
        // one more, so code 4095 reaches at most 3839 of the 4096 bytes.
        uint8_t* at = end;
        uint32_t walk = code;
        // The code names the entry this very step will add: the previous string followed by its
        // own first byte. After byte 65, code 258 gives 65, 65.
        if (code == next) {
            *--at = first(uint32_t(previous));
            walk = uint32_t(previous);
        }
        // An entry's prefix is always a lower code than its own, so the walk must end at a plain
        // byte.
        while (walk >= kLzwFirstFree) {
            *--at = tiff->Suffix[walk];
            walk = tiff->Prefix[walk];
        }
        *--at = uint8_t(walk);
        // A full table stays as it is until the next clear; codes are still decoded from it.
        if (next < kLzwCodes) {
            tiff->Prefix[next] = uint16_t(previous);
            tiff->Suffix[next] = *at;
            tiff->First[next] = first(uint32_t(previous));
            // With 9-bit codes the width goes to 10 once `next` is 511, although 511 would still
            // fit in 9 bits.
            ++next;
            // The TIFF variant widens one code early.
            if (next == (1u << width) - 1 && width < kLzwMaxWidth)
                ++width;
        }
        previous = code;
        if (!TiffStoreRows(tiff, at, end - at))
            return 0;
    }
}

// One zlib stream serves every Deflate strip of a picture: each strip starts it again.
struct TiffZlib {
    z_stream Zs{};
    // Set only after inflateInit2 succeeded, so the destructor never ends a stream that was not
    // set up.
    bool Open = false;

    ~TiffZlib() {
        if (Open)
            inflateEnd(&Zs);
    }
    // The first call allocates the stream; later calls only reset it and reuse its memory.
    bool Start() {
        if (Open)
            return inflateReset(&Zs) == Z_OK;
        Zs = z_stream{};
        Open = inflateInit2(&Zs, kTiffWindowBits) == Z_OK;
        return Open;
    }
};

// Inflates one strip block by block, up to the `expected` bytes of its rows. Only a stream that
// cannot be started is an error; bad data just ends the strip.
int TiffInflate(TiffCodec* tiff, TiffZlib* zlib, const uint8_t* data, int64_t available, int64_t expected) {
    if (!zlib->Start())
        return ERR_OUTOFMEMORY;
    z_stream& zs = zlib->Zs;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(std::min<int64_t>(available, UINT_MAX));
    uint8_t scratch[kTiffInflateBlock];
    int64_t done = 0;
    while (done < expected) {
        zs.next_out = scratch;
        zs.avail_out = uInt(sizeof(scratch));
        const int result = inflate(&zs, Z_SYNC_FLUSH);
        const int64_t produced = int64_t(sizeof(scratch) - zs.avail_out);
        // The last block may hold more than the rows need: of 10000 expected bytes the third block
        // contributes 1808.
        const int64_t take = std::min(produced, expected - done);
        // Stored before `result` is looked at, because the call that reports the stream's end or
        // an error may also have produced bytes.
        const bool more = TiffStoreRows(tiff, scratch, take);
        done += take;
        if (result != Z_OK || !more || produced == 0)
            break;
    }
    return 0;
}

// Row sizes of the strips to come: per pixel when chunky, per sample plane when planar.
void TiffRowSizes(TiffCodec* tiff, const TiffPicture& p, int plane) {
    const int64_t width = p.Width;
    if (tiff->Planar == TIFF_PLANAR) {
        tiff->InRowBytes = int((width * p.Bits[plane] + 7) >> 3);
        tiff->OutRowBytes = tiff->InRowBytes;
    } else {
        // Rows are padded to whole bytes in the file: 10 bilevel pixels take 2 stored bytes but 10
        // frame bytes, since BitCount is 8 there.
        tiff->InRowBytes = int((width * tiff->PixelBits + 7) >> 3);
        tiff->OutRowBytes = int((width * p.Format.PixelFormat.BitCount + 7) >> 3);
    }
}

int TiffStrips(TiffCodec* tiff, const TiffPicture& p, const TiffFile& f) {
    const int stripSize = TiffTypeSize(p.StripType);
    const bool planar = tiff->Planar == TIFF_PLANAR;
    int plane = 0;
    TiffZlib zlib;
    tiff->RowsLeft = int(p.Height);
    tiff->RowStart = tiff->Image.Out.Begin;
    tiff->RowOut = 0;
    tiff->RowLeft = 0;
    // Also keeps the division below from dividing by zero; with nothing stored, TiffDecode answers
    // ERR_INVALIDDATA.
    if (p.RowsPerStrip <= 0)
        return 0;
    // No picture has more strips than its rows need; further offsets (of a damaged or hostile
    // file, up to billions with an entry type of no size) are not walked.
    const int64_t planes = planar ? tiff->SamplesPerPixel : 1;
    // 100 rows at 16 per strip make 7 strips, or 21 for three planes.
    const int64_t strips = std::min(p.StripCount, (p.Height + p.RowsPerStrip - 1) / p.RowsPerStrip * planes);
    for (int64_t s = 0; s < strips && tiff->RowsLeft > 0; ++s) {
        const int64_t offset = f.Value(p.StripAt + s * stripSize, p.StripType);
        if (offset >= f.Size)
            break;
        const uint8_t* data = f.Data + offset;
        // The strip's own byte count is not read. Its data may run to the packet's end, and the
        // row counters or the compressed stream decide where it stops.
        const int64_t available = f.Size - offset;
        TiffRowSizes(tiff, p, plane);
        // The last strip of a plane may be shorter: with 100 rows at 16 per strip, the seventh has
        // 4.
        const int64_t rows = std::min<int64_t>(tiff->RowsLeft, p.RowsPerStrip);
        tiff->StripRowsLeft = int(rows);
        const int64_t expected = rows * tiff->InRowBytes;
        switch (p.Compression) {
        case TIFF_COMPRESSION_NONE:
            TiffStoreRows(tiff, data, std::min(expected, available));
            break;
        case TIFF_COMPRESSION_LZW:
            TiffLzw(tiff, data, available);
            break;
        case TIFF_COMPRESSION_DEFLATE:
        case TIFF_COMPRESSION_DEFLATE_OLD:
            if (const int result = TiffInflate(tiff, &zlib, data, available, expected))
                return result;
            break;
        default:
            return TiffUnsupported(tiff);
        }
        // A complete plane sends the row position back to the top, one byte further in, so the
        // planes interleave into pixels.
        if (planar && tiff->RowsLeft == 0 && ++plane < tiff->SamplesPerPixel) {
            tiff->RowsLeft = int(p.Height);
            tiff->RowStart = tiff->Image.Out.Begin + plane;
            tiff->RowOut = 0;
            tiff->RowLeft = 0;
        }
    }
    return 0;
}

int TiffDecode(CodecNode* codec, const Packet* packet, const FlowState*) {
    if (!packet)
        return ERR_NEEDMOREDATA;
    TiffCodec* tiff = reinterpret_cast<TiffCodec*>(codec);
    StillImageCodec* image = &tiff->Image;
    // A packet without data counts as size 0 and fails the header test below.
    TiffFile file{packet->Data[0], packet->Data[0] ? packet->Length : 0, false};
    if (file.Size < TIFF_HEADER_BYTES || !TiffByteOrder(file.Data, &file.Big))
        return ERR_INVALIDDATA;
    if (file.U16(2) != TIFF_MAGIC)
        return ERR_INVALIDDATA;
    tiff->BigEndian = file.Big;
    // The object outlives the packet, so values from the previous picture must not stand in for
    // tags this one lacks.
    tiff->PixelBits = 0;
    tiff->SamplesPerPixel = 0;
    tiff->Planar = 1;
    TiffPicture p;
    // Default grey ramp for 8-bit pixels, such as 0x808080 for 128; the tags may replace or invert
    // it.
    for (int i = 0; i < IMAGE_PALETTE_ENTRIES; ++i)
        p.Palette[i] = Rgba(i) * 0x010101;
    p.Format.Aspect = 0x10000;
    p.Format.PixelFormat.Flags = PF_RGB;
    if (const int result = TiffReadIfd(tiff, &p, file))
        return result;
    if (p.StripCount == 0 || p.Width == 0 || p.Height == 0 || !p.HaveBits)
        return ERR_INVALIDDATA;
    const PixelFormat& pixels = p.Format.PixelFormat;
    // Palette frames carry one index byte per pixel, so grey or palette data with additional
    // samples is refused.
    if ((pixels.Flags & PF_PALETTE) && (tiff->SamplesPerPixel > 1 || pixels.BitCount != 8))
        return TiffUnsupported(tiff);
    // Asked again because a PlanarConfiguration entry met before BitsPerSample passes the first
    // test with both counts still 0.
    if (tiff->Planar == TIFF_PLANAR && tiff->PixelBits != 8 * tiff->SamplesPerPixel)
        return TiffUnsupported(tiff);
    // Must come before the sizes are narrowed to int below.
    if (const int size = ImageCheckSize(p.Width, p.Height, p.Format))
        return size == ERR_NOTSUPPORTED ? TiffUnsupported(tiff) : size;
    p.Format.Width = int(p.Width);
    p.Format.Height = int(p.Height);
    VideoFormatSetPitch(&p.Format);
    if (ImageSetOutput(image, p.Format, p.Palette) || ImageAllocFrame(image, p.Format))
        return ERR_OUTOFMEMORY;
    tiff->Stored = 0;
    tiff->Touched = 0;
    if (const int result = TiffStrips(tiff, p, file))
        return result;
    // A file whose strips held nothing has no picture to show.
    if (!tiff->Stored)
        return ERR_INVALIDDATA;
    // Only rows that received data count as written, so a picture cut off in row 40 is delivered
    // as 40 rows.
    image->Out.Write = image->Out.Begin + int64_t(tiff->Touched) * p.Format.Pitch;
    ImageDeliver(image, packet);
    return 0;
}

}  // namespace

bool TiffStoreRows(TiffCodec* tiff, const uint8_t* bytes, int64_t count) {
    const VideoFormat& frame = tiff->Image.Codec.OutFormat.Video;
    const bool planar = tiff->Planar == TIFF_PLANAR;
    const int step = planar ? tiff->SamplesPerPixel : 1;
    while (count > 0) {
        // This check keeps writes inside the frame: whatever a strip holds beyond its rows is
        // dropped here.
        if (tiff->RowsLeft <= 0 || tiff->StripRowsLeft <= 0)
            return false;
        // A row is begun only when none is pending; otherwise the bytes continue where the last
        // call stopped.
        if (tiff->RowLeft == 0) {
            tiff->RowLeft = tiff->InRowBytes;
            tiff->RowOut = 0;
        }
        const int piece = int(std::min<int64_t>(count, tiff->RowLeft));
        uint8_t* row = tiff->RowStart;
        if (planar) {
            // With three samples, the second plane starts at frame byte 1 and fills bytes 1, 4, 7
            // and so on.
            for (int i = 0; i < piece; ++i)
                row[int64_t(tiff->RowOut + i) * step] = bytes[i];
            tiff->RowOut += piece;
        } else if (tiff->PixelBits < 8) {
            const int bits = tiff->PixelBits;
            const int mask = (1 << bits) - 1;
            // Pixels are taken from the high bits down: at 2 bits, 0xE4 gives 3, 2, 1, 0. The
            // OutRowBytes test drops the padding pixels of a row's last byte.
            for (int i = 0; i < piece; ++i)
                for (int shift = 8 - bits; shift >= 0 && tiff->RowOut < tiff->OutRowBytes; shift -= bits)
                    row[tiff->RowOut++] = uint8_t(bytes[i] >> shift & mask);
        } else {
            memcpy(row + tiff->RowOut, bytes, size_t(piece));
            tiff->RowOut += piece;
        }
        tiff->Stored = 1;
        // The maximum is kept because each later plane starts again at the top row.
        tiff->Touched = std::max(tiff->Touched, frame.Height - tiff->RowsLeft + 1);
        tiff->RowLeft -= piece;
        bytes += piece;
        count -= piece;
        if (tiff->RowLeft == 0) {
            tiff->RowStart += frame.Pitch;
            --tiff->RowsLeft;
            --tiff->StripRowsLeft;
        }
    }
    return tiff->RowsLeft > 0 && tiff->StripRowsLeft > 0;
}

const NodeMeta TiffClassTable[] = {
    NM_CLASS(CLASS_TIFF),
    NM_SIZE(sizeof(TiffCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/tiff"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, ImageUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, ImageFlush),
    NM_DEFAULT_FN(CodecNode, Process, TiffDecode),
    NM_ACTION(CODEC_RESEND, ImageResend),
    NM_END_NEXT(CLASS_CODC),
    TIFF_READER_CLASS_ENTRIES,
};
