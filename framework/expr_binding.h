// Expression bindings: compiled programs kept as TYPE_EXPR data entries of a node.
#pragma once

#include <cstdint>

#include "framework/node.h"

// Stores a copy of the program as the node's binding for id, remapping watched nodes
// through the map ({old, new} node pairs) when one is given. 0, or ERR_OUTOFMEMORY.
int ExprProgramAttach(const void* program, Node* node, int id, const Array* nodeMap);
// The byte length of a program.
uint32_t ExprProgramLength(const void* program);
// Removes the watches and the source records of a binding; called before its data entry
// goes.
void ExprProgramUnwatch(void* binding);
// Called while a node is destroyed: every binding that reads it, watched or not, forgets it,
// so a later run fails on the missing source and a later unwatch skips it.
void ExprSourceDestroyed(Node* node);
