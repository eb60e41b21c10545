// Node paths and parameter references written as text, and the context they are read in.
//
// A reference names a node by a dotted path through the node tree (panel.button, parent.x),
// by a name a singleton class is known under (Player.Volume) or by a class FourCC
// (PLAY.Volume); a parameter reference ends with the parameter's name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/str.h"

// One entry of the name table: the name points into a class string and is not owned; the
// node is cleared once a second node was added under the same name.
struct ParamTextName {
    const WChar* Name;
    Node* Target;
};

// The environment a parameter text is read in. Built by its user for one document or one
// value; the name table's nodes must outlive it. ParamTextContextFree releases the table.
struct ParamTextContext {
    Node* Current;           // where path lookup starts, or null
    int ScaleX;              // 16.16 factors for x and y unit values; 0: no scaling
    int ScaleY;
    FourCC RequiredClass;    // a node reference must be or derive from it (0: any)
    const WChar* EnumNames;  // comma-separated value names of the parameter read, or null
    Node* AliasA;            // nodes whose TYPE_NODETEXT entries hold "name:value" aliases
    Node* AliasB;
    Array Names;             // ParamTextName entries sorted by ASCII-folded name
};

// The parameter id of a node's name (a string).
inline constexpr int NODE_PARAM_NAME = 6;
// Path elements keep at most this many characters (longer identifiers are cut).
inline constexpr size_t NODE_PATH_ELEMENT_MAX = 31;
// Room for one element: in create mode the element is the whole rest of the text, kept up
// to the length of a string parameter.
inline constexpr size_t NODE_PATH_ELEMENT_CAPACITY = 260;

// The state of one path lookup.
struct NodePathState {
    int Create;              // the rest of the text may name a node to create
    FourCC RequiredClass;    // the node a path ends at must be of this class (0: any)
    const WChar* Cursor;     // advanced past what resolved; restored on failure
    ParamDesc* Param;        // set when the path ends with a parameter name, else null
    Node* Result;
};

int ParamTextContextHasName(const ParamTextContext* context, const WChar* name);
// 1 when the name was new; 0 for an empty name or one already present (that entry then
// no longer resolves) or when the table cannot grow.
int ParamTextContextAddName(ParamTextContext* context, Node* node, const WChar* name);
// Adds every live singleton node derived from NODE under its class's settings-section name.
void ParamTextContextIndexNodes(ParamTextContext* context, Context* ctx);
void ParamTextContextFree(ParamTextContext* context);
// Ordering of ParamTextName entries (ArrayCompareFn form; the key is a ParamTextName).
int NameEntryCompare(void* unused, const void* element, const void* key);

// Reads one element into `element` (NODE_PATH_ELEMENT_CAPACITY characters); 1 when a "."
// followed (and was consumed), else 0.
int NodePathReadElement(const WChar** cursor, int create, WChar* element);
int NodePathStep(Node* node, NodePathState* state);
int NodePathSearchChildren(Node* node, const WChar* element, NodePathState* state);
int NodePathResolve(Node* start, NodePathState* state);

// On failure the reference is {null, 0} and the cursor stays where it was.
int ParamRefParse(ParamRef* ref, ParamDesc* desc, const ParamTextContext* context,
                  const WChar** cursor);
// On failure the node is null and the cursor stays where it was.
int NodeRefParse(Node** node, const ParamTextContext* context, int create, const WChar** cursor);

// Empty for a null node, the class FourCC of a singleton, else the node's name. Answers 1.
int NodeRefToText(WChar* out, size_t capacity, Node* node);
// The node's text, "." when that is not empty, and the parameter's name; empty for a null
// node. Answers 1.
int ParamRefToText(WChar* out, size_t capacity, const ParamRef* ref);
