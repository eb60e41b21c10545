// Resolving node paths and parameter references written as text, and writing them back.
#include "framework/node_path.h"

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"

namespace {

// Turns dotted text into a node or a node's parameter, and writes such references back as text.
// The two parse functions try the context's name table first; when that gives no usable node,
// NodePathResolve walks from the current node up through its parents and tries the text at each
// one, ending with a lookup by class code. The lookup state is a NodePathState: its cursor moves
// forward as elements are read and goes back when a step fails, so that the next candidate sees
// the same text.
constexpr size_t NAME_TABLE_BLOCK = 16 * sizeof(ParamTextName);
constexpr size_t NAME_CAPACITY = 260;   // a string parameter's characters

// AsTree is a bare cast, so this test has to come before any read of Parent, Next or FirstChild on
// a node that may not derive from TREE.
bool IsTree(Node* node) { return node && NodeIsA(node, CLASS_TREE); }

// A null node fails even when no class is required; a required class of 0 accepts any other node.
bool IsOfClass(Node* node, FourCC required) {
    return node && (!required || NodeIsA(node, required));
}

// The node's "Name", empty when it has none or it cannot be read.
void ReadName(Node* node, WChar* name) {
    if (NodeGet(node, NODE_PARAM_NAME, name, NAME_CAPACITY * sizeof(WChar)) != 0)
        name[0] = 0;
    // The last character is forced to be a terminator, so a value that fills the whole buffer
    // still ends inside it.
    name[NAME_CAPACITY - 1] = 0;
}

// A hit can be an entry whose Target is null because its name is ambiguous, so callers that need a
// node test both the entry and its Target.
const ParamTextName* FindName(const ParamTextContext* context, const WChar* name) {
    if (!name || !*name || !ArraySize(&context->Names))
        return nullptr;
    // Only the name of the key takes part in the comparison, so the node can stay null.
    ParamTextName key{name, nullptr};
    int found = 0;
    int index = ArrayFind(&context->Names, -1, sizeof(ParamTextName), &key, NameEntryCompare,
                          nullptr, &found);
    return found ? ArrayBegin<ParamTextName>(&context->Names) + index : nullptr;
}

// Reads every element of a path; `last` and `before` get the last two (before stays empty
// for a single element).
void ReadAllElements(const WChar** cursor, int create, WChar* last, WChar* before) {
    // For "a.b.c" the loop runs for "a" and "b", which leaves "b" in `before`, and the read that
    // ends it puts "c" in `last`. In create mode the first read takes the whole text, so `before`
    // stays empty.
    before[0] = 0;
    while (NodePathReadElement(cursor, create, last))
        StrCopy(before, NODE_PATH_ELEMENT_CAPACITY, last);
}

// Creates a node of the required class as the first child of a root, named by the rest of
// the text. Only TREE classes can be linked in.
int CreateAtRoot(Node* root, NodePathState* state) {
    Node* created = NodeCreate(state->RequiredClass);
    if (!created)
        return 0;
    // TreeSetParent calls through the TREE vtable and writes TREE fields, so a node of another
    // class is deleted again and the lookup fails.
    if (!IsTree(created)) {
        NodeDelete(created);
        return 0;
    }
    TreeSetParent(created, root, AsTree(root)->FirstChild);
    NodeSet(created, NODE_PARAM_NAME, state->Cursor, StrByteSize(state->Cursor));
    // The whole rest of the text became the name, dots included, so it counts as consumed.
    state->Cursor += StrLen(state->Cursor);
    state->Result = created;
    return 1;
}

}  // namespace

// Insertion and lookup share this ordering. Changing how it folds case would break searches in
// tables already sorted by it.
int NameEntryCompare(void*, const void* element, const void* key) {
    return StrCompareNoCaseAscii(static_cast<const ParamTextName*>(element)->Name,
                                 static_cast<const ParamTextName*>(key)->Name);
}

// Also answers 1 for an ambiguous name, whose entry stays in the table without a node.
int ParamTextContextHasName(const ParamTextContext* context, const WChar* name) {
    return FindName(context, name) != nullptr;
}

int ParamTextContextAddName(ParamTextContext* context, Node* node, const WChar* name) {
    if (!name || !*name)
        return 0;
    ParamTextName entry{name, node};
    int found = 0;
    // When the name is absent, the index is the place where it belongs; inserting there keeps the
    // table sorted for later searches.
    int index = ArrayFind(&context->Names, -1, sizeof(entry), &entry, NameEntryCompare, nullptr,
                          &found);
    if (found) {
        // A second node under one name: the name no longer tells which one is meant.
        ArrayBegin<ParamTextName>(&context->Names)[index].Target = nullptr;
        return 0;
    }
    return ArrayInsert(&context->Names, size_t(index) * sizeof(entry), &entry, sizeof(entry),
                       NAME_TABLE_BLOCK);
}

