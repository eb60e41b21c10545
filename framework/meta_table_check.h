// The meta table checker: the order rules the base parameter operations depend on.
#pragma once

#include "framework/node.h"

// Index of the first entry of the table that breaks a rule, else -1: ONCHANGE, AFTERSET
// and READONLY directly after the STORE of their id; AVAILABLE and ACCESS before it; one
// META_PARAM per id along each class chain (parents looked up in the table itself, then
// in the context when given); META_CLASS starting each class.
int MetaTableCheck(Context* ctx, const NodeMeta* table);

// While enabled, every table is checked at registration and a broken one aborts. On by
// default in builds with assertions; tests turn it on.
void MetaTableCheckEnable(int on);
int MetaTableCheckEnabled();
