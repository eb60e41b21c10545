// Expressions over node parameters and the bindings that keep a parameter in step with them.
//
// A parameter text such as "Player.Position > 0 ? 1 : 0" or "%Panel.Width - 10" compiles
// into an ExprProgram: a header word (bit 31: the binding is active and watching; bits 0-30:
// the byte length of the whole program) followed by ops in prefix order. An op is the
// address of its ExprOp entry followed by its operand bytes; the ops it takes as operands
// follow it directly. Operands have the host's layout (ParamRef, ExprStoreTarget, ...) and
// may sit at any byte offset, so they are always copied in and out. A program made for a
// node starts with EXPR_STORE. Reads of parameters that announce their changes
// (PFLAG_NOTIFY) are watched: the program is kept on the node as a TYPE_EXPR data entry and
// re-run on every change while the binding is active.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/expr_binding.h"
#include "framework/node.h"
#include "framework/node_path.h"

enum ExprOpcode : int {
    EXPR_READ_INT = 0,
    EXPR_READ_BOOL = 1,
    EXPR_READ_COLOR = 2,
    EXPR_READ_STRING = 3,
    EXPR_READ_FRACTION = 4,
    EXPR_READ_INT_TEXT = 5,
    EXPR_WATCH_INT = 6,   // the watched reads: read opcode + EXPR_WATCH_OFFSET
    EXPR_WATCH_BOOL = 7,
    EXPR_WATCH_COLOR = 8,
    EXPR_WATCH_STRING = 9,
    EXPR_WATCH_FRACTION = 10,
    EXPR_WATCH_INT_TEXT = 11,
    EXPR_INT_GREATER = 12,
    EXPR_INT_LESS = 13,
    EXPR_INT_EQUAL = 14,
    EXPR_INT_CONST = 15,
    EXPR_FRACTION_GREATER = 16,
    EXPR_FRACTION_LESS = 17,
    EXPR_FRACTION_EQUAL = 18,
    EXPR_FRACTION_CONST = 19,
    EXPR_ADD = 20,
    EXPR_SUB = 21,
    EXPR_MUL = 22,
    EXPR_DIV = 23,
    EXPR_NOT = 24,
    EXPR_OR = 25,
    EXPR_AND = 26,
    EXPR_SELECT = 27,
    EXPR_TO_INT = 28,
    EXPR_TO_BOOL = 29,
    EXPR_TO_COLOR = 30,
    EXPR_STORE = 31,
    EXPR_NODE_CONST = 32,
    EXPR_PARAMREF_CONST = 33,
    EXPR_LANG_TEXT = 34,
    EXPR_OPCODE_COUNT = 35,
};
inline constexpr int EXPR_WATCH_OFFSET = 6;

// ExprCompile without a node over an expression that reads watched parameters: the value
// was still delivered, but nothing will follow its changes.
inline constexpr int ERR_EXPR_WATCHED = -27;

inline constexpr uint32_t EXPR_ACTIVE = 0x80000000u;
inline constexpr uint32_t EXPR_LENGTH_MASK = 0x7FFFFFFFu;
inline constexpr size_t EXPR_HEADER_BYTES = sizeof(uint32_t);
// Text values are WideStrs of at most 259 characters; EXPR_STORE evaluates into a buffer of
// EXPR_VALUE_BYTES.
inline constexpr size_t EXPR_TEXT_BYTES = 520;
inline constexpr size_t EXPR_VALUE_BYTES = 524;

// Evaluates the op at `op` into `result`; the address after the op and all its operand ops,
// or null when the evaluation failed.
using ExprEvalFn = const uint8_t* (*)(const uint8_t* op, void* result);

struct ExprOp {
    ExprEvalFn Eval;
    int OperandBytes;
    int OperandOps;   // -1 marks a watched read (no operand ops)
};
extern const ExprOp ExprOpTable[EXPR_OPCODE_COUNT];

// Operands of EXPR_STORE; the reads take a ParamRef, EXPR_LANG_TEXT an ExprLangKey.
struct ExprStoreTarget {
    Node* Target;
    int32_t Id;
    uint32_t Size;
};
struct ExprLangKey {
    FourCC Class;
    int32_t Id;
};

// Compiles a parameter text for the target `desc`. With a node the value is set (a text
// target's plain or "#" language text directly), or the program becomes an inactive binding
// when it reads watched parameters; without one the value is evaluated into `output`
// (ParamTypeSize of the target type bytes; may be null). 0, ERR_OUTOFMEMORY, ERR_INVALIDDATA,
// or ERR_EXPR_WATCHED without a node when watched parameters were read. A failing
// evaluation is not reported: the parameter keeps its value.
int ExprCompile(Node* node, const ParamDesc* desc, const ParamTextContext* context,
                const WChar* text, void* output);

// Registers (on) or removes (off) the watches of a binding: every watched read with a node.
void ExprProgramWatch(void* binding, int on);
// Runs a binding; 0, or ERR_INVALIDDATA when the evaluation failed. The subscription function of every
// watched read.
int ExprOnSourceChanged(void* binding);

// Runs every binding of the node once.
void BindingsRun(Node* node);
// Activates every inactive binding: watches registered, then run once.
void BindingsEnable(Node* node);
// Deactivates every active binding: watches removed.
void BindingsDisable(Node* node);
