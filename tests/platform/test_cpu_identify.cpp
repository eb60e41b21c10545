#include "platform/cpu_identify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The caps of the emulated core the test runs on: NUVO_EXPECTED_CPU_CAPS of the environment
// (the armel build runs these tests once per core), else those of the build's usual core.
uint32_t ExpectedCaps()
{
    if (const char* caps = getenv("NUVO_EXPECTED_CPU_CAPS"))
        return static_cast<uint32_t>(strtoul(caps, nullptr, 0));
#if defined(__arm__)
    return CPUCAPS_BASE | CPUCAPS_DSP;
#else
    return CPUCAPS_BASE;
#endif
}

std::u16string Text(const CpuInfo& info)
{
    WChar text[32];
    CpuFormatText(&info, text, 32);
    return text;
}

TEST(CpuIdentify, ShowsTheCapsOfThisCore)
{
    CpuInfo info;
    CpuIdentify(&info);
    EXPECT_EQ(info.CPUCaps, ExpectedCaps());
    EXPECT_EQ(Text(info), u"ARM");
    EXPECT_EQ(info.VendorName, nullptr);
    EXPECT_EQ(info.CoreName, nullptr);
}

TEST(CpuIdentify, IdRegisterReadsZeroAndThereIsNoKernelMode)
{
    uint32_t words[2] = {1, 1};
    CpuReadId(words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(CpuSetKernelMode(1), 0);
    EXPECT_EQ(CpuSetKernelMode(0), 0);
}

TEST(CpuIdentify, AuxiliaryVectorDecidesWhereProbesDisagree)
{
    constexpr unsigned long EDSP = 1ul << 7;
    constexpr unsigned long IWMMXT = 1ul << 9;
    struct Case {
        const char* Name;
        CpuProbeResults Probes;
        unsigned long Hwcap;
        const char* Platform;
        uint32_t Caps;
    };
    const Case cases[] = {
        {"ARMv5TE core", {1, 0, 0}, EDSP, "v5l", 0x2001},
        {"ARMv6 core whose accumulator does not trap", {1, 1, 2}, EDSP, "v6l", 0xA001},
        {"Wireless MMX core", {1, 0, 2}, EDSP | IWMMXT, "v5l", 0x2007},
        {"XScale without Wireless MMX", {1, 0, 1}, EDSP, "v5l", 0x2003},
        {"accumulator answer beyond the kernel's word", {1, 0, 2}, EDSP, "v5l", 0x2003},
        {"no vector: the probes stand", {1, 1, 1}, 0, nullptr, 0xA003},
        {"faulting DSP probe, no vector", {0, 0, 0}, 0, nullptr, 0x2000},
        {"kernel denies DSP", {1, 0, 0}, 1, "v4l", 0x2000},
    };
    for (const Case& c : cases) {
        CpuProbeResults probes = c.Probes;
        CpuReconcileProbes(&probes, c.Hwcap, c.Platform);
        EXPECT_EQ(CpuCapsFromProbes(&probes), c.Caps) << c.Name;
    }
}

TEST(CpuIdentify, TextNamesVendorAndCoreWhenKnown)
{
    struct Case {
        CpuInfo Info;
        std::u16string Text;
    };
    const Case cases[] = {
        {{u"ARM", nullptr, nullptr, 0x2000}, u"ARM"},
        {{u"ARM", u"Intel", u"PXA27x", 0x2007}, u"ARM Intel PXA27x"},
        {{u"ARM", nullptr, u"926E", 0x2009}, u"ARM 926E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.Info), c.Text);
}

}  // namespace
