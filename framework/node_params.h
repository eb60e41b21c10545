// Node parameters: the base NodeGet/NodeSet/NodeEnum/NodeGetMeta of class NODE, the
// per-node data list, value sizes and equality, names, choices and copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/errors.h"

// Base operations (slots of NODE).
void NodeEnumParams(Node* node, Array* ids);
int NodeGetParam(Node* node, int id, void* out, size_t size);
int NodeSetParam(Node* node, int id, const void* value, size_t size);
uintptr_t NodeMetaLookup(Node* node, int id, int kind);
// Appends the META_PARAM ids of the chain, base class first, in table order.
void NodeEnumCollect(const NodeClass* cls, Array* ids);

int NodeParamInfo(Node* node, int id, ParamDesc* desc);
int NodeParamByName(Node* node, const WChar* name, ParamDesc* desc);
void NodeParamName(Node* node, int id, WChar* out, size_t capacity);
// Every id of NodeEnum that has a type word now (a META_QUERY may withdraw one).
void NodeListParams(Node* node, Array* descs);
int NodeParamToggle(Node* node, int id);

// Whether values of the type are texts (sized by their terminator).
inline bool ParamTypeIsText(int type)
{
    return type == TYPE_STRING || type == TYPE_RAWTEXT || type == TYPE_NODETEXT;
}
size_t NodeParamSize(Node* node, int id, uint32_t typeWord);
size_t ParamValueSize(Node* node, int id, int type, const void* value);
int ParamValueEqual(int type, const void* a, const void* b, size_t size);
int NodeParamEqual(Node* node, int id, uint32_t typeWord, const void* a, const void* b);

// Copies the parameters of a node of the same class; `nodeMap` holds {old, new} node
// pairs (or is null). Returns the last NodeSet result.
int NodeCopyParams(Node* dst, Node* src, const Array* nodeMap);
void NodeRefRemap(const Array* nodeMap, Node** node);

// META_GET handlers of a choices companion id (param | PARAM_CHOICES); `out` is a zeroed
// ChoiceList.
int NodeChoicesFromLang(Node* node, int id, void* out, size_t size);
int NodeChoicesFromClasses(Node* node, int id, void* out, size_t size);
int NodeChoicesFromClassesOrNone(Node* node, int id, void* out, size_t size);

// The per-node data list. Changes take the registry lock and then the context's data
// lock; readers copy values out under the data lock alone. NodeDataFind hands out a
// pointer into the list: only for the thread that changes the node, or under the
// registry lock.
void* NodeDataFind(Node* node, int id, int type);
void* NodeDataAdd(Node* node, int id, int type, const void* value);
void* NodeDataSet(Node* node, int id, int type, const void* value);
int NodeDataGet(Node* node, int id, int type, void* out, size_t size);
void NodeDataRemove(Node* node, int id, int type);
void NodeDataUnlink(Context* ctx, Node* node, NodeData* before);

// A parameter value of exactly T's size, out of or into a class's own storage: 0, or
// ERR_INVALIDDATA for another size (or no value to take).
template <class T> int ParamCopyOut(void* out, size_t size, const T& value)
{
    if (size != sizeof(T))
        return ERR_INVALIDDATA;
    memcpy(out, &value, sizeof(T));
    return 0;
}
template <class T> int ParamCopyIn(T* value, const void* in, size_t size)
{
    if (!in || size != sizeof(T))
        return ERR_INVALIDDATA;
    memcpy(value, in, sizeof(T));
    return 0;
}
