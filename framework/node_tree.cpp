// TREE: parent, sibling and child links between nodes.
#include "framework/node_tree.h"

#include "framework/context.h"
#include "framework/node_lifecycle.h"

// Links nodes into a tree: a parent points to its first child, and the children are chained
// through Next. Moves enter through SetParent, which calls the remove and insert slots of the
// parents involved while it holds the registry lock. TreeDelete empties a node of its children
// before it unlinks the node itself.
const NodeMeta TreeClassTable[] = {
    NM_CLASS(CLASS_TREE),
    NM_SIZE(sizeof(TreeNode)),
    NM_VTABLESIZE(sizeof(TreeVtable)),
    NM_DELETE(TreeDelete),
    NM_SLOT(TreeVtable, SetParent, TreeNodeSetParent),
    NM_SLOT(TreeVtable, InsertChild, TreeNodeInsertChild),
    NM_SLOT(TreeVtable, RemoveChild, TreeNodeRemoveChild),
    NM_PARAM(TREE_PARENT, TYPE_NODE | PFLAG_OMITZERO | PFLAG_READONLY),
    NM_NAME(TREE_PARENT, u"Parent"),
    NM_STORE(TREE_PARENT, TYPE_NODE, TreeNode, Parent),
    NM_READONLY(TREE_PARENT),
    NM_PARAM(TREE_NEXT, TYPE_NODE | PFLAG_OMITZERO | PFLAG_READONLY),
    NM_NAME(TREE_NEXT, u"Next"),
    NM_STORE(TREE_NEXT, TYPE_NODE, TreeNode, Next),
    NM_READONLY(TREE_NEXT),
    NM_END(CLASS_NODE),
};

int TreeNodeSetParent(Node* node, Node* parent, Node* before) {
    TreeNode* tree = AsTree(node);
    // Covers a node already in place, and also one that is already detached when null is passed
    // for both.
    if (parent == tree->Parent && before == tree->Next)
        return 0;
    Context* ctx = NodeGetContext(node);
    int result = 0;
    LockEnter(ctx->RegistryLock);
    // The node must leave its old list first, because its single Next field can serve only one
    // list. A failed insert does not put it back.
    if (tree->Parent)
        TreeRemoveChild(tree->Parent, node);
    if (parent)
        result = TreeInsertChild(parent, node, before);
    LockLeave(ctx->RegistryLock);
    return result;
}

int TreeNodeInsertChild(Node* parent, Node* child, Node* before) {
    Node** link = &AsTree(parent)->FirstChild;
    // A null `before`, or one that is not a child here, runs to the end and appends.
    while (*link && *link != before)
        link = &AsTree(*link)->Next;
    AsTree(child)->Next = *link;
    AsTree(child)->Parent = parent;
    *link = child;
    return 0;
}

void TreeNodeRemoveChild(Node* parent, Node* child) {
    for (Node** link = &AsTree(parent)->FirstChild; *link; link = &AsTree(*link)->Next) {
        if (*link == child) {
            *link = AsTree(child)->Next;
            break;
        }
    }
    // Cleared even when the child was not in the list.
    AsTree(child)->Next = nullptr;
    AsTree(child)->Parent = nullptr;
}

void TreeDelete(Node* node) {
    TreeNode* tree = AsTree(node);
    // The list is read afresh each round, since deleting a TREE child unlinks it through the last
    // line of its own TreeDelete.
    while (Node* child = tree->FirstChild) {
        NodeDelete(child);
        // A singleton (or a node built in place) outlives NodeDelete: detach it so the
        // loop moves on.
        if (tree->FirstChild == child)
            TreeSetParent(child, nullptr, nullptr);
    }
    TreeSetParent(node, nullptr, nullptr);
}
