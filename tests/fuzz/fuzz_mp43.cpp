// The MS-MPEG-4 v3 decoder over whole packets of a fuzz-chosen picture size up to 352 x 288,
// run as videodump runs it: every packet in a heap block of exactly its size, so that any
// read past a packet's end is caught. Input: the width and height (one byte each, steps of 8
// up to 352 x 288), then packets of a 16-bit big-endian length and its bytes.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/video_rig_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzVideoRigPackets(FCC("MP43"), data, size);
}
