// Parameter values to text and back, by type code and text unit.
#include "framework/param_text.h"

#include <cstring>

#include "framework/node_path.h"
#include "runtime/fraction.h"
#include "runtime/packet_format.h"
#include "runtime/value_text.h"

namespace {

// Converts parameter values to text and back, driven by the type word: its type code picks the
// format and its unit refines it, for instance as a percentage, a hot key or a scaled coordinate.
// ParamToText and ParamFromText each try the scalar types first and then the compound ones.
// Reading also uses a ParamTextContext, which ParamTextContextSetParam prepares for one parameter
// with its value names and required class, and which holds the scale factors and the names for
// node references.
int LoadInt(const void* value) {
    int v = 0;
    memcpy(&v, value, sizeof(v));
    return v;
}

// Stores a value of `bytes` bytes into an output of `size` bytes, never past its end.
void Store(void* out, size_t size, const void* value, size_t bytes) {
    memcpy(out, value, bytes < size ? bytes : size);
}

void StoreInt(void* out, size_t size, int value) { Store(out, size, &value, sizeof(value)); }

// Scales by a 16.16 factor and rounds to nearest; 0 means no scaling, not a result of 0. With the
// factor 0x18000 (1.5), 3 becomes 294912, plus 0x8000 is 327680, shifted down 5. The product is
// formed in 64 bits because it can exceed an int.
int ScaleBy(int value, int scale) {
    return scale ? int((int64_t(value) * scale + 0x8000) >> 16) : value;
}

void BinaryToText(WChar* dst, size_t capacity, const uint8_t* bytes, size_t size) {
    if (!capacity)
        return;
    dst[0] = 0;
    size_t at = 0;
    // A byte is written only if both digits and the terminator fit, so the text never ends in half
    // a byte: a capacity of 5 holds two bytes, a capacity of 4 just one.
    for (size_t i = 0; i < size && at + 2 < capacity; ++i, at += 2)
        StrPrintf(dst + at, capacity - at, u"%02X", int(bytes[i]));
}

// Pairs of hex digits, one byte each, up to the value size; the first pair that is not hex
// ends the reading and leaves the rest of the value as it was.
void BinaryFromText(uint8_t* out, size_t size, const WChar* text) {
    // A single digit left at the end has no partner and is ignored.
    for (size_t i = 0; i < size && text[0] && text[1]; ++i, text += 2) {
        int high = CharHexValue(text[0]);
        int low = CharHexValue(text[1]);
        if (high < 0 || low < 0)
            break;
        out[i] = uint8_t(high << 4 | low);
    }
}

// The value need not be terminated within its size: copying stops at the terminator, at the end of
// the value or when the output is full, whichever comes first.
void TextToText(WChar* dst, size_t capacity, const WChar* value, size_t size) {
    size_t limit = size / sizeof(WChar);
    if (!capacity)
        return;
    size_t n = 0;
    for (; n + 1 < capacity && n < limit && value[n]; ++n)
        dst[n] = value[n];
    dst[n] = 0;
}

}  // namespace

// A value of size 0 counts as zero.
bool ParamIsZero(const void* value, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i])
            return false;
    return true;
}

