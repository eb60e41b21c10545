// The built-in class tables in their registration order. That order is also the order in
// which singletons are created and written to "config.xml", so entries are never moved:
// a table whose classes are not built yet stays in the list with a null table.
#pragma once

#include <cstddef>

#include "framework/node.h"

struct BuiltinTable {
    const char* Classes;      // the FourCCs the table declares, "+" between them
    const NodeMeta* Table;    // null until the classes exist
};

inline constexpr size_t BUILTIN_TABLE_COUNT = 126;
// The network start-up runs before this entry.
inline constexpr size_t BUILTIN_NETWORK_START = 11;

extern const BuiltinTable BuiltinTables[BUILTIN_TABLE_COUNT];
