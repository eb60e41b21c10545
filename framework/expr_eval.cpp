// The evaluator: one function per opcode, called through the op table. Evaluation runs on
// every change of a watched parameter, so it works on the stack and allocates nothing.
#include <climits>

#include "framework/expr_program.h"
#include "runtime/fraction.h"
#include "runtime/lang_text.h"
#include "runtime/value_text.h"

namespace {

const uint8_t* Operands(const uint8_t* op) { return op + EXPR_ENTRY_BYTES; }

template <class T> void Put(void* result, const T& value) { memcpy(result, &value, sizeof(value)); }

// Evaluates the operand op at `at` as an int (or a Fraction).
const uint8_t* EvalInt(const uint8_t* at, int* value) {
    return at ? ExprEvalOp(at, value) : nullptr;
}
const uint8_t* EvalFraction(const uint8_t* at, Fraction* value) {
    return at ? ExprEvalOp(at, value) : nullptr;
}

// Reads `size` bytes of the source parameter; a source node that is gone (null) fails.
const uint8_t* Read(const uint8_t* op, void* result, size_t size) {
    ParamRef source = ExprLoad<ParamRef>(Operands(op));
    if (!source.Target || NodeGet(source.Target, source.Id, result, size) != 0)
        return nullptr;
    return Operands(op) + sizeof(ParamRef);
}

const uint8_t* ReadWord(const uint8_t* op, void* result) { return Read(op, result, sizeof(int)); }
const uint8_t* ReadString(const uint8_t* op, void* result) {
    return Read(op, result, EXPR_TEXT_BYTES);
}
const uint8_t* ReadFraction(const uint8_t* op, void* result) {
    return Read(op, result, sizeof(Fraction));
}

const uint8_t* ReadIntText(const uint8_t* op, void* result) {
    int value;
    const uint8_t* next = Read(op, &value, sizeof(value));
    if (next) {
        WChar text[EXPR_TEXT_BYTES / sizeof(WChar)];
        IntToStr(text, EXPR_TEXT_BYTES / sizeof(WChar), value, 0);
        memcpy(result, text, StrByteSize(text));
    }
    return next;
}

// Two int operands combined by `fn`.
template <int (*Fn)(int, int)> const uint8_t* IntBinary(const uint8_t* op, void* result) {
    int a, b;
    const uint8_t* next = EvalInt(EvalInt(Operands(op), &a), &b);
    if (next)
        Put(result, Fn(a, b));
    return next;
}

template <int (*Fn)(const Fraction&, const Fraction&)>
const uint8_t* FractionBinary(const uint8_t* op, void* result) {
    Fraction a, b;
    const uint8_t* next = EvalFraction(EvalFraction(Operands(op), &a), &b);
    if (next)
        Put(result, Fn(a, b));
    return next;
}

int Greater(int a, int b) { return a > b; }
int Less(int a, int b) { return a < b; }
int Equal(int a, int b) { return a == b; }
// Sums and products wrap around in two's complement, as the processor does.
int Add(int a, int b) { return int(uint32_t(a) + uint32_t(b)); }
int Sub(int a, int b) { return int(uint32_t(a) - uint32_t(b)); }
int Mul(int a, int b) { return int(uint32_t(a) * uint32_t(b)); }
int Or(int a, int b) { return a || b; }
int And(int a, int b) { return a && b; }

// Cross products in 64 bits: 32-bit ones overflow for terms above 46340.
int FractionGreater(const Fraction& a, const Fraction& b) {
    return int64_t(a.Den) * b.Num < int64_t(a.Num) * b.Den;
}
int FractionLess(const Fraction& a, const Fraction& b) {
    return int64_t(a.Num) * b.Den < int64_t(a.Den) * b.Num;
}
int FractionEquals(const Fraction& a, const Fraction& b) { return FractionEqual(&a, &b); }

const uint8_t* Div(const uint8_t* op, void* result) {
    int a, b;
    const uint8_t* next = EvalInt(EvalInt(Operands(op), &a), &b);
    if (!next || b == 0)
        return nullptr;
    // INT_MIN / -1 does not fit: the quotient wraps to INT_MIN instead of trapping.
    Put(result, b == -1 ? Sub(0, a) : a / b);
    return next;
}

const uint8_t* Not(const uint8_t* op, void* result) {
    int a;
    const uint8_t* next = EvalInt(Operands(op), &a);
    if (next)
        Put(result, int(a == 0));
    return next;
}

const uint8_t* Select(const uint8_t* op, void* result) {
    int condition, yes, no;
    const uint8_t* next = EvalInt(EvalInt(EvalInt(Operands(op), &condition), &yes), &no);
    if (next)
        Put(result, condition ? yes : no);
    return next;
}

const uint8_t* PassInt(const uint8_t* op, void* result) {
    int a;
    const uint8_t* next = EvalInt(Operands(op), &a);
    if (next)
        Put(result, a);
    return next;
}

// Copies the op's constant operand of type T into the result.
template <class T> const uint8_t* Constant(const uint8_t* op, void* result) {
    memcpy(result, Operands(op), sizeof(T));
    return Operands(op) + sizeof(T);
}

// Its own result is the target's new value; nothing goes to the caller's buffer.
const uint8_t* Store(const uint8_t* op, void*) {
    ExprStoreTarget target = ExprLoad<ExprStoreTarget>(Operands(op));
    alignas(8) uint8_t value[EXPR_VALUE_BYTES];
    const uint8_t* next = ExprEvalOp(Operands(op) + sizeof(target), value);
    if (!next || !target.Target)
        return nullptr;
    size_t size = target.Size < sizeof(value) ? target.Size : sizeof(value);
    NodeSet(target.Target, target.Id, value, size);
    return next;
}

const uint8_t* LangText(const uint8_t* op, void* result) {
    ExprLangKey key = ExprLoad<ExprLangKey>(Operands(op));
    WChar text[EXPR_TEXT_BYTES / sizeof(WChar)];
    StrCopy(text, EXPR_TEXT_BYTES / sizeof(WChar), LangGetText(key.Class, key.Id));
    memcpy(result, text, StrByteSize(text));
    return Operands(op) + sizeof(key);
}

constexpr int SOURCE = int(sizeof(ParamRef));

}  // namespace

