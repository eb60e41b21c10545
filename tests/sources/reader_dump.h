// Runs a format reader without the player: picks the reader class by probing (or takes the
// given one), connects a recording consumer to every stream and drives the reader's fill and
// processing on one thread with no clock, so nothing is dropped or held. readerdump, the
// readers' tests and their fuzz target share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format_reader.h"

struct Context;

struct DumpOptions {
    FourCC Class = 0;        // 0: chosen by ClassFindMatch on the first 4096 bytes
    int64_t SeekMs = -1;     // seek after the first settle; packets before it are forgotten
    int64_t SeekBytes = -1;  // with SeekMs -1: seek to this file position instead
    bool SeekPrecise = true;
    int32_t BufferBlocks = 64;
    bool KeepData = false;   // keep each stream's packet bytes in order
};

struct DumpPacket {
    int Stream;
    Tick Time;
    int32_t Size;
    int Key;
    uint32_t Crc;
};

struct DumpResult {
    int Error = 0;                     // 0, or why the reader could not run
    FourCC Class = 0;
    std::vector<PacketFormat> Formats; // shallow copies, extra data left out
    std::vector<std::string> Extras;   // per stream, its format's extra data
    Tick Duration = -1;
    std::vector<std::pair<FourCC, std::u16string>> Tags;
    Tick SeekTime = -1;                // the position the seek settled at
    std::vector<DumpPacket> Packets;
    std::vector<std::string> Data;     // per stream, with KeepData
};

// A global context with the stream classes, the reader base and the WAV/AIFF, AVI and
// Matroska readers; made once per process.
Context* DumpContext();

// Runs the reader over the stream (which the caller owns and releases).
DumpResult DumpReader(Node* input, const DumpOptions& options);

// The text readerdump prints: stream lines, tags, the seek time, packet lines.
std::string DumpText(const DumpResult& result);
