// The native window on the SDL back end, seen and driven through the X server: widgets that
// fill their rectangles and write text with GDI at the painter's origin show at their laid-out
// places on two screens; keys typed through XTest arrive as key events; a pointer press reaches
// the widget under it at its own coordinates; a Windowed window drags by its winmove grip.
#include "host/window/gdi.h"
#include "nuvoui/painter.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

#include <X11/keysym.h>

// D-Bus, which SDL's video starts, keeps a buffer that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

using namespace nativetest;

namespace {

constexpr FourCC kShownPaint = FCC("TPNT");

// A widget that fills its rectangle with a colour and writes its name in white.
struct ShownPaintNode {
    WidgetNode Widget;
    host::COLORREF Fill;
};

void ShownPaint(Node* node, Painter* painter, const WidgetRect*) {
    const WidgetNode* w = AsWidget(node);
    const host::RECT r{w->Left + painter->OriginX, w->Top + painter->OriginY,
                       w->Right + painter->OriginX, w->Bottom + painter->OriginY};
    host::HBRUSH brush = host::CreateSolidBrush(reinterpret_cast<ShownPaintNode*>(node)->Fill);
    host::FillRect(painter->Dc, &r, brush);
    host::DeleteObject(brush);
    host::SetBkMode(painter->Dc, host::TRANSPARENT);
    host::SetTextColor(painter->Dc, host::RGB(0xFF, 0xFF, 0xFF));
    host::ExtTextOutW(painter->Dc, r.left + 2, r.top + 2, 0, nullptr, u"WWWW", 4, nullptr);
}

const NodeMeta kShownClasses[] = {
    NM_CLASS(kShownPaint),
    NM_SIZE(sizeof(ShownPaintNode)),
    NM_SLOT(WidgetVtable, Paint, ShownPaint),
    NM_END(CLASS_UIGD),
};

struct ShownTest : ShownFixture {
    void SetUp() override {
        ShownFixture::SetUp();
        if (Started && !HasFatalFailure())
            ctx->Register(kShownClasses);
    }
    static Node* Child(Node* parent, FourCC cls, WidgetRect r) {
        Node* n = WidgetCreate(parent, nullptr, cls, nullptr);
        SetInt(n, UIGD_LEFT, r.Left);
        SetInt(n, UIGD_TOP, r.Top);
        SetInt(n, UIGD_RIGHT, r.Right);
        SetInt(n, UIGD_BOTTOM, r.Bottom);
        return n;
    }
};

TEST_P(ShownTest, PaintedWidgetsShowAtTheirLaidOutPlaces) {
    Node* w = MakeWindow();
    ASSERT_NE(w, nullptr);
    struct Box {
        WidgetRect Rect;
        host::COLORREF Fill;
    };
    const Box boxes[] = {{{10, 10, 110, 60}, host::RGB(0xC0, 0x20, 0x20)},
                         {{60, 80, 200, 150}, host::RGB(0x20, 0x60, 0xC0)}};
    for (const Box& b : boxes)
        reinterpret_cast<ShownPaintNode*>(Child(w, kShownPaint, b.Rect))->Fill = b.Fill;
    WidgetInvalidateRect(w, nullptr);
    const WidgetRect client = WidgetGetRect(w);
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.Fill);
        // A point clear of the text, near the bottom-right corner.
        const int x = client.Left + b.Rect.Right - 4, y = client.Top + b.Rect.Bottom - 4;
        uint8_t rgb[3] = {};
        EXPECT_TRUE(PumpUntil([&] {
            return Pixel(x, y, rgb) && rgb[0] == host::GetRValue(b.Fill) &&
                   rgb[1] == host::GetGValue(b.Fill) && rgb[2] == host::GetBValue(b.Fill);
        })) << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
        // Just outside the box, the box's colour does not show.
        ASSERT_TRUE(Pixel(client.Left + b.Rect.Right + 1, client.Top + b.Rect.Bottom + 1, rgb));
        EXPECT_FALSE(rgb[0] == host::GetRValue(b.Fill) && rgb[2] == host::GetBValue(b.Fill));
        // The text at the box's top-left corner: white pixels there.
        xvfb_test::Picture text;
        ASSERT_TRUE(Server->Capture(Screen, client.Left + b.Rect.Left, client.Top + b.Rect.Top, 40,
                                    20, &text));
        int white = 0;
        for (size_t i = 0; i + 2 < text.Rgb.size(); i += 3)
            white += text.Rgb[i] > 0xE0 && text.Rgb[i + 1] > 0xE0 && text.Rgb[i + 2] > 0xE0;
        EXPECT_GT(white, 10);
    }
}

