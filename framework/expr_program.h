// Reading and walking ExprPrograms: shared by the compiler, the evaluator and the bindings.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/expr.h"

// Operands may sit at any byte offset (a 4-byte header, 4-byte constants): copy them.
template <class T> inline T ExprLoad(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof(value));
    return value;
}
template <class T> inline void ExprPut(uint8_t* at, const T& value) {
    memcpy(at, &value, sizeof(value));
}

inline constexpr size_t EXPR_ENTRY_BYTES = sizeof(const ExprOp*);

inline uint32_t ExprHeader(const void* program) {
    return ExprLoad<uint32_t>(static_cast<const uint8_t*>(program));
}
inline void ExprSetHeader(void* program, uint32_t header) {
    ExprPut(static_cast<uint8_t*>(program), header);
}
inline const uint8_t* ExprFirstOp(const void* program) {
    return static_cast<const uint8_t*>(program) + EXPR_HEADER_BYTES;
}

// The table entry of the op at `op`, or null when it is no entry of the table.
inline const ExprOp* ExprEntryAt(const uint8_t* op) {
    const ExprOp* entry = ExprLoad<const ExprOp*>(op);
    for (int i = 0; i < EXPR_OPCODE_COUNT; ++i)
        if (entry == &ExprOpTable[i])
            return entry;
    return nullptr;
}
inline int ExprOpcodeOf(const ExprOp* entry) { return int(entry - ExprOpTable); }

// Evaluates one op (and its operand ops) into `result`.
inline const uint8_t* ExprEvalOp(const uint8_t* op, void* result) {
    return ExprLoad<const ExprOp*>(op)->Eval(op, result);
}

// Runs a whole program; with a leading EXPR_STORE the target is set. The result value (for
// a program without EXPR_STORE) goes to `result`, EXPR_VALUE_BYTES. 1 when it succeeded.
int ExprRun(const void* program, void* result);

// Calls fn(source operand address) for every read of the program that `pick`s its opcode,
// in order.
template <class Pick, class Fn> void ExprForEachReadWhere(uint8_t* program, Pick pick, Fn fn) {
    uint8_t* end = program + (ExprHeader(program) & EXPR_LENGTH_MASK);
    for (uint8_t* op = program + EXPR_HEADER_BYTES; op + EXPR_ENTRY_BYTES <= end;) {
        const ExprOp* entry = ExprEntryAt(op);
        if (!entry)
            return;
        int opcode = ExprOpcodeOf(entry);
        if (opcode >= EXPR_READ_INT && opcode <= EXPR_WATCH_INT_TEXT && pick(opcode))
            fn(op + EXPR_ENTRY_BYTES);
        op += EXPR_ENTRY_BYTES + size_t(entry->OperandBytes);
    }
}

// Calls fn(source operand address) for every watched read of the program, in order.
template <class Fn> void ExprForEachWatchedRead(uint8_t* program, Fn fn) {
    ExprForEachReadWhere(program, [](int opcode) { return opcode >= EXPR_WATCH_INT; }, fn);
}

// Calls fn(source operand address) for every read of the program, watched or not.
template <class Fn> void ExprForEachRead(uint8_t* program, Fn fn) {
    ExprForEachReadWhere(program, [](int) { return true; }, fn);
}
