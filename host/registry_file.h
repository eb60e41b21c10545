// The registry's text file: sections "[HKLM\key\sub]" followed by value lines
// "name"=dword:0000000a, "name"="text" and @=... for the default value. Key and value names
// compare ignoring case; texts escape \" and \\ (and \n, \r, so that a value stays on its line).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/types.h"

namespace host {

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

struct RegistryValue {
    std::u16string Name;   // empty for the default value
    DWORD Type;            // REG_SZ or REG_DWORD
    DWORD Number;
    std::u16string Text;
};

struct RegistryKey {
    std::u16string Path;   // as first created: "HKLM\SOFTWARE\NuvoPlayer"
    std::vector<RegistryValue> Values;
};

// Keys by folded path; a key's ancestors are always present too.
struct RegistryTree {
    std::map<std::u16string, RegistryKey> Keys;
};

// The form names are compared in: upper-cased.
std::u16string RegistryFold(std::u16string_view name);

// A path is a root (HKCR, HKLM, HKCU, any case) and non-empty names joined by "\". Returns
// the path with the root in its short upper-case form, or "" when it is not valid.
std::u16string RegistryNormalizePath(std::u16string_view path);

// Adds the key and its missing ancestors; returns the key.
RegistryKey& RegistryAddKey(RegistryTree& tree, const std::u16string& path);
RegistryValue* RegistryFindValue(RegistryKey& key, std::u16string_view name);
// Replaces the value of the same name or appends it.
void RegistryPutValue(RegistryKey& key, const RegistryValue& value);

// One value line ("name"=... or @=...). False when it is malformed.
bool RegistryParseValueLine(std::string_view line, RegistryValue* value);

// The whole file (UTF-8, an optional byte-order mark, "\n" or "\r\n" lines, blank lines and
// lines starting with ";" ignored). False when any line is malformed; tree is then partial.
bool RegistryParse(std::string_view text, RegistryTree* tree);

std::string RegistryFormat(const RegistryTree& tree);

}  // namespace host