// Walks the classes rather than the nodes: a class counts only if it is a singleton, its node is
// found in this context and its section name is not empty. The entries keep pointers to those
// class strings.
void ParamTextContextIndexNodes(ParamTextContext* context, Context* ctx) {
    Array ids{};
    ClassListDerived(ContextNode(ctx), &ids, CLASS_NODE);
    for (size_t i = 0; i < ArrayCount<FourCC>(&ids); ++i) {
        FourCC id = ArrayBegin<FourCC>(&ids)[i];
        NodeClass* cls = ClassFind(ctx, id);
        if (!cls || !(cls->Flags & CFLAG_SINGLETON))
            continue;
        Node* node = ContextFindNode(ctx, id);
        const WChar* section = ClassGetString(cls, CLASS_STRING_SECTION);
        if (node && section && *section)
            ParamTextContextAddName(context, node, section);
    }
    ArrayFree(&ids);
}

void ParamTextContextFree(ParamTextContext* context) { ArrayFree(&context->Names); }

int NodePathReadElement(const WChar** cursor, int create, WChar* element) {
    const WChar* p = *cursor;
    if (create) {
        // Dots do not separate elements here, and the 0 returned below marks this element as the
        // last one.
        StrCopy(element, NODE_PATH_ELEMENT_CAPACITY, p);
        *cursor = p + StrLen(p);
        return 0;
    }
    size_t kept = 0;
    // The scan runs on past the length limit, so a long identifier is cut in `element` while the
    // cursor still moves behind all of it.
    for (; CharIsIdent(*p); ++p)
        if (kept < NODE_PATH_ELEMENT_MAX)
            element[kept++] = *p;
    element[kept] = 0;
    // With "panel.button" the first call yields "panel", answers 1 and leaves the cursor on
    // "button". Any other character stops the reading and stays unread.
    int more = *p == u'.';
    *cursor = p + more;
    return more;
}

// Consumes one element and recurses for the rest. For the parameter path "panel.Volume", the step
// on the start node finds the child "panel", and the step on that child takes "Volume" as its
// parameter. For the node path "panel", the step on the child reads an empty element, which means
// the path ends at that child.
int NodePathStep(Node* node, NodePathState* state) {
    const WChar* start = state->Cursor;
    WChar element[NODE_PATH_ELEMENT_CAPACITY];
    int more = NodePathReadElement(&state->Cursor, state->Create, element);
    if (!more) {
        // With Param set, the last element can only be a parameter name; it is not tried as a
        // child or a class code.
        if (state->Param) {
            if (node && NodeParamByName(node, element, state->Param)) {
                state->Result = node;
                return 1;
            }
            state->Cursor = start;
            return 0;
        }
        // Nothing is left to read, so the path ends at this node, provided its class fits. Empty
        // text therefore resolves to the start node itself.
        if (!element[0]) {
            if (IsOfClass(node, state->RequiredClass)) {
                state->Result = node;
                return 1;
            }
            state->Cursor = start;
            return 0;
        }
    }
    int found = 0;
    // Without a node the element is read as a class code, and the rest of the path continues from
    // the node found for it.
    if (!node) {
        Node* single = NodeFind(StrToFourCC(element, 1));
        found = single && NodePathStep(single, state);
    } else if (IsTree(node)) {
        // This word is tested before the children, so a child of that name cannot be reached
        // through it.
        if (StrCompareNoCaseAscii(element, u"parent") == 0) {
            Node* parent = AsTree(node)->Parent;
            found = parent && NodePathStep(parent, state);
        } else {
            found = NodePathSearchChildren(node, element, state);
        }
    }
    // Callers try siblings, parents and class codes in turn, and each attempt needs the cursor
    // back at this element.
    if (!found)
        state->Cursor = start;
    return found;
}

// Searches depth first in child order. A child with a matching name wins only if the rest of the
// path resolves below it; otherwise a later sibling of the same name gets its chance.
int NodePathSearchChildren(Node* node, const WChar* element, NodePathState* state) {
    WChar name[NAME_CAPACITY];
    for (Node* child = AsTree(node)->FirstChild; child; child = AsTree(child)->Next) {
        ReadName(child, name);
        if (!name[0]) {
            // An unnamed child only groups its children: look through it.
            if (IsTree(child) && NodePathSearchChildren(child, element, state))
                return 1;
        } else if (StrCompareNoCaseAscii(name, element) == 0 && NodePathStep(child, state)) {
            return 1;
        }
    }
    return 0;
}

