// The context's six charset words and the text conversions built on them. Each conversion
// takes any node of the context; results are truncated to the capacity and terminated.
#pragma once

#include <cstddef>

#include "runtime/str.h"

struct Context;
struct Node;

// UTF-8, the system code page and UTF-16, each for writing and for reading.
void ContextInitCharsets(Context* ctx);

void StrWideToUtf8(Node* node, char* out, size_t capacity, const WChar* text);
void StrUtf8ToWide(Node* node, WChar* out, size_t capacity, const char* bytes);
void StrWideToLocal(Node* node, char* out, size_t capacity, const WChar* text);
void StrLocalToWide(Node* node, WChar* out, size_t capacity, const char* bytes);
// The bytes are UTF-16 in the host's order.
void StrUtf16ToWide(Node* node, WChar* out, size_t capacity, const WChar* bytes);
