// The system's own formatter. One directive engine serves the variadic entry points and the
// checked one; they differ only in where a directive's arguments come from.
#include <cstdint>
#include <type_traits>

#include "runtime/str.h"
#include "runtime/str_internal.h"

namespace {

// Writes into dst while room for the terminator remains; Finish terminates.
struct Output {
    WChar* Dst;
    // In units, with the terminator counted in.
    size_t Capacity;
    size_t Length;

    // Capacity 8 is full at Length 7, which leaves the last unit for the terminator. Adding 1 on
    // the left, not subtracting it on the right, keeps a Capacity of 0 from wrapping.
    bool Full() const { return Length + 1 >= Capacity; }
    void Put(WChar c)
    {
        if (!Full())
            Dst[Length++] = c;
    }
    void Repeat(WChar c, size_t count)
    {
        // Stopping at a full buffer also bounds the time: a huge width would otherwise keep
        // counting down with nothing written.
        for (; count > 0 && !Full(); --count)
            Put(c);
    }
    void Finish()
    {
        if (Capacity > 0)
            Dst[Length] = 0;
    }
};

// The parts are accepted in one order only: "-", "0", digits, "*", "u", letter. In "%0-5d" the "-"
// comes too late and becomes the letter, so the directive writes nothing and "5d" follows as plain
// text.
struct Directive {
    bool Left;
    bool Zero;
    bool Star;
    bool Unsigned;
    size_t Width;
    WChar Letter;
};

// The arguments of a variadic call: every request is granted.
struct VaSource {
    va_list* Args;

    bool Take(const FmtKind* kinds, size_t count, FmtArg* out)
    {
        // Each va_arg moves the list on, so the kinds must come in the order the caller passed the
        // values: a "*" width before the value it applies to.
        for (size_t i = 0; i < count; ++i) {
            out[i].Kind = kinds[i];
            switch (kinds[i]) {
            case FmtKind::Int: out[i].Int = va_arg(*Args, int32_t); break;
            case FmtKind::Wide: out[i].Wide = va_arg(*Args, const WChar*); break;
            case FmtKind::Narrow: out[i].Narrow = va_arg(*Args, const char*); break;
            }
        }
        return true;
    }
};

// A counted list of tagged values: a request is granted only when every value it needs is
// there with the right kind, and then it takes them all.
struct CheckedSource {
    const FmtArg* Args;
    size_t Count;
    // Index of the first value not yet taken. It never passes Count, so Count - Next cannot wrap.
    size_t Next;

