// Skin loading in tests: the classes a skin needs (data nodes, templates, batches, the
// input-method node), widget classes for the fixtures (a leaf with an Action reference, a
// bitmap registered as UIBM, a button registered as UIBT whose pushes are recorded), stream
// classes, and the skin fixtures zipped on demand.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/batch.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/template.h"
#include "platform/stream.h"
#include "platform/zip_archive.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "window_test_classes.h"

namespace uitest {

inline constexpr FourCC kSkinLeaf = FCC("TSKL");
inline constexpr FourCC kSkinGroup = FCC("TSKG");
inline constexpr FourCC kSkinWindow = FCC("TSKW");

enum : int {
    LEAF_ACTION = 0x100,
    LEAF_VALUE = 0x101,
    LEAF_COUNT = 0x102,
    LEAF_SIZE = 0x103,
    LEAF_TEXT = 0x104,
    LEAF_TARGET = 0x105,
    BITMAP_DATA = 0x101,
    PANEL_OPENMEDIA = 0x100,
    PANEL_PAGE = 0x101,
};
inline constexpr int kLeafCountDefault = 7;

struct SkinLeafNode {
    WidgetNode Widget;
    ParamRef Action;
    int Count;
    int Size;
    Node* Target;
};

struct SkinPanelNode {
    WidgetNode Widget;
    int Opened;
    int Page;
};

inline int SkinPanelOpen(Node* node) {
    ++reinterpret_cast<SkinPanelNode*>(node)->Opened;
    return 0;
}

struct SkinBitmapNode {
    WidgetNode Widget;
    int32_t Scale[2];
    Node* Data;
};

// The button's slots: the control base's 22 and 23 (unused here), then the push.
struct SkinButtonVtable {
    WidgetVtable Base;
    void* ControlSlots[2];
    ButtonPushFn Push;
};

inline std::vector<std::string>& PushLog() {
    static std::vector<std::string> log;
    return log;
}

// What a tap would do: the Value into the Action's parameter, or the event raised.
inline int SkinButtonPush(Node* button) {
    const SkinLeafNode* b = reinterpret_cast<const SkinLeafNode*>(button);
    WChar value[64] = {};
    NodeGet(button, LEAF_VALUE, value, sizeof(value));
    std::string text;
    for (const WChar* c = value; *c; ++c)
        text += char(*c);
    PushLog().push_back(NameOf(button) + (text.empty() ? "" : "=" + text));
    if (!b->Action.Target)
        return 0;
    ParamDesc desc;
    if (!NodeParamInfo(b->Action.Target, b->Action.Id, &desc))
        return 0;
    if ((desc.Type & TYPE_MASK) == TYPE_EVENT)
        return NodeSet(b->Action.Target, b->Action.Id, nullptr, 0);
    if ((desc.Type & TYPE_MASK) == TYPE_INT)
        return NodeSetInt(b->Action.Target, b->Action.Id, std::atoi(text.c_str()));
    return 0;
}

inline int SkinLeafCreate(Node* node) {
    reinterpret_cast<SkinLeafNode*>(node)->Count = kLeafCountDefault;
    return 0;
}

#define SKIN_LEAF_PARAMS(Struct)                                                            \
    NM_PARAM(LEAF_ACTION, TYPE_PARAMREF), NM_NAME(LEAF_ACTION, u"Action"),                  \
        NM_STORE(LEAF_ACTION, TYPE_PARAMREF, Struct, Action),                               \
        NM_PARAM(LEAF_VALUE, TYPE_STRING | PFLAG_OMITZERO), NM_NAME(LEAF_VALUE, u"Value"),  \
        NM_STORE_DATA(LEAF_VALUE, TYPE_STRING)

inline const NodeMeta kSkinTestClasses[] = {
    NM_CLASS(kSkinLeaf),
    NM_SIZE(sizeof(SkinLeafNode)),
    NM_STRING(0, u"leaf"),
    NM_CREATE(SkinLeafCreate),
    SKIN_LEAF_PARAMS(SkinLeafNode),
    NM_PARAM(LEAF_COUNT, TYPE_INT),
    NM_NAME(LEAF_COUNT, u"Count"),
    NM_STORE(LEAF_COUNT, TYPE_INT, SkinLeafNode, Count),
    NM_PARAM(LEAF_SIZE, TYPE_INT | ParamUnit(UNIT_X)),
    NM_NAME(LEAF_SIZE, u"Size"),
    NM_STORE(LEAF_SIZE, TYPE_INT, SkinLeafNode, Size),
    NM_PARAM(LEAF_TEXT, TYPE_STRING | PFLAG_OMITZERO),
    NM_NAME(LEAF_TEXT, u"Text"),
    NM_STORE_DATA(LEAF_TEXT, TYPE_STRING),
    NM_PARAM(LEAF_TARGET, TYPE_NODE),
    NM_NAME(LEAF_TARGET, u"Target"),
    NM_STORE(LEAF_TARGET, TYPE_NODE, SkinLeafNode, Target),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(kSkinGroup),
    NM_SIZE(sizeof(SkinPanelNode)),
    NM_STRING(0, u"panel"),
    NM_PARAM(PANEL_OPENMEDIA, TYPE_EVENT),
    NM_NAME(PANEL_OPENMEDIA, u"OpenMedia"),
    NM_ACTION(PANEL_OPENMEDIA, SkinPanelOpen),
    NM_PARAM(PANEL_PAGE, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(PANEL_PAGE, u"Page"),
    NM_STORE(PANEL_PAGE, TYPE_INT, SkinPanelNode, Page),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIBM),
    NM_SIZE(sizeof(SkinBitmapNode)),
    NM_STRING(0, u"bitmap"),
    NM_PARAM(UIBM_SCALE, TYPE_INT64 | PFLAG_PRIVATE),
    NM_STORE(UIBM_SCALE, TYPE_INT64, SkinBitmapNode, Scale),
    NM_PARAM(BITMAP_DATA, TYPE_NODE | ParamUnit(UNIT_NODENEW)),
    NM_NAME(BITMAP_DATA, u"Data"),
    NM_CLASSFILTER(BITMAP_DATA, CLASS_UIDT),
    NM_STORE(BITMAP_DATA, TYPE_NODE, SkinBitmapNode, Data),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(kSkinWindow),
    NM_STRING(0, u"window"),
    NM_END_NEXT(kTestWnd),

    NM_CLASS(CLASS_UIBT),
    NM_SIZE(sizeof(SkinLeafNode)),
    NM_VTABLESIZE(sizeof(SkinButtonVtable)),
    NM_STRING(0, u"button"),
    NM_SLOT(SkinButtonVtable, Push, SkinButtonPush),
    SKIN_LEAF_PARAMS(SkinLeafNode),
    NM_END(CLASS_UIGD),
};

// The fixture folders (tests/nuvoui/skins).
inline std::string SkinFixture(const std::string& name) {
    return std::string(NUVO_SKIN_FIXTURES) + "/" + name;
}

inline std::u16string WideText(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A fresh folder under /tmp, removed with the object.
struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/nuvo-skin-XXXXXX";
        Path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    std::string Path;
};

// The fixture's files zipped with "zip -X" into an archive, members in the order given.
inline std::string ZipFixture(const TempFolder& temp, const std::string& fixture,
                              const std::vector<std::string>& members,
                              const std::string& archive = "skin.vsk") {
    const std::string out = temp.Path + "/" + archive;
    std::string command = "cd '" + SkinFixture(fixture) + "' && zip -X -q '" + out + "'";
    for (const std::string& m : members)
        command += " '" + m + "'";
    return std::system(command.c_str()) == 0 ? out : std::string();
}

// A context for skin loading: the window test classes (with the desktop stand-ins), streams,
// the skin's own classes and the fixture widgets; a desktop to load into.
struct SkinContext : WindowContext {
    SkinContext() {
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(t.Self());
        t.Register(ZipStreamTable);
        t.Register(SkinDataClassTable);
        t.Register(TemplateClassTable);
        t.Register(BatchClassTable);
        t.Register(FepClassTable);
        t.Register(kSkinTestClasses);
        t.Ctx->Platform.Flags |= PLATFORM_MOUSE;
        desktop = NodeFind(CLASS_DESK);
        SetDpi(96);
        PushLog().clear();
    }
    ~SkinContext() {
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    void SetDpi(int dpi) {
        AsDesktop(desktop)->DpiX = dpi;
        AsDesktop(desktop)->DpiY = dpi;
    }
    // Loads the file (archive or document) under the desktop.
    int LoadFile(const std::string& path) {
        Node* stream = StreamOpenUrl(WideText(path).c_str(), STREAM_READ | STREAM_SILENT);
        if (!stream)
            return -1;
        const int read = SkinParse(desktop, stream);
        StreamRelease(stream);
        return read;
    }
    // Loads a document given as text.
    int LoadText(const std::string& xml) {
        Node* stream = NodeCreate(CLASS_MEMS);
        NodeSet(stream, STREAM_ATTACH, xml.data(), xml.size());
        const int read = SkinParse(desktop, stream);
        StreamRelease(stream);
        return read;
    }
    // A node by dotted path from the desktop, or null.
    Node* Find(const char* path) {
        ParamTextContext text{};
        text.Current = desktop;
        const std::u16string wide = WideText(path);
        const WChar* cursor = wide.c_str();
        Node* node = nullptr;
        if (!NodeRefParse(&node, &text, 0, &cursor) || *cursor)
            node = nullptr;
        return node;
    }
    TextTable texts{};
    Node* desktop = nullptr;
};

inline int ChildCount(Node* node) {
    int n = 0;
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        ++n;
    return n;
}

// The names of the children in document order (the list runs the other way).
inline std::vector<std::string> ChildNames(Node* node) {
    std::vector<std::string> names;
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        names.insert(names.begin(), NameOf(c));
    return names;
}

}  // namespace uitest
