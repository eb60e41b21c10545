// Choosing and opening a stream class by URL scheme, and the small stream utilities.
#include <algorithm>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "host/os/regular_file.h"
#include "platform/folder_module.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

// Turns a URL into an open stream node. The scheme picks a class from the global context's
// registry, a node of that class is created and opened, and with STREAM_BUFFERED a CLASS_BUFS node
// is attached in front of it. The program-file and start-file openers go through this same path
// and add a resource fallback and a size limit. Failures come back as null, so a caller never
// holds a node whose open failed.
constexpr size_t kSkipChunk = 1024;
constexpr size_t kJoinBlock = 256;

Node* CreateForScheme(const WChar* url, int flags) {
    WChar scheme[STREAM_NAME_CHARS];
    int network = 0;
    UrlSplitScheme(url, scheme, STREAM_NAME_CHARS, &network);
    Context* ctx = ContextGetGlobal();
    // Without a global context the id stays 0, which takes the same path as an unknown scheme: no
    // node, and an error unless STREAM_SILENT is set.
    FourCC id = ctx ? ClassFindMatch(ContextNode(ctx), nullptr, CLASS_STRM, nullptr, scheme,
                                     nullptr, nullptr, 0)
                    : 0;
    Node* stream = id ? NodeCreate(id) : nullptr;
    if (!stream && !(flags & STREAM_SILENT))
        ErrorReport(nullptr, CLASS_ERR, ERR_PROTOCOLNOTSUPPORTED, StrUpper(scheme));
    return stream;
}

}  // namespace

Node* StreamCreateForUrl(const WChar* url, int flags) { return CreateForScheme(url, flags); }

Node* StreamOpenUrl(const WChar* url, int flags) {
    Node* stream = CreateForScheme(url, flags);
    if (!stream)
        return nullptr;
    if (StreamOpen(stream, url, flags) != 0) {
        NodeDelete(stream);
        return nullptr;
    }
    if (!(flags & STREAM_BUFFERED))
        return stream;
    Node* buffer = NodeCreate(CLASS_BUFS);
    // Buffering is optional: when no buffer node can be made, the caller still gets the open
    // stream itself.
    if (!buffer)
        return stream;
    NodeSet(buffer, STREAM_ATTACH, &stream, sizeof(stream));
    return buffer;
}

void StreamRelease(Node* stream) {
    if (stream)
        NodeDelete(stream);
}

Node* StreamOpenProgramFile(Node* node, const WChar* name) {
    const size_t nameLength = StrLen(name);
    std::vector<WChar> path(FOLDER_PATH_CHARS + nameLength + 1);
    FolderGetModule(node, path.data(), path.size());
    StrConcat(path.data(), path.size(), name);
    // Silent, because a missing file beside the module is an expected case that leads on to the
    // resource of the same name.
    if (Node* stream = StreamOpenUrl(path.data(), STREAM_READ | STREAM_SILENT))
        return stream;
    std::vector<WChar> resource(nameLength + 8);
    StrPrintfChecked(resource.data(), resource.size(), u"res://%s", name);
    return StreamOpenUrl(resource.data(), STREAM_READ | STREAM_SILENT);
}

Node* StreamOpenStartFile(const WChar* path) {
    Node* stream = StreamOpenUrl(path, STREAM_READ | STREAM_SILENT);
    // Stays -1 when the stream cannot tell its length, and such a stream passes the limit check.
    FilePos length = -1;
    if (stream && NodeGet(stream, STREAM_LENGTH, &length, sizeof(length)) == 0 &&
        length > FilePos(host::START_FILE_MAX_BYTES)) {
        StreamRelease(stream);
        return nullptr;
    }
    return stream;
}

// Skips by reading into a scratch block, so it needs no seeking: 2500 bytes go as 1024, 1024 and
// 452. The count is lowered as bytes arrive, and a result of 0 with a count above 0 means the
// stream ran dry early.
int StreamSkip(Node* stream, FilePos* count) {
    uint8_t scratch[kSkipChunk];
    int result = 0;
    while (*count > 0 && result == 0) {
        size_t want = size_t(std::min<FilePos>(*count, FilePos(kSkipChunk)));
        size_t got = 0;
        result = StreamRead(stream, scratch, want, &got);
        *count -= FilePos(got);
        // A stream that answers success without bytes would keep the loop going for ever.
        if (got == 0)
            break;
    }
    return result;
}

int ClassJoinExtensions(Array* out, FourCC base) {
    ArrayClear(out);
    Context* ctx = ContextGetGlobal();
    if (!ctx)
        return 0;
    Array ids{};
    ClassListDerived(ContextNode(ctx), &ids, base);
    for (size_t i = 0; i < ArrayCount<FourCC>(&ids); ++i) {
        const WChar* list = ClassIdGetString(ArrayBegin<FourCC>(&ids)[i], CLASS_STRING_EXTENSIONS);
        // Empty lists are passed over before the separator is added, so "a", "" and "b" join as
        // "a;b".
        if (!list[0])
            continue;
        if (ArraySize(out) && !ArrayAppendString(out, u";", 1, kJoinBlock))
            break;
        if (!ArrayAppendString(out, list, 1, kJoinBlock))
            break;
    }
    // The loop leaves by break rather than return, so the id list is freed after a failed append
    // too.
    ArrayFree(&ids);
    return ArraySize(out) > sizeof(WChar) && ArrayBegin<WChar>(out)[0] != 0;
}
