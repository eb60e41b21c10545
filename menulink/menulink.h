// The shell-menu plug-in library "menulink.so": what the Menulink Menu shell and the player
// see of it. The library takes the host functions from the program that loads it (one host
// per process) and exports, by name and with C linkage, only the three functions below.
//
// Shell objects are {operation table, reference count}; every operation takes the object
// first. Counts change atomically, and an object deletes itself when Release takes its
// count to 0.
#pragma once

#include <cstdint>

#include "host/os/com.h"

namespace menulink {

struct Module;
struct Item;

// {93B58548-D5BD-49DE-8796-81B2137E4797}
inline constexpr host::IID IID_MenulinkModule = {
    0x93B58548, 0xD5BD, 0x49DE, {0x87, 0x96, 0x81, 0xB2, 0x13, 0x7E, 0x47, 0x97}};
// {611AC38C-FBCD-49DA-8E30-D66FEB020182}
inline constexpr host::IID IID_MenulinkItem = {
    0x611AC38C, 0xFBCD, 0x49DA, {0x8E, 0x30, 0xD6, 0x6F, 0xEB, 0x02, 0x01, 0x82}};

// The module's operations in their table order. The three without effect answer 1, 0, 0.
// CreateItem makes the item of a type text (compared ignoring case) and queries iid on it
// into out: the query's result, S_FALSE for a type it does not know, E_FAIL out of memory.
struct ModuleOps {
    host::HRESULT (*QueryInterface)(Module* self, host::REFIID iid, void** out);
    host::ULONG (*AddRef)(Module* self);
    host::ULONG (*Release)(Module* self);
    host::HRESULT (*Nothing1)(Module* self);
    host::HRESULT (*Nothing2)(Module* self);
    host::HRESULT (*Nothing3)(Module* self);
    host::HRESULT (*CreateItem)(Module* self, const char16_t* type, void* unused,
                                host::REFIID iid, void** out);
    void (*Destroy)(Module* self);
};

// The item's operations: Run sends the item's command to the player (0 when a running player
// took it, else E_FAIL); the nine without effect answer 0.
struct ItemOps {
    host::HRESULT (*QueryInterface)(Item* self, host::REFIID iid, void** out);
    host::ULONG (*AddRef)(Item* self);
    host::ULONG (*Release)(Item* self);
    host::HRESULT (*Nothing1)(Item* self);
    host::HRESULT (*Run)(Item* self);
    host::HRESULT (*Nothing2)(Item* self);
    host::HRESULT (*Nothing3)(Item* self);
    host::HRESULT (*Nothing4)(Item* self);
    host::HRESULT (*Nothing5)(Item* self);
    host::HRESULT (*Nothing6)(Item* self);
    host::HRESULT (*Nothing7)(Item* self);
    host::HRESULT (*Nothing8)(Item* self);
    host::HRESULT (*Nothing9)(Item* self);
    void (*Destroy)(Item* self);
};

struct Module {
    const ModuleOps* Ops;
    volatile host::LONG Refs;
};

struct Item {
    const ItemOps* Ops;
    volatile host::LONG Refs;
    const char16_t* Command;
};

}  // namespace menulink

// The exports (C linkage, default visibility; the shell-menu node binds the first two).
extern "C" {
// 1 when the module list names a module for the player, else 0.
using MenulinkIsRegisteredFunction = int (*)(const char16_t* playerName);
// A new module object with one reference into *out: 0, or E_FAIL out of memory.
using MenulinkGetModuleFunction = host::HRESULT (*)(menulink::Module** out);
// Registers (flag nonzero) or removes the player's menu entries; always 0.
using MenulinkRegisterFunction = int (*)(const char16_t* playerName, int flag);
}
