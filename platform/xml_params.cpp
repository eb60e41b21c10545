// Attribute values read into node parameters, and parameter values written as attributes.
#include "platform/xml_params.h"

#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/expr.h"
#include "framework/node_params.h"
#include "framework/node_path.h"
#include "framework/param_text.h"
#include "platform/xml_reader.h"
#include "runtime/array.h"
#include "runtime/errors.h"

namespace {

// The value buffer of a constant; the 520-byte types may declare a larger maximum size.
constexpr size_t kValueBytes = 520;
// The companion id of a pin that answers its packet format.
constexpr int kPinFormat = 0x10000;

// Type codes whose text may be an expression when it looks like one.
bool NumericExprType(int code) {
    return code == TYPE_BOOL || code == TYPE_INT || code == TYPE_FRACTION || code == TYPE_COLOR ||
           code == TYPE_BIT;
}

// After an optional sign: a letter or an operator character makes an expression, so #FF0000,
// 0x10 and Player.Volume > 0 are expressions while 42 and -3 are constants.
bool LooksLikeExpression(const WChar* text) {
    if (*text == '+' || *text == '-')
        ++text;
    for (; *text; ++text) {
        if (CharIsAlpha(*text))
            return true;
        for (const WChar* op = u"+-<>()=*/!%"; *op; ++op)
            if (*text == *op)
                return true;
    }
    return false;
}

void KeepRawText(Node* node, int id, const WChar* text) {
    NodeDataSet(node, id, TYPE_RAWTEXT, text);
}

// A point list: "(x, y)" pairs with optional commas between them, set as one Array.
int ReadPointArray(Node* node, const ParamDesc* desc, ParamTextContext* context,
                   const WChar* text) {
    int elementType = int(NodeGetMeta(node, desc->Id, META_ELEMTYPE));
    Array points{};
    const WChar* cursor = text;
    for (;;) {
        uint8_t element[16];
        size_t elementSize = 0;
        if (!PointParseScaled(element, &elementSize, elementType, context, &cursor))
            break;
        if (!ArrayAppend(&points, element, elementSize, 0))
            break;
        ScanChar(&cursor, ',');
    }
    int result = NodeSet(node, desc->Id, &points, sizeof(points)) == 0;
    ArrayFree(&points);
    return result;
}

}  // namespace

int XmlReadParamValue(TextReader* reader, void* out, size_t size, uint32_t type,
                      ParamTextContext* context) {
    XmlValueBuffer text;
    if (!text.Text || !XmlReadAttrValue(reader, text.Text.get(), XML_VALUE_CHARS + 1))
        return 0;
    return ParamFromText(out, size, type, context, text.Text.get());
}

int XmlReadNodeParam(TextReader* reader, Node* node, const ParamDesc* desc,
                     ParamTextContext* context, int mode) {
    XmlValueBuffer text;
    if (!text.Text || !XmlReadAttrValue(reader, text.Text.get(), XML_VALUE_CHARS + 1))
        return 0;
    return XmlApplyNodeParam(node, desc, context, mode, text.Text.get()) != XMLPARAM_NOT_APPLIED;
}

int XmlApplyNodeParam(Node* node, const ParamDesc* desc, ParamTextContext* context, int mode,
                      const WChar* text) {
    const size_t size = NodeParamSize(node, desc->Id, desc->Type);
    ParamTextContext local{};
    if (!context)
        context = &local;
    ParamTextContextSetParam(context, node, desc->Id, desc->Type);

    const int code = int(desc->Type & TYPE_MASK);
    if (code == TYPE_ARRAY)
        return ReadPointArray(node, desc, context, text);

    // Hot keys and named values are never expressions.
    if (mode != XMLPARAM_CONSTANT && !context->EnumNames &&
        ParamTypeUnit(desc->Type) != UNIT_HOTKEY) {
        bool expression = NumericExprType(code) ? LooksLikeExpression(text)
                                                : code == TYPE_STRING && text[0];
        if (expression) {
            if (ExprCompile(node, desc, context, text, nullptr) == 0)
                return XMLPARAM_APPLIED;
            if (mode == XMLPARAM_KEEPTEXT)
                KeepRawText(node, desc->Id, text);
            return XMLPARAM_EXPR_FAILED;
        }
    }

    std::vector<uint8_t> value(size > kValueBytes ? size : kValueBytes);
    if (ParamFromText(value.data(), size, desc->Type, context, text))
        return NodeSet(node, desc->Id, value.data(), size) == 0 ? XMLPARAM_APPLIED
                                                               : XMLPARAM_NOT_APPLIED;
    if (mode == XMLPARAM_KEEPTEXT)
        KeepRawText(node, desc->Id, text);
    return XMLPARAM_NOT_APPLIED;
}

void PointerToText(WChar* dst, size_t capacity, uintptr_t value) {
    uint64_t v = value;
    if (v >> 32)
        StrPrintf(dst, capacity, u"%x%08x", unsigned(v >> 32), unsigned(v & 0xFFFFFFFFu));
    else
        StrPrintf(dst, capacity, u"%08x", unsigned(v));
}

