// The one global context pointer.
#include "runtime/context_global.h"

namespace {
Context* g_context = nullptr;
}

void ContextSetGlobal(Context* context) { g_context = context; }

Context* ContextGetGlobal() { return g_context; }
