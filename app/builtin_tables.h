// The built-in class tables in their registration order. That order is also the order in
// which singletons are created and written to "config.xml", so entries are never moved:
// a table whose classes are not built yet stays in the list with a null table. Built as a
// library of its own, nuvo_builtins: BuiltinRegisterDerived registers the tables whose classes
// derive from given bases (with their ancestors' tables), so that the test tools (the video
// rig behind videodump, readerdump) run the program's own codecs, IDCT classes and readers
// without linking the rest of the program.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "framework/node.h"

struct Context;

struct BuiltinTable {
    const char* Classes;      // the FourCCs the tables declare, "+" between them
    const NodeMeta* Table;    // null until the classes exist
    const NodeMeta* Next = nullptr;   // a second table registered right after the first
};

inline constexpr size_t BUILTIN_TABLE_COUNT = 126;
// The network start-up runs before this entry.
inline constexpr size_t BUILTIN_NETWORK_START = 11;

extern const BuiltinTable BuiltinTables[BUILTIN_TABLE_COUNT];

// Registers in the built-in order every table that declares a class derived from one of the
// bases (or a base itself), with the tables that declare the ancestors of such a class: the
// program's own classes of those kinds (its codecs, IDCT nodes, readers), for the tools and
// tests that run them without the rest of the program. Tables already registered in the
// context are passed over by the registry.
void BuiltinRegisterDerived(Context* ctx, std::initializer_list<FourCC> bases);
