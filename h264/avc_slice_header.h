// The slice header and the picture it starts: the fields in bitstream order with their
// limits, the set-up at a picture's first slice (pool, reorder delay, picture, POC, reference
// snapshots), the reference lists and weights of every slice, the marking, the skips and the
// output queue; the slice driver that runs the macroblock loops.
//
// The slice header in bitstream order, a picture's set-up at its first slice, skips, states and
// queueing; the slice driver `AvcDecodeSliceData` (the loop of each slice by entropy mode and
// type, redundant and SP/SI slices parsed only, later slices with failing headers passed over, the
// bottom border of reference frames, the end of the access unit after a guarded read failed).
#pragma once

#include <cstdint>

struct AvcDecoder;
struct AvcSliceContext;
struct AvcSps;
struct AvcPps;
struct AvcDequantBlock;

struct AvcSliceHeader {
    int FirstMb;              // macroblock position: row x 64 + column
    const AvcSps* Sps;        // of the picture's first slice
    const AvcPps* Pps;
    AvcDequantBlock* DequantBlock;
    int RedundantPicCnt;
    int CabacInitIdc;         // 0..2, 3 for I and SI slices
    int SliceQp;
    int DisableDeblocking;    // 0..2
    int AlphaOffset;          // doubled, -12..12
    int BetaOffset;
    uint8_t PictureStarted;   // CurPicture holds this unit's picture
};

// Reads one slice header and applies it. first: the access unit's first slice (the picture
// set-up, the marking and the queueing happen there). userData: the picture's user data or
// null. Returns 0, ERR_INVALIDDATA, ERR_OUTOFMEMORY, ERR_NEEDMOREDATA while waiting for a key
// picture, or ERR_DROPPING for a picture skipped by a flag or the state.
int AvcDecodeSlice(AvcSliceContext* slice, bool first, const void* userData);
// Decodes the macroblocks of the slice just started and of every later slice NAL unit of the
// access unit (redundant slices, SP/SI slices and slices without a loop are parsed, not
// decoded; later slices whose header fails are passed over), extends the bottom border of a
// reference frame unless a guarded read failed, and finishes the picture.
void AvcDecodeSliceData(AvcSliceContext* slice);
// Drops what the slice context holds of the picture: the picture, the snapshots, the tables.
void AvcFinishPicture(AvcSliceContext* slice);
