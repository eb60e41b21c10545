// The H.263 decoder over a byte stream cut into packets, in a container of a fuzz-chosen size,
// through its find-frame hook as videodump runs it: every packet in a heap block of exactly its
// size, so that any read past a packet's end is caught. Input: the container width and height (one byte each,
// steps of 8 up to 352 x 288), then packets of a 16-bit big-endian length and its bytes.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/video_rig_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzVideoRigPackets(FCC("H263"), data, size);
}
