// The module node (class NMOD): the owner of the classes it registers.
#pragma once

#include <cstdint>

#include "framework/node.h"

struct ModuleNode {
    Node Base;
    ModuleNode* NextModule;    // further modules hang off the context's own
    uint8_t MainModule;        // 1 for the context's module
    void* Handle;              // platform module handle
    const void* CodeAddress;   // an address inside the module's code
    uintptr_t ImageStart;      // mapped image, 0 until measured by ModuleFindAddress
    uintptr_t ImageEnd;
};

// The module's name parameter (kept in the data list; "common" for the context).
inline constexpr int MODULE_NAME = 0x80;
