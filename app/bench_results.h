// UIBE, the benchmark results: a list view that computes, when it starts, what the last
// benchmark measured (frames, samples and bytes, their rates during the run and at normal
// speed, the average speed) and shows one "label : value" line per result that has a value.
#pragma once

#include <cstdint>

#include "nuvoui/list_view.h"
#include "runtime/fraction.h"

inline constexpr FourCC CLASS_UIBE = FCC("UIBE");
// The language texts of the labels: key (BENC, result id).
inline constexpr FourCC CLASS_BENC = FCC("BENC");

// Result ids.
enum : int {
    UIBE_VIDEOFRAMES = 0x100,
    UIBE_BENCHTIME = 0x101,        // tick
    UIBE_BENCHFRAMERATE = 0x102,   // fraction
    UIBE_ORIGINALTIME = 0x103,     // tick
    UIBE_ORIGINALFRAMERATE = 0x104,   // fraction
    UIBE_AVERAGESPEED = 0x105,     // fraction
    UIBE_AUDIOSAMPLES = 0x106,
    UIBE_BENCHSAMPLERATE = 0x107,
    UIBE_ORIGINALSAMPLERATE = 0x108,
    UIBE_AMOUNTOFDATA = 0x110,     // KB
    UIBE_BENCHDATARATE = 0x111,    // bytes per second
    UIBE_ORIGINALDATARATE = 0x112,
};

// The most rows: twelve results and two separators.
inline constexpr int BENCH_MAX_ROWS = 14;

struct BenchResultsNode {
    ListNode List;
    int32_t VideoFrames;
    int32_t BenchTime;
    Fraction BenchFrameRate;
    int32_t OriginalTime;
    Fraction OriginalFrameRate;
    Fraction AverageSpeed;
    int32_t AudioSamples;
    int32_t BenchSampleRate;
    int32_t OriginalSampleRate;
    int32_t AmountOfData;
    int32_t BenchDataRate;
    int32_t OriginalDataRate;
    int32_t RowIds[BENCH_MAX_ROWS];   // result id per row, 0 for a separator
    int32_t RowCount;
};

extern const NodeMeta BenchResultsClassTable[];

inline BenchResultsNode* AsBenchResults(Node* node) { return reinterpret_cast<BenchResultsNode*>(node); }

// Zeroes the results and computes them from the player's reader, outputs and BenchTime; then
// lays out the rows.
void BenchResultsCompute(Node* list);
// The text of row `row` ("" for a separator or a row out of range).
void BenchResultsCellText(Node* list, int row, WChar* text, size_t capacity);
