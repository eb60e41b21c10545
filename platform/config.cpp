// "config.xml": reading the saved settings into the singletons, writing them back safely,
// and the flat node dump.
#include "platform/config.h"

#include <algorithm>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/node_path.h"
#include "framework/node_tree.h"
#include "host/file.h"
#include "platform/file_stream.h"
#include "platform/folders.h"
#include "platform/xml_params.h"
#include "platform/xml_reader.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

constexpr uint32_t kSavedMask = PFLAG_SAVE | PFLAG_READONLY | PFLAG_VOLATILE;
constexpr size_t kPathChars = 1024;
constexpr size_t kAttrNameChars = 33;
constexpr size_t kElementChars = 64;
// Tree elements nested deeper than this are skipped: the file decides the depth, and each
// level is one more call on the stack.
constexpr int kMaxDepth = 64;

const WChar* const kTempSuffix = u".tmp";
// The file takes the document in writes of at most this size: none grows with the settings.
constexpr size_t kWritePiece = 4096;

// An element name as a class id: its first four characters as they stand, padded with "_".
FourCC ElementClass(const WChar* name) { return StrToFourCC(name, 0); }

bool IsSelfOrAncestor(Node* candidate, Node* node) {
    for (Node* n = node; n; n = AsTree(n)->Parent)
        if (n == candidate)
            return true;
    return false;
}

void ReadNodeAt(TextReader* reader, Node* node, int depth) {
    if (!node || depth > kMaxDepth) {
        XmlSkipElement(reader);
        return;
    }
    ConfigReadAttributes(reader, node);
    if (!NodeIsA(node, CLASS_TREE)) {
        while (XmlNextChild(reader, nullptr, 0)) {
        }
        return;
    }
    Context* ctx = NodeGetContext(node);
    WChar name[kElementChars];
    while (XmlNextChild(reader, name, kElementChars)) {
        Node* child = NodeCreateOfClass(ctx, ClassFind(ctx, ElementClass(name)));
        ReadNodeAt(reader, child, depth + 1);
        if (!child)
            continue;
        // Only tree nodes can hang in a tree; a singleton that is this node or one of its
        // parents would close a loop.
        if (NodeIsA(child, CLASS_TREE) && !IsSelfOrAncestor(child, node))
            TreeSetParent(child, node, nullptr);
        else
            NodeDelete(child);
    }
}

// The document rendered into memory under the registry lock, so that no saved node changes
// or goes away half-way; the file is written from it after the lock is left, and a slow card
// never holds up the threads that need the registry.
int RenderDocument(Context* ctx, Array* document) {
    XmlWriter writer{};
    writer.Memory = document;
    LockEnter(ctx->RegistryLock);
    XmlWriteBegin(&writer, u"CONFIG");
    XmlWriteParams(&writer, ContextNode(ctx), kSavedMask, PFLAG_SAVE);
    Node* node = nullptr;
    for (size_t i = 0; ContextGetNode(ctx, i, &node); ++i) {
        const uint8_t saved = CFLAG_SINGLETON | CFLAG_SAVE;
        if (node && node->Vtable && (NodeGetClassFlags(node) & saved) == saved)
            ConfigWriteNode(&writer, node);
    }
    XmlWriteEnd(&writer);
    LockLeave(ctx->RegistryLock);
    return XmlWriterFailed(&writer);
}

int WritePieces(Node* file, const Array* document) {
    const uint8_t* at = document->Begin;
    for (size_t left = ArraySize(document); left;) {
        const size_t piece = std::min(left, kWritePiece);
        int result = StreamWrite(file, at, piece, nullptr);
        if (result)
            return result;
        at += piece;
        left -= piece;
    }
    return 0;
}

// Writes the document to `temp` and puts it on the disk. 0 only when every byte was
// written and synced.
int WriteFileSynced(Context* ctx, const WChar* temp, const Array* document) {
    Node* file = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_FILE));
    if (!file)
        return ERR_NOTSUPPORTED;
    int result = StreamOpen(file, temp, STREAM_WRITE | STREAM_CREATE | STREAM_SILENT);
    if (!result)
        result = WritePieces(file, document);
    if (!result)
        result = FileStreamSync(file);
    NodeDelete(file);
    return result;
}

int WriteTempFile(Context* ctx, const WChar* temp) {
    Array document{};
    int result = RenderDocument(ctx, &document);
    if (!result)
        result = WriteFileSynced(ctx, temp, &document);
    ArrayFree(&document);
    return result;
}

}  // namespace

