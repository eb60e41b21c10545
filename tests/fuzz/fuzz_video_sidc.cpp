// The software IDCT node driven by fuzzed call sequences on small pictures: formats, shifts,
// turns, buffer counts, frame starts, macroblocks with arbitrary coefficients and vectors.
// Every block stays within the node's buffers whatever the vectors and coefficients are.
#include <cstdint>

#include "tests/fuzz/idct_node_fuzz.h"

namespace {

Context* SidcFuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext({FlowClassTable, IdctClassTable, SidcClassTable, ADVPClassTable},
                                                 &idct_fuzz::CopyingFrames, true);
    return ctx;
}

using idct_fuzz::NodeOp;
const idct_fuzz::NodeFuzz SidcFuzz{CLASS_SIDC, false,
                                   {NodeOp::FrameStart, NodeOp::Macroblock, NodeOp::Copy, NodeOp::Shift,
                                    NodeOp::Rounding, NodeOp::Show, NodeOp::Turn, NodeOp::BufCount}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SidcFuzzContext();
    idct_fuzz::RunNodeFuzz(SidcFuzz, data, size);
    return 0;
}
