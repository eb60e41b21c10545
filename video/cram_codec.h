// CRAM: the Microsoft Video 1 decoder ("cram", "wham", "msvc"), 8-bit palettised and 16-bit
// RGB 5:5:5. A plain codec: each packet updates the one picture it keeps, 4 x 4 blocks at a
// time (skipped, one colour, two colours, or two per quadrant), and the whole picture goes to
// the output pin. Sizes are rounded up to whole blocks.
//
// `CRAM` ("vcodec/cram,wham,msvc", parent `CODC`), the Microsoft Video 1 decoder: sizes rounded up
// to 4, 8-bit palette pictures when the input has a palette, else RGB 5:5:5; skip counts carried
// across block rows, one-, two- and eight-colour blocks; a packet that ends early ends its
// decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec.h"

inline constexpr FourCC CLASS_CRAM = FCC("CRAM");

// Decodes one packet into a top-down picture of `width` x `height` pixels (multiples of 4),
// `pitch` bytes a row, 2 bytes a pixel when `wide` (little-endian 5:5:5) else 1: blocks left
// to right, block rows from the picture's bottom up. A packet that ends early ends decoding.
void CramDecodePicture(uint8_t* picture, ptrdiff_t pitch, int width, int height, bool wide,
                       const uint8_t* data, size_t length);

// CRAM.
extern const NodeMeta CramClassTable[];
