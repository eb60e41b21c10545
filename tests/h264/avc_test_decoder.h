// A decoder over a counting host allocator that can fail its Nth call, and hand-made sequence
// parameter sets, for the tests of the picture pool and the slice layer.
#pragma once

#include <cstdlib>
#include <cstring>

#include "h264/avc_decoder.h"

struct TestAllocator : AvcHostAllocator {
    int Calls = 0;
    int FailAt = -1;  // the call (counted from 1) that fails; -1 none
    int Live = 0;

    TestAllocator() {
        Alloc = [](AvcHostAllocator* self, size_t size) -> void* {
            auto* t = static_cast<TestAllocator*>(self);
            if (++t->Calls == t->FailAt)
                return nullptr;
            void* block = std::malloc(size);
            t->Live += block != nullptr;
            return block;
        };
        Free = [](AvcHostAllocator* self, void* block) {
            auto* t = static_cast<TestAllocator*>(self);
            t->Live -= block != nullptr;
            std::free(block);
        };
        Realloc = [](AvcHostAllocator* self, void* block, size_t size) -> void* {
            auto* t = static_cast<TestAllocator*>(self);
            if (++t->Calls == t->FailAt)
                return nullptr;
            void* grown = std::realloc(block, size);
            t->Live += grown && !block;
            return grown;
        };
    }
};

// An accepted SPS of the given geometry; Main profile unless told otherwise.
inline AvcSps MakeTestSps(int widthMbs, int heightMbs, int profile = 77, int numRefFrames = 3,
                          int maxNumReorder = 0) {
    AvcSps sps{};
    sps.ProfileIdc = profile;
    sps.Log2MaxFrameNum = 4;
    sps.Log2MaxPocLsb = 8;
    sps.NumRefFrames = numRefFrames;
    sps.WidthMbs = widthMbs;
    sps.HeightMbs = heightMbs;
    sps.MaxNumReorder = maxNumReorder;
    sps.DisplayWidth = widthMbs * 16;
    sps.DisplayHeight = heightMbs * 16;
    sps.Pitch = (widthMbs + 4) * 16;
    sps.LumaPlaneSize = sps.Pitch * (heightMbs + 4) * 16;
    sps.MayReorder = uint8_t((profile > 66 && numRefFrames > 1) || profile >= 100);
    sps.FrameMbsOnly = 1;
    sps.Valid = 1;
    return sps;
}