const ExprOp ExprOpTable[EXPR_OPCODE_COUNT] = {
    {ReadWord, SOURCE, 0},                         // EXPR_READ_INT
    {ReadWord, SOURCE, 0},                         // EXPR_READ_BOOL
    {ReadWord, SOURCE, 0},                         // EXPR_READ_COLOR
    {ReadString, SOURCE, 0},                       // EXPR_READ_STRING
    {ReadFraction, SOURCE, 0},                     // EXPR_READ_FRACTION
    {ReadIntText, SOURCE, 0},                      // EXPR_READ_INT_TEXT
    {ReadWord, SOURCE, -1},                        // EXPR_WATCH_INT
    {ReadWord, SOURCE, -1},                        // EXPR_WATCH_BOOL
    {ReadWord, SOURCE, -1},                        // EXPR_WATCH_COLOR
    {ReadString, SOURCE, -1},                      // EXPR_WATCH_STRING
    {ReadFraction, SOURCE, -1},                    // EXPR_WATCH_FRACTION
    {ReadIntText, SOURCE, -1},                     // EXPR_WATCH_INT_TEXT
    {IntBinary<Greater>, 0, 2},                    // EXPR_INT_GREATER
    {IntBinary<Less>, 0, 2},                       // EXPR_INT_LESS
    {IntBinary<Equal>, 0, 2},                      // EXPR_INT_EQUAL
    {Constant<int32_t>, sizeof(int32_t), 0},       // EXPR_INT_CONST
    {FractionBinary<FractionGreater>, 0, 2},       // EXPR_FRACTION_GREATER
    {FractionBinary<FractionLess>, 0, 2},          // EXPR_FRACTION_LESS
    {FractionBinary<FractionEquals>, 0, 2},        // EXPR_FRACTION_EQUAL
    {Constant<Fraction>, sizeof(Fraction), 0},     // EXPR_FRACTION_CONST
    {IntBinary<Add>, 0, 2},                        // EXPR_ADD
    {IntBinary<Sub>, 0, 2},                        // EXPR_SUB
    {IntBinary<Mul>, 0, 2},                        // EXPR_MUL
    {Div, 0, 2},                                   // EXPR_DIV
    {Not, 0, 1},                                   // EXPR_NOT
    {IntBinary<Or>, 0, 2},                         // EXPR_OR
    {IntBinary<And>, 0, 2},                        // EXPR_AND
    {Select, 0, 3},                                // EXPR_SELECT
    {PassInt, 0, 1},                               // EXPR_TO_INT
    {PassInt, 0, 1},                               // EXPR_TO_BOOL
    {PassInt, 0, 1},                               // EXPR_TO_COLOR
    {Store, sizeof(ExprStoreTarget), 1},           // EXPR_STORE
    {Constant<Node*>, sizeof(Node*), 0},           // EXPR_NODE_CONST
    {Constant<ParamRef>, sizeof(ParamRef), 0},     // EXPR_PARAMREF_CONST
    {LangText, sizeof(ExprLangKey), 0},            // EXPR_LANG_TEXT
};

int ExprRun(const void* program, void* result) {
    if ((ExprHeader(program) & EXPR_LENGTH_MASK) <= EXPR_HEADER_BYTES)
        return 0;
    return ExprEvalOp(ExprFirstOp(program), result) != nullptr;
}
