// BATC and UFEP.
#include "nuvoui/batch.h"

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/desktop.h"
#include "nuvoui/edit_box.h"
#include "runtime/errors.h"

namespace {

int BatchDoAction(Node* batch) { return BatchRun(batch); }

struct FepNode {
    Node Base;
    int Active;
    int Mode;
};

}  // namespace

const NodeMeta BatchClassTable[] = {
    NM_CLASS(CLASS_BATC),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(0, u"batch"),
    NM_PARAM(BATC_DO, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(BATC_DO, u"do"),
    NM_ACTION(BATC_DO, BatchDoAction),
    NM_END(CLASS_UIGD),
};

const NodeMeta FepClassTable[] = {
    EDITBOX_CLASS_ENTRIES,
    NM_END_NEXT(CLASS_UICO),

    NM_CLASS(CLASS_UFEP),
    NM_SIZE(sizeof(FepNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_SECTION, u"FEP"),
    NM_PARAM(UFEP_ACTIVE, TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UFEP_ACTIVE, u"Active"),
    NM_STORE(UFEP_ACTIVE, TYPE_BOOL, FepNode, Active),
    NM_READONLY(UFEP_ACTIVE),
    NM_PARAM(UFEP_MODE, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(UFEP_MODE, u"Mode"),
    NM_STORE(UFEP_MODE, TYPE_INT, FepNode, Mode),
    NM_END(CLASS_NODE),
};

int ButtonPush(Node* button) {
    const NodeClass* cls = NodeGetClass(button);
    if (cls->VtableSize < (BUTTON_PUSH_SLOT + 1) * sizeof(void*))
        return ERR_NOTSUPPORTED;
    const auto* slots = reinterpret_cast<const ButtonPushFn*>(button->Vtable);
    return slots[BUTTON_PUSH_SLOT] ? slots[BUTTON_PUSH_SLOT](button) : ERR_NOTSUPPORTED;
}

int BatchRun(Node* batch) {
    for (Node* c = WidgetFirstChild(batch); c;) {
        Node* next = WidgetNext(c);
        if (NodeIsA(c, CLASS_UIBT) && !WidgetHas(c, WFLAG_SKIP))
            ButtonPush(c);
        c = next;
    }
    return 0;
}

int BatchRunByName(const WChar* name) {
    Node* desktop = NodeFind(CLASS_DESK);
    if (!desktop || !name || !*name)
        return 0;
    if (Node* batch = WidgetFindChild(desktop, name, CLASS_BATC, 0))
        BatchRun(batch);
    return 0;
}
