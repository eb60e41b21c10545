// Parameters and XML: one attribute value read into a node parameter (a constant, or an
// expression bound to the parameter), and parameter values written as attributes through
// the XML text writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "framework/node.h"
#include "platform/text_reader.h"
#include "platform/xml_writer.h"

struct ParamTextContext;

// Longest attribute value read, in bytes of the document: the longest value text written,
// each character escaped (at most six bytes, as "&quot;").
inline constexpr size_t XML_VALUE_CHARS = 6 * (XMLWRITER_VALUE_CHARS - 1);

// Room for one attribute value of XML_VALUE_CHARS characters and its end, on the heap (too
// large for the stacks of recursive readers); Text is null when the memory cannot be had.
struct XmlValueBuffer {
    std::unique_ptr<WChar[]> Text{new (std::nothrow) WChar[XML_VALUE_CHARS + 1]};
};

// How XmlReadNodeParam treats a value.
enum : int {
    XMLPARAM_CONSTANT = 0,   // constants only
    XMLPARAM_EXPR = 1,       // expressions allowed
    XMLPARAM_KEEPTEXT = 2,   // expressions, and a text that cannot be used is kept as raw text
};

// "=" and the quoted or bare value, converted with ParamFromText. 1 when read.
int XmlReadParamValue(TextReader* reader, void* out, size_t size, uint32_t type,
                      ParamTextContext* context);
// "=" and the value of an attribute, applied to the node's parameter. 1 when applied (an
// expression counts as applied even when it does not compile), else 0.
int XmlReadNodeParam(TextReader* reader, Node* node, const ParamDesc* desc,
                     ParamTextContext* context, int mode);

// What XmlApplyNodeParam did with a value text.
enum : int {
    XMLPARAM_NOT_APPLIED = 0,    // the text did not convert (or the node refused the value)
    XMLPARAM_APPLIED = 1,        // a constant set, or an expression bound
    XMLPARAM_EXPR_FAILED = 2,    // an expression that does not compile
};
// The value text of an attribute applied to the node's parameter, as XmlReadNodeParam does
// after reading it; the result says how it went.
int XmlApplyNodeParam(Node* node, const ParamDesc* desc, ParamTextContext* context, int mode,
                      const WChar* text);

// One attribute from a parameter value of the given type word (value size from the type).
int XmlWriteAttr(XmlWriter* writer, const WChar* name, const void* value, uint32_t type);
// One attribute from a parameter value: the value's text form with strings escaped, hot keys
// as "#" and hexadecimal, pointers as addresses (with module and offset for code pointers),
// nodes, pins and parameter references as node references. 1 when written, 0 when the value
// was omitted (PFLAG_OMITZERO and an empty value).
int XmlWriteAttrValue(XmlWriter* writer, const WChar* name, const void* value, size_t size,
                      uint32_t type);

// Every parameter whose type word masked equals `value` and whose NodeGet answers 0 or ERR_NOTSUPPORTED,
// as attributes (pins also with their packet format under the name and "_Format").
void XmlWriteParams(XmlWriter* writer, Node* node, uint32_t mask, uint32_t value);
// A node reference: `name` = the node's address, name + "_Class" = its class (when not null),
// name + "_Id" = id (when not 0). The scratch buffer holds the attribute names.
void XmlWriteNodeRef(XmlWriter* writer, const WChar* name, Node* node, int id, WChar* scratch,
                     size_t capacity);

// An address as lower-case hexadecimal: at least 8 digits and every digit of the value.
void PointerToText(WChar* dst, size_t capacity, uintptr_t value);
