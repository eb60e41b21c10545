// A test-only IDCT-driven codec ("vcodec/IDTB"): each packet is a planar 4:2:0 picture whose
// 8x8 blocks are flat, and the codec rebuilds it through the IDCT interface, one DC-only
// intra block per 8x8 block. A macroblock whose six block values equal the previous
// picture's is sent as a skipped macroblock (copied from that picture) where the node takes
// references. It lets the video rig's IDCT branch (node, Shift, turned buffers) be checked
// on known pictures before real IDCT-driven decoders exist.
#pragma once

#include "engine/idct_codec.h"

inline constexpr FourCC CLASS_IDTB = FCC("IDTB");

extern const NodeMeta IdctBlockCodecClassTable[];
