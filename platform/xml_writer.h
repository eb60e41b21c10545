// The XML text writer: UTF-8 documents (settings, node dumps, crash reports; skins, playlists
// and the library later) written element by element to a stream or into memory, with two
// spaces of indentation per level and CR LF line ends. It writes text only: parameter values
// become attribute text in xml_params.h.
//
// One XmlWriter value describes one open element; a child element gets a value of its own.
// A document is XmlWriteBegin, then per element XmlWriteChild, its attributes, its children
// and XmlWriteEnd, and finally XmlWriteEnd of the root. Attributes must come before the
// element's first child, which closes the start tag.
//
// Writing goes on after a stream error (the rest is cut at the buffer limits, never
// reported); the first failure is remembered for the whole document, so that a writer that
// must know whether its file is whole can ask XmlWriterFailed at the end.
#pragma once

#include <cstddef>

#include "runtime/array.h"
#include "runtime/charset.h"
#include "runtime/str.h"

struct Node;

struct XmlWriter {
    Node* Stream;          // not owned; set by the caller before XmlWriteBegin
    Array* Memory;         // not owned; when set, the bytes are appended here, not to Stream
    CharsetWord Charset;   // writing charset
    const WChar* Name;     // element name, not owned
    int Indent;
    int HasChildren;
    int* Failure;          // the document's first stream error (shared by its elements)
    int Status;            // the root's storage behind Failure
};

// Characters formatted by XmlWriterPrintf, bytes converted by XmlWriterWrite, characters of
// one parameter's value text with its terminator (the longest is a 4095-character path).
inline constexpr size_t XMLWRITER_FORMAT_CHARS = 512;
inline constexpr size_t XMLWRITER_BYTES = 1024;
inline constexpr size_t XMLWRITER_VALUE_CHARS = 4096;

// Writes the XML declaration and the root's start tag (attributes may follow). The stream
// or memory must be set first; the charset becomes the context's UTF-8 writing charset.
void XmlWriteBegin(XmlWriter* writer, const WChar* root);
// Opens a child element of parent (closing the parent's start tag when it is the first).
void XmlWriteChild(XmlWriter* child, XmlWriter* parent, const WChar* name);
// Ends the element: "/>" when it had no children, else its end tag.
void XmlWriteEnd(XmlWriter* writer);

// One attribute: name="value" with quotes, ampersands and angle brackets of the value
// escaped. The value is written whole, whatever its length.
void XmlWriteAttrText(XmlWriter* writer, const WChar* name, const WChar* value);

// Raw pieces of the document, written as they stand.
// Formats at most 511 characters (the system's formatter) and writes them.
void XmlWriterPrintf(XmlWriter* writer, const WChar* format, ...);
// Converts with the writer's charset into at most 1023 bytes, turns LF into CR LF while the
// result stays below 1024 bytes, and writes the bytes.
void XmlWriterWrite(XmlWriter* writer, const WChar* text);
// Writes a text of any length whole, as XmlWriterWrite would write it in one piece: in pieces
// that each convert within that limit, never splitting a surrogate pair.
void XmlWriterWriteAll(XmlWriter* writer, const WChar* text);

// Writes a text whole with quotes, ampersands and angle brackets as entities, for an
// attribute value or an element's text.
void XmlWriterWriteEscaped(XmlWriter* writer, const WChar* text);

// The first write error of the writer's document (ERR_OUTOFMEMORY when memory could not
// grow), 0 while every write succeeded.
int XmlWriterFailed(const XmlWriter* writer);
