// Loading libraries by name, in the manner of the Windows CE module functions.
//
// A device library (coredll.dll, aygshell.dll, note_prj.dll, ...) is never a file here: when
// the current device profile lists it, LoadLibraryW answers a handle to its built-in model,
// and GetProcAddressW finds an export only when the profile lists that name or ordinal and
// the host implements it. Any other name is a library of the program's own folder: the file
// "<name>.so" beside the executable (a ".dll" ending replaced), opened with dlopen. Names
// with a folder part load only from the program's folder (the folder is otherwise ignored
// for device libraries), so neither the working folder nor a path from outside ever decides
// which code runs. Statically linked programs cannot open files (ERROR_NOT_SUPPORTED).
#pragma once

#include <cstdint>

#include "host/os/types.h"

namespace host {

struct LibraryObject;
// A loaded library; opaque.
using HMODULE = LibraryObject*;
// An export; cast to its real type before calling.
using FARPROC = void (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;

// An ordinal passed in place of an export name (values below 0x10000).
inline const char16_t* MAKEINTRESOURCEW(uint16_t ordinal)
{
    return reinterpret_cast<const char16_t*>(uintptr_t{ordinal});
}
inline bool IS_INTRESOURCE(const char16_t* name)
{
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Loads the library, or takes another reference on it when it is loaded already. Null with
// ERROR_MOD_NOT_FOUND when there is no such library, ERROR_NOT_SUPPORTED for a file in a
// static program, ERROR_INVALID_PARAMETER for an empty name.
HMODULE LoadLibraryW(const char16_t* name);
// Drops one reference; the library goes with the last. FALSE with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE module);
// An export by name, or by ordinal (MAKEINTRESOURCEW; device libraries only). Null with
// ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddressW(HMODULE module, const char16_t* name);
// The handle of a loaded library by name (no reference is taken), null with
// ERROR_MOD_NOT_FOUND when it is not loaded; a null name gives the program itself.
HMODULE GetModuleHandleW(const char16_t* name);
// The full path of a library file, as GetModuleFileNameW(buffer, size) answers for the
// program (module null or the program's handle). A device library answers the file its
// profile gives it ("libraryfile="), else 0 with ERROR_NOT_SUPPORTED.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);

// For tests: the next LoadLibraryW of the device library name (any folder, ignoring case)
// fails with ERROR_MOD_NOT_FOUND, as a device answers that lacks the file where it is asked
// for; the loads after it work again. Null or "" forgets a pending failure.
void LibraryFailNextDeviceLoadForTest(const char16_t* name);

}  // namespace host
