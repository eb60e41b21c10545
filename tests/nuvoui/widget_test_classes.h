// Widget classes for the tests: a stand-in window (a widget with WFLAG_WINDOW) and a leaf that
// reports a chosen minimum size and records its paints; a painter whose off-screen bitmap is
// only recorded.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/painter.h"
#include "nuvoui/widget.h"
#include "tests/framework/node_test_context.h"

// Gives widget tests small classes and a painter that draw nothing themselves but write what
// happens to one shared PaintLog, so a test can check whether a paint fell between lock and
// unlock. WidgetContext registers the classes and empties the log, so it has to exist before nodes
// are made. PrintTo stays outside the namespace, beside WidgetRect, because googletest finds it by
// the argument's type.
inline void PrintTo(const WidgetRect& r, std::ostream* os) {
    *os << "{" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << "}";
}

namespace uitest {

inline constexpr FourCC kTestWindow = FCC("TWIN");
inline constexpr FourCC kTestLeaf = FCC("TLEF");

// The widget part has to come first: a Node pointer is cast straight to this type.
struct LeafNode {
    WidgetNode Widget;
    int MinWidth;    // -1: reports nothing
    int MinHeight;
};

// A lock records the count before raising it and an unlock the count after lowering it, so lock,
// paint, unlock gives 0, 1, 0.
struct PaintRecord {
    std::string What;   // "paint NAME" or "lock" / "unlock"
    WidgetRect Rect;    // the clip, or the locked rectangle
    int LockCount;
};

inline std::vector<PaintRecord>& PaintLog() {
    static std::vector<PaintRecord> log;
    return log;
}

inline std::string NameOf(Node* node) {
    WChar name[64] = {};
    NodeGet(node, UIGD_NAME, name, sizeof(name));
    std::string out;
    for (const WChar* c = name; *c; ++c)
        out += char(*c);
    return out;
}

inline int TestWindowCreate(Node* node) {
    AsWidget(node)->Flags |= WFLAG_WINDOW;
    return 0;
}

inline int LeafCreate(Node* node) {
    reinterpret_cast<LeafNode*>(node)->MinWidth = -1;
    reinterpret_cast<LeafNode*>(node)->MinHeight = -1;
    return 0;
}

// The minimum can only raise the base's result: with 20 from the base, 50 gives 50 and 10 leaves
// 20. A skipped leaf keeps the base's answer.
inline void LeafGetMinSize(Node* node, WidgetSize* size) {
    WidgetBaseGetMinSize(node, size);
    const LeafNode* leaf = reinterpret_cast<const LeafNode*>(node);
    if (WidgetHas(node, WFLAG_SKIP))
        return;
    if (leaf->MinWidth >= 0 && leaf->MinWidth > size->Width)
        size->Width = leaf->MinWidth;
    if (leaf->MinHeight >= 0 && leaf->MinHeight > size->Height)
        size->Height = leaf->MinHeight;
}

inline void LeafPaint(Node* node, Painter* painter, const WidgetRect* clip) {
    // Logged before the base paints, so records made during the base call come later.
    PaintLog().push_back({"paint " + NameOf(node), *clip, painter->LockCount});
    WidgetBasePaint(node, painter, clip);
}

inline const NodeMeta kTestWidgetClasses[] = {
    NM_CLASS(kTestWindow),
    NM_CREATE(TestWindowCreate),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(kTestLeaf),
    NM_SIZE(sizeof(LeafNode)),
    NM_CREATE(LeafCreate),
    NM_SLOT(WidgetVtable, GetMinSize, LeafGetMinSize),
    NM_SLOT(WidgetVtable, Paint, LeafPaint),
    NM_END(CLASS_UIGD),
};

inline int RecordLock(Painter* painter, const WidgetRect* rect, PainterPixels*) {
    PaintLog().push_back({"lock", *rect, painter->LockCount});
    ++painter->LockCount;
    return 0;
}

inline void RecordUnlock(Painter* painter) {
    // An unlock without a lock leaves the count at 0 but is still logged.
    if (painter->LockCount > 0)
        --painter->LockCount;
    PaintLog().push_back({"unlock", {0, 0, 0, 0}, painter->LockCount});
}

inline Painter RecordingPainter() {
    Painter painter{};
    painter.LockPixels = RecordLock;
    painter.UnlockPixels = RecordUnlock;
    return painter;
}

inline int SetInt(Node* node, int id, int value) { return NodeSetInt(node, id, value); }

inline void SetName(Node* node, const char* name) {
    WChar text[64] = {};
    for (int i = 0; name[i] && i < 63; ++i)
        text[i] = WChar(name[i]);
    // The size is in bytes and includes the terminator: "ab" passes 3 * 2 = 6. Longer names are
    // cut at 63 characters.
    NodeSet(node, UIGD_NAME, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(WChar));
}

// A context with UIGD and the test classes.
struct WidgetContext {
    WidgetContext() {
        t.Register(TreeClassTable);
        t.Register(WidgetClassTable);
        t.Register(kTestWidgetClasses);
        PaintLog().clear();
    }
    NodeTestContext t;
};

}  // namespace uitest
