// UISA's parameters.
#include "nuvoui/scroll_area.h"

// Declares the parameter without a getter or store, so the position has no value until a derived
// class hooks one in.
#define UISA_POSITION(id, name)                                                               \
    NM_PARAM(id, TYPE_FRACTION | PFLAG_NOTIFY), NM_NAME(id, name)
// The repeat period is attached to the same id as the event, so changing UISA_REPEAT_TICKS changes
// all four steps together.
#define UISA_STEP(id, name)                                                                   \
    NM_PARAM(id, TYPE_EVENT | PFLAG_REPEAT), NM_NAME(id, name), NM_REPEAT(id, UISA_REPEAT_TICKS)

// Both sizes are those of ControlNode, so a new field or operation here would need its own record
// type in these entries.
const NodeMeta ScrollAreaClassTable[] = {
    NM_CLASS(CLASS_UISA),
    NM_SIZE(sizeof(ControlNode)),
    NM_VTABLESIZE(sizeof(ControlVtable)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    UISA_POSITION(UISA_SCROLLV, u"ScrollV"),
    UISA_POSITION(UISA_PAGEV, u"PageV"),
    UISA_STEP(UISA_SCROLLUP, u"ScrollUp"),
    UISA_STEP(UISA_SCROLLDOWN, u"ScrollDown"),
    UISA_POSITION(UISA_SCROLLH, u"ScrollH"),
    UISA_POSITION(UISA_PAGEH, u"PageH"),
    UISA_STEP(UISA_SCROLLLEFT, u"ScrollLeft"),
    UISA_STEP(UISA_SCROLLRIGHT, u"ScrollRight"),
    NM_END(CLASS_UICO),
};
