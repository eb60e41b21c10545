// Optional libraries bound by name.
#include "host/device/registry.h"
#include "platform/file_stream.h"
#include "platform/folder_module.h"
#include "platform/platform_init.h"

namespace {

constexpr size_t kNameChars = 256;

// The key of the stored library paths, opened or created; null without a product name.
host::HKEY OpenPathKey() {
    WChar product[kNameChars];
    if (!PlatformProductName(product, kNameChars))
        return nullptr;
    WChar key[kNameChars + 32];
    StrPrintfChecked(key, std::size(key), u"SOFTWARE\\%s\\DLLPath", product);
    host::HKEY opened = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, key, 0, host::KEY_ALL_ACCESS, &opened,
                              nullptr) != host::ERROR_SUCCESS)
        return nullptr;
    return opened;
}

// Whether the stored path of the library names a file that still exists.
bool StoredPathExists(host::HKEY key, const WChar* name) {
    WChar path[FOLDER_PATH_CHARS];
    host::DWORD type = 0;
    host::DWORD size = sizeof(path) - sizeof(WChar);
    if (host::RegQueryValueExW(key, name, &type, path, &size) != host::ERROR_SUCCESS ||
        type != host::REG_SZ)
        return false;
    path[size / sizeof(WChar)] = 0;
    return path[0] && FileExists(path);
}

}  // namespace

int DllGetProcRaw(host::HMODULE* slot, host::FARPROC* function, const WChar* name, int keep) {
    *function = nullptr;
    if (!slot || !*slot)
        return 0;
    *function = host::GetProcAddressW(*slot, name);
    if (!*function && !keep)
        DllUnload(slot);
    return *function != nullptr;
}

void DllUnload(host::HMODULE* slot) {
    if (slot && *slot) {
        host::FreeLibrary(*slot);
        *slot = nullptr;
    }
}

int DllIsAvailable(const WChar* name) {
    if (!name || !name[0])
        return 0;
    host::HKEY key = OpenPathKey();
    if (key) {
        if (StoredPathExists(key, name)) {
            host::RegCloseKey(key);
            return 1;
        }
        host::RegDeleteValueW(key, name);
    }
    host::HMODULE library = host::LoadLibraryW(name);
    if (!library) {
        if (key)
            host::RegCloseKey(key);
        return 0;
    }
    if (key) {
        // Device libraries have no file, so only libraries of the program's folder are kept.
        WChar path[FOLDER_PATH_CHARS];
        const host::DWORD length = host::GetModuleFileNameW(library, path, FOLDER_PATH_CHARS);
        if (length > 0 && length < FOLDER_PATH_CHARS)
            host::RegSetValueExW(key, name, host::REG_SZ, path, host::DWORD(StrByteSize(path)));
        host::RegCloseKey(key);
    }
    host::FreeLibrary(library);
    return 1;
}

host::HMODULE ModuleGetHandle(const WChar* name) { return host::GetModuleHandleW(name); }
