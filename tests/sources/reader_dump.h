// Runs a format reader without the player: wraps the input in the stream filter that matches
// it, as the player does, then picks the reader class by probing (or takes the given ones), connects a recording consumer to every stream and drives the reader's fill and
// processing on one thread with no clock, so nothing is dropped or held. readerdump, the
// readers' tests and their fuzz target share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/format_reader.h"

struct Context;

struct DumpOptions {
    FourCC Class = 0;        // 0: chosen by ClassFindMatch on the first 4096 bytes
    FourCC Filter = 0;       // a stream filter put in front; with Class 0 also chosen by probe
    int64_t SeekMs = -1;     // seek after the first settle; packets before it are forgotten
    int64_t SeekBytes = -1;  // with SeekMs -1: seek to this file position instead
    bool SeekPrecise = true;  // the seek's precise flag
    int32_t BufferBlocks = 64;
    bool KeepData = false;   // keep each stream's packet bytes in order
    bool NoMeta = false;     // leave the reader's tag callback unset
    // Connect the streams only once the reader has settled, each disconnected first, as the
    // player builds its graph after opening (else each stream is connected when it is ready).
    bool ConnectLate = false;
    size_t MaxPackets = 0;   // the run stops after this many packets; 0: at the end
    // Called once when the reader has settled after opening, before any seek.
    std::function<void(ReaderNode*)> OnSettled;
};

struct DumpPacket {
    int Stream;
    Tick Time;
    int32_t Size;
    int Key;
    uint32_t Crc;
};

// A packet time in milliseconds, for comparing with ffprobe's seconds.
inline double TickMs(Tick time) { return double(time) * 1000 / TICKS_PER_SECOND; }

struct DumpResult {
    int Error = 0;                     // 0, or why the reader could not run
    FourCC Class = 0;
    FourCC Filter = 0;                 // the stream filter the input went through, 0 none
    std::vector<PacketFormat> Formats; // shallow copies, extra data left out
    std::vector<std::string> Extras;   // per stream, its format's extra data
    Tick Duration = -1;
    std::vector<std::pair<FourCC, std::u16string>> Tags;
    Tick SeekTime = -1;                // the position the seek settled at
    std::vector<DumpPacket> Packets;
    std::vector<std::string> Data;     // per stream, with KeepData
};

// A global context with the stream classes, the reader base and the container readers;
// made once per process.
Context* DumpContext();

// Runs the reader over the stream (which the caller owns and releases).
DumpResult DumpReader(Node* input, const DumpOptions& options);

// The text readerdump prints: stream lines, tags, the seek time, packet lines.
std::string DumpText(const DumpResult& result);
