// The Wireless MMX predictors and averages with their portable twins, for the tests and the
// routine checker that hold each against the other.
#pragma once

#include <vector>

#include "video/idct/motion_comp.h"
#include "video/idct/motion_comp_wmmx.h"

// One pair to hold against each other. An entry fills either the two predictors or the two
// averages and leaves the other two null, so check which pair is set before calling.
struct WmmxTwin {
    const char* Name;
    McPredictFn Wmmx;
    McPredictFn Portable;
    McAverageFn WmmxAverage;
    McAverageFn PortableAverage;
    int Side;
};

// Predict8 is indexed by rounding, then by position: 0 copy, 1 HalfH, 2 HalfV, 3 HalfHV. The Down
// routines pair with rounding 1. WmmxCopy8 is listed twice because a copy has nothing to round, so
// it must match both entries. Average8 takes the position alone.
inline std::vector<WmmxTwin> WmmxTwins() {
    const McRoutines* p = McRoutinesPortable();
    return {
        {"WmmxCopy8, rounding 0", WmmxCopy8, p->Predict8[0][0], nullptr, nullptr, 8},
        {"WmmxCopy8, rounding 1", WmmxCopy8, p->Predict8[1][0], nullptr, nullptr, 8},
        {"WmmxHalfH8", WmmxHalfH8, p->Predict8[0][1], nullptr, nullptr, 8},
        {"WmmxHalfV8", WmmxHalfV8, p->Predict8[0][2], nullptr, nullptr, 8},
        {"WmmxHalfHV8", WmmxHalfHV8, p->Predict8[0][3], nullptr, nullptr, 8},
        {"WmmxHalfH8Down", WmmxHalfH8Down, p->Predict8[1][1], nullptr, nullptr, 8},
        {"WmmxHalfV8Down", WmmxHalfV8Down, p->Predict8[1][2], nullptr, nullptr, 8},
        {"WmmxHalfHV8Down", WmmxHalfHV8Down, p->Predict8[1][3], nullptr, nullptr, 8},
        {"WmmxAvgCopy8", nullptr, nullptr, WmmxAvgCopy8, p->Average8[0], 8},
        {"WmmxAvgHalfH8", nullptr, nullptr, WmmxAvgHalfH8, p->Average8[1], 8},
        {"WmmxAvgHalfV8", nullptr, nullptr, WmmxAvgHalfV8, p->Average8[2], 8},
        {"WmmxAvgHalfHV8", nullptr, nullptr, WmmxAvgHalfHV8, p->Average8[3], 8},
        {"WmmxCopy16", WmmxCopy16, p->Copy16, nullptr, nullptr, 16},
    };
}
