#include "platform/cpu_identify.h"

#include <cstdlib>
#include <initializer_list>

#include "host/device/register_bus.h"

#if defined(__arm__)
#include "host/os/fault_guard.h"
#include "host/os/system_info.h"
#endif

namespace {

// Bits of AT_HWCAP on 32-bit ARM Linux.
constexpr unsigned long HWCAP_EDSP_BIT = 1ul << 7;
constexpr unsigned long HWCAP_IWMMXT_BIT = 1ul << 9;

#if defined(__arm__)

// Each probe stores its answer through arg; a fault leaves it 0.
void DspBody(void* arg)
{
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
    int arch = platform && platform[0] == 'v' ? atoi(platform + 1) : 0;
    if (hwcap) {
        probes->Dsp = hwcap & HWCAP_EDSP_BIT ? 1 : 0;
        if (hwcap & HWCAP_IWMMXT_BIT)
            probes->Accumulator = 2;
        else if (probes->Accumulator == 2)
            probes->Accumulator = 1;
    }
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
    if (probes.Dsp) {
        probes.Simd = CpuProbeSimd();
        probes.Accumulator = CpuProbeAccumulator();
    }
    unsigned long hwcap = 0;
    const char* platform = nullptr;
    host::GetKernelCpuFeatures(&hwcap, &platform);
    CpuReconcileProbes(&probes, hwcap, platform);
    info->CPUCaps = CpuCapsFromProbes(&probes);
#endif
}

void CpuFormatText(const CpuInfo* info, WChar* text, size_t capacity)
{
    StrCopy(text, capacity, info->BaseName);
    for (const WChar* part : {info->VendorName, info->CoreName}) {
        if (!part)
            continue;
        StrConcat(text, capacity, u" ");
        StrConcat(text, capacity, part);
    }
}

void CpuIrqDisable() { host::InterruptsDisable(); }

void CpuIrqEnable() { host::InterruptsEnable(); }
