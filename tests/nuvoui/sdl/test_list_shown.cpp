// A list view on the SDL back end over Xvfb, on both screens (240x320/96 and 480x640/192): its
// rows show on the screen in their styles (the current row in the focus colour), a wheel notch
// scrolls it one row, and a scroll button held down with the pointer repeats until released.
#include "nuvoui/list_view.h"
#include "tests/nuvoui/list_test_classes.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

using namespace nativetest;
using namespace listtest;

namespace {

// Colours as the skin gives them: red in the low byte.
constexpr Rgba kWhite = 0xFFFFFF;
constexpr Rgba kRed = 0x0000FF;
constexpr Rgba kBlue = 0xFF0000;

// The screen may keep fewer bits of each colour.
bool Near(const uint8_t rgb[3], Rgba colour) { return xvfb_test::Near(rgb, xvfb_test::RgbOfColorref(colour), 8); }

struct ListShownTest : ShownFixture {
    void SetUp() override {
        extraTables = {ControlClassTable, ButtonClassTable, ScrollAreaClassTable, ListViewClassTable,
                       kControlTestClasses, kListTestClasses};
        ShownFixture::SetUp();
        if (!Started || HasFatalFailure())
            return;
        Source() = FakeSource{};
        Source().AllFlags = LROW_NOTAP;
        for (int row = 1; row < 200; row += 2)
            Source().Flags[row] = LROW_NOTAP | LROW_SELECTED;
    }
    Node* Style(Rgba back, int textHeight) {
        Node* s = WidgetCreate(window, nullptr, CLASS_UISY, nullptr);
        NodeSetInt(s, UISY_TEXTHEIGHT, textHeight);
        NodeSet(s, UISY_BACKCOLOR, &back, sizeof(back));
        return s;
    }
    // The screen position of a point of the list.
    void ToScreen(int x, int y, int* sx, int* sy) const {
        WidgetRect r;
        WidgetGetWindowRect(list, &r);
        host::POINT q{r.Left + x, r.Top + y};
        host::ClientToScreen(WindowHandle(window), &q);
        *sx = Left + q.x;
        *sy = Top + q.y;
    }
    bool RowShows(int visibleRow, Rgba colour) {
        int x = 0, y = 0;
        const int h = AsList(list)->RowHeight;
        ToScreen(WidgetWidth(list) - 3, visibleRow * h + h / 2, &x, &y);
        uint8_t rgb[3] = {};
        return PumpUntil([&] { return Pixel(x - Left, y - Top, rgb) && Near(rgb, colour); });
    }
    // A window holding a 200-row list over its upper part and a scroll-down button below it.
    void MakeListWindow() {
        window = MakeWindow();
        ASSERT_NE(window, nullptr);
        const int text = WidgetScaleY(window, 12);
        Node* plain = Style(kWhite, text);
        Node* focus = Style(kRed, text);
        Node* selected = Style(kBlue, text);
        list = WidgetCreate(window, nullptr, kFakeList, nullptr);
        NodeSet(list, UICO_STYLE, &plain, sizeof(plain));
        NodeSet(list, UILV_STYLE_FOCUS, &focus, sizeof(focus));
        NodeSet(list, UILV_STYLE_SELECTED, &selected, sizeof(selected));
        NodeSetInt(list, UIGD_TABSTOP, 1);
        // The list docked at the top, 130 skin pixels high; the button docked at the bottom.
        NodeSetInt(list, UIGD_ALIGN, ALIGN_TOP);
        NodeSetInt(list, UIGD_HEIGHT, 130);
        WidgetSetDetached(list, 0);
        NodeSetInt(list, UILV_ROWS, 200);
        WidgetStart(list);
        WidgetSetFocus(list);
        button = WidgetCreate(window, nullptr, CLASS_UIBT, nullptr);
        const ParamRef down{list, UISA_SCROLLDOWN};
        NodeSet(button, UICO_ACTION, &down, sizeof(down));
        NodeSetInt(button, UIGD_ALIGN, ALIGN_BOTTOM);
        NodeSetInt(button, UIGD_HEIGHT, 30);
        WidgetStart(button);
        LayoutRequest(window, 2);
        PumpAWhile();
        WidgetInvalidateRect(window, nullptr);
        Server->SetFocus(Screen);
        PumpAWhile();
    }
    Node* window = nullptr;
    Node* list = nullptr;
    Node* button = nullptr;
};

TEST_P(ListShownTest, RowsShowInTheirStylesAndTheWheelScrollsOneRow) {
    MakeListWindow();
    ASSERT_GT(AsList(list)->VisibleRows, 3);
    ASSERT_LT(AsList(list)->VisibleRows, 200);
    EXPECT_TRUE(RowShows(0, kRed));     // current
    EXPECT_TRUE(RowShows(1, kBlue));    // selected
    EXPECT_TRUE(RowShows(2, kWhite));
    int x = 0, y = 0;
    ToScreen(WidgetWidth(list) / 2, AsList(list)->RowHeight * 2, &x, &y);
    Server->MovePointer(x, y);
    Server->Click(5);   // one notch down
    ASSERT_TRUE(PumpUntil([&] { return AsList(list)->TopRow == 1; }));
    EXPECT_TRUE(RowShows(0, kBlue));    // row 1 now on top
    EXPECT_TRUE(RowShows(1, kWhite));
}

TEST_P(ListShownTest, AHeldScrollButtonRepeatsUntilReleased) {
    MakeListWindow();
    int x = 0, y = 0;
    WidgetRect r;
    WidgetGetWindowRect(button, &r);
    host::POINT q{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    host::ClientToScreen(WindowHandle(window), &q);
    x = Left + q.x;
    y = Top + q.y;
    Server->MovePointer(x, y);
    Server->Button(1, true);
    ASSERT_TRUE(PumpUntil([&] { return AsList(list)->TopRow == 1; }));   // at the press
    EXPECT_TRUE(PumpUntil([&] { return AsList(list)->TopRow >= 4; }));   // and again while held
    Server->Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return !WidgetHas(button, WFLAG_PUSHED); }));
    const int top = AsList(list)->TopRow;
    PumpAWhile();
    PumpAWhile();
    EXPECT_EQ(AsList(list)->TopRow, top);   // the next tick finds it released
}

SHOWN_INSTANTIATE_SCREENS(ListShownTest);

}  // namespace
