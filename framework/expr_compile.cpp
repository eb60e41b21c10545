// The expression compiler: a recursive-descent parser that emits ops in prefix order by
// inserting each operator in front of its left operand.
//
// Grammar, lowest precedence first (blanks may come before every operator and operand):
//   conditional := or [ "?" conditional [":"] conditional ]
//   or          := equality [ "&&" and ] [ "||" or ]
//   and         := equality [ "&&" and ]
//   equality    := relational [ ("==" | "!=") equality ]
//   relational  := term [ ("+" | "-") additive ] [ (">=" | "<=" | "<" | ">") relational ]
//   additive    := term [ ("+" | "-") additive ]
//   term        := ( "!" unary | primary ) [ ("*" | "/") term ]
//   unary       := "!" unary | primary
//   primary     := "(" conditional ")" | "%" alias | "#" language key | number | reference
// The binary operators group to the right: 10 - 3 - 2 is 10 - (3 - 2). Skins rely on it.
#include <cstddef>

#include "framework/expr_program.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/value_text.h"

namespace {

// The kind of value a parse level has just emitted code for; None means failure. Bool, bit and
// colour reads count as Int, so they can take part in arithmetic and comparisons, while Text,
// NodeRef and ParamRef pass up through the operator levels unchanged.
enum class ExprType { None, Int, Fraction, Text, NodeRef, ParamRef };

constexpr uint32_t UNIT_X_SCALED = 12;
constexpr uint32_t UNIT_Y_SCALED = 13;
constexpr size_t PROGRAM_BLOCK = 128;
constexpr size_t ALIAS_CHARS = 256;       // an expanded alias: 255 characters and the end
constexpr size_t LANG_KEY_CHARS = 9;      // "#", a class FourCC and four hex digits
constexpr size_t LANG_VALUE_CHARS = EXPR_TEXT_BYTES / sizeof(WChar);
// Nesting bound of the parser (and so of the evaluator): skin texts come from files, and a
// recursive alias or a long chain must not run the stack out.
constexpr int MAX_DEPTH = 400;

// Shared by all parse levels of one compilation. Error is sticky: nothing clears it, so an emit
// that fails deep in the parser need not be reported by each caller, and ExprCompile tests it once
// at the end.
struct ExprState {
    Array Program;
    int Error;
    // Set when a read of a PFLAG_NOTIFY parameter is emitted; it decides whether the finished
    // program is kept as a binding or run just once.
    int Watched;
    ParamTextContext Text;
    uint32_t TargetType;
    uint32_t Unit;   // type word of the last int parameter read in x or y units, else 0
    int Depth;
};

using ParseLevel = ExprType (*)(ExprState* state, const WChar** cursor, int type);

// The unit sits in bits 24 to 28 of a type word: 0x0C000000 gives 12, UNIT_X_SCALED. A type word
// of 0 gives unit 0, which is not scaled, so a zeroed state starts without a unit.
uint32_t UnitOf(uint32_t typeWord) { return typeWord >> 24 & 0x1f; }
bool IsScaledUnit(uint32_t unit) { return unit == UNIT_X_SCALED || unit == UNIT_Y_SCALED; }

// Each level notes this offset before it parses its left operand and later inserts the operator
// there. It is an offset and not a pointer because inserting may move the program's storage.
size_t Here(const ExprState* state) { return ArraySize(&state->Program); }

ExprType Fail(ExprState* state) {
    state->Error = 1;
    return ExprType::None;
}

// Enters one parse level; refuses beyond MAX_DEPTH.
struct Nesting {
    // The depth goes up even when the level is refused, because the destructor takes it down in
    // either case. One pair of parentheses costs eight levels, from conditional down to primary,
    // so 49 nested pairs around a number reach exactly 400 and a 50th fails.
    explicit Nesting(ExprState* state) : State(state) { Ok = ++State->Depth <= MAX_DEPTH; }
    ~Nesting() { --State->Depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    ExprState* State;
    bool Ok;
};

// An op is the address of its table entry followed by its operand bytes, so the evaluator can call
// it without a lookup. Inserting in the middle shifts the later ops; that works because ops hold
// no offsets into the program and find their operands just by following on from each other.
void ExprEmit(ExprState* state, size_t offset, int opcode, const void* operands) {
    const ExprOp* entry = &ExprOpTable[opcode];
    uint8_t op[EXPR_ENTRY_BYTES + sizeof(ExprStoreTarget) + sizeof(ParamRef)];
    size_t bytes = size_t(entry->OperandBytes);
    memcpy(op, &entry, EXPR_ENTRY_BYTES);
    if (operands && bytes)
        memcpy(op + EXPR_ENTRY_BYTES, operands, bytes);
    if (!ArrayInsert(&state->Program, offset, op, EXPR_ENTRY_BYTES + bytes, PROGRAM_BLOCK))
        state->Error = 1;
}

// Operand bytes with their padding zeroed, so that equal programs are equal byte blocks.
struct SourceBytes {
    SourceBytes(Node* node, int id) {
        memset(Bytes, 0, sizeof(Bytes));
        memcpy(Bytes + offsetof(ParamRef, Target), &node, sizeof(node));
        memcpy(Bytes + offsetof(ParamRef, Id), &id, sizeof(id));
    }
    uint8_t Bytes[sizeof(ParamRef)];
};

struct StoreBytes {
    StoreBytes(Node* node, int id, uint32_t size) {
        memset(Bytes, 0, sizeof(Bytes));
        memcpy(Bytes + offsetof(ExprStoreTarget, Target), &node, sizeof(node));
        memcpy(Bytes + offsetof(ExprStoreTarget, Id), &id, sizeof(id));
        memcpy(Bytes + offsetof(ExprStoreTarget, Size), &size, sizeof(size));
    }
    uint8_t Bytes[sizeof(ExprStoreTarget)];
};

// Consumes the operator after optional blanks; single characters never match the start of
// a two-character operator given in `unless`.
bool Take(const WChar** cursor, const char* op, WChar unless = 0) {
    // The blanks stay consumed even when the operator does not match. The next attempt would skip
    // them anyway, so a failed call is otherwise without effect.
    ScanSkipBlanks(cursor);
    const WChar* p = *cursor;
    size_t n = 0;
    // The comparison cannot run past the end of the text, because the terminator differs from
    // every operator character and stops it.
    for (; op[n]; ++n)
        if (p[n] != WChar(op[n]))
            return false;
    if (unless && p[n] == unless)
        return false;
    *cursor = p + n;
    return true;
}

// The class and number of a language key "#CCCCnnnn" (four hex digits at most).
ExprLangKey LangKeyAt(const WChar* text) {
    ExprLangKey key{StrToFourCC(text + 1, 0), 0};
    for (const WChar* p = text + 5; p < text + LANG_KEY_CHARS && CharHexValue(*p) >= 0; ++p)
        key.Id = key.Id << 4 | CharHexValue(*p);
    return key;
}

// The value after "name:" among the alias texts (TYPE_NODETEXT entries) of the node.
const WChar* ExprFindAlias(Node* aliases, const WChar* name, size_t length) {
    if (!aliases)
        return nullptr;
    for (NodeData* entry = aliases->Data; entry; entry = entry->Next) {
        if (int(entry->Key & 0xff) != TYPE_NODETEXT)
            continue;
        auto text = reinterpret_cast<const WChar*>(NodeDataValue(entry));
        // The colon check demands the whole name: "ab" does not match an entry "abc:...". It is
        // reached only after the first length characters matched, so text[length] is still inside
        // the string or its terminator.
        if (StrCompareNoCaseAsciiN(text, name, length) == 0 && text[length] == u':')
            return text + length + 1;
    }
    return nullptr;
}

ExprType ExprParseConditional(ExprState* state, const WChar** cursor, int type);
ExprType ExprParseAnd(ExprState* state, const WChar** cursor, int type);
ExprType ExprParseUnary(ExprState* state, const WChar** cursor, int type);

// The target's own unit wins; otherwise the unit of the last scaled parameter read applies. The
// result is a 16.16 factor, and 0 means that a number is taken as written.
int ScaleFor(const ExprState* state) {
    uint32_t unit = UnitOf(state->TargetType);
    if (!IsScaledUnit(unit))
        unit = UnitOf(state->Unit);
    if (unit == UNIT_X_SCALED)
        return state->Text.ScaleX;
    if (unit == UNIT_Y_SCALED)
        return state->Text.ScaleY;
    return 0;
}

ExprType ExprParseNumber(ExprState* state, const WChar** cursor, int type) {
    const WChar* p = *cursor;
    int value = 0;
    bool colour = *p == u'#';
    if (colour) {
        Rgba rgba = 0;
        if (!ScanColor(&p, &rgba))
            return Fail(state);
        value = int(rgba);
    } else if (!ScanHex(&p, &value) && !ScanInt(&p, &value)) {
        return Fail(state);
    }
    if (type == TYPE_FRACTION) {
        Fraction f{value, 1};
        // A ratio is "3:4"; a lone "3" becomes 3/1. A colon without an integer after it is not
        // consumed and stays for the caller.
        const WChar* q = p + 1;
        if (*p == u':' && ScanInt(&q, &f.Den))
            p = q;
        ExprEmit(state, Here(state), EXPR_FRACTION_CONST, &f);
        *cursor = p;
        return ExprType::Fraction;
    }
    // Lengths follow the skin's scale; a colour is no length.
    int scale = colour ? 0 : ScaleFor(state);
    // Rounds to nearest with halves going up, in 64 bits so that the product cannot overflow. With
    // a scale of 0x18000 (1.5), 5 becomes 7.5 and then 8, while -5 becomes -7.
    if (scale)
        value = int((int64_t(scale) * value + 0x8000) >> 16);
    int32_t constant = value;
    ExprEmit(state, Here(state), EXPR_INT_CONST, &constant);
    *cursor = p;
    return ExprType::Int;
}

// The wanted type decides between a constant (the node or the reference itself) and a read. For a
// read, the parameter's own type picks the opcode and the returned kind, so a mismatch with the
// wanted type is found by the callers and not here.
ExprType ExprParseReference(ExprState* state, const WChar** cursor, int type) {
    if (type == TYPE_NODE) {
        Node* node = nullptr;
        if (!NodeRefParse(&node, &state->Text, 0, cursor))
            return Fail(state);
        ExprEmit(state, Here(state), EXPR_NODE_CONST, &node);
        return ExprType::NodeRef;
    }
    ParamRef ref{};
    ParamDesc desc{};
    if (!ParamRefParse(&ref, &desc, &state->Text, cursor))
        return Fail(state);
    SourceBytes source(ref.Target, ref.Id);
    if (type == TYPE_PARAMREF) {
        ExprEmit(state, Here(state), EXPR_PARAMREF_CONST, source.Bytes);
        return ExprType::ParamRef;
    }
    int opcode;
    ExprType result;
    switch (int(desc.Type & TYPE_MASK)) {
    case TYPE_BOOL:
    case TYPE_BIT:
        opcode = EXPR_READ_BOOL;
        result = ExprType::Int;
        break;
    case TYPE_INT:
        opcode = type == TYPE_STRING ? EXPR_READ_INT_TEXT : EXPR_READ_INT;
        result = type == TYPE_STRING ? ExprType::Text : ExprType::Int;
        // Numbers parsed after this read follow its scale. The parser makes a single pass from
        // left to right, so in "w - 10" the 10 is scaled by the unit of w, but in "10 + w" it is
        // scaled only if the target has a scaled unit itself.
        if (IsScaledUnit(UnitOf(desc.Type)))
            state->Unit = desc.Type;
        break;
    case TYPE_FRACTION:
        opcode = EXPR_READ_FRACTION;
        result = ExprType::Fraction;
        break;
    case TYPE_STRING:
        opcode = EXPR_READ_STRING;
        result = ExprType::Text;
        break;
    case TYPE_COLOR:
        opcode = EXPR_READ_COLOR;
        result = ExprType::Int;
        break;
    default:
        return Fail(state);
    }
    if (desc.Type & PFLAG_NOTIFY) {
        // The op table lists six reads and then their six watched twins in the same order, so one
        // offset turns EXPR_READ_INT into EXPR_WATCH_INT. A new kind of read has to be added to
        // both runs at the same position.
        opcode += EXPR_WATCH_OFFSET;
        state->Watched = 1;
    }
    ExprEmit(state, Here(state), opcode, source.Bytes);
    return result;
}

// "%name" and any ".part"s after it: the alias's value with the parts appended, compiled in
// place.
ExprType ExprParseAlias(ExprState* state, const WChar** cursor, int type) {
    const WChar* p = *cursor + 1;
    const WChar* name = p;
    while (CharIsIdent(*p))
        ++p;
    size_t length = size_t(p - name);
    if (!length)
        return Fail(state);
    // An alias in AliasA hides one of the same name in AliasB.
    const WChar* value = ExprFindAlias(state->Text.AliasA, name, length);
    if (!value)
        value = ExprFindAlias(state->Text.AliasB, name, length);
    if (!value)
        return Fail(state);
    WChar expanded[ALIAS_CHARS];
    StrCopy(expanded, ALIAS_CHARS, value);
    // A dot counts only when an identifier character follows it. With the alias
    // "win:parent.child", the text "%win.width" expands to "parent.child.width".
    while (p[0] == u'.' && CharIsIdent(p[1])) {
        const WChar* part = p++;
        while (CharIsIdent(*p))
            ++p;
        StrConcatN(expanded, ALIAS_CHARS, part, size_t(p - part));
    }
    const WChar* inner = expanded;
    // The value is parsed as a complete conditional, so it behaves as if in parentheses: with "a:1
    // + 2", "%a * 3" is 9 and not 7. Unlike real parentheses, a unit read inside stays in force
    // afterwards. An alias that names itself ends at the nesting bound.
    ExprType result = ExprParseConditional(state, &inner, type);
    *cursor = p;
    return result;
}

ExprType ExprParsePrimary(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    ScanSkipBlanks(cursor);
    const WChar* p = *cursor;
    if (*p == u'(') {
        ++p;
        // A unit read inside the parentheses must not scale numbers after them, so the outer one
        // is put back. The outer unit does still apply inside.
        uint32_t unit = state->Unit;
        ExprType result = ExprParseConditional(state, &p, type);
        state->Unit = unit;
        if (result == ExprType::None || !ScanClose(&p))
            return Fail(state);
        *cursor = p;
        return result;
    }
    if (*p == u'%')
        return ExprParseAlias(state, cursor, type);
    // For a text target, a "#" with enough characters is a language key; in all other cases it
    // starts a colour.
    if (*p == u'#' && type == TYPE_STRING && StrLen(p) >= LANG_KEY_CHARS) {
        ExprLangKey key = LangKeyAt(p);
        ExprEmit(state, Here(state), EXPR_LANG_TEXT, &key);
        *cursor = p + LANG_KEY_CHARS;
        return ExprType::Text;
    }
    // A sign belongs to a number only when a digit follows directly, so "-w" is refused. After a
    // left operand the operator levels see the sign first, which makes "10 -3" a subtraction.
    if (*p == u'#' || CharIsDigit(*p) || ((*p == u'-' || *p == u'+') && CharIsDigit(p[1])))
        return ExprParseNumber(state, cursor, type);
    if (CharIsAlpha(*p) || *p == u'_')
        return ExprParseReference(state, cursor, type);
    return Fail(state);
}

ExprType ExprParseUnary(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    if (Take(cursor, "!", u'=')) {
        // The op comes before its operand already, so it is simply appended at the end. The
        // operand is parsed as an int whatever the target is, and "!a * b" negates only a.
        ExprEmit(state, start, EXPR_NOT, nullptr);
        if (ExprParseUnary(state, cursor, TYPE_INT) != ExprType::Int)
            return Fail(state);
        return ExprType::Int;
    }
    return ExprParsePrimary(state, cursor, type);
}

ExprType ExprParseMul(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    ExprType result = ExprParseUnary(state, cursor, type);
    if (result != ExprType::Int)
        return result;
    int opcode = Take(cursor, "*") ? EXPR_MUL : Take(cursor, "/") ? EXPR_DIV : -1;
    if (opcode < 0)
        return result;
    // For "2 * 3" the program grows from [2] to [MUL 2] and then to [MUL 2 3]. The right side is
    // again a whole product, so 100 / 10 / 5 is 100 / (10 / 5), which is 50.
    ExprEmit(state, start, opcode, nullptr);
    return ExprParseMul(state, cursor, TYPE_INT) == ExprType::Int ? ExprType::Int : Fail(state);
}

ExprType ExprParseAdd(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    ExprType result = ExprParseMul(state, cursor, type);
    if (result != ExprType::Int)
        return result;
    int opcode = Take(cursor, "+") ? EXPR_ADD : Take(cursor, "-") ? EXPR_SUB : -1;
    if (opcode < 0)
        return result;
    // The right operand takes in the rest of the sum: 10 - 3 + 2 is 10 - (3 + 2), which is 5.
    ExprEmit(state, start, opcode, nullptr);
    return ExprParseAdd(state, cursor, TYPE_INT) == ExprType::Int ? ExprType::Int : Fail(state);
}

ExprType ExprParseRelational(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    ExprType result = ExprParseAdd(state, cursor, type);
    if (result != ExprType::Int && result != ExprType::Fraction)
        return result;
    bool isInt = result == ExprType::Int;
    int less = isInt ? EXPR_INT_LESS : EXPR_FRACTION_LESS;
    int greater = isInt ? EXPR_INT_GREATER : EXPR_FRACTION_GREATER;
    int opcode = -1;
    bool negate = false;
    // The two-character operators must be tried first; otherwise ">" would match the start of ">="
    // and leave the "=" behind. There are no ops for ">=" and "<=": they are compiled as "not
    // less" and "not greater".
    if (Take(cursor, ">=")) {
        opcode = less;
        negate = true;
    } else if (Take(cursor, "<=")) {
        opcode = greater;
        negate = true;
    } else if (Take(cursor, "<")) {
        opcode = less;
    } else if (Take(cursor, ">")) {
        opcode = greater;
    }
    if (opcode < 0)
        return result;
    ExprEmit(state, start, opcode, nullptr);
    // Inserted at the same offset as the comparison, the NOT lands in front of it: [NOT LESS a b].
    // For 3 >= 3, LESS gives 0 and NOT turns it into 1.
    if (negate)
        ExprEmit(state, start, EXPR_NOT, nullptr);
    // The left operand fixes the kind of the right one: for a fraction f, "f > 1" reads the 1 as
    // 1/1, but "1 < f" fails in an int context. Chains compare with the 0 or 1 of the right part,
    // so 1 < 2 < 3 is 1 < 1, which is 0; a chain of fractions fails, since that part is an Int.
    if (ExprParseRelational(state, cursor, isInt ? TYPE_INT : TYPE_FRACTION) != result)
        return Fail(state);
    return ExprType::Int;
}

ExprType ExprParseEquality(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    ExprType result = ExprParseRelational(state, cursor, type);
    if (result != ExprType::Int && result != ExprType::Fraction)
        return result;
    bool equal = Take(cursor, "==");
    if (!equal && !Take(cursor, "!="))
        return result;
    bool isInt = result == ExprType::Int;
    // As with the relational operators, "!=" is an equality with a NOT inserted in front of it,
    // and both sides must be of the same kind.
    ExprEmit(state, start, isInt ? EXPR_INT_EQUAL : EXPR_FRACTION_EQUAL, nullptr);
    if (!equal)
        ExprEmit(state, start, EXPR_NOT, nullptr);
    if (ExprParseEquality(state, cursor, isInt ? TYPE_INT : TYPE_FRACTION) != result)
        return Fail(state);
    return ExprType::Int;
}

ExprType ExprParseAnd(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    if (ExprParseEquality(state, cursor, type) != ExprType::Int)
        return Fail(state);
    if (!Take(cursor, "&&"))
        return ExprType::Int;
    // The evaluator computes both sides before it combines them, so there is no short circuit:
    // with b at 0, "b != 0 && a / b" fails as a whole on the division. The same holds for "||".
    ExprEmit(state, start, EXPR_AND, nullptr);
    return ExprParseAnd(state, cursor, type) == ExprType::Int ? ExprType::Int : Fail(state);
}

ExprType ExprParseOr(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    ExprType result = ExprParseEquality(state, cursor, type);
    if (result != ExprType::Int)
        return result;
    if (Take(cursor, "&&")) {
        ExprEmit(state, start, EXPR_AND, nullptr);
        if (ExprParseAnd(state, cursor, type) != ExprType::Int)
            return Fail(state);
    }
    if (Take(cursor, "||")) {
        // The OR goes in front of everything parsed since start, including an AND: "a && b || c"
        // becomes [OR AND a b c], that is (a && b) || c.
        ExprEmit(state, start, EXPR_OR, nullptr);
        if (ExprParseOr(state, cursor, type) != ExprType::Int)
            return Fail(state);
    }
    return ExprType::Int;
}

ExprType ExprParseConditional(ExprState* state, const WChar** cursor, int type) {
    Nesting nesting(state);
    if (!nesting.Ok)
        return Fail(state);
    size_t start = Here(state);
    ExprType result = ExprParseOr(state, cursor, type);
    if (result != ExprType::Int || !Take(cursor, "?"))
        return result;
    // The layout is [SELECT condition yes no], and both branches are evaluated before one is
    // chosen, so a failure in the unused branch fails the program too.
    ExprEmit(state, start, EXPR_SELECT, nullptr);
    // Parsing the branches as ints also keeps a number from taking the ":" as part of a ratio. In
    // nested conditionals the inner one takes the first colon: "a ? b ? 1 : 2 : 3" is a ? (b ? 1 :
    // 2) : 3.
    if (ExprParseConditional(state, cursor, TYPE_INT) != ExprType::Int)
        return Fail(state);
    Take(cursor, ":");
    if (ExprParseConditional(state, cursor, TYPE_INT) != ExprType::Int)
        return Fail(state);
    return ExprType::Int;
}

// Runs the level for the target type and converts an int result for the int-like targets.
void ExprCoerce(ParseLevel level, ExprState* state, const WChar** cursor, int type) {
    // Taken after any EXPR_STORE has been emitted, so the conversion ends up between the store and
    // the expression: [STORE TO_INT ...].
    size_t start = Here(state);
    ExprType result = level(state, cursor, type);
    int convert = -1;
    ExprType wanted = ExprType::Int;
    switch (type) {
    case TYPE_BOOL:
    case TYPE_BIT:
        convert = EXPR_TO_BOOL;
        break;
    case TYPE_INT:
        convert = EXPR_TO_INT;
        break;
    case TYPE_COLOR:
        convert = EXPR_TO_COLOR;
        break;
    case TYPE_FRACTION:
        wanted = ExprType::Fraction;
        break;
    case TYPE_STRING:
        wanted = ExprType::Text;
        break;
    case TYPE_NODE:
        wanted = ExprType::NodeRef;
        break;
    case TYPE_PARAMREF:
        wanted = ExprType::ParamRef;
        break;
    default:
        // No result can satisfy None, so a target of any other type is always an error.
        wanted = ExprType::None;
        break;
    }
    if (result == ExprType::None || result != wanted) {
        state->Error = 1;
        return;
    }
    if (convert >= 0)
        ExprEmit(state, start, convert, nullptr);
}

// A text target's "#CCCCnnnn" language text followed by the rest of the text.
int SetLanguageText(Node* node, int id, const WChar* text) {
    ExprLangKey key = LangKeyAt(text);
    WChar value[LANG_VALUE_CHARS];
    StrCopy(value, LANG_VALUE_CHARS, LangGetText(key.Class, key.Id));
    StrConcat(value, LANG_VALUE_CHARS, text + LANG_KEY_CHARS);
    NodeSet(node, id, value, sizeof(value));
    return 0;
}

}  // namespace

// Text targets take three forms: a language key, a "$" that introduces an expression, and anything
// else, which is stored as it stands. Other types are always parsed as expressions. Without a node
// the value goes to output, and then a text target accepts only the "$" form.
int ExprCompile(Node* node, const ParamDesc* desc, const ParamTextContext* context,
                const WChar* text, void* output) {
    if (!desc)
        return ERR_INVALIDDATA;
    if (!text)
        text = u"";
    const int type = int(desc->Type & TYPE_MASK);
    const WChar* cursor = text;
    if (type == TYPE_STRING) {
        if (text[0] == u'#' && StrLen(text) >= LANG_KEY_CHARS)
            return node ? SetLanguageText(node, desc->Id, text) : ERR_INVALIDDATA;
        if (text[0] != u'$') {
            if (!node)
                return ERR_INVALIDDATA;
            NodeSet(node, desc->Id, text, StrByteSize(text));
            return 0;
        }
        ++cursor;
    }

    ExprState state{};
    state.Text = context ? *context : ParamTextContext{};
    state.TargetType = desc->Type;
    // Reserves the header word, so that the first op starts right behind it; the total length,
    // header included, is filled in once the program is complete.
    uint32_t header = 0;
    if (!ArrayAppend(&state.Program, &header, sizeof(header), PROGRAM_BLOCK))
        return ERR_OUTOFMEMORY;
    if (node) {
        // The store goes in before parsing starts. Operators are inserted at offsets taken later,
        // so none can land in front of it.
        StoreBytes store(node, desc->Id, uint32_t(NodeParamSize(node, desc->Id, desc->Type)));
        ExprEmit(&state, Here(&state), EXPR_STORE, store.Bytes);
    }
    ExprCoerce(ExprParseConditional, &state, &cursor, type);
    if (state.Error) {
        ArrayFree(&state.Program);
        return ERR_INVALIDDATA;
    }
    uint8_t* program = state.Program.Begin;
    ExprSetHeader(program, uint32_t(Here(&state)));

    int result = 0;
    alignas(8) uint8_t value[EXPR_VALUE_BYTES] = {};
    if (!node) {
        size_t size = ParamTypeSize(desc->Type);
        // When the run fails, output keeps its old contents.
        if (ExprRun(program, value) && output)
            memcpy(output, value, size < sizeof(value) ? size : sizeof(value));
        // A watched program without a node has nowhere to live as a binding: the value was
        // computed for now, and this code tells the caller that it can change later.
        result = state.Watched ? ERR_EXPR_WATCHED : 0;
    } else if (state.Watched) {
        result = ExprProgramAttach(program, node, desc->Id, nullptr);
    } else {
        // Nothing can trigger this program again, so it runs once; its EXPR_STORE sets the
        // parameter, and value stays unused.
        ExprRun(program, value);
    }
    // The attached binding holds its own copy, so the working array is freed on this path too.
    ArrayFree(&state.Program);
    return result;
}
