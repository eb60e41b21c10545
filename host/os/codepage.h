// Code-page conversion between 8-bit text and UTF-16, in the manner of the Windows
// functions of the same names, carried out by iconv.
//
// Both take zero-terminated text and convert it terminator included. They are strict:
// invalid or incomplete input, a character the target code page cannot represent, a code
// page that is not installed or a destination too small all fail with 0.
#pragma once

#include <cstdint>

namespace host {

constexpr uint32_t CP_ACP = 0;  // the system code page
constexpr uint32_t CP_UTF7 = 65000;
constexpr uint32_t CP_UTF8 = 65001;

// The code page that CP_ACP stands for: 1252 unless the device profile sets another.
uint32_t GetACP();
void SetACP(uint32_t codePage);

// A code page is installed when iconv can convert it here.
bool IsValidCodePage(uint32_t codePage);
// Lets tests model a device that lacks a code page this host has.
void SetCodePageHidden(uint32_t codePage, bool hidden);

// Returns the number of UTF-16 units written, terminator included; 0 on failure.
int MultiByteToWideChar(uint32_t codePage, const char* src, char16_t* dst, int dstChars);

// Returns the number of bytes written, terminator included; 0 on failure.
int WideCharToMultiByte(uint32_t codePage, const char16_t* src, char* dst, int dstBytes);

}  // namespace host
