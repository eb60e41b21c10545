// The probe language that recognises a stream by its first bytes: parsing and evaluating an
// expression over a window of bytes.
#include "runtime/probe.h"

#include "runtime/byte_order.h"

namespace {

// Far above what any format expression needs over 4096 bytes, far below a hang.
constexpr int64_t PROBE_BUDGET = int64_t(1) << 20;
constexpr int PROBE_MAX_DEPTH = 64;

int64_t Remaining(const ProbeWindow* w) { return w->Size - w->Offset; }

// The bytes at offset off of the window, or null when any of them lies outside it.
const uint8_t* At(const ProbeWindow* w, int64_t off, int64_t size) {
    if (off < 0 || off + size > Remaining(w) || w->Offset + off < 0)
        return nullptr;
    return w->Data + w->Offset + off;
}

// The window's bytes that exist: a window moved before the data has nothing there.
const uint8_t* WindowBegin(const ProbeWindow* w) {
    return w->Data + (w->Offset < 0 ? 0 : w->Offset < w->Size ? w->Offset : w->Size);
}

bool NextIs(const WChar* p, WChar c) {
    ScanSkipBlanks(&p);
    return *p == c;
}

int Expr(const WChar** cursor, ProbeWindow* w, bool live);

// "(" expression ")", or 0 without consuming anything.
int Arg(const WChar** cursor, ProbeWindow* w, bool live) {
    if (!NextIs(*cursor, '('))
        return 0;
    ScanChar(cursor, '(');
    int v = Expr(cursor, w, live);
    ScanClose(cursor);
    return v;
}

// "(" a "," b ")".
void Pair(const WChar** cursor, ProbeWindow* w, bool live, int* a, int* b) {
    ScanChar(cursor, '(');
    *a = Expr(cursor, w, live);
    ScanChar(cursor, ',');
    *b = Expr(cursor, w, live);
    ScanClose(cursor);
}

// "(" a "," b ... ")": each value goes to combine.
template <class F>
void List(const WChar** cursor, ProbeWindow* w, bool live, F combine) {
    ScanChar(cursor, '(');
    do
        combine(Expr(cursor, w, live));
    while (ScanNextArg(cursor));
}

int Read(const ProbeWindow* w, int off, int size, bool bigEndian) {
    const uint8_t* p = At(w, off, size);
    if (!p)
        return 0;
    return int(bigEndian ? LoadBeN<uint32_t>(p, size) : LoadLeN<uint32_t>(p, size));
}

int Text(ProbeWindow* w) {
    const uint8_t* end = w->Data + w->Size;
    for (const uint8_t* p = WindowBegin(w); p < end; ++p)
        if (*p < 32 && *p != 9 && *p != 10 && *p != 13 && *p != 26)
            return 0;
    return 1;
}

int Lines(ProbeWindow* w) {
    int count = 0;
    const uint8_t* end = w->Data + w->Size;
    for (const uint8_t* p = WindowBegin(w); p < end; ++p)
        count += *p == 10;
    return count;
}

// stri ( 'chars' ): the window begins with the characters, case ignored.
int Stri(const WChar** cursor, ProbeWindow* w, bool live) {
    ScanChar(cursor, '(');
    int match = 0;
    if (ScanChar(cursor, '\'')) {
        const WChar* c = *cursor;
        match = 1;
        int64_t i = 0;
        for (; *c && *c != '\''; ++c, ++i) {
            if (!live)
                continue;
            const uint8_t* b = At(w, i, 1);
            if (!b || CharUpper(WChar(*b)) != CharUpper(*c))
                match = 0;
        }
        w->Budget -= i;
        *cursor = *c ? c + 1 : c;
    }
    ScanClose(cursor);
    return live ? match : 0;
}

int QuotedFourCC(const WChar** cursor) {
    const WChar* c = *cursor;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t ch = '_';
        if (*c && *c != '\'')
            ch = uint8_t(*c++);
        v |= ch << (8 * i);
    }
    while (*c && *c != '\'')
        ++c;
    *cursor = *c ? c + 1 : c;
    return int(v);
}

// scan ( window , match , fail , step [ , default ] )
int Scan(const WChar** cursor, ProbeWindow* w, bool live) {
    ScanChar(cursor, '(');
    int64_t saved = w->Offset;
    int size = Expr(cursor, w, live);
    ScanChar(cursor, ',');
    const WChar* args = *cursor;
    bool ran = false, decided = false;
    int result = 0;
    if (live) {
        int64_t stop = Remaining(w) - size;
        if (stop < 0)
            stop = 0;
        while (Remaining(w) > stop && w->Budget > 0) {
            const WChar* c = args;
            int64_t start = w->Offset;
            int match = Expr(&c, w, true);
            ScanChar(&c, ',');
            int fail = Expr(&c, w, true);
            ScanChar(&c, ',');
            Expr(&c, w, true);
            *cursor = c;
            ran = true;
            if (match || fail) {
                result = match ? 1 : 0;
                decided = true;
                break;
            }
            // A step that does not move the window forward would scan forever.
            if (w->Offset <= start)
                break;
        }
    }
    if (!ran) {
        Expr(cursor, w, false);
        ScanChar(cursor, ',');
        Expr(cursor, w, false);
        ScanChar(cursor, ',');
        Expr(cursor, w, false);
    }
    if (ScanChar(cursor, ',')) {
        int fallback = Expr(cursor, w, live && !decided);
        if (!decided)
            result = fallback;
    }
    ScanClose(cursor);
    w->Offset = saved;
    return result;
}

