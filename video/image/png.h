// PNG_: decodes a whole PNG file, handed over as one packet, into one frame: 8-bit grey and
// palette pictures as 8-bit palette frames, RGB and RGBA pictures as 24-bit RGB frames (alpha
// dropped); not interlaced. Image data is inflated row by row straight into the frame buffer
// and unfiltered in place. RPNG, the picture file reader, is registered with it.
//
// PNG_, the PNG decoder (registered with RPNG): chunk walk, 8-bit grey, palette, RGB and RGBA
// (alpha carried, not shown), image data inflated row by row into the frame (room made for the
// rows the file's image data can fill, not for the size its header claims; a picture cut short is
// delivered as the rows it has) and unfiltered in place.
#pragma once

#include <cstdint>

#include "video/image/still_image.h"

inline constexpr FourCC CLASS_PNG_ = FCC("PNG_");

// Undoes one row's filter (type 0-4; other types copy): `count` filtered bytes at `filtered`
// become pixels at `dst`, which may be filtered - 1 (the row unfiltered in place). `previous`
// is the unfiltered row above, null for the first row.
void PngUnfilter(int type, const uint8_t* filtered, const uint8_t* previous, uint8_t* dst,
                 int bytesPerPixel, int count);

// PNG_ and RPNG.
extern const NodeMeta PngClassTable[];
