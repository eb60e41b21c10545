// The base class TREE: nodes with a parent, siblings and children.
#pragma once

#include "framework/node.h"

struct TreeNode {
    Node Base;
    Node* Parent;       // parameter 0x14 "Parent"
    Node* Next;         // parameter 0x15 "Next": next sibling
    Node* FirstChild;
};

using TreeSetParentFn = int (*)(Node* node, Node* parent, Node* before);
using TreeInsertChildFn = int (*)(Node* parent, Node* child, Node* before);
using TreeRemoveChildFn = void (*)(Node* parent, Node* child);

struct TreeVtable {
    NodeVtable Base;
    TreeSetParentFn SetParent;
    TreeInsertChildFn InsertChild;
    TreeRemoveChildFn RemoveChild;
};

inline constexpr FourCC CLASS_TREE = FCC("TREE");
inline constexpr int TREE_PARENT = 0x14;
inline constexpr int TREE_NEXT = 0x15;

extern const NodeMeta TreeClassTable[];

inline TreeNode* AsTree(Node* node) { return reinterpret_cast<TreeNode*>(node); }
inline TreeVtable* TreeGetVtable(Node* node) { return reinterpret_cast<TreeVtable*>(node->Vtable); }

// Moves the node under a new parent (null: detaches it), before `before` or last.
inline int TreeSetParent(Node* node, Node* parent, Node* before) {
    return TreeGetVtable(node)->SetParent(node, parent, before);
}
inline int TreeInsertChild(Node* parent, Node* child, Node* before) {
    return TreeGetVtable(parent)->InsertChild(parent, child, before);
}
inline void TreeRemoveChild(Node* parent, Node* child) {
    TreeGetVtable(parent)->RemoveChild(parent, child);
}

int TreeNodeSetParent(Node* node, Node* parent, Node* before);
int TreeNodeInsertChild(Node* parent, Node* child, Node* before);
void TreeNodeRemoveChild(Node* parent, Node* child);
void TreeDelete(Node* node);
