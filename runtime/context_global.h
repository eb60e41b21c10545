// The one global context pointer, set once before any other thread exists.
#pragma once

struct Context;

void ContextSetGlobal(Context* context);
Context* ContextGetGlobal();
