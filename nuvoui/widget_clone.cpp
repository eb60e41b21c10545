// Copies of widget subtrees (templates and instances).
#include <vector>

#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "nuvoui/widget.h"
#include "runtime/array.h"

namespace {

// Copies the child subtrees of a source widget in two passes: CopyNodes builds bare nodes and
// records each old/new pair in a shared map, then WidgetCloneTree copies the parameters pair by
// pair. The finished top copies go under the parent or else into the list. A null result means
// either a failed copy or a source without children.
struct ClonePair {
    Node* Old;
    Node* New;
};

// A copy of the subtree's nodes and links (children in the same order), recorded in map.
Node* CopyNodes(Node* source, Array* map) {
    Node* copy = NodeCreateOfClass(NodeGetContext(source), NodeGetClass(source));
    if (!copy)
        return nullptr;
    // Recorded before the children, so parents precede them in the map. After a failure the map
    // can still name deleted copies, so the caller must drop it unread.
    const ClonePair pair{source, copy};
    if (!ArrayAppend(map, &pair, sizeof(pair), 16 * sizeof(pair))) {
        NodeDelete(copy);
        return nullptr;
    }
    for (Node* c = WidgetFirstChild(source); c; c = WidgetNext(c)) {
        Node* child = CopyNodes(c, map);
        if (!child) {
            NodeDelete(copy);
            return nullptr;
        }
        TreeSetParent(child, copy, nullptr);
    }
    return copy;
}

}  // namespace

Node* WidgetCloneTree(Node* source, Node* parent, Node* before, Array* list) {
    Array map{};
    std::vector<Node*> tops;
    for (Node* c = WidgetFirstChild(source); c; c = WidgetNext(c)) {
        Node* copy = CopyNodes(c, &map);
        if (!copy) {
            for (Node* made : tops)
                NodeDelete(made);
            ArrayFree(&map);
            return nullptr;
        }
        tops.push_back(copy);
    }
    const size_t count = ArraySize(&map) / sizeof(ClonePair);
    // Parameters wait until every node has its copy, so NodeCopyParams gets a complete map.
    for (size_t i = 0; i < count; ++i) {
        const ClonePair& pair = ArrayBegin<ClonePair>(&map)[i];
        NodeCopyParams(pair.New, pair.Old, &map);
        if (WidgetIsDetached(pair.New))
            BindingsDisable(pair.New);
        else
            BindingsEnable(pair.New);
    }
    ArrayFree(&map);
    if (tops.empty())
        return nullptr;
    if (parent) {
        for (Node* copy : tops)
            TreeSetParent(copy, parent, before);
    } else if (list) {
        for (Node* copy : tops)
            ArrayAppend(list, &copy, sizeof(copy), 16 * sizeof(copy));
    } else {
        // Only tops[0] is returned here, so nobody else would hold the other copies.
        for (size_t i = 1; i < tops.size(); ++i)
            NodeDelete(tops[i]);
    }
    return tops[0];
}
