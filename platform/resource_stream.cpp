// RESS: "res://NAME" opens the program's built-in resource of type NAME (id 1000) as a
// memory stream.
#include "framework/class_registry.h"
#include "host/os/module.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

constexpr host::DWORD kResourceId = 1000;

int ResStreamOpen(Node* node, const WChar* url, int) {
    if (!url)
        return NodeSet(node, STREAM_ATTACH, nullptr, 0);
    WChar scheme[STREAM_NAME_CHARS];
    int network = 0;
    const WChar* type = UrlSplitScheme(url, scheme, STREAM_NAME_CHARS, &network);
    // Type names are compared without case: res://skin.vsk finds "SKIN.VSK".
    host::HRSRC resource = host::FindResourceW(kResourceId, type);
    if (!resource)
        return ERR_FILENOTFOUND;
    const void* data = host::LoadResource(resource);
    if (!data)
        return ERR_FILENOTFOUND;
    return NodeSet(node, STREAM_ATTACH, data, host::SizeofResource(resource));
}

}  // namespace

const NodeMeta ResStreamTable[] = {
    NM_CLASS(CLASS_RESS),
    NM_PRIORITY(1),
    NM_STRING(CLASS_STRING_SCHEMES, u"res"),
    NM_SLOT(StreamVtable, Open, ResStreamOpen),
    NM_END(CLASS_MEMS),
};
