// Device registers as software models: a device serves a physical range (and, where its
// drivers expect it, a fixed kernel address) and answers reads and writes of 8, 16 and 32
// bits at its offsets. A driver maps the range as any physical memory (VirtualCopy reserves
// pages that cannot be touched) and reaches the registers only through RegRead*/RegWrite*:
// an address no device serves behaves as a fault (SIGSEGV), as an unmapped one would.
//
// The interrupt lock stands for masking interrupts on the device: the device models' own
// driver work takes it too, so that nothing of theirs runs while it is held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class RegisterDevice {
public:
    virtual ~RegisterDevice() = default;
    // bytes is 1, 2 or 4; values are little-endian.
    virtual uint32_t ReadRegister(uint32_t offset, int bytes) = 0;
    virtual void WriteRegister(uint32_t offset, int bytes, uint32_t value) = 0;
};

// The device serves [physical, physical + size); kernelAddress (0: none) is where its
// registers also answer without a mapping. The device outlives its attachment.
void RegisterBusAttach(RegisterDevice* device, uintptr_t physical, size_t size,
                       uintptr_t kernelAddress);
void RegisterBusDetach(RegisterDevice* device);

// For VirtualCopy: when the physical range is a device's, the pages at destination (already
// reserved without access) become its registers; false otherwise.
bool RegisterBusMapPhysical(void* destination, uintptr_t physical, size_t size);
// For VirtualFree: the pages are no device's any more.
void RegisterBusUnmap(void* address, size_t size);

uint8_t RegRead8(uintptr_t address);
uint16_t RegRead16(uintptr_t address);
uint32_t RegRead32(uintptr_t address);
void RegWrite8(uintptr_t address, uint8_t value);
void RegWrite16(uintptr_t address, uint16_t value);
void RegWrite32(uintptr_t address, uint32_t value);

void InterruptsDisable();
void InterruptsEnable();
// For tests: the lock is held.
bool InterruptsDisabled();

}  // namespace host