namespace {

// The text of a number, colour, code or time; false for a type that is none of them.
bool ScalarToText(WChar* dst, size_t capacity, const void* value, int code, uint32_t unit) {
    switch (code) {
    case TYPE_BOOL:
    case TYPE_BIT:
        IntToStr(dst, capacity, LoadInt(value), 0);
        break;
    case TYPE_INT: {
        int v = LoadInt(value);
        // A percentage is kept as an int in 1024ths, so 512 stands for one half.
        if (unit == UNIT_PERCENT) {
            Fraction f{v, 1024};
            FractionToStr(dst, capacity, &f, -1, 1);
        } else if (unit == UNIT_HOTKEY) {
            HotKeyToText(dst, capacity, uint32_t(v), 1);
        } else {
            IntToStr(dst, capacity, v, 0);
        }
        break;
    }
    case TYPE_COLOR:
        ColorToStr(dst, capacity, Rgba(LoadInt(value)));
        break;
    case TYPE_FOURCC:
        FourCCToStr(dst, capacity, FourCC(LoadInt(value)));
        break;
    case TYPE_TICK:
        TimeToStr(dst, capacity, Tick(LoadInt(value)), 0, 1, 0);
        break;
    case TYPE_BYTE:
        IntToStr(dst, capacity, *static_cast<const uint8_t*>(value), 0);
        break;
    case TYPE_SHORT: {
        int16_t v;
        // Just two bytes are read: LoadInt would take four and run past the value.
        memcpy(&v, value, sizeof(v));
        IntToStr(dst, capacity, v, 0);
        break;
    }
    case TYPE_UINT:
    // Type code 33 is handled exactly like TYPE_UINT, here and when reading.
    case 33:
        IntToStr(dst, capacity, LoadInt(value), unit == UNIT_HEX);
        break;
    case TYPE_INT64: {
        int64_t v;
        memcpy(&v, value, sizeof(v));
        Int64ToStr(dst, capacity, v);
        break;
    }
    // Not a scalar: the caller goes on to CompoundToText.
    default:
        return false;
    }
    return true;
}

// The text of a value made of parts or of a reference (fraction, text, rectangle, point, node,
// bytes, packet format, parameter reference); other types give the empty text.
void CompoundToText(WChar* dst, size_t capacity, const void* value, size_t size, int code, uint32_t unit) {
    switch (code) {
    case TYPE_FRACTION: {
        Fraction f;
        memcpy(&f, value, sizeof(f));
        // Without the percent unit both parts are written out, as in "16:9", the form
        // ParamFromText recognises by its colon.
        if (unit == UNIT_PERCENT)
            FractionToStr(dst, capacity, &f, -1, 1);
        else
            StrPrintf(dst, capacity, u"%d:%d", int(f.Num), int(f.Den));
        break;
    }
    case TYPE_STRING:
        TextToText(dst, capacity, static_cast<const WChar*>(value), size);
        break;
    case TYPE_RECT: {
        int r[4];
        memcpy(r, value, sizeof(r));
        StrPrintf(dst, capacity, u"%d,%d,%d,%d", r[0], r[1], r[2], r[3]);
        break;
    }
    case TYPE_POINT: {
        int p[2];
        memcpy(p, value, sizeof(p));
        StrPrintf(dst, capacity, u"%d,%d", p[0], p[1]);
        break;
    }
    case TYPE_NODE: {
        Node* node;
        memcpy(&node, value, sizeof(node));
        NodeRefToText(dst, capacity, node);
        break;
    }
    case TYPE_BINARY:
        BinaryToText(dst, capacity, static_cast<const uint8_t*>(value), size);
        break;
    case TYPE_PACKETFORMAT:
        PacketFormatDebugText(dst, capacity, static_cast<const PacketFormat*>(value));
        break;
    case TYPE_PARAMREF: {
        ParamRef ref;
        memcpy(&ref, value, sizeof(ref));
        ParamRefToText(dst, capacity, &ref);
        break;
    }
    // Nothing is written, so the text stays empty as ParamToText left it.
    default:
        break;
    }
}

// Stores a number, colour, code or time read from text; false for a type that is none of them.
bool ScalarFromText(void* out, size_t size, uint32_t type, ParamTextContext* context, const WChar* text) {
    const int code = int(type & TYPE_MASK);
    const uint32_t unit = ParamTypeUnit(type);
    switch (code) {
    case TYPE_BOOL:
    case TYPE_BIT:
        StoreInt(out, size, StrToInt(text, -1));
        return true;
    case TYPE_INT:
        if (unit == UNIT_PERCENT) {
            Fraction f;
            StrToFraction(text, &f, 1);
            // The inverse of the percent output: a fraction of 1/2 is stored as 1024 * 1 / 2 =
            // 512.
            StoreInt(out, size, MulDivRound(1024, f.Num, f.Den));
        } else if (unit == UNIT_HOTKEY) {
            StoreInt(out, size, int(HotKeyFromText(text, 1)));
        } else {
            StoreInt(out, size, IntParseScaled(text, type, context));
        }
        return true;
    case TYPE_COLOR:
        StoreInt(out, size, int(StrToColor(text)));
        return true;
    case TYPE_FOURCC:
        StoreInt(out, size, int(StrToFourCC(text, unit == UNIT_FOURCC)));
        return true;
    case TYPE_TICK:
        StoreInt(out, size, int(StrToTime(text)));
        return true;
    case TYPE_BYTE: {
        // The number is parsed and scaled as an int and then cut to eight bits without clamping,
        // so 300 is stored as 44.
        uint8_t v = uint8_t(IntParseScaled(text, type, context));
        Store(out, size, &v, sizeof(v));
        return true;
    }
    case TYPE_SHORT: {
        // Cut to 16 bits in the same way.
        int16_t v = int16_t(IntParseScaled(text, type, context));
        Store(out, size, &v, sizeof(v));
        return true;
    }
    case TYPE_UINT:
    case 33:
        StoreInt(out, size, IntParseScaled(text, type, context));
        return true;
    case TYPE_INT64: {
        int64_t v = StrToInt64(text);
        Store(out, size, &v, sizeof(v));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Answers 0 only when the type word asks to omit zero values and this one is zero. The answer 1
// can still come with an empty text, for example for a type without a text form.
int ParamToText(WChar* dst, size_t capacity, const void* value, size_t size, uint32_t type) {
    const int code = int(type & TYPE_MASK);
    const uint32_t unit = ParamTypeUnit(type);
    // A size of 0 means that the caller relies on the type's own size.
    if (!size)
        size = ParamTypeSize(type);
    static const uint8_t zeros[8] = {};
    // Stands in for a null value. The size is cut to these eight bytes so that nothing is read
    // past them; a type that needs more then fails the whole-value test below and gives the empty
    // text. A string gets one terminator.
    if (!value) {
        value = zeros;
        size = code == TYPE_STRING ? sizeof(WChar) : size < sizeof(zeros) ? size : sizeof(zeros);
    }
    if (type & PFLAG_OMITZERO) {
        // A string is empty by its first character, whatever follows the terminator in its buffer.
        bool empty = code == TYPE_STRING ? size < sizeof(WChar) || !static_cast<const WChar*>(value)[0]
                                         : ParamIsZero(value, size);
        // `dst` has not been touched at this point, so after an answer of 0 it must not be read as
        // the result.
        if (empty)
            return 0;
    }
    if (capacity)
        dst[0] = 0;
    // Fixed-size types need their whole value; a shorter one gives the empty text.
    bool whole = size >= ParamTypeSize(type) || code == TYPE_STRING || code == TYPE_BINARY;
    if (!whole)
        return 1;

    if (!ScalarToText(dst, capacity, value, code, unit))
        CompoundToText(dst, capacity, value, size, code, unit);
    return 1;
}

// The answer tells whether the type could be read, not whether the text was well formed: a number
// always answers 1. Node and parameter references do answer 0 when they cannot be resolved.
int ParamFromText(void* out, size_t size, uint32_t type, ParamTextContext* context,
                  const WChar* text) {
    const int code = int(type & TYPE_MASK);
    const uint32_t unit = ParamTypeUnit(type);
    if (!text)
        text = u"";
    if (ScalarFromText(out, size, type, context, text))
        return 1;
    switch (code) {
    case TYPE_FRACTION: {
        Fraction f{0, 0};
        bool pair = false;
        // A colon anywhere selects the "num:den" form, so "16:9" gives 16 and 9; other text goes
        // to the general fraction parser.
        for (const WChar* c = text; *c; ++c)
            pair = pair || *c == ':';
        if (pair)
            StrScanf(text, u"%d:%d", &f.Num, &f.Den);
        else
            StrToFraction(text, &f, unit == UNIT_PERCENT);
        Store(out, size, &f, sizeof(f));
        return 1;
    }
    case TYPE_STRING:
        // The size is in bytes while StrCopy counts characters; an output too small for one
        // character is left alone.
        if (size >= sizeof(WChar))
            StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), text);
        return 1;
    case TYPE_NODE: {
        Node* node = nullptr;
        int read = 0;
        // References cannot be looked up without a context, so null is stored and the answer is 0.
        if (context) {
            const WChar* cursor = text;
            // The new-node unit turns on create mode, in which the whole text is one name and a
            // node may be created for it.
            read = NodeRefParse(&node, context, unit == UNIT_NODENEW, &cursor);
        }
        // Stored on failure too, so the output then holds null rather than its old content.
        Store(out, size, &node, sizeof(node));
        return read;
    }
    case TYPE_BINARY:
        BinaryFromText(static_cast<uint8_t*>(out), size, text);
        return 1;
    case TYPE_PARAMREF: {
        ParamRef ref{nullptr, 0};
        int read = 0;
        if (context) {
            ParamDesc desc{};
            const WChar* cursor = text;
            read = ParamRefParse(&ref, &desc, context, &cursor);
        }
        Store(out, size, &ref, sizeof(ref));
        return read;
    }
    // The output is left unchanged for types that cannot be read here.
    default:
        return 0;
    }
}

int IntParseScaled(const WChar* text, uint32_t type, const ParamTextContext* context) {
    int value;
    // Value names are tried before numbers, and a match gives its position in the list. The
    // scaling below applies to that position as well if the unit is x or y.
    int index = context && context->EnumNames ? StrListFind(text, context->EnumNames) : -1;
    value = index >= 0 ? index : StrToInt(text, -1);
    if (context) {
        uint32_t unit = ParamTypeUnit(type);
        if (unit == UNIT_X)
            value = ScaleBy(value, context->ScaleX);
        else if (unit == UNIT_Y)
            value = ScaleBy(value, context->ScaleY);
    }
    return value;
}

int PointParseScaled(void* out, size_t* elementSize, int elementType,
                     const ParamTextContext* context, const WChar** cursor) {
    // Answers 0 with the output, its size and the cursor untouched, since nothing has been read
    // yet.
    if (elementType != TYPE_POINT16 || !context)
        return 0;
    int pair[2];
    if (!ScanPair(cursor, pair))
        return 0;
    // Each coordinate has its own factor, and the result is cut to 16 bits after scaling.
    int16_t point[2] = {int16_t(ScaleBy(pair[0], context->ScaleX)),
                        int16_t(ScaleBy(pair[1], context->ScaleY))};
    memcpy(out, point, sizeof(point));
    *elementSize = sizeof(point);
    return 1;
}

void ParamTextContextSetParam(ParamTextContext* context, Node* node, int id, uint32_t type) {
    if (!context)
        return;
    // Reset to null for other units; otherwise the names of a parameter read earlier would be
    // matched against this one's text.
    context->EnumNames = ParamTypeUnit(type) == UNIT_CHOICES
                             ? reinterpret_cast<const WChar*>(NodeGetMeta(node, id, META_VALUENAMES))
                             : nullptr;
    // Changed for node parameters alone. A filter of 0 accepts any class, and other types leave
    // the previous class in place.
    if (int(type & TYPE_MASK) == TYPE_NODE)
        context->RequiredClass = FourCC(NodeGetMeta(node, id, META_CLASSFILTER));
}
