// Shell-menu registration: the singleton MNLR loads the plug-in library of the Menulink Menu
// shell ("menulink.dll" from the program folder) and offers one switch, parameter 0x100:
// reading it asks the library whether the player is registered, setting it registers or
// unregisters. Without the library the switch reads 0 and setting it does nothing.
//
// User-interface thread only; registering may block while the shell unloads its plug-ins.
#pragma once

#include "framework/node.h"
#include "runtime/str.h"

inline constexpr FourCC CLASS_MNLR = FCC("MNLR");

// TYPE_BOOL, not saved and not on a page.
inline constexpr int MNLR_REGISTERED = 0x100;

// The library file, looked up in the program folder only.
inline constexpr const WChar* MENULINK_LIBRARY = u"menulink.dll";

// The two exports of the library (C linkage, UTF-16 player name). MenulinkRegister registers
// (flag nonzero) or unregisters (0) and answers 0; MenulinkIsRegistered answers 1 when the
// player is registered, else 0.
extern "C" {
using MenulinkRegisterFn = int (*)(const char16_t* playerName, int flag);
using MenulinkIsRegisteredFn = int (*)(const char16_t* playerName);
}

int ShellMenuCreate(Node* node);
void ShellMenuDelete(Node* node);
int ShellMenuGetRegistered(Node* node, int id, void* out, size_t size);
int ShellMenuSetRegistered(Node* node, int id, const void* value, size_t size);

extern const NodeMeta MNLRClassTable[];
