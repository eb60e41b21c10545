// H263: the ITU-T H.263 baseline video decoder ("H.263"), a subclass of MP4B, with the version
// 2 picture header (PLUSPTYPE) whose optional modes are refused except alternative inter VLC.
// Sizes come from the picture headers. Its child I263 ("Intel H.263") refuses every stream.
//
// H263 and I263, the H.263 decoder: frame search in byte streams, PTYPE and PLUSPTYPE headers
// (custom format and clock; refused modes report DIVX0204), display sizes, GOB headers, intra and
// predicted macroblocks.
#pragma once

#include <cstdint>

#include "video/mpeg4/mpeg4_base.h"

inline constexpr FourCC CLASS_H263 = FCC("H263");
inline constexpr FourCC CLASS_I263 = FCC("I263");

struct H263Node {
    Mpeg4Node Base;
    int AltInterVlc;   // alternative inter VLC (version 2 optional part)
    int CustomClock;   // custom picture clock: its code and the extended temporal reference follow
    int CodedWidth;    // of the last picture with a size, 0 none
    int CodedHeight;
    int GobRows;       // macroblock rows per group of blocks
};

inline H263Node* AsH263(Mpeg4Node* m) { return reinterpret_cast<H263Node*>(m); }

// Find-frame hook: 1 when a picture start code that does not begin the frame ends it.
int H263FindFrame(IdctCodecNode* codec);
int H263ReadPicture(Mpeg4Node* m);
int H263DecodeI(Mpeg4Node* m);
int H263DecodeP(Mpeg4Node* m);
// Reads a GOB header at the reader: the index of its first macroblock (row x 64).
int H263ReadGob(Mpeg4Node* m);
// The display size for a coded size inside a container of containerWidth x containerHeight.
void H263DisplaySize(int codedWidth, int codedHeight, int containerWidth, int containerHeight,
                     int* width, int* height);
// The coefficients of one block from scan index first on into block (cleared by the caller),
// dequantised and saturated, with the code lookup codes (null: the TCOEF codes); positions
// wrap at 64, and *overflow (when given) tells whether one passed 63. The scan positions
// used, or -1.
int H263DecodeBlock(BitReader* br, int quant, const uint8_t* scan, int first, int16_t* block,
                    const uint16_t* codes, bool* overflow);

// H263, then I263.
extern const NodeMeta H263ClassTable[];
