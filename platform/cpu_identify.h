// Processor identification: the CPUCaps flags word and the readable CPU name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/str.h"

// CPUCaps bits.
enum : uint32_t {
    CPUCAPS_DSP = 0x1,           // ARMv5TE saturating arithmetic
    CPUCAPS_XSCALE = 0x2,        // XScale 40-bit accumulator
    CPUCAPS_WMMX = 0x4,          // Wireless MMX
    CPUCAPS_ARM_DESIGN = 0x8,    // a core designed by ARM or TI
    CPUCAPS_BASE = 0x2000,       // always set
    CPUCAPS_ARMV6 = 0x8000,      // ARMv6 SIMD
    CPUCAPS_WMMX2 = 0x10000,     // Wireless MMX 2
};

struct CpuInfo {
    const WChar* BaseName;    // "ARM" ("x86-64" where the program runs on one)
    const WChar* VendorName;  // null when unknown
    const WChar* CoreName;    // null when unknown
    uint32_t CPUCaps;
};

// Fills the record. On ARM the extensions are found by executing one instruction of each
// under a fault guard, checked against the kernel's auxiliary vector; an x86 processor answers
// the base caps with its vendor and model from CPUID.
void CpuIdentify(CpuInfo* info);

// The main ID and cache type registers. Reading them needs a privileged mode that this
// program never runs in, so both words are 0.
void CpuReadId(uint32_t words[2]);
// Switches the kernel mode and returns the previous one; there is no such switch for a
// Linux process, so the answer is always 0.
int CpuSetKernelMode(int on);
// Masks and unmasks interrupts: a lock shared with the display chips' own driver work, held
// between the two calls (by one thread, not nested).
void CpuIrqDisable();
void CpuIrqEnable();

// The base name, then a blank and the vendor, then a blank and the core name when known.
void CpuFormatText(const CpuInfo* info, WChar* text, size_t capacity);

// The model in an x86 processor's brand text, without the marks, the vendor's word (vendor may
// be null), "CPU", "Processor" and the rated clock after "@":
// "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" with "Intel" gives "Core i7-8700".
void CpuModelFromBrand(const char* brand, const WChar* vendor, WChar* out, size_t capacity);

// What the probes answered: Dsp and Simd 1 when the instruction worked, Accumulator 2 when
// both halves of accumulator 0 kept their value, 1 when only the low half did, else 0.
struct CpuProbeResults {
    int Dsp;
    int Simd;
    int Accumulator;
};

// Where the kernel's auxiliary vector speaks about an extension it decides over the probe
// (an emulator does not always trap an instruction its core lacks): the edsp and iwmmxt bits
// of hwcap (0: no vector) and the architecture of the platform text ("v6l"; null: none).
void CpuReconcileProbes(CpuProbeResults* probes, unsigned long hwcap, const char* platform);

// The caps word for the probe results; without DSP the other two do not count.
uint32_t CpuCapsFromProbes(const CpuProbeResults* probes);

#if defined(__arm__)
int CpuProbeDsp();
int CpuProbeSimd();
int CpuProbeAccumulator();
#endif
