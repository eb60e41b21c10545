// BATC, the batch: its "do" action and the runs by node and by name.
#include "nuvoui/batch.h"

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/desktop.h"
#include "runtime/errors.h"

namespace {

// Runs a batch by pushing its buttons in turn, reached from the "do" action or by name through the
// desktop; the result is 0 whether or not anything was pushed.
int BatchDoAction(Node* batch) { return BatchRun(batch); }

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

int BatchRun(Node* batch) {
    for (Node* c = WidgetFirstChild(batch); c;) {
        // The next sibling is read before the push, so the walk can continue even if the push
        // takes this button out of the list.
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