    bool Take(const FmtKind* kinds, size_t count, FmtArg* out)
    {
        if (Count - Next < count)
            return false;
        // All kinds are checked before anything is taken, so a refused directive leaves its values
        // for the next one. With a single Wide value, "%d%s" drops the "%d" and still prints the
        // text.
        for (size_t i = 0; i < count; ++i) {
            if (Args[Next + i].Kind != kinds[i])
                return false;
        }
        for (size_t i = 0; i < count; ++i)
            out[i] = Args[Next + i];
        Next += count;
        return true;
    }
};

// Parses the directive after a "%"; returns the position after it, or null when the
// format ends inside it.
const WChar* ParseDirective(const WChar* p, Directive* d)
{
    // Widths beyond any destination pad no further; saturating keeps the sum in range.
    constexpr size_t kWidthLimit = SIZE_MAX / 16;
    *d = {};
    if (*p == '-') {
        d->Left = true;
        ++p;
    }
    if (*p == '0') {
        d->Zero = true;
        ++p;
    }
    for (; CharIsDigit(*p); ++p) {
        if (d->Width < kWidthLimit)
            d->Width = d->Width * 10 + size_t(*p - '0');
    }
    if (*p == '*') {
        d->Star = true;
        ++p;
    }
    if (*p == 'u') {
        d->Unsigned = true;
        ++p;
    }
    if (!*p)
        return nullptr;
    d->Letter = *p;
    return p + 1;
}

// Works for base 10 and 16 only, because the starting power is chosen for those two.
void PutNumber(Output& out, const Directive& d, uint32_t value, bool negative, uint32_t base)
{
    const char* digits = d.Letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Ten units hold the longest case, 4294967295; hexadecimal needs at most eight.
    WChar text[10];
    size_t count = 0;
    // Digits come out highest first, so no reversal is needed. For 305 the powers above 100 give
    // leading zeros that are skipped, then 3, 0 (kept because count is no longer 0) and 5. The
    // power == 1 test makes a value of 0 print one digit.
    for (uint32_t power = base == 10 ? 1000000000u : 0x10000000u; power > 0; power /= base) {
        const uint32_t digit = value / power % base;
        if (count > 0 || digit != 0 || power == 1)
            text[count++] = WChar(digits[digit]);
    }
    const size_t used = count + (negative ? 1 : 0);
    const size_t pad = d.Width >= 2 && d.Width > used ? d.Width - used : 0;
    // The sign goes before zeros but after blanks: -42 in width 6 has a pad of 3 and becomes
    // "-00042" or "   -42".
    if (d.Zero) {
        if (negative)
            out.Put('-');
        out.Repeat('0', pad);
    } else {
        out.Repeat(' ', pad);
        if (negative)
            out.Put('-');
    }
    for (size_t i = 0; i < count; ++i)
        out.Put(text[i]);
}

template <class Char>
size_t TextLength(const Char* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// A null text is written as an empty one.
template <class Char>
void PutText(Output& out, const Directive& d, const Char* text)
{
    const size_t length = text ? TextLength(text) : 0;
    const size_t pad = d.Width > length ? d.Width - length : 0;
    if (!d.Left)
        out.Repeat(' ', pad);
    // Going through the unsigned type stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9. Each narrow byte yields one unit; no multi-byte decoding takes place.
    for (size_t i = 0; i < length && !out.Full(); ++i)
        out.Put(WChar(static_cast<std::make_unsigned_t<Char>>(text[i])));
    if (d.Left)
        out.Repeat(' ', pad);
}

// The kind of argument a conversion letter takes; false for letters that take none.
bool ArgumentKind(WChar letter, FmtKind* kind)
{
    switch (letter) {
    case 'd': case 'i': case 'x': case 'X': case 'c': *kind = FmtKind::Int; return true;
    case 's': *kind = FmtKind::Wide; return true;
    case 'S': *kind = FmtKind::Narrow; return true;
    default: return false;
    }
}

void Convert(Output& out, const Directive& d, const FmtArg& arg)
{
    switch (d.Letter) {
    case 'd':
    case 'i': {
        // The "u" is a modifier in front of the letter, so "%ud" prints -1 as 4294967295.
        const bool negative = !d.Unsigned && arg.Int < 0;
        // Negating in unsigned arithmetic gives INT32_MIN its magnitude 2147483648 without signed
        // overflow.
        const uint32_t magnitude = negative ? 0u - uint32_t(arg.Int) : uint32_t(arg.Int);
        PutNumber(out, d, magnitude, negative, 10);
        break;
    }
    case 'x':
    case 'X': PutNumber(out, d, uint32_t(arg.Int), false, 16); break;
    case 's': PutText(out, d, arg.Wide); break;
    case 'S': PutText(out, d, arg.Narrow); break;
    case 'c': {
        // The character itself takes one column; the test keeps a width of 0 from wrapping.
        const size_t pad = d.Width > 1 ? d.Width - 1 : 0;
        if (!d.Left)
            out.Repeat(' ', pad);
        out.Put(WChar(arg.Int & 0xFFFF));
        if (d.Left)
            out.Repeat(' ', pad);
        break;
    }
    }
}

template <class Source>
void Format(WChar* dst, size_t capacity, const WChar* format, Source& source)
{
    Output out{dst, capacity, 0};
    // A capacity of 1 has room for the terminator only, and a null format gives an empty text. No
    // argument is taken in either case.
    if (capacity < 2 || !format) {
        out.Finish();
        return;
    }
    const WChar* p = format;
    while (*p && !out.Full()) {
        if (*p != '%') {
            out.Put(*p++);
            continue;
        }
        if (p[1] == '%') {
            out.Put('%');
            p += 2;
            continue;
        }
        Directive d;
        p = ParseDirective(p + 1, &d);
        // The format ended inside the directive; what was written before it stays and is
        // terminated below.
        if (!p)
            break;
        // Two slots suffice: a "*" width and the value to convert.
        FmtKind kinds[2];
        size_t needed = 0;
        if (d.Star)
            kinds[needed++] = FmtKind::Int;
        const bool converts = ArgumentKind(d.Letter, &kinds[needed]);
        if (converts)
            ++needed;
        FmtArg args[2];
        // p already stands after the directive, so a refused one writes nothing and the text
        // behind it goes on.
        if (!source.Take(kinds, needed, args))
            continue;
        // The argument replaces any digits given before the "*"; zero or a negative value means no
        // padding.
        if (d.Star)
            d.Width = args[0].Int > 0 ? size_t(args[0].Int) : 0;
        // The value is the last one taken: args[1] after a "*", otherwise args[0].
        if (converts)
            Convert(out, d, args[needed - 1]);
    }
    out.Finish();
}

}  // namespace

void StrVPrintf(WChar* dst, size_t capacity, const WChar* format, va_list args)
{
    // The copy leaves the caller's list where it was. It is also needed for the pointer: where
    // va_list is an array type, the parameter has decayed and &args would have the wrong type.
    va_list copy;
    va_copy(copy, args);
    VaSource source{&copy};
    Format(dst, capacity, format, source);
    va_end(copy);
}

void StrPrintf(WChar* dst, size_t capacity, const WChar* format, ...)
{
    va_list args;
    va_start(args, format);
    StrVPrintf(dst, capacity, format, args);
    va_end(args);
}

void StrCatPrintf(WChar* dst, size_t capacity, const WChar* format, ...)
{
    // A dst with no terminator inside capacity yields capacity and is left untouched. With "abc"
    // in 10 units, formatting starts at dst + 3 with 7 units left.
    const size_t length = StrLenBounded(dst, capacity);
    if (length >= capacity)
        return;
    va_list args;
    va_start(args, format);
    StrVPrintf(dst + length, capacity - length, format, args);
    va_end(args);
}

void StrFormatChecked(WChar* dst, size_t capacity, const WChar* format, const FmtArg* args,
                      size_t count)
{
    CheckedSource source{args, count, 0};
    Format(dst, capacity, format, source);
}
