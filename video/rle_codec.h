// RLE_: the 8-bit run-length bitmap decoder (BI_RLE8, AVI "rle8"). A plain codec: each packet
// updates the one palettised picture it keeps, and the whole picture goes to the output pin.
//
// `RLE_` ("vcodec/rle8", parent `CODC`), the RLE8 decoder: 8-bit palette pictures with the input's
// palette, coded bottom-up; runs and absolute runs wrap at the row end, deltas, ends of line and
// of bitmap; nothing is written past the last row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec.h"

inline constexpr FourCC CLASS_RLE_ = FCC("RLE_");

// Decodes one packet into a top-down picture of `width` x `height` indices, `pitch` bytes a
// row: the first coded row is the picture's last. Pixels the packet does not reach keep their
// values; malformed data ends the packet's decoding.
void RleDecodePicture(uint8_t* picture, ptrdiff_t pitch, int width, int height,
                      const uint8_t* data, size_t length);

// RLE_.
extern const NodeMeta RleClassTable[];
