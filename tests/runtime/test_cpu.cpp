// The CPU flag store: identified flags, narrowed by the mask.
#include "runtime/cpu.h"

#include <gtest/gtest.h>

namespace {

class CpuFlags : public ::testing::Test {
protected:
    void TearDown() override {
        CpuSetFlags(0);
        CpuSetFlagsMask(CPU_FLAG_ALL);
    }
};

TEST_F(CpuFlags, MaskNarrowsTheIdentifiedFlags) {
    struct Case {
        uint32_t Identified;
        uint32_t Mask;
        uint32_t Flags;
    };
    const Case cases[] = {
        {CPU_FLAG_EDSP | CPU_FLAG_IWMMXT, CPU_FLAG_ALL, CPU_FLAG_EDSP | CPU_FLAG_IWMMXT},
        {CPU_FLAG_EDSP | CPU_FLAG_IWMMXT, CPU_FLAG_EDSP, CPU_FLAG_EDSP},
        {CPU_FLAG_EDSP | CPU_FLAG_IWMMXT, 0, 0},
        // A mask never adds a set the core lacks.
        {CPU_FLAG_EDSP, CPU_FLAG_EDSP | CPU_FLAG_ARMV6, CPU_FLAG_EDSP},
        // Bits no routine set stands for are not kept.
        {0xFFFFFFFFu, 0xFFFFFFFFu, CPU_FLAG_ALL},
    };
    for (const Case& c : cases) {
        CpuSetFlags(c.Identified);
        CpuSetFlagsMask(c.Mask);
        EXPECT_EQ(CpuGetFlags(), c.Flags) << c.Identified << " & " << c.Mask;
    }
}

TEST_F(CpuFlags, LiftingTheMaskRestoresTheIdentifiedFlags) {
    CpuSetFlags(CPU_FLAG_EDSP | CPU_FLAG_ARMV6);
    CpuSetFlagsMask(0);
    CpuSetFlagsMask(CPU_FLAG_ALL);
    EXPECT_EQ(CpuGetFlags(), CPU_FLAG_EDSP | CPU_FLAG_ARMV6);
}

}  // namespace
