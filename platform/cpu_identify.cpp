// Processor identification: the caps word and the CPU name.
#include "platform/cpu_identify.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "host/device/models/register_bus.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__arm__)
#include "host/os/fault_guard.h"
#endif
#include "host/os/system_info.h"

namespace {

// Bits of AT_HWCAP on 32-bit ARM Linux.
constexpr unsigned long HWCAP_EDSP_BIT = 1ul << 7;
constexpr unsigned long HWCAP_IWMMXT_BIT = 1ul << 9;

#if defined(__arm__)

// Each probe stores its answer through arg; a fault leaves it 0.
void DspBody(void* arg)
{
    // Saturating addition of the value to itself doubles it: 2, 4, 8, 16, 32 after four rounds. A
    // core that skips the instruction without a fault leaves 2, so the comparison fails.
    int value = 2;
    for (int i = 0; i < 4; i++)
        asm volatile("qadd %0, %0, %0" : "+r"(value));
    *static_cast<int*>(arg) = value == 32;
}

void SimdBody(void* arg)
{
    // qadd16 r0, r0, r0: encoded by hand, the assembler is set for ARMv5TE.
    register int value asm("r0") = 2;
    for (int i = 0; i < 4; i++)
        asm volatile(".inst 0xe6200f10" : "+r"(value));
    *static_cast<int*>(arg) = value == 32;
}

void AccumulatorBody(void* arg)
{
    // Bit 24 tells the sizes apart: a 40-bit accumulator keeps only 8 bits of the high word, so
    // high loses the bit while low keeps it, giving 1. Full 64-bit storage returns both, giving 2.
    const uint32_t written = 0x1000000;
    uint32_t low;
    uint32_t high;
    asm volatile("mcrr p0, 0, %2, %2, c0\n\t"
                 "mrrc p0, 0, %0, %1, c0"
                 : "=&r"(low), "=&r"(high)
                 : "r"(written));
    *static_cast<int*>(arg) = high == written ? 2 : low == written ? 1 : 0;
}

int RunProbe(host::FaultBody body)
{
    int answer = 0;
    return host::FaultGuardRun(body, &answer, nullptr) ? answer : 0;
}

#endif

#if defined(__x86_64__) || defined(__i386__)

// The vendor's short name from the CPUID vendor text; other vendors keep their text.
const WChar* X86Vendor(const std::string& id) {
    static WChar other[13];
    // The short names also have to equal the maker's word in the brand text, because
    // CpuModelFromBrand drops that word by exact comparison.
    if (id == "GenuineIntel")
        return u"Intel";
    if (id == "AuthenticAMD")
        return u"AMD";
    size_t n = 0;
    for (; n < id.size() && n < 12; ++n)
        other[n] = WChar(uint8_t(id[n]));
    other[n] = 0;
    // The result may point into the static buffer, which the next unlisted vendor overwrites.
    // Empty text gives null, which CpuInfo uses for unknown.
    return n ? other : nullptr;
}

// The maker and the model as the kernel describes the processor, else as CPUID does.
void X86Identify(CpuInfo* info) {
#if defined(__x86_64__)
    info->BaseName = u"x86-64";
#else
    info->BaseName = u"x86";
#endif
    std::string vendor = host::GetKernelCpuText("vendor_id");
    std::string brand = host::GetKernelCpuText("model name");
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (vendor.empty() && __get_cpuid(0, &a, &b, &c, &d)) {
        char id[13] = {};
        // CPUID spreads the vendor text over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
        memcpy(id, &b, 4);
        memcpy(id + 4, &d, 4);
        memcpy(id + 8, &c, 4);
        vendor = id;
    }
    // Leaf 0x80000000 answers the highest extended leaf in a. The brand needs leaves 0x80000002 to
    // 0x80000004, 16 bytes each, so 48 characters and a terminator.
    if (brand.empty() && __get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004) {
        char text[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned r[4];
            __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
            memcpy(text + 16 * leaf, r, 16);
        }
        brand = text;
    }
    info->VendorName = X86Vendor(vendor);
    // Static because CoreName keeps pointing here after the return; another identification
    // rewrites the text.
    static WChar model[49];
    CpuModelFromBrand(brand.c_str(), info->VendorName, model, 49);
    if (model[0])
        info->CoreName = model;
}

#endif

}  // namespace

#if defined(__arm__)
int CpuProbeDsp() { return RunProbe(DspBody); }
int CpuProbeSimd() { return RunProbe(SimdBody); }
int CpuProbeAccumulator() { return RunProbe(AccumulatorBody); }
#endif

void CpuReadId(uint32_t words[2])
{
    words[0] = 0;
    words[1] = 0;
}

int CpuSetKernelMode(int) { return 0; }