int XmlWriteAttr(XmlWriter* writer, const WChar* name, const void* value, uint32_t type) {
    return XmlWriteAttrValue(writer, name, value, 0, type);
}

int XmlWriteAttrValue(XmlWriter* writer, const WChar* name, const void* value, size_t size,
                      uint32_t type) {
    const int code = int(type & TYPE_MASK);
    const uint32_t unit = ParamTypeUnit(type);
    const size_t typeSize = ParamTypeSize(type);
    const bool whole = value && (size ? size : typeSize) >= typeSize;

    if (code == TYPE_NODE || code == TYPE_PIN || code == TYPE_PARAMREF) {
        // Written as the address, class and id: the text form (the node's name) is not read,
        // so a dump never asks a node more than its class.
        if ((type & PFLAG_OMITZERO) && (!whole || ParamIsZero(value, typeSize)))
            return 0;
        Node* node = nullptr;
        int id = 0;
        if (whole && code == TYPE_NODE) {
            memcpy(&node, value, sizeof(node));
        } else if (whole) {
            // Pins and parameter references are both {node, id}.
            ParamRef ref;
            memcpy(&ref, value, sizeof(ref));
            node = ref.Target;
            id = ref.Id;
        }
        WChar scratch[64];
        XmlWriteNodeRef(writer, name, node, id, scratch, 64);
        return 1;
    }
    WChar text[XMLWRITER_VALUE_CHARS];
    if (!ParamToText(text, XMLWRITER_VALUE_CHARS, value, size, type))
        return 0;
    if (code == TYPE_INT && unit == UNIT_HOTKEY && whole) {
        int key;
        memcpy(&key, value, sizeof(key));
        StrPrintf(text, XMLWRITER_VALUE_CHARS, u"#%x", key);
    } else if (code == TYPE_POINTER && whole) {
        uintptr_t address;
        memcpy(&address, value, sizeof(address));
        PointerToText(text, XMLWRITER_VALUE_CHARS, address);
        WChar module[64];
        uintptr_t offset = 0;
        if (unit == UNIT_CODE &&
            ModuleFindAddress(reinterpret_cast<const void*>(address), module, 64, &offset)) {
            WChar offsetText[24];
            PointerToText(offsetText, 24, offset);
            StrCatPrintf(text, XMLWRITER_VALUE_CHARS, u" %s:%s", module, offsetText);
        }
    }
    // Every value is escaped, not only strings: a FourCC or a module name may hold a quote
    // or an ampersand too, and the document must stay well-formed.
    XmlWriteAttrText(writer, name, text);
    return 1;
}

void XmlWriteNodeRef(XmlWriter* writer, const WChar* name, Node* node, int id, WChar* scratch,
                     size_t capacity) {
    WChar address[24];
    PointerToText(address, 24, reinterpret_cast<uintptr_t>(node));
    XmlWriteAttrText(writer, name, address);
    if (node) {
        WChar cls[8];
        FourCCToStr(cls, 8, NodeGetClassId(node));
        StrPrintf(scratch, capacity, u"%s_Class", name);
        XmlWriteAttrValue(writer, scratch, cls, sizeof(cls), TYPE_STRING);
    }
    if (id) {
        WChar number[16];
        StrPrintf(number, 16, u"%d", id);
        StrPrintf(scratch, capacity, u"%s_Id", name);
        XmlWriteAttrText(writer, scratch, number);
    }
}

void XmlWriteParams(XmlWriter* writer, Node* node, uint32_t mask, uint32_t value) {
    Array descs{};
    NodeListParams(node, &descs);
    std::vector<uint8_t> buffer;
    for (const ParamDesc* d = ArrayBegin<ParamDesc>(&descs); d != ArrayEnd<ParamDesc>(&descs); ++d) {
        if ((d->Type & mask) != value)
            continue;
        size_t size = NodeParamSize(node, d->Id, d->Type);
        if (!size)
            continue;
        buffer.assign(size, 0);
        int result = NodeGet(node, d->Id, buffer.data(), size);
        if (result != 0 && result != ERR_NOTSUPPORTED)
            continue;
        WChar name[40];
        NodeParamName(node, d->Id, name, 40);
        XmlWriteAttrValue(writer, name, buffer.data(), size, d->Type);
        if ((d->Type & TYPE_MASK) != TYPE_PIN)
            continue;
        const size_t formatSize = ParamTypeSize(TYPE_PACKETFORMAT);
        buffer.assign(formatSize, 0);
        if (NodeGet(node, d->Id | kPinFormat, buffer.data(), formatSize) == 0) {
            StrConcat(name, 40, u"_Format");
            XmlWriteAttrValue(writer, name, buffer.data(), formatSize, TYPE_PACKETFORMAT);
        }
    }
    ArrayFree(&descs);
}
