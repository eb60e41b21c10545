// The audio codec rig: drives any audio codec class over a packet file as a reader would, on
// one thread through the codec test driver, and gathers its output as 16-bit interleaved
// samples with one row per delivered packet. codecdump is its command-line tool.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/packet_file.h"

struct Context;

struct RigOptions {
    FourCC Class = 0;         // 0: the best class for the file's content type
    bool ByteStream = false;  // send the packets' bytes in chunks split at random points
    uint32_t Seed = 1;        // of the split points
    int32_t ChunkMax = 4096;  // the largest chunk
    int32_t ChunkAlign = 1;   // chunk sizes are multiples of it (PCM: the block align)
    int FlushAt = -1;         // flush the codec before packet (or chunk) N
    int DropAt = -1;          // send packet N with DropLevel
    int32_t DropLevel = 0;
    int RefuseEvery = 0;      // the sink refuses every Nth offer, so the codec offers again
    std::vector<std::pair<int, int32_t>> Settings;   // integer parameters set before connecting
};

// One packet the sink took.
struct RigFrame {
    Tick Time;
    int32_t Samples;      // sample frames
    int32_t Rate;
    int32_t Channels;
    bool FormatChanged;   // the output format differs from the previous packet's
};

struct RigResult {
    int Error = 0;        // 0, or why the codec could not run
    FourCC Class = 0;
    std::vector<int16_t> Samples;   // interleaved, each packet in its own channel count
    std::vector<RigFrame> Frames;
};

// A global context with the engine, stream and reader classes and every decoder the rig can
// run; made once per process, and made the global context again by every call.
Context* RigContext();

RigResult RigRun(const PacketFile& file, const RigOptions& options);

// "time,samples,rate,channels,format_change" and one line per frame, times in seconds.
std::string RigCsv(const RigResult& result);
