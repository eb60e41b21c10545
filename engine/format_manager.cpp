// FMNG, the abstract base of the player and the metadata reader, and MTRD.
#include "engine/format_manager.h"

#include "engine/meta_reader.h"

// Declares two classes in one table. The abstract FMNG sets the vtable size, the URL and the two
// notifications; MTRD derives from it and fills the Process and GetTag slots. Setting the URL on
// an MTRD node stores the string first and then runs MetaReaderOpen.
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
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_MTRD),
    NM_SIZE(sizeof(MetaReaderNode)),
    NM_CREATE(MetaReaderCreate),
    NM_DELETE(MetaReaderDelete),
    NM_SLOT(FormatManagerVtable, Process, MetaReaderProcess),
    NM_SLOT(FormatManagerVtable, GetTag, MetaReaderGetText),
    NM_STORE_DATA(FMNG_URL, TYPE_STRING),
    NM_AFTERSET(FMNG_URL, MetaReaderOpen),
    NM_PARAM(MTRD_GRAPH_REQUEST, TYPE_PARAMREF),
    NM_SET(MTRD_GRAPH_REQUEST, MetaReaderReplaceCodec),
    NM_END(CLASS_FMNG),
};
