// Stand-ins for the window tests: the desktop (UDSK, DESK), a window whose close does what the
// native window's close does, and a leaf that records the events it gets and answers as told.
#pragma once

#include <string>
#include <vector>

#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"
#include "widget_test_classes.h"

namespace uitest {

inline constexpr FourCC kTestWnd = FCC("TWND");
inline constexpr FourCC kEventLeaf = FCC("TEVL");

struct EventLeaf {
    WidgetNode Widget;
    int Answer;   // what it answers to pen, key and wheel events
};

struct EventRecord {
    std::string Who;
    int Event;
    int X;
    int Y;
    uint32_t Key;
    uint32_t Action;
    int Wheel = 0;
};

inline std::vector<EventRecord>& EventLog() {
    static std::vector<EventRecord> log;
    return log;
}

inline int EventLeafCreate(Node* node) {
    reinterpret_cast<EventLeaf*>(node)->Answer = ERR_INVALIDPARAM;
    return 0;
}

inline int RecordingEvent(Node* node, int event, intptr_t arg, void* extra) {
    EventRecord r{NameOf(node), event, 0, 0, 0, 0};
    const bool pen = (event >= WEVENT_PENUP && event <= WEVENT_PENMOVE) || event == WEVENT_WHEEL ||
                     event == WEVENT_CURSOR;
    const bool key = event == WEVENT_KEYUP || event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY ||
                     event == WEVENT_CHAR;
    if (pen && arg) {
        r.X = reinterpret_cast<const PenEvent*>(arg)->X;
        r.Y = reinterpret_cast<const PenEvent*>(arg)->Y;
        r.Wheel = reinterpret_cast<const PenEvent*>(arg)->Wheel;
    }
    if (key && arg) {
        r.Key = reinterpret_cast<const KeyEvent*>(arg)->Key;
        r.Action = reinterpret_cast<const KeyEvent*>(arg)->Action;
    }
    EventLog().push_back(r);
    if ((pen || key || event == WEVENT_PENCANCEL) && NodeIsA(node, kEventLeaf))
        return reinterpret_cast<EventLeaf*>(node)->Answer;
    if (NodeIsA(node, CLASS_UIWB))
        return WindowBaseEvent(node, event, arg, extra);
    if (pen || key)
        return ERR_INVALIDPARAM;
    return WidgetBaseEvent(node, event, arg, extra);
}

// What reached the test window to be invalidated, in its coordinates.
inline std::vector<WidgetRect>& InvalidLog() {
    static std::vector<WidgetRect> log;
    return log;
}

inline void TestWndInvalidate(Node*, const WidgetRect* rect) {
    InvalidLog().push_back(rect ? *rect : WidgetRect{-1, -1, -1, -1});
}

inline int TestWndClose(Node* window) {
    WindowOnClose(window);
    return 0;
}

inline const NodeMeta kTestDesktopClasses[] = {
    NM_CLASS(CLASS_UDSK),
    NM_SIZE(sizeof(DeskNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(CLASS_DESK),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_END(CLASS_UDSK),
};

inline const NodeMeta kTestWindowClasses[] = {
    NM_CLASS(kTestWnd),
    NM_SLOT(WidgetVtable, Event, RecordingEvent),
    NM_SLOT(WindowVtable, Close, TestWndClose),
    NM_SLOT(WidgetVtable, InvalidateRect, TestWndInvalidate),
    NM_END_NEXT(CLASS_UIWB),
    NM_CLASS(kEventLeaf),
    NM_SIZE(sizeof(EventLeaf)),
    NM_CREATE(EventLeafCreate),
    NM_SLOT(WidgetVtable, Event, RecordingEvent),
    NM_END(CLASS_UIGD),
};

// A context with the widget classes, the window base, the desktop stand-ins and the test
// window.
struct WindowContext : WidgetContext {
    WindowContext() {
        t.Register(WindowBaseClassTable);
        t.Register(kTestDesktopClasses);
        t.Register(kTestWindowClasses);
        EventLog().clear();
    }
};

}  // namespace uitest
