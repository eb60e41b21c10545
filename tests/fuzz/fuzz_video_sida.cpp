// The SIDA node driven by fuzzed call sequences on small pictures: quarter-pel macroblocks
// with arbitrary vectors, global motion with arbitrary records, the Mode bits, formats, frame
// starts and skipped macroblocks. Every prediction reads within the node's buffers whatever
// the vectors, offsets and matrices are.
#include <cstdint>

#include "tests/fuzz/idct_node_fuzz.h"

namespace {

Context* SidaFuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext(
        {FlowClassTable, IdctClassTable, SidcClassTable, SidaClassTable, ADVPClassTable}, &idct_fuzz::CopyingFrames,
        true);
    return ctx;
}

using idct_fuzz::NodeOp;
const idct_fuzz::NodeFuzz SidaFuzz{CLASS_SIDA, true,
                                   {NodeOp::FrameStart, NodeOp::Macroblock, NodeOp::Copy, NodeOp::Gmc,
                                    NodeOp::Rounding, NodeOp::Mode, NodeOp::Show, NodeOp::BufCount}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SidaFuzzContext();
    idct_fuzz::RunNodeFuzz(SidaFuzz, data, size);
    return 0;
}