void CpuReconcileProbes(CpuProbeResults* probes, unsigned long hwcap, const char* platform)
{
    // "v6l" gives 6. Null or text without the leading v gives 0, which leaves the Simd probe's
    // answer standing.
    int arch = platform && platform[0] == 'v' ? atoi(platform + 1) : 0;
    if (hwcap) {
        probes->Dsp = hwcap & HWCAP_EDSP_BIT ? 1 : 0;
        // The kernel's bit raises even a failed probe to 2. Without the bit, a 2 falls to 1, while
        // 0 and 1 stay.
        if (hwcap & HWCAP_IWMMXT_BIT)
            probes->Accumulator = 2;
        else if (probes->Accumulator == 2)
            probes->Accumulator = 1;
    }
    // Runs after the hwcap step so that architecture 6 or later clears an accumulator set there.
    // With "v5l" Simd becomes 0 and the accumulator stays.
    if (arch) {
        probes->Simd = arch >= 6 ? 1 : 0;
        // The accumulator belongs to XScale cores, which are all ARMv5.
        if (arch >= 6)
            probes->Accumulator = 0;
    }
}

uint32_t CpuCapsFromProbes(const CpuProbeResults* probes)
{
    uint32_t caps = CPUCAPS_BASE;
    // Dsp 1, Simd 0, Accumulator 2 gives 0x2007; Dsp 1, Simd 1, Accumulator 0 gives 0xA001.
    if (!probes->Dsp)
        return caps;
    caps |= CPUCAPS_DSP;
    if (probes->Simd)
        caps |= CPUCAPS_ARMV6;
    if (probes->Accumulator >= 1)
        caps |= CPUCAPS_XSCALE;
    if (probes->Accumulator == 2)
        caps |= CPUCAPS_WMMX;
    return caps;
}

void CpuIdentify(CpuInfo* info)
{
    *info = CpuInfo{};
    info->BaseName = u"ARM";
    info->CPUCaps = CPUCAPS_BASE;
#if defined(__arm__)
    uint32_t id[2];
    CpuReadId(id);
    if (id[0])
        return;
    CpuProbeResults probes{};
    probes.Dsp = CpuProbeDsp();
    // Skipped probes stay 0, but CpuReconcileProbes can still turn on all three from the kernel's
    // answers.
    if (probes.Dsp) {
        probes.Simd = CpuProbeSimd();
        probes.Accumulator = CpuProbeAccumulator();
    }
    unsigned long hwcap = 0;
    const char* platform = nullptr;
    host::GetKernelCpuFeatures(&hwcap, &platform);
    CpuReconcileProbes(&probes, hwcap, platform);
    info->CPUCaps = CpuCapsFromProbes(&probes);
#elif defined(__x86_64__) || defined(__i386__)
    X86Identify(info);
#endif
}

void CpuModelFromBrand(const char* brand, const WChar* vendor, WChar* out, size_t capacity)
{
    std::string text;
    std::string word;
    // Marks go first, so that "Intel(R)" becomes "Intel" and matches the vendor. Repeated blanks
    // only flush an empty word, which adds nothing.
    auto flush = [&] {
        for (const char* mark : {"(R)", "(r)", "(TM)", "(tm)"})
            for (size_t at; (at = word.find(mark)) != std::string::npos;)
                word.erase(at, strlen(mark));
        bool vendorWord = vendor != nullptr;
        for (size_t i = 0; vendorWord && i < word.size(); ++i)
            vendorWord = vendor[i] && vendor[i] == WChar(uint8_t(word[i]));
        // The vendor must end where the word does, otherwise a mere prefix such as "Int" would be
        // dropped too.
        vendorWord = vendorWord && !vendor[word.size()];
        if (!word.empty() && !vendorWord && word != "CPU" && word != "Processor")
            text += (text.empty() ? "" : " ") + word;
        word.clear();
    };
    for (const char* c = brand; *c && *c != '@'; ++c) {
        if (*c == ' ')
            flush();
        else
            word += *c;
    }
    // The last word has no blank after it when the text ends without a clock.
    flush();
    if (!capacity)
        return;
    size_t n = 0;
    // Longer text is cut to capacity - 1 characters, leaving room for the terminator.
    for (; n < text.size() && n + 1 < capacity; ++n)
        out[n] = WChar(uint8_t(text[n]));
    out[n] = 0;
}

void CpuFormatText(const CpuInfo* info, WChar* text, size_t capacity)
{
    StrCopy(text, capacity, info->BaseName);
    // A null part is skipped together with its blank, so a known core name without a vendor still
    // follows the base name after one blank.
    for (const WChar* part : {info->VendorName, info->CoreName}) {
        if (!part)
            continue;
        StrConcat(text, capacity, u" ");
        StrConcat(text, capacity, part);
    }
}

void CpuIrqDisable() { host::InterruptsDisable(); }

void CpuIrqEnable() { host::InterruptsEnable(); }
