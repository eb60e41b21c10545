/*
 * Generates a three-instruction routine at run time, calls it and checks the packed word it
 * returns. Without the CPU flag on ARM the answer is false.
 */
#include <cstdint>

#include "runtime/codegen.h"
#include "runtime/iwmmxt_templates.h"
#include "tests/video/idct/wmmx_test_support.h"

#if defined(__arm__)
#include "runtime/cpu.h"
#include "tests/heap_allocator.h"
#endif

bool WmmxPackSaturates() {
#if defined(__arm__)
    if (!(CpuGetFlags() & CPU_FLAG_IWMMXT))
        return false;
    // WPACKHUS of the lanes -5, 300, 0 and 255 (r0 low, r1 high) into r0's four bytes.
    const int w = CODEGEN_EXTRA_BASE;
    CodeBuffer code{};
    CodeBufferInit(&code, HeapAllocator());
    CodeGenBegin(&code);
    CodeGenEmitPrologue();
    CodeGenEmitOp3(IWMMXT_TMCRR, w + 0, 0, 1);
    // Both sources are the same register, so the low word already holds all four lanes packed.
    CodeGenEmitOp3(IWMMXT_WPACKHUS, w + 1, w + 0, w + 0);
    CodeGenEmitOp3(IWMMXT_TMRRC, 0, 1, w + 1);
    CodeGenEmitEpilogue();
    CodeGenBuild(&code);
    bool saturates = false;
    if (code.Size) {
        using Pack = uint32_t (*)(uint32_t, uint32_t);
        Pack pack = reinterpret_cast<Pack>(reinterpret_cast<void*>(code.Code));
        // Low lane first, -5, 300, 0 and 255 become bytes 00, FF, 00, FF, which r0 reads as
        // 0xFF00FF00.
        saturates = pack(0x012CFFFBu, 0x00FF0000u) == 0xFF00FF00u;
    }
    CodeBufferFree(&code);
    return saturates;
#else
    return true;
#endif
}
