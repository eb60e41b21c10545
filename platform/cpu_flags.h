// The routine sets of runtime/cpu.h that an identified caps word stands for; the start-up
// stores them with CpuSetFlags right after CpuIdentify, so identification stays the one
// source of both.
#pragma once

#include <cstdint>

uint32_t CpuFlagsFromCaps(uint32_t caps);
