// The device's physical memory as a software model: a memfd arena whose pages are the
// physical pages (physical address = PHYS_MEM_BASE + offset in the arena), with the Windows
// CE functions that drivers use on it. Mappings of one physical range alias each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/types.h"

namespace host {

constexpr uintptr_t PHYS_MEM_BASE = 0x10000000;
constexpr size_t PHYS_MEM_SIZE = 64 << 20;
constexpr size_t PHYS_PAGE = 4096;

// Page protections and allocation types.
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_NOCACHE = 0x200;
constexpr DWORD PAGE_PHYSICAL = 0x400;
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;

// Whole pages of address space: reserved (no access) or committed (read-write, zeroed).
// Only a null address is accepted (the system chooses). Null on failure.
void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD protect);
// MEM_RELEASE of a whole VirtualAlloc range (size 0).
BOOL VirtualFree(void* address, size_t size, DWORD type);
// Maps physical memory into reserved pages: with PAGE_PHYSICAL, source is the physical
// address shifted right by 8. Address, size and physical address must be page aligned and
// the physical range inside the arena.
BOOL VirtualCopy(void* destination, void* source, size_t size, DWORD protect);
// Sets the model's page attributes (bits under mask) over the pages; old (optional)
// receives the first page's previous value.
BOOL VirtualSetAttributes(void* address, size_t size, DWORD bits, DWORD mask, DWORD* old);
// For tests: the attribute word of the page holding address.
DWORD VirtualGetAttributes(const void* address);

// Contiguous physical pages of the arena; the result is the allocation's handle, the
// physical address goes to physical. Null when the arena has no such run.
void* AllocPhysMem(size_t size, DWORD protect, size_t alignmentMask, DWORD flags,
                   uintptr_t* physical);
BOOL FreePhysMem(void* handle);

// Ordinary pages are their own physical pages in the model: each page's physical address
// is its virtual address. pages (optional) receives one address per page.
BOOL LockPages(void* address, size_t size, uintptr_t* pages, int options);
BOOL UnlockPages(void* address, size_t size);

// The model's caches are coherent: nothing to do.
void CacheSync(int flags);
void CacheRangeFlush(void* address, size_t size, DWORD flags);

// For device models: the arena's physical range readable, as a device reads memory; null
// outside the arena.
const uint8_t* PhysicalView(uintptr_t physical, size_t size);

// The physical-memory library: arena pages mapped read-write.
void* pmem_malloc(size_t size, int flags);
void pmem_free(void* pointer);
uintptr_t pmem_get_phys_addr(void* pointer);

}  // namespace host
