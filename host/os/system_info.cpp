// System queries answered from the device profile.
#include "host/os/system_info.h"

#include <sys/auxv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/device/device_profile.h"

namespace host {

namespace {

// Answers system queries from the current device profile, and asks the kernel for the processor's
// features and text, and for available memory when the profile's figure is 0. Texts are copied out
// whole with their terminator or not at all, with the last error telling why. The kernel's files
// are opened and read anew by each call that needs them, and one that cannot be opened gives 0 or
// an empty string.
uint64_t HostMemAvailable()
{
    FILE* file = fopen("/proc/meminfo", "r");
    if (!file)
        return 0;
    char line[128];
    unsigned long long kib = 0;
    while (fgets(line, sizeof(line), file)) {
        if (sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    }
    fclose(file);
    // Still 0 when no line matched, so the caller sees the memory as unknown.
    return static_cast<uint64_t>(kib) * 1024;
}

BOOL CopyText(const std::u16string& text, void* data, DWORD bytes)
{
    // Bytes, not characters: a text of 3 units needs (3 + 1) * 2 = 8.
    const size_t needed = (text.size() + 1) * sizeof(char16_t);
    if (!data || bytes < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(data, text.c_str(), needed);
    return TRUE;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    // The caller must fill in the size first; the other fields are written only when it matches.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DeviceProfile& profile = CurrentDeviceProfile();
    info->dwMajorVersion = profile.OsMajor;
    info->dwMinorVersion = profile.OsMinor;
    info->dwBuildNumber = profile.OsBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_CE;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

BOOL SystemParametersInfoW(DWORD action, DWORD param, void* data, DWORD)
{
    const DeviceProfile& profile = CurrentDeviceProfile();
    switch (action) {
    case SPI_GETPLATFORMTYPE:
        if (profile.TypeDenied) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return CopyText(profile.TypeText, data, param);
    case SPI_GETOEMINFO:
        return CopyText(profile.OemText, data, param);
    case SPI_GETWORKAREA:
        // Unlike the text queries, this one does not look at param, so data must have room for a
        // whole RECT.
        if (!data) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *static_cast<RECT*>(data) = {0, profile.WorkAreaTop, profile.ScreenWidth,
                                     profile.ScreenHeight};
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

int GetLocaleInfoW(DWORD, DWORD kind, char16_t* data, int chars)
{
    if (kind != LOCALE_SABBREVLANGNAME) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::u16string& name = CurrentDeviceProfile().Locale;
    const int needed = int(name.size()) + 1;
    // A size query is answered before data is looked at, so data may be null: "DEU" gives 4.
    if (chars == 0)
        return needed;
    if (!data || chars < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(data, name.c_str(), size_t(needed) * sizeof(char16_t));
    return needed;
}

int GetSystemMetrics(int metric)
{
    const DeviceProfile& profile = CurrentDeviceProfile();
    if (metric == SM_CXSCREEN)
        return profile.ScreenWidth;
    if (metric == SM_CYSCREEN)
        return profile.ScreenHeight;
    return 0;
}

uint64_t GetAvailablePhysicalMemory()
{
    const uint64_t profile = CurrentDeviceProfile().AvailableMemory;
    return profile ? profile : HostMemAvailable();
}

void GetKernelCpuFeatures(unsigned long* hwcap, const char** platform)
{
    *hwcap = getauxval(AT_HWCAP);
    *platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
}

std::string GetKernelCpuText(const char* key)
{
    FILE* file = fopen("/proc/cpuinfo", "r");
    if (!file)
        return {};
    std::string value;
    char line[512];
    const size_t length = strlen(key);
    while (value.empty() && fgets(line, sizeof(line), file)) {
        if (strncmp(line, key, length) != 0)
            continue;
        const char* colon = strchr(line + length, ':');
        // Only blanks may stand between key and colon: for the key "model", the line "model name :
        // X" has 1 blank but 6 characters before the colon, and is passed over.
        if (!colon || strspn(line + length, " \t") != size_t(colon - line - length))
            continue;
        value = colon + 1;
        value.erase(0, value.find_first_not_of(" \t"));
        // A value of blanks alone ends up empty here, as npos + 1 wraps to 0, and the loop goes on
        // to the next match.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
    }
    fclose(file);
    return value;
}

}  // namespace host
