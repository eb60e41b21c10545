// TIFF: decodes the first picture of a TIFF file, handed over as one packet, into one frame:
// bilevel, 2-, 4- and 8-bit grey and palette pictures as 8-bit palette frames, 24-bit RGB as
// RGB frames; strips chunky or planar, uncompressed, LZW or Deflate. RTIF, the picture file
// reader, is registered with it.
//
// TIFF, the TIFF decoder (registered with RTIF): header and first IFD, 1- to 8-bit grey and
// palette pictures expanded to 8-bit palette frames, 24-bit RGB, chunky and planar strips,
// uncompressed, LZW (on the bit reader) and Deflate; samples above 8 bits and photometric
// interpretations other than 0-3 are refused.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "video/image/still_image.h"

inline constexpr FourCC CLASS_TIFF = FCC("TIFF");

// The TIFF object: the shared picture part, then the stored layout of the current picture.
struct TiffCodec {
    StillImageCodec Image;
    int BigEndian;         // "MM" files
    int PixelBits;         // bits of one stored pixel, the sum of BitsPerSample
    int InRowBytes;        // stored bytes of a row (of one plane for planar data)
    int OutRowBytes;       // frame bytes written for a row
    int Planar;            // PlanarConfiguration: 1 chunky, 2 planar
    int SamplesPerPixel;
    int RowLeft;           // stored bytes still missing in the current row
    // Where stored rows go.
    uint8_t* RowStart;     // the current row's first byte in Out (plus the plane's offset)
    int RowOut;            // frame bytes written into the current row
    int RowsLeft;          // rows of the current plane not yet complete
    int StripRowsLeft;     // rows the current strip may still complete
    int Stored;            // some stored bytes reached the frame
    int Touched;           // rows of the frame written into, from the top
    BitReader Br;
    uint16_t Prefix[4096];
    uint8_t Suffix[4096];
    uint8_t First[4096];
    uint8_t String[4096];
};

// Appends stored bytes to the frame (TiffStoreRows). Returns false once the strip's rows are
// complete, so that a decompressor may stop; the excess is dropped.
bool TiffStoreRows(TiffCodec* tiff, const uint8_t* bytes, int64_t count);

// TIFF and RTIF.
extern const NodeMeta TiffClassTable[];
