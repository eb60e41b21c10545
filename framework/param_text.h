// Parameter values as text: the one text form of every parameter type, chosen by the type
// code (bits 0-5 of the type word) and the text unit (bits 24-28). Settings files, skins,
// dumps and the user interface all write and read values through these two functions, so
// what is written reads back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/str.h"

struct ParamTextContext;

// Text units beyond UNIT_HEX and UNIT_CHOICES (node.h).
inline constexpr uint32_t UNIT_PERCENT = 2;     // int in 1/1024 units, Fraction as percent
inline constexpr uint32_t UNIT_FOURCC = 8;      // read upper-cased
inline constexpr uint32_t UNIT_HOTKEY = 9;
inline constexpr uint32_t UNIT_CODE = 10;       // code pointer: module name and offset
inline constexpr uint32_t UNIT_NODENEW = 11;    // node reference created when missing
inline constexpr uint32_t UNIT_X = 12;          // scaled by the context's x scale
inline constexpr uint32_t UNIT_Y = 13;          // scaled by the context's y scale

inline constexpr uint32_t ParamTypeUnit(uint32_t typeWord) { return typeWord >> 24 & 0x1f; }

// Element type of point arrays read by PointParseScaled.
inline constexpr int TYPE_POINT16 = 28;

// Writes the text form of the value (size 0: the type's size) and returns 1; returns 0
// without writing when PFLAG_OMITZERO is set and the value is empty or all zero bytes.
int ParamToText(WChar* dst, size_t capacity, const void* value, size_t size, uint32_t type);
// True when all size bytes of value are zero: the empty value PFLAG_OMITZERO leaves out
// for every type but strings.
bool ParamIsZero(const void* value, size_t size);
// Reads the text form into the value (size bytes). 1 when read (the reference types: the
// result of their parse), 0 for types that are not read from text.
int ParamFromText(void* out, size_t size, uint32_t type, ParamTextContext* context,
                  const WChar* text);

// A name of the context's name list gives its index; else a number (decimal or "0x" hex),
// scaled for the x and y units when the context has that scale.
int IntParseScaled(const WChar* text, uint32_t type, const ParamTextContext* context);
// One "(x, y)" pair of a point array (element type 28, context required), each scaled and
// stored as 16 bits; the element size is 4. 1 when read.
int PointParseScaled(void* out, size_t* elementSize, int elementType,
                     const ParamTextContext* context, const WChar** cursor);
// Prepares the context for reading a value of the parameter: its value names (unit 7) and
// the class a node reference must have (type 10).
void ParamTextContextSetParam(ParamTextContext* context, Node* node, int id, uint32_t type);
