/*
 * Checks how a processor is identified, from raw probe answers to the text shown for it. On ARM
 * and x86-64 a live test runs CpuIdentify on the machine itself; the x86-64 one compares the names
 * with what the kernel tells in /proc/cpuinfo. Tables of fixed brand texts, probe results and
 * CpuInfo records drive the single steps, so those results do not depend on the machine.
 */
#include "platform/cpu_identify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The caps of the emulated core the test runs on: NUVO_EXPECTED_CPU_CAPS of the environment
// (the armel build runs these tests once per core), else those of the build's usual core.
uint32_t ExpectedCaps()
{
    // Base 0 accepts both 0x2001 and its decimal form; text that is no number gives 0.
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
    // The string is built from the buffer up to its terminator, so the text has to fit in 31
    // characters.
    CpuFormatText(&info, text, 32);
    return text;
}

#if defined(__x86_64__)
// What the kernel tells of the first processor: the value of the /proc/cpuinfo line that
// starts with the key; empty when there is none.
std::string CpuinfoValue(const std::string& key)
{
    std::ifstream in("/proc/cpuinfo");
    // The value starts two places after the colon, past the blank: "vendor_id : GenuineIntel"
    // gives "GenuineIntel". The first matching line wins, which is that of the first processor.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return {};
}

// Goes unit by unit, which is exact for ASCII text only.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
#endif

#if defined(__arm__)
TEST(CpuIdentify, ShowsTheCapsOfThisCore)
{
    CpuInfo info;
    CpuIdentify(&info);
    EXPECT_EQ(info.CPUCaps, ExpectedCaps());
    EXPECT_EQ(Text(info), u"ARM");
    EXPECT_EQ(info.VendorName, nullptr);
    EXPECT_EQ(info.CoreName, nullptr);
}
#elif defined(__x86_64__)
// The processor the program runs on, as the kernel names it: "x86-64", its maker and the words
// of its model.
TEST(CpuIdentify, NamesThisX86ProcessorAsTheKernelDoes)
{
    CpuInfo info;
    CpuIdentify(&info);
    EXPECT_EQ(info.CPUCaps, ExpectedCaps());
    const std::string vendor = CpuinfoValue("vendor_id");
    const std::string model = CpuinfoValue("model name");
    // The caps were compared above, so they count even where the names cannot be checked.
    if (vendor.empty() || model.empty())
        GTEST_SKIP() << "no processor in /proc/cpuinfo";
    const std::string maker = vendor == "GenuineIntel" ? "Intel" : vendor == "AuthenticAMD" ? "AMD" : vendor;
    const std::string text = Narrow(Text(info));
    // A search from the end that may start no later than 0 finds only a prefix, and then returns
    // 0.
    EXPECT_EQ(text.rfind("x86-64 " + maker, 0), 0u) << text;
    ASSERT_NE(info.CoreName, nullptr);
    // Compared word by word because the core name is no single piece of the kernel's text:
    // "Intel(R) Core(TM) i7-8700 CPU" holds "Core" and "i7-8700", but not "Core i7-8700".
    std::istringstream words(Narrow(info.CoreName));
    for (std::string word; words >> word;)
        EXPECT_NE(model.find(word), std::string::npos) << word << " of " << text << " in " << model;
}
#endif

TEST(CpuIdentify, ModelOfABrandTextLeavesMarksVendorAndClockOut)
{
    // A null vendor means that no maker is removed. "CPU" goes even from the middle, as the QEMU
    // row shows, and its "2.5+" stays because it is no clock rate.
    const struct {
        const char* Brand;
        const WChar* Vendor;
        std::u16string Model;
    } cases[] = {
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", u"Intel", u"Core i7-8700"},
        {"       Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz", u"Intel", u"Xeon Platinum 8375C"},
        {"AMD Ryzen 7 5800X 8-Core Processor             ", u"AMD", u"Ryzen 7 5800X 8-Core"},
        {"AMD EPYC", u"AMD", u"EPYC"},
        {"QEMU Virtual CPU version 2.5+", nullptr, u"QEMU Virtual version 2.5+"},
        {"", u"AMD", u""},
    };
    for (const auto& c : cases) {
        WChar out[49];
        CpuModelFromBrand(c.Brand, c.Vendor, out, 49);
        EXPECT_EQ(std::u16string(out), c.Model) << c.Brand;
    }
    // Five units hold four characters and the terminator, so the model is cut after "EPYC".
    WChar small[5];
    CpuModelFromBrand("AMD EPYC 7763 64-Core Processor", u"AMD", small, 5);
    EXPECT_EQ(std::u16string(small), u"EPYC");
}

TEST(CpuIdentify, IdRegisterReadsZeroAndThereIsNoKernelMode)
{
    // Starts at 1 so that a call that writes nothing fails the test.
    uint32_t words[2] = {1, 1};
    CpuReadId(words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(CpuSetKernelMode(1), 0);
    EXPECT_EQ(CpuSetKernelMode(0), 0);
}

TEST(CpuIdentify, AuxiliaryVectorDecidesWhereProbesDisagree)
{
    // Bits of the hardware capability word that Linux passes to an ARM program.
    constexpr unsigned long EDSP = 1ul << 7;
    constexpr unsigned long IWMMXT = 1ul << 9;
    struct Case {
        const char* Name;
        CpuProbeResults Probes;
        unsigned long Hwcap;
        const char* Platform;
        uint32_t Caps;
    };
    // The same probe answers {1, 0, 2} give 0x2007 when the kernel's word has IWMMXT and 0x2003
    // when it does not. On "v6l" the accumulator's answer is dropped.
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
        // Reconciling changes the probes in place, hence a copy of the constant row.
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
