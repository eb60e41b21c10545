// Probe expressions: short texts over the first bytes of a stream by which a reader class
// recognises its format, interpreted directly on every evaluation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/str.h"

// The window over the probed bytes. It is kept as an offset so that no pointer ever leaves
// the data: fwd may carry the offset past either end, and every read is checked against
// the data itself. Budget bounds the work of one evaluation, since nested scans multiply
// (nothing is evaluated once it is spent); Depth bounds the nesting of the expression.
struct ProbeWindow {
    const uint8_t* Data;
    int64_t Size;
    int64_t Offset;
    int64_t Budget;
    int Depth;
};

// 0 for an empty expression, else the value of the expression over the bytes.
int ProbeMatch(const uint8_t* data, size_t length, const WChar* expression);
// One expression at the cursor, which is advanced past it.
int ProbeEval(const WChar** cursor, ProbeWindow* window);
// "(" expression ")"; 0, consuming nothing, when no "(" follows.
int ProbeEvalArg(const WChar** cursor, ProbeWindow* window);

struct ProbeBuiltin {
    FourCC Class;
    const WChar* Expression;
};
// The expressions of the built-in format classes.
extern const ProbeBuiltin PROBE_BUILTINS[20];
// The built-in expression of a class, or null.
const WChar* ProbeBuiltinFind(FourCC cls);
