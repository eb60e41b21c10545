// A pull-style XML reader over a TextReader: it walks elements and attributes without
// building a tree. Callers keep track of depth by the calling pattern:
//     XmlNextChild gives an element; XmlReadAttrName / XmlReadAttrValue (or
//     XmlSkipAttrValue) read its attributes until XmlReadAttrName gives 0; XmlNextChild then
//     gives its children until 0. Calling XmlNextChild before the attributes are finished
//     skips the element instead.
// The walk never reports malformed XML: it ends at the end of input. XmlDocumentComplete
// tells afterwards whether the document was whole.
#pragma once

#include "platform/text_reader.h"

// Moves past the next "<", skipping comments and CDATA sections. 0 at the end of input.
int XmlSkipToTag(TextReader* reader);
// The next attribute name of the pending start tag; 0 when the tag ended ("/>" also sets
// the self-closing flag) or no tag is pending.
int XmlReadAttrName(TextReader* reader, WChar* dst, size_t capacity);
// "=" then a quoted or bare value. 1 unless there is no "=" or the input ended.
int XmlReadAttrValue(TextReader* reader, WChar* dst, size_t capacity);
// The same, answering the bytes the value took (more than capacity - 1: it was cut), or -1
// without a value.
int XmlReadAttrValueTaken(TextReader* reader, WChar* dst, size_t capacity);
void XmlSkipAttrValue(TextReader* reader);
// Drops the attributes until the start tag ends.
void XmlSkipAttrs(TextReader* reader);
// The next child element's name (dst may be null); 0 at the parent's end tag or at the end
// of input.
int XmlNextChild(TextReader* reader, WChar* dst, size_t capacity);
// Skips the current element with its attributes and all it holds.
void XmlSkipElement(TextReader* reader);
// Flat walk: the next tag's name, an end tag's with a leading "/"; 0 at the end of input.
int XmlNextElement(TextReader* reader, WChar* dst, size_t capacity);
// The text up to the next tag (whose "<" stays), after the pending attributes: character
// data with its references decoded and the content of CDATA sections as it stands, comments
// between them dropped. 0 only when the input had ended.
int XmlReadText(TextReader* reader, WChar* dst, size_t capacity);
// Opens the reader on the stream, reads the XML declaration (its encoding becomes the
// charset), skips DOCTYPE and processing instructions and checks the root's name (ASCII
// case ignored). 1 positioned in the root's start tag (its attributes skipped unless
// keepAttrs), else 0.
int XmlOpenDocument(TextReader* reader, Node* stream, Context* ctx, const WChar* root,
                    int keepAttrs);
// XmlOpenDocument's walk to the root on a reader already open (bytes it holds come first).
int XmlReadRoot(TextReader* reader, const WChar* root, int keepAttrs);
// Once the walk of the root's children ended (XmlNextChild gave 0): 1 when the document is
// whole, the root closed by its own end tag (or by "/>" when rootClosed says so) and followed
// only by blanks, comments and processing instructions, with no 0 byte anywhere; 0 for a
// document cut off, damaged or followed by anything else.
int XmlDocumentComplete(TextReader* reader, const WChar* root, int rootClosed);
