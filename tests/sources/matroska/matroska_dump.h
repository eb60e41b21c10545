// Runs the Matroska parser over a MatroskaTestIo without the player: the frames it hands out
// (with the CRC32 of their bytes, as ffprobe's data hash) and the text mkvdump prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sources/matroska/matroska_test_io.h"

struct MatroskaDumpFrame {
    uint32_t Track;
    int64_t Start;  // ns relative to the earliest of the first cluster's first blocks
    int64_t End;
    uint64_t Position;
    uint32_t Size;
    uint32_t Flags;
    uint32_t Crc;
};

// Reads frames of the tracks outside mask until the end of data or limit frames, releasing
// each reference after taking its CRC32.
std::vector<MatroskaDumpFrame> MatroskaDumpFrames(MatroskaParser* parser, MatroskaTestIo& io,
                                                  uint32_t mask, size_t limit);

// "track,start,size,flags,crc": start in signed ns, flags and CRC32 in hex.
std::string MatroskaDumpFrameLine(const MatroskaDumpFrame& frame);

// Segment information, tracks, attachments, chapters (indented by depth) and tags.
std::string MatroskaDumpInfo(MatroskaParser* parser);