void ConfigReadAttributes(TextReader* reader, Node* node) {
    ParamTextContext context{};
    WChar name[kAttrNameChars];
    while (XmlReadAttrName(reader, name, kAttrNameChars)) {
        ParamDesc desc;
        if (NodeParamByName(node, name, &desc))
            XmlReadNodeParam(reader, node, &desc, &context, XMLPARAM_EXPR);
        else
            XmlSkipAttrValue(reader);
    }
    ParamTextContextFree(&context);
}

void ConfigReadNode(TextReader* reader, Node* node) { ReadNodeAt(reader, node, 0); }

int ConfigOpen(Context* ctx, TextReader* reader) {
    *reader = TextReader{};
    WChar path[kPathChars];
    if (FolderMakeUserPath(path, kPathChars, CONFIG_FILE_NAME) != 0)
        return 0;
    Node* stream = StreamOpenUrl(path, STREAM_READ | STREAM_SILENT);
    if (!stream) {
        // A file that is there but cannot be read must not be replaced by defaults.
        if (FileExists(path))
            ctx->ConfigSaveBlocked = 1;
        return 0;
    }
    if (!XmlOpenDocument(reader, stream, ctx, u"CONFIG", 1)) {
        TextReaderOpen(reader, nullptr, ctx);
        StreamRelease(stream);
        ctx->ConfigSaveBlocked = 1;
        *reader = TextReader{};
        return 0;
    }
    ConfigReadAttributes(reader, ContextNode(ctx));
    return 1;
}

void ConfigApply(Context* ctx, TextReader* reader) {
    Node* stream = reader->Stream;
    if (!stream)
        return;
    WChar name[kElementChars];
    while (XmlNextChild(reader, name, kElementChars))
        ConfigReadNode(reader, ContextFindNode(ctx, ElementClass(name)));
    TextReaderOpen(reader, nullptr, ctx);
    StreamRelease(stream);
    *reader = TextReader{};
}

int ConfigSave(Context* ctx) {
    if (!ctx)
        return ERR_INVALIDPARAM;
    if (ctx->ConfigSaveBlocked)
        return ERR_NOTNOW;
    WChar path[kPathChars];
    int result = FolderMakeUserPath(path, kPathChars, CONFIG_FILE_NAME);
    if (result)
        return result;
    WChar temp[kPathChars + 8];
    StrCopy(temp, kPathChars + 8, path);
    StrConcat(temp, kPathChars + 8, kTempSuffix);

    result = WriteTempFile(ctx, temp);
    if (!result &&
        !host::MoveFileExW(temp, path, host::MOVEFILE_REPLACE_EXISTING | host::MOVEFILE_WRITE_THROUGH))
        result = ERR_WRITE;
    if (result)
        FileDelete(temp);
    return result;
}

void ConfigWriteNode(XmlWriter* writer, Node* node) {
    WChar name[8];
    FourCCToStr(name, 8, NodeGetClassId(node));
    XmlWriter element{};
    XmlWriteChild(&element, writer, name);
    XmlWriteParams(&element, node, kSavedMask, PFLAG_SAVE);
    if (NodeIsA(node, CLASS_TREE))
        for (Node* child = AsTree(node)->FirstChild; child; child = AsTree(child)->Next)
            if (NodeGetClassFlags(child) & CFLAG_SAVE)
                ConfigWriteNode(&element, child);
    XmlWriteEnd(&element);
}

void NodeDumpAll(XmlWriter* writer) {
    Context* ctx = ContextGetGlobal();
    if (!ctx)
        return;
    // Without the registry lock: a crash report dumps from whatever thread failed, maybe
    // while another holds it. The list is read afresh for every entry.
    for (size_t i = 0; i < ArrayCount<Node*>(&ctx->Instances); ++i) {
        Node* node = ArrayBegin<Node*>(&ctx->Instances)[i];
        if (!node || !node->Vtable || (NodeGetClassFlags(node) & CFLAG_NODUMP))
            continue;
        WChar name[8];
        FourCCToStr(name, 8, NodeGetClassId(node));
        XmlWriter element{};
        XmlWriteChild(&element, writer, name);
        WChar address[24];
        PointerToText(address, 24, reinterpret_cast<uintptr_t>(node));
        XmlWriteAttrText(&element, u"Addr", address);
        XmlWriteParams(&element, node, PFLAG_PRIVATE, 0);
        XmlWriteEnd(&element);
    }
}
