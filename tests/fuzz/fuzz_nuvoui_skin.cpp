// Arbitrary skins, plain documents and zip archives, loaded under a root widget with the
// skin's own classes and a few fixture widgets (a leaf with references and lengths, a bitmap,
// a button); then the instances are expanded as attaching would, within a node budget, and the
// tree goes. No crash, hang, leak or overread.
#include <cstdint>

#include "framework/class_registry.h"
#include "framework/param_text.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "nuvoui/batch.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/template.h"
#include "nuvoui/window_base.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

struct FuzzSkinLeaf {
    WidgetNode Widget;
    ParamRef Action;
    int Count;
    int Size;
    Node* Target;
};

struct FuzzSkinBitmap {
    WidgetNode Widget;
    int32_t Scale[2];
    Node* Data;
};

// Base comes first so that the table can be read as a WidgetVtable. The class table fills no
// ControlSlots entry; the two slots only hold Push at its offset.
struct FuzzSkinButtonVtable {
    WidgetVtable Base;
    void* ControlSlots[2];
    ButtonPushFn Push;
};

int FuzzSkinPush(Node*) { return 0; }

// NM_END_NEXT closes one class and lets another follow, so only the last class ends with NM_END.
// The bitmap's Scale is two int32_t stored as one TYPE_INT64, eight bytes either way.
const NodeMeta kFuzzSkinClasses[] = {
    NM_CLASS(FCC("FZLF")),
    NM_SIZE(sizeof(FuzzSkinLeaf)),
    NM_STRING(0, u"leaf"),
    NM_PARAM(0x100, TYPE_PARAMREF),
    NM_NAME(0x100, u"Action"),
    NM_STORE(0x100, TYPE_PARAMREF, FuzzSkinLeaf, Action),
    NM_PARAM(0x101, TYPE_STRING | PFLAG_OMITZERO),
    NM_NAME(0x101, u"Text"),
    NM_STORE_DATA(0x101, TYPE_STRING),
    NM_PARAM(0x102, TYPE_INT),
    NM_NAME(0x102, u"Count"),
    NM_STORE(0x102, TYPE_INT, FuzzSkinLeaf, Count),
    NM_PARAM(0x103, TYPE_INT | ParamUnit(UNIT_X)),
    NM_NAME(0x103, u"Size"),
    NM_STORE(0x103, TYPE_INT, FuzzSkinLeaf, Size),
    NM_PARAM(0x104, TYPE_NODE),
    NM_NAME(0x104, u"Target"),
    NM_STORE(0x104, TYPE_NODE, FuzzSkinLeaf, Target),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(CLASS_UIBM),
    NM_SIZE(sizeof(FuzzSkinBitmap)),
    NM_STRING(0, u"bitmap"),
    NM_PARAM(UIBM_SCALE, TYPE_INT64 | PFLAG_PRIVATE),
    NM_STORE(UIBM_SCALE, TYPE_INT64, FuzzSkinBitmap, Scale),
    NM_PARAM(0x101, TYPE_NODE | ParamUnit(UNIT_NODENEW)),
    NM_NAME(0x101, u"Data"),
    NM_CLASSFILTER(0x101, CLASS_UIDT),
    NM_STORE(0x101, TYPE_NODE, FuzzSkinBitmap, Data),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(CLASS_UIBT),
    NM_SIZE(sizeof(FuzzSkinLeaf)),
    NM_VTABLESIZE(sizeof(FuzzSkinButtonVtable)),
    NM_STRING(0, u"button"),
    NM_SLOT(FuzzSkinButtonVtable, Push, FuzzSkinPush),
    NM_PARAM(0x100, TYPE_PARAMREF),
    NM_NAME(0x100, u"Action"),
    NM_STORE(0x100, TYPE_PARAMREF, FuzzSkinLeaf, Action),
    NM_END(CLASS_UIGD),
};

Context* FuzzSkinContext() {
    // The lambda runs on the first call only, so the classes are registered once however many
    // inputs follow.
    static Context* ctx = [] {
        Context* c = FuzzContext();
        Node* self = ContextNode(c);
        ClassRegisterTable(self, TreeClassTable);
        ClassRegisterTable(self, WidgetClassTable);
        ClassRegisterTable(self, WindowBaseClassTable);
        ClassRegisterTable(self, SkinDataClassTable);
        ClassRegisterTable(self, TemplateClassTable);
        ClassRegisterTable(self, BatchClassTable);
        ClassRegisterTable(self, FepClassTable);
        ClassRegisterTable(self, kFuzzSkinClasses);
        return c;
    }();
    return ctx;
}

// Bounds work that a tiny skin could multiply: if each template held two instances of the next,
// the copies would double per level, and twelve levels would already make 4096.
constexpr int kFuzzSkinNodeBudget = 4000;

// Counts the node itself too, so a childless node gives 1 and a parent of two such nodes gives 3.
int FuzzSkinCount(Node* node) {
    int n = 1;
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        n += FuzzSkinCount(c);
    return n;
}

// Expands every instance, copies included, as attaching the tree would.
void FuzzSkinExpand(Node* node, int* budget) {
    // The budget is shared by the whole recursion, so it is tested again before each sibling: the
    // subtree just visited may have spent it.
    for (Node* c = WidgetFirstChild(node); c && *budget > 0; c = WidgetNext(c)) {
        Node* templ = NodeIsA(c, CLASS_UIIN) ? reinterpret_cast<InstanceNode*>(c)->Template : nullptr;
        if (templ) {
            *budget -= FuzzSkinCount(templ);
            // The template is charged before it is copied, so the copy that would use up the
            // budget is never made: with 10 left, a template of 9 nodes is expanded and one of 10
            // ends the walk.
            if (*budget <= 0)
                return;
            InstanceExpand(c);
        }
        FuzzSkinExpand(c, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSkinContext();
    Node* stream = FuzzMemoryStream(data, size);
    Node* root = NodeCreate(CLASS_UIGD);
    if (stream && root) {
        SkinParse(root, stream);
        // Parsed nodes, root included, count against the budget, so a skin of 4000 nodes or more
        // gets no expansion at all.
        int budget = kFuzzSkinNodeBudget - FuzzSkinCount(root);
        FuzzSkinExpand(root, &budget);
        for (Node* c = WidgetFirstChild(root); c; c = WidgetNext(c))
            if (NodeIsA(c, CLASS_BATC))
                BatchRun(c);
        SkinFinish(root);
    }
    // Root and stream are tested separately, since either may exist without the other.
    if (root)
        NodeDelete(root);
    if (stream)
        StreamRelease(stream);
    return 0;
}
