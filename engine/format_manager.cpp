// FMNG: the abstract base of the player and the metadata reader.
#include "engine/format_manager.h"

const NodeMeta FormatManagerTable[] = {
    NM_CLASS(CLASS_FMNG),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_VTABLESIZE(sizeof(FormatManagerVtable)),
    NM_PARAM(FMNG_URL, TYPE_STRING),
    NM_NAME(FMNG_URL, u"URL"),
    NM_PARAM(FMNG_PROCESSLOOP, TYPE_EVENT | PFLAG_NOTIFY),
    NM_NAME(FMNG_PROCESSLOOP, u"ProcessLoop"),
    NM_PARAM(FMNG_LOADED, TYPE_EVENT | PFLAG_NOTIFY),
    NM_NAME(FMNG_LOADED, u"Loaded"),
    NM_END(CLASS_NODE),
};
