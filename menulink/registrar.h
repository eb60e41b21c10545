// Our registry-script registrar: runs a script in the registrar syntax of the shell's modules
// against the registry, registering or removing what it describes.
//
//   HKLM
//   {
//       NoRemove Software
//       {
//           ForceRemove 'My Key' = s 'default value'
//           {
//               val Name = s '%INSTALLDIR%/file'
//               val Count = d 1
//           }
//       }
//   }
//
// Roots: HKLM or HKEY_LOCAL_MACHINE, the key the caller gives. Keys are bare words or quoted
// with ' ('' stands for one quote); a name may not hold "\", so every key stays below the given
// root. Values: s (string) or d (DWORD: decimal, or hexadecimal with 0x). %NAME% in a name or
// value is the replacement of that name (%% is one %); replacements are made inside the
// tokens, so no replacement text can change the script's structure.
//
// Registration creates every key (a ForceRemove key is deleted first with all it holds) and
// sets the values. Removal deletes the script's values and ForceRemove keys; any other key
// that is not NoRemove goes when nothing is left in it.
//
// The whole script is parsed before anything is written: a script with an error changes
// nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/device/registry.h"

namespace menulink {

struct Replacement {
    std::u16string Name;
    std::u16string Value;
};

// Deepest nesting of keys a script may have.
constexpr int REGISTRAR_MAX_DEPTH = 32;

enum RegistrarResult : int {
    REGISTRAR_OK = 0,
    REGISTRAR_SYNTAX = 1,        // the script does not parse
    REGISTRAR_REGISTRY = 2,      // a registry call failed (the others still ran)
};

// Runs script (8-bit text, UTF-8 for names beyond ASCII) below root.
RegistrarResult RegistrarRun(std::string_view script, const std::vector<Replacement>& replacements,
                             host::HKEY root, bool registering);

}  // namespace menulink
