// The BMP reader: a Windows bitmap file as an Image (part of the skin's bitmaps) whose rows
// are read from the stream on demand.
//
// Accepted: an information header of at least 40 bytes; width and height 1..16384 with at
// most 16M pixels (rows stored bottom-up: a negative height, top-down, is refused); 1, 2, 4,
// 8, 16, 24 or 32 bits per pixel, palettes of at most 2^bits colours; compression 0, or 3
// (bit fields) for 16 and 32 bits with the three masks at file bytes 54-65 before the pixel
// data; all rows inside the stream. Everything else (RLE and other compressions included)
// gives null.
#pragma once

#include "framework/node.h"
#include "nuvoui/image.h"

inline constexpr int BMP_MOST_SIDE = 16384;
inline constexpr int64_t BMP_MOST_PIXELS = 16 * 1024 * 1024;

// The image over the stream (not owned: release the image first), or null. Its rows are
// stored bottom-up (direction DIR_MIRRORY); a row that cannot be read gives null.
Image* BmpOpen(Node* stream);
