// Hand-made sequence parameter set records for the tests of the picture pool.
#pragma once

#include "h264/avc_decoder.h"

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