int NodePathResolve(Node* start, NodePathState* state) {
    for (Node* node = start; node; node = AsTree(node)->Parent) {
        if (NodePathStep(node, state))
            return 1;
        // A node outside TREE has no Parent field to follow, so the walk ends and only the class
        // code lookup remains.
        if (!IsTree(node))
            break;
        // The root has just been searched, so an existing node is preferred to a new one. From
        // here creation decides the result, and class codes are not tried.
        if (!AsTree(node)->Parent && state->RequiredClass && state->Create)
            return CreateAtRoot(node, state);
    }
    return NodePathStep(nullptr, state);
}

int ParamRefParse(ParamRef* ref, ParamDesc* desc, const ParamTextContext* context,
                  const WChar** cursor) {
    *ref = ParamRef{nullptr, 0};
    ParamDesc local{};
    if (!desc)
        desc = &local;
    // Only the last two elements matter to the table: for "Player.Volume" it is searched for
    // "Player", and "Volume" is then looked up on that node.
    if (ArraySize(&context->Names)) {
        const WChar* p = *cursor;
        WChar last[NODE_PATH_ELEMENT_CAPACITY], before[NODE_PATH_ELEMENT_CAPACITY];
        ReadAllElements(&p, 0, last, before);
        const ParamTextName* named = FindName(context, before);
        if (named && named->Target) {
            // A known name settles the node: if the parameter is missing there, the parse fails
            // without trying the tree.
            if (!NodeParamByName(named->Target, last, desc))
                return 0;
            *ref = ParamRef{named->Target, desc->Id};
            *cursor = p;
            return 1;
        }
    }
    // A non-null `desc` is what tells NodePathStep to expect a parameter at the end, hence the
    // local one above. The node itself may be of any class.
    NodePathState state{0, 0, *cursor, desc, nullptr};
    if (!NodePathResolve(context->Current, &state))
        return 0;
    *ref = ParamRef{state.Result, desc->Id};
    *cursor = state.Cursor;
    return 1;
}

int NodeRefParse(Node** node, const ParamTextContext* context, int create, const WChar** cursor) {
    *node = nullptr;
    if (ArraySize(&context->Names)) {
        const WChar* p = *cursor;
        WChar last[NODE_PATH_ELEMENT_CAPACITY], before[NODE_PATH_ELEMENT_CAPACITY];
        ReadAllElements(&p, create, last, before);
        const ParamTextName* named = FindName(context, last);
        if (named && named->Target) {
            // A node known by this name but of the wrong class ends the parse; the tree is not
            // searched for another.
            if (!IsOfClass(named->Target, context->RequiredClass))
                return 0;
            *node = named->Target;
            *cursor = p;
            return 1;
        }
    }
    NodePathState state{create, context->RequiredClass, *cursor, nullptr, nullptr};
    if (!NodePathResolve(context->Current, &state))
        return 0;
    *node = state.Result;
    *cursor = state.Cursor;
    return 1;
}

int NodeRefToText(WChar* out, size_t capacity, Node* node) {
    if (!capacity)
        return 1;
    out[0] = 0;
    if (!node)
        return 1;
    // The code written here is what NodePathStep reads back when it runs without a node.
    if (NodeGetClassFlags(node) & CFLAG_SINGLETON) {
        FourCCToStr(out, capacity, NodeGetClassId(node));
        return 1;
    }
    WChar name[NAME_CAPACITY];
    // The name alone is written, without its parents, so reading it back depends on where the
    // lookup starts.
    ReadName(node, name);
    StrCopy(out, capacity, name);
    return 1;
}

int ParamRefToText(WChar* out, size_t capacity, const ParamRef* ref) {
    if (!capacity)
        return 1;
    out[0] = 0;
    if (!ref->Target)
        return 1;
    NodeRefToText(out, capacity, ref->Target);
    // An unnamed node leaves just the parameter name, which reads back as a parameter of the
    // current node or one of its parents.
    if (out[0])
        StrConcat(out, capacity, u".");
    WChar name[NAME_CAPACITY];
    NodeParamName(ref->Target, ref->Id, name, NAME_CAPACITY);
    StrConcat(out, capacity, name);
    return 1;
}
