// "config.xml": reading the saved settings into the singletons, writing them back safely,
// and the flat node dump.
#include "platform/config.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/node_path.h"
#include "framework/node_tree.h"
#include "host/os/file.h"
#include "host/os/text.h"
#include "platform/file_replace.h"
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

// The file takes the document in writes of at most this size: none grows with the settings.
constexpr size_t kWritePiece = 4096;
const WChar* const kDamagedSuffix = u".bad";
constexpr size_t kSuffixChars = 8;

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

// The saved singletons, listed under the registry lock. Their values are read after it is
// left: a node's get may take the node's own locks, which its threads hold while they create
// nodes under the registry lock. Singletons go only on the thread that saves.
int ListSavedNodes(Context* ctx, Array* nodes) {
    LockHolder hold(ctx->RegistryLock);
    Node* node = nullptr;
    for (size_t i = 0; ContextGetNode(ctx, i, &node); ++i) {
        const uint8_t saved = CFLAG_SINGLETON | CFLAG_SAVE;
        if (node && node->Vtable && (NodeGetClassFlags(node) & saved) == saved &&
            !ArrayAppend(nodes, &node, sizeof(node), 0))
            return ERR_OUTOFMEMORY;
    }
    return 0;
}

// The document rendered into memory; the file is written from it afterwards, so a slow card
// never holds up anyone.
int RenderDocument(Context* ctx, Array* document) {
    Array nodes{};
    int result = ListSavedNodes(ctx, &nodes);
    if (!result) {
        XmlWriter writer{};
        writer.Memory = document;
        XmlWriteBegin(&writer, u"CONFIG");
        XmlWriteParams(&writer, ContextNode(ctx), kSavedMask, PFLAG_SAVE);
        for (Node* const* node = ArrayBegin<Node*>(&nodes); node != ArrayEnd<Node*>(&nodes); ++node)
            ConfigWriteNode(&writer, *node);
        XmlWriteEnd(&writer);
        result = XmlWriterFailed(&writer);
    }
    ArrayFree(&nodes);
    return result;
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

struct SaveJob {
    Context* Ctx;
    const WChar* Path;
    const Array* Document;
};

int WriteDocument(Node* stream, void* arg) { return WritePieces(stream, static_cast<SaveJob*>(arg)->Document); }

// Something has the name, also something that cannot be opened. A link that leads nowhere
// is no such thing: the save creates the file it leads to.
bool NamePresent(const WChar* path) {
    if (host::GetFileAttributesW(path) != host::INVALID_FILE_ATTRIBUTES)
        return true;
    const host::DWORD error = host::GetLastError();
    return error != host::ERROR_FILE_NOT_FOUND && error != host::ERROR_PATH_NOT_FOUND;
}

// A file that is there but did not load must not be replaced by defaults.
void Refuse(Context* ctx, const WChar* path) {
    ctx->ConfigSaveBlocked = 1;
    fprintf(stderr, "NuvoPlayer: the settings file %s cannot be read; it is left as it is and "
                    "the settings are not saved\n", host::Utf16ToUtf8(path).c_str());
}

// Where the settings are written: "config.xml", or the file its link leads to, so that a
// link stays one.
int SavePath(WChar* path, size_t capacity) {
    WChar name[kPathChars];
    const int result = FolderMakeUserPath(name, kPathChars, CONFIG_FILE_NAME);
    if (result)
        return result;
    return host::ResolveLinksW(name, path, capacity) ? 0 : ERR_WRITE;
}

// Settings read up to a damage are still applied; the damaged file is kept aside at the next
// save instead of vanishing under the rewrite.
void NoteDamage(Context* ctx) {
    ctx->ConfigDamaged = 1;
    WChar path[kPathChars];
    if (SavePath(path, kPathChars) != 0)
        return;
    const std::string name = host::Utf16ToUtf8(path);
    fprintf(stderr, "NuvoPlayer: the settings file %s is damaged; the settings read before the "
                    "damage apply, and the file is kept as %s.bad when the settings are saved\n",
            name.c_str(), name.c_str());
}

// Moves the damaged file at path aside to path + ".bad". 0 also when it is gone already.
int KeepDamaged(Context* ctx, const WChar* path) {
    WChar bad[kPathChars + kSuffixChars];
    StrCopy(bad, kPathChars + kSuffixChars, path);
    StrConcat(bad, kPathChars + kSuffixChars, kDamagedSuffix);
    const host::DWORD flags = host::MOVEFILE_REPLACE_EXISTING | host::MOVEFILE_WRITE_THROUGH;
    if (!host::MoveFileExW(path, bad, flags) && host::GetLastError() != host::ERROR_FILE_NOT_FOUND)
        return ERR_WRITE;
    ctx->ConfigDamaged = 0;
    return 0;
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
    Node* stream = StreamOpenStartFile(path);
    if (!stream) {
        if (NamePresent(path))
            Refuse(ctx, path);
        return 0;
    }
    if (!XmlOpenDocument(reader, stream, ctx, u"CONFIG", 1)) {
        TextReaderOpen(reader, nullptr, ctx);
        StreamRelease(stream);
        *reader = TextReader{};
        Refuse(ctx, path);
        return 0;
    }
    ConfigReadAttributes(reader, ContextNode(ctx));
    return 1;
}

void ConfigApply(Context* ctx, TextReader* reader) {
    Node* stream = reader->Stream;
    if (!stream)
        return;
    // ConfigOpen read the root's start tag whole: "/>" ended the root there.
    const int rootClosed = reader->SelfClosing;
    WChar name[kElementChars];
    while (XmlNextChild(reader, name, kElementChars))
        ConfigReadNode(reader, ContextFindNode(ctx, ElementClass(name)));
    if (!XmlDocumentComplete(reader, u"CONFIG", rootClosed))
        NoteDamage(ctx);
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
    int result = SavePath(path, kPathChars);
    if (result)
        return result;
    Array document{};
    result = RenderDocument(ctx, &document);
    if (!result) {
        // A damaged file is put aside only once the new one is whole on the disk.
        SaveJob job{ctx, path, &document};
        result = FileReplace(ctx, path, WriteDocument, [](void* arg) {
            auto* j = static_cast<SaveJob*>(arg);
            return j->Ctx->ConfigDamaged ? KeepDamaged(j->Ctx, j->Path) : 0;
        }, &job);
    }
    ArrayFree(&document);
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
