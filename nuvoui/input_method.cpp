// UFEP, the input-method node, registered with the edit box (UIEB) it serves: its Active and
// Mode stay 0, as this system has no input method to follow.
#include "framework/class_registry.h"
#include "nuvoui/batch.h"
#include "nuvoui/edit_box.h"

namespace {

struct FepNode {
    Node Base;
    int Active;
    int Mode;
};

}  // namespace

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