TEST_P(ShownTest, XTestKeysAndThePointerReachTheWidgets) {
    Node* w = MakeWindow();
    ASSERT_NE(w, nullptr);
    Node* box = Child(w, kEventLeaf, {30, 20, 90, 60});
    SetName(box, "box");
    reinterpret_cast<EventLeaf*>(box)->Answer = 0;
    SetInt(box, UIGD_TABSTOP, 1);
    WidgetSetFocus(box);
    Server->SetFocus(Screen);
    // A moment for the focus to arrive.
    for (int i = 0; i < 20; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EventLog().clear();
    ASSERT_TRUE(Server->Tap(XK_Return));
    ASSERT_TRUE(PumpUntil([] { return !Events(WEVENT_KEYUP).empty(); }));
    auto downs = Events(WEVENT_KEYDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].Key, KEY_ENTER);
    EXPECT_EQ(downs[0].Action, KEY_ACTION);
    EventLog().clear();
    ASSERT_TRUE(Server->Key(XK_Shift_L, true));
    ASSERT_TRUE(Server->Tap(XK_Tab));
    ASSERT_TRUE(Server->Key(XK_Shift_L, false));
    ASSERT_TRUE(PumpUntil([] {
        for (const EventRecord& r : Events(WEVENT_KEYDOWN))
            if ((r.Key & 0xFFFF) == 0x09)
                return true;
        return false;
    }));
    for (const EventRecord& r : Events(WEVENT_KEYDOWN)) {
        if ((r.Key & 0xFFFF) != 0x09)
            continue;
        EXPECT_EQ(r.Key, 0x10009u);
        EXPECT_EQ(r.Action, KEY_TABPREV);
    }

    EventLog().clear();
    const WidgetRect client = WidgetGetRect(w);
    Server->MovePointer(Left + client.Left + 37, Top + client.Top + 29);
    Server->Click(1);
    ASSERT_TRUE(PumpUntil([] { return !Events(WEVENT_PENUP).empty(); }));
    const auto presses = Events(WEVENT_PENDOWN);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].Who, "box");
    EXPECT_EQ(presses[0].X, 7);
    EXPECT_EQ(presses[0].Y, 9);
}

TEST_P(ShownTest, AWindowedWindowDragsByItsMoveGrip) {
    Node* w = MakeWindow(CLASS_UIW_, nullptr, [](Node* n) {
        SetInt(n, UIWB_WINDOWED, 1);
        SetInt(n, UIWB_CAPTION, 0);
        SetInt(n, UIGD_LEFT, 20);
        SetInt(n, UIGD_TOP, 40);
        SetInt(n, UIGD_WIDTH, 150);
        SetInt(n, UIGD_HEIGHT, 120);
    });
    ASSERT_NE(w, nullptr);
    Child(w, CLASS_UIWM, {0, 0, 150, 20});
    Server->SetFocus(Screen);
    for (int i = 0; i < 20; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const host::RECT r = WindowRect(w);
    Server->MovePointer(Left + r.left + 10, Top + r.top + 5);
    Server->Button(1, true);
    ASSERT_TRUE(PumpUntil([&] { return AsWindow(w)->Capture != nullptr; }));
    Server->MovePointer(Left + r.left + 30, Top + r.top + 15);
    ASSERT_TRUE(PumpUntil([&] { return WindowRect(w).left == r.left + 20; }));
    Server->Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return AsWindow(w)->Capture == nullptr; }));
    const host::RECT moved = WindowRect(w);
    EXPECT_EQ(moved.left, r.left + 20);
    EXPECT_EQ(moved.top, r.top + 10);
    EXPECT_EQ(moved.right - moved.left, r.right - r.left);
}

SHOWN_INSTANTIATE_SCREENS(ShownTest);

}  // namespace
