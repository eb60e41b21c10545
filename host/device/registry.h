// The registry, in the manner of the Windows CE registry functions, kept in one UTF-8 file
// "registry.reg" in the data folder (format in registry_file.h).
//
// Roots HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; value types REG_SZ and
// REG_DWORD; key and value names compare ignoring case. Every change is written to
// "registry.reg.tmp", synced and renamed into place while holding an flock on "registry.lock",
// so the program's processes never lose each other's changes; each call rereads a file that
// another process replaced. A file that is not a regular file of at most START_FILE_MAX_BYTES,
// or that does not parse, is kept as it is: the registry then works in memory only and says
// so once on stderr. Keys nested deeper than REGISTRY_MAX_DEPTH are left out of a file that
// loads, and reported. The current device profile's seed values are defaults: a seeded value
// the file lacks, or that is deleted, has its seed value.
//
// Functions return ERROR_SUCCESS or an error code. Access rights are accepted and not checked.
#pragma once

#include <cstdint>

#include "host/device/registry_file.h"
#include "host/os/file.h"
#include "host/os/types.h"

namespace host {

struct RegistryHandle;
using HKEY = RegistryHandle*;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

constexpr DWORD KEY_QUERY_VALUE = 0x1;
constexpr DWORD KEY_SET_VALUE = 0x2;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExW dispositions.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Opens an existing key below key (subKey null or "" opens key itself again); ERROR_FILE_NOT_FOUND
// when it does not exist, ERROR_INVALID_PARAMETER for an empty name inside the path.
LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, DWORD access, HKEY* result);
// Opens the key, creating it and its missing parents; disposition is optional.
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD options, DWORD access, HKEY* result,
                     DWORD* disposition);
LONG RegCloseKey(HKEY key);
// Deletes the key below key with all its values and subkeys.
LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);

// name null or "" is the default value. type and data are optional. With data, *size is the
// room in bytes and becomes the bytes stored (ERROR_MORE_DATA when they do not fit); without,
// *size just becomes the bytes needed. A REG_SZ comes back in UTF-16, terminator included.
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, void* data, DWORD* size);
// REG_DWORD takes 4 bytes; REG_SZ takes UTF-16 up to its terminator or size bytes. Other types
// fail with ERROR_INVALID_PARAMETER.
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* name);

// Enumeration by index, from 0 until ERROR_NO_MORE_ITEMS: subkeys and values come in the
// order of their names ignoring case (the default value, when set, first with the name "").
// A change to the key's subkeys or values renumbers them. *nameLength is the room of name in
// characters, the terminator included, and becomes the characters stored without it; a name
// that does not fit gives ERROR_MORE_DATA and leaves name and *nameLength as they were.
// Keys have no class here: keyClass (optional, with *classLength its room) becomes "" and
// *classLength 0; lastWriteTime (optional) becomes 0. reserved is ignored.
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                   char16_t* keyClass, DWORD* classLength, FILETIME* lastWriteTime);
// As RegEnumKeyExW for the value's name; type (optional) gets its type and data, *dataSize
// as in RegQueryValueExW: without data only the size needed; data that does not fit gives
// ERROR_MORE_DATA with the name and type stored and *dataSize the size needed.
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, void* data, DWORD* dataSize);

}  // namespace host
