// Packet formats as parameter values: deep copy and comparison.
#pragma once

#include <cstddef>

struct PacketFormat;

// Clears the destination and copies the source (null: cleared only). 0 or an error.
int PacketFormatCopy(PacketFormat* dst, const PacketFormat* src);
// 1 when both describe the same format, else 0 (also when either is null).
int PacketFormatEqual(const PacketFormat* a, const PacketFormat* b);
// A one-line description of the format for dumps and settings files; empty for null.
void PacketFormatDebugText(char16_t* dst, size_t capacity, const PacketFormat* format);
