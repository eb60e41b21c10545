// The TIFF structure the TIFF decoder and the EXIF reader of JPEG pictures share: data in the
// byte order its header names, the entries of an image file directory (IFD) with the place
// and size of their values, and the link to the next IFD. Everything is read from memory and
// checked against the data's size before it is read.
#pragma once

#include <cstdint>

#include "runtime/byte_order.h"

enum : int {
    TIFF_TYPE_BYTE = 1,
    TIFF_TYPE_ASCII = 2,
    TIFF_TYPE_SHORT = 3,
    TIFF_TYPE_LONG = 4,
    TIFF_TYPE_RATIONAL = 5,
};

inline constexpr int64_t TIFF_HEADER_BYTES = 8;   // byte order, 42, first IFD
inline constexpr int64_t TIFF_ENTRY_BYTES = 12;   // tag, type, count, value or its offset
inline constexpr uint32_t TIFF_MAGIC = 42;

// Data in its byte order. The readers take positions the caller checked.
struct TiffData {
    const uint8_t* Data;
    int64_t Size;
    bool Big;

    uint32_t U16(int64_t at) const { return Big ? LoadBe16(Data + at) : LoadLe16(Data + at); }
    uint32_t U32(int64_t at) const { return Big ? LoadBe32(Data + at) : LoadLe32(Data + at); }
    // One value of a BYTE, SHORT or LONG entry; 0 for other types.
    uint32_t Value(int64_t at, int type) const {
        switch (type) {
        case TIFF_TYPE_BYTE:
            return Data[at];
        case TIFF_TYPE_SHORT:
            return U16(at);
        case TIFF_TYPE_LONG:
            return U32(at);
        default:
            return 0;
        }
    }
};

// Bytes of one value of the type; 0 for the types not read.
inline int TiffTypeSize(int type) {
    switch (type) {
    case TIFF_TYPE_BYTE:
    case TIFF_TYPE_ASCII:
        return 1;
    case TIFF_TYPE_SHORT:
        return 2;
    case TIFF_TYPE_LONG:
        return 4;
    case TIFF_TYPE_RATIONAL:
        return 8;
    default:
        return 0;
    }
}

// The byte order of the header's first two bytes: "MM" big-endian, "II" little-endian; false
// for anything else (the caller checked that two bytes are there).
inline bool TiffByteOrder(const uint8_t* header, bool* big) {
    if (header[0] == 'M' && header[1] == 'M')
        *big = true;
    else if (header[0] == 'I' && header[1] == 'I')
        *big = false;
    else
        return false;
    return true;
}

// One IFD entry. Its values lie in the entry itself when they fit in 4 bytes, else at the
// offset it gives; Inside is false when they would end beyond the data.
struct TiffEntry {
    int64_t Position;   // of the entry's 12 bytes
    int Tag;
    int Type;
    int64_t Count;
    int Size;           // bytes of one value (TiffTypeSize)
    int64_t At;         // the first value
    bool Inside;
};

// The IFD's entry count, 0 when the count does not lie inside the data.
inline uint32_t TiffIfdCount(const TiffData& f, int64_t ifd) {
    return ifd >= 0 && ifd + 2 <= f.Size ? f.U16(ifd) : 0;
}

// Calls visit(const TiffEntry&) for each entry of the IFD at ifd, in order, up to the first
// one whose 12 bytes do not lie inside the data; a non-zero result of visit ends the walk and
// is returned. An IFD can hold at most 65535 entries, so the walk always ends.
template <typename Visit>
int TiffWalkIfd(const TiffData& f, int64_t ifd, Visit visit) {
    const uint32_t count = TiffIfdCount(f, ifd);
    for (uint32_t i = 0; i < count; ++i) {
        TiffEntry e;
        e.Position = ifd + 2 + int64_t(i) * TIFF_ENTRY_BYTES;
        if (e.Position + TIFF_ENTRY_BYTES > f.Size)
            break;
        e.Tag = int(f.U16(e.Position));
        e.Type = int(f.U16(e.Position + 2));
        e.Count = f.U32(e.Position + 4);
        e.Size = TiffTypeSize(e.Type);
        const int64_t bytes = e.Count * e.Size;
        e.At = bytes <= 4 ? e.Position + 8 : int64_t(f.U32(e.Position + 8));
        e.Inside = e.At + bytes <= f.Size;
        if (const int result = visit(e))
            return result;
    }
    return 0;
}

// The offset of the IFD that follows the one at ifd: 0 when there is none, when the link does
// not lie inside the data, or when it does not lead past this IFD's own entries (a link back
// could make a walk along the chain go round for ever).
inline int64_t TiffNextIfd(const TiffData& f, int64_t ifd) {
    const int64_t link = ifd + 2 + int64_t(TiffIfdCount(f, ifd)) * TIFF_ENTRY_BYTES;
    if (ifd < 0 || ifd + 2 > f.Size || link + 4 > f.Size)
        return 0;
    const int64_t next = f.U32(link);
    return next >= link + 4 && next < f.Size ? next : 0;
}
