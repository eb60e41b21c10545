// Random cases for the portable routines against the model: random source and destination
// formats, frames, rectangles, directions, scales, effects and CPU flags, run through the
// blitter twice (the routine, then the model in its place) into sentinel-filled frames.
#pragma once

#include <random>
#include <string>

struct BlitModelOutcome {
    bool Prepared;   // the combination has a routine
    bool Equal;      // routine and model wrote the same bytes, and nothing outside the rectangle
    bool Drew;       // some pixel was written
    bool Generated;  // the routine was generated; it was also run against its portable twin
                     // and against itself built unscheduled
    bool Unjudged;   // generated Wireless MMX code whose frame an emulator's truncating pack
                     // would get wrong and that no in-range frame fits: not compared
    int Rule;
    std::string Mode;  // what the program does beyond converting: "smooth", "palette",
                       // "lookup", "sub-byte palette" (sources of 1, 2 and 4 bits), "second",
                       // "dither"
    int ChromaDown;  // rule 3: 1 halves the source's chroma lines, 2 its columns, 3 both
    std::string What;  // the case and the compiled program, for a failure message
};

// One case with frames of at most maxSize pixels on each side (at least 8). On ARM a case
// whose CPU flags go beyond the running ones keeps the portable routines: generated code
// may use the instructions the flags stand for.
// A focus other than any draws only the cases of some rules: planar YUV sources to RGB or
// palette destinations, or RGB and palette sources to RGB of 16 bits or more, or planar 4:2:0
// sources to RGB of 16 or 32 bits at step codes 8, 16 and 32, or planar 4:2:0 sources to
// 16-bit RGB in buffers suited to Wireless MMX on a core that has it, or planar YUV sources
// to packed 4:2:2 and grey palette screens, or anything into planar YUV at 1:1.
enum BlitModelFocus {
    BLIT_MODEL_ANY,
    BLIT_MODEL_YUV_TO_RGB,
    BLIT_MODEL_RGB_TO_RGB,
    BLIT_MODEL_YUV420_TO_RGB,
    BLIT_MODEL_WMMX,
    BLIT_MODEL_PACKED_AND_GREY,
    BLIT_MODEL_TO_PLANAR,
};
BlitModelOutcome BlitModelCheckRandomCase(std::mt19937* random, int maxSize,
                                          BlitModelFocus focus = BLIT_MODEL_ANY);
