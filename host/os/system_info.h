// System queries answered from the current device profile: the OS version, the platform type
// and OEM texts, the work area, the user's language, the screen size and the available
// memory; and what the kernel says about the processor.
//
// System queries answered from the device profile (OS version, platform and OEM texts, work area,
// language, screen size, memory) and what the kernel says about the processor.
#pragma once

#include <cstdint>
#include <string>

#include "host/os/module.h"
#include "host/os/types.h"

namespace host {

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;   // sizeof(OSVERSIONINFOW), set by the caller
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;          // VER_PLATFORM_WIN32_CE
    char16_t szCSDVersion[128];
};

constexpr DWORD VER_PLATFORM_WIN32_CE = 3;

// FALSE with ERROR_INVALID_PARAMETER when the size field is not the record's size.
BOOL GetVersionExW(OSVERSIONINFOW* info);

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

constexpr DWORD SPI_GETWORKAREA = 48;
constexpr DWORD SPI_GETPLATFORMTYPE = 257;
constexpr DWORD SPI_GETOEMINFO = 258;

// The two text queries copy the text and its terminator into data, whose size in bytes is
// param: ERROR_INSUFFICIENT_BUFFER when it does not fit; a profile that refuses the type query
// answers ERROR_ACCESS_DENIED. The work area is a RECT: the screen below the top bar. Other
// actions fail with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(DWORD action, DWORD param, void* data, DWORD flags);

constexpr DWORD LOCALE_USER_DEFAULT = 0x400;
constexpr DWORD LOCALE_SABBREVLANGNAME = 0x3;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// Only the abbreviated language name ("DEU") is known. Returns the characters written,
// terminator included; with chars 0 the characters needed; 0 on failure
// (ERROR_INSUFFICIENT_BUFFER, or ERROR_INVALID_FLAGS for another kind).
int GetLocaleInfoW(DWORD locale, DWORD kind, char16_t* data, int chars);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// The screen's width and height as the system reports them now; 0 for other metrics.
int GetSystemMetrics(int metric);

// Available physical memory in bytes: the device profile's figure, else the host's
// MemAvailable; 0 when neither is known.
uint64_t GetAvailablePhysicalMemory();

// The processor as the kernel describes it in the auxiliary vector: the hwcap bits (0 when
// it has none) and the platform text ("v5l"; null when it has none).
void GetKernelCpuFeatures(unsigned long* hwcap, const char** platform);

// The value the kernel's processor description (/proc/cpuinfo) gives its first processor for
// the key ("vendor_id", "model name"); empty when it has none.
std::string GetKernelCpuText(const char* key);

}  // namespace host