// The operators that read the window: fwd, byte and the words. False when none is next.
bool WindowOperator(const WChar** c, ProbeWindow* w, bool live, int* result) {
    if (ScanKeyword(c, u"fwd")) {
        int n = NextIs(*c, '(') ? Arg(c, w, live) : 1;
        if (live)
            w->Offset += n;
        *result = live ? n : 0;
        return true;
    }
    if (ScanKeyword(c, u"byte")) {
        const int a = Arg(c, w, live);
        const uint8_t* p = live ? At(w, a, 1) : nullptr;
        *result = p ? *p : 0;
        return true;
    }
    struct Word {
        const WChar* Name;
        int Size;
        bool BigEndian;
    };
    static const Word WORDS[] = {
        {u"le32", 4, false}, {u"be32", 4, true}, {u"le16", 2, false}, {u"be16", 2, true}};
    for (const Word& word : WORDS)
        if (ScanKeyword(c, word.Name)) {
            const int a = Arg(c, w, live);
            *result = live ? Read(w, a, word.Size, word.BigEndian) : 0;
            return true;
        }
    return false;
}

// The operators on the rest of the window: text, lines and length. False when none is next.
bool RestOperator(const WChar** c, ProbeWindow* w, bool live, int* result) {
    const bool text = ScanKeyword(c, u"text");
    if (text || ScanKeyword(c, u"lines")) {
        *result = 0;
        if (live) {
            w->Budget -= Remaining(w) > 0 ? Remaining(w) : 0;
            *result = text ? Text(w) : Lines(w);
        }
        return true;
    }
    if (ScanKeyword(c, u"length")) {
        int64_t r = Remaining(w);
        *result = !live ? 0 : r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : int(r);
        return true;
    }
    return false;
}

// The operators on two operands (gt, eq, ne, mask) and on a list (add, or, and). False when
// none is next.
bool ArithmeticOperator(const WChar** c, ProbeWindow* w, bool live, int* result) {
    int a = 0, b = 0;
    if (ScanKeyword(c, u"gt")) {
        Pair(c, w, live, &a, &b);
        *result = a > b;
    } else if (ScanKeyword(c, u"eq")) {
        Pair(c, w, live, &a, &b);
        *result = a == b;
    } else if (ScanKeyword(c, u"ne")) {
        Pair(c, w, live, &a, &b);
        *result = a != b;
    } else if (ScanKeyword(c, u"mask")) {
        Pair(c, w, live, &a, &b);
        *result = a & b;
    } else if (ScanKeyword(c, u"add")) {
        uint32_t sum = 0;
        List(c, w, live, [&sum](int v) { sum += uint32_t(v); });
        *result = int(sum);
    } else if (ScanKeyword(c, u"or")) {
        int any = 0;
        List(c, w, live, [&any](int v) { any |= v != 0; });
        *result = any;
    } else if (ScanKeyword(c, u"and")) {
        int all = 1;
        List(c, w, live, [&all](int v) { all &= v != 0; });
        *result = all;
    } else {
        return false;
    }
    return true;
}

int Operator(const WChar** c, ProbeWindow* w, bool live) {
    if (ScanKeyword(c, u"scan"))
        return Scan(c, w, live);
    int result = 0;
    if (WindowOperator(c, w, live, &result) || RestOperator(c, w, live, &result))
        return result;
    if (ScanKeyword(c, u"stri"))
        return Stri(c, w, live);
    if (ArithmeticOperator(c, w, live, &result))
        return result;
    if (ScanChar(c, '!'))
        return !Expr(c, w, live);
    if (ScanChar(c, '~'))
        return ~Expr(c, w, live);
    if (ScanChar(c, '\''))
        return QuotedFourCC(c);
    int a = 0;
    if (ScanHex(c, &a) || ScanInt(c, &a))
        return a;
    return 0;
}

int Expr(const WChar** cursor, ProbeWindow* w, bool live) {
    // Too deep a nesting reads as an unknown token.
    if (w->Depth >= PROBE_MAX_DEPTH)
        return 0;
    if (live && --w->Budget < 0)
        live = false;
    ++w->Depth;
    int v = Operator(cursor, w, live);
    --w->Depth;
    return live ? v : 0;
}

}  // namespace

int ProbeMatch(const uint8_t* data, size_t length, const WChar* expression) {
    if (!expression || !expression[0])
        return 0;
    ProbeWindow w{data, int64_t(length), 0, PROBE_BUDGET, 0};
    return ProbeEval(&expression, &w);
}

int ProbeEval(const WChar** cursor, ProbeWindow* window) {
    return Expr(cursor, window, window->Budget > 0);
}

int ProbeEvalArg(const WChar** cursor, ProbeWindow* window) {
    return Arg(cursor, window, window->Budget > 0);
}
