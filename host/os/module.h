// The program's module: the path of its file and the resources built into it.
#pragma once

#include <cstddef>

#include "host/os/types.h"

namespace host {

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The real path of the program's executable, with its links resolved, in buffer. Returns its
// length without the terminator; when it does not fit, the cut and terminated text, size, and
// ERROR_INSUFFICIENT_BUFFER. 0 when the path cannot be read.
DWORD GetModuleFileNameW(char16_t* buffer, DWORD size);

// A blob linked into the program, found by its type name and integer id.
struct ResourceEntry {
    const char16_t* Type;  // compared ignoring ASCII case
    DWORD Id;
    const void* Data;
    DWORD Size;
};
using HRSRC = const ResourceEntry*;

// Adds entries (kept, not copied) to the program's resources; the build's generated resource
// files call it from a static initialiser:
//     static const bool registered = (RegisterResources(kEntries, std::size(kEntries)), true);
// Such files must be linked as objects into the executable: a linker drops an unreferenced
// object from a static library, and its resources with it.
void RegisterResources(const ResourceEntry* entries, size_t count);

// The first registered resource of that type and id; null with ERROR_RESOURCE_TYPE_NOT_FOUND
// (no such type) or ERROR_RESOURCE_NAME_NOT_FOUND (no such id of the type).
HRSRC FindResourceW(DWORD id, const char16_t* type);
// Its data, which lives as long as the program; null for a null resource.
const void* LoadResource(HRSRC resource);
DWORD SizeofResource(HRSRC resource);

}  // namespace host
