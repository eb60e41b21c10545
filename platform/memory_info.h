// Memory queries of the device.
#pragma once

#include <cstddef>
#include <cstdint>

// Available physical memory in bytes: the device profile's figure, else the host's
// MemAvailable.
uint64_t MemoryGetAvailable();

// The run of accessible 4096-byte pages around address: start = the lowest page of the
// accessible run reaching down from it, end = the first inaccessible page from the address's
// own page up. Probed without faulting.
void MemoryGetReadableRange(const void* address, uintptr_t* start, uintptr_t* end,
                            size_t* pageSize);

// 1 when size bytes at address can be read, probed without faulting.
int MemoryIsReadable(const void* address, size_t size);
