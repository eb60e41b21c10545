// The registry's text file: sections "[HKLM\key\sub]" followed by value lines
// "name"=dword:0000000a, "name"="text" and @=... for the default value. Key and value names
// compare ignoring case; texts escape \" and \\ (and \n, \r, so that a value stays on its line).
// A section names its key's whole path and stands for the key's parents too, so only keys
// with values and keys without subkeys are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/os/types.h"

namespace host {

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

// Keys nest at most this many names below their root, as in the Windows registry.
constexpr size_t REGISTRY_MAX_DEPTH = 512;
// The position of no key: a root's parent, or a key that is not there.
constexpr size_t REGISTRY_NO_KEY = SIZE_MAX;

struct RegistryValue {
    std::u16string Name;   // empty for the default value
    DWORD Type;            // REG_SZ or REG_DWORD
    DWORD Number;
    std::u16string Text;
};

struct RegistryKey {
    std::u16string Name;                              // as first created; "HKLM" for a root
    size_t Parent;                                    // REGISTRY_NO_KEY for a root
    std::map<std::u16string, RegistryValue> Values;   // by folded name
};

// Keys by position in creation order, so that a parent always comes before its subkeys, and
// each key's subkeys by folded name. A key's parents are always present.
struct RegistryTree {
    std::vector<RegistryKey> Keys;
    std::map<std::pair<size_t, std::u16string>, size_t> Subkeys;
};

// The form names are compared in: upper-cased.
std::u16string RegistryFold(std::u16string_view name);

// A path is a root (HKCR, HKLM, HKCU, any case) and non-empty names joined by "\". Returns
// the path with the root in its short upper-case form, or "" when it is not valid.
std::u16string RegistryNormalizePath(std::u16string_view path);

// The key of a normalised path, or REGISTRY_NO_KEY.
size_t RegistryFindKey(const RegistryTree& tree, std::u16string_view path);
// Adds the key of a normalised path and its missing parents; returns its position, or
// REGISTRY_NO_KEY (adding nothing) for a path deeper than REGISTRY_MAX_DEPTH.
size_t RegistryAddKey(RegistryTree& tree, std::u16string_view path);
// Removes the key with all its subkeys; the positions of the keys after it change.
void RegistryDeleteKey(RegistryTree& tree, size_t key);

const RegistryValue* RegistryFindValue(const RegistryKey& key, std::u16string_view name);
// Replaces the value of the same name or adds it.
void RegistryPutValue(RegistryKey& key, const RegistryValue& value);

// One value line ("name"=... or @=...). False when it is malformed.
bool RegistryParseValueLine(std::string_view line, RegistryValue* value);

// The whole file (UTF-8, an optional byte-order mark, "\n" or "\r\n" lines, blank lines and
// lines starting with ";" ignored). False when any line is malformed; tree is then partial.
// A section deeper than REGISTRY_MAX_DEPTH is left out with its values and counted in
// *tooDeep (optional).
bool RegistryParse(std::string_view text, RegistryTree* tree, size_t* tooDeep = nullptr);

std::string RegistryFormat(const RegistryTree& tree);

}  // namespace host
