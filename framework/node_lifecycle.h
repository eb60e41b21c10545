// Node creation and deletion, the instance list and the small-object pool. Arrays and packet
// formats stored in a node are freed with it.
#pragma once

#include <cstddef>

#include "framework/node.h"

// A new node of the class in the global context, or the existing node of a singleton
// class. Every successful call is balanced by one NodeDelete.
Node* NodeCreate(FourCC id);
Node* NodeCreateOfClass(Context* ctx, NodeClass* cls);
// Builds a node in caller memory (at least the class's instance size; `size` bytes are
// zeroed first). 0, ERR_NOTSUPPORTED (class missing or a constructor failed) or
// ERR_OUTOFMEMORY (no instance slot).
int NodeCreateInPlace(Context* ctx, void* memory, size_t size, FourCC id);
void NodeDestroyInPlace(Node* node);
// Deletes a node from NodeCreate; for a singleton only gives back NodeCreate's reference.
void NodeDelete(Node* node);
void NodeDestroy(Context* ctx, size_t slot);

int NodeRunConstructors(Context* ctx, Node* node, NodeClass* cls);
void NodeRunDestructors(Context* ctx, Node* node, NodeClass* cls);

// The handle of a node in the instance list (0 for null, or a node built in place that is
// not a singleton), and the live node a handle names (null once that node has gone). Both
// take the registry lock.
NodeHandle NodeGetHandle(Node* node);
Node* NodeFromHandle(Context* ctx, NodeHandle handle);

Node* ContextFindNode(Context* ctx, FourCC id);
Node* NodeFind(FourCC id);
int ContextGetNode(Context* ctx, size_t index, Node** node);

void* NodePoolAlloc(Node* node, size_t size);
void NodePoolFree(Node* node, void* block, size_t size);
