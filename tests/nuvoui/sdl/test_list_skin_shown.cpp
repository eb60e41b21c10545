// The skin fixture "scrolling" on the SDL back end over Xvfb, on a 96-dpi and a 192-dpi screen:
// a list over a fake source with the scroll-bar template beside it (a vertical slider on the
// list's ScrollV with its Page bound to PageV, between two repeating buttons) and a volume
// slider. The screen shows the rows in their styles and both thumbs where their values put
// them; a wheel notch scrolls the list one row and the scroll bar's thumb follows it; a pointer
// drag of the volume thumb sets the volume; a scroll button held under the pointer repeats on
// the script's clock (at the press, after half a second, then every 125 ms) until released.
#include "nuvoui/draw.h"
#include "nuvoui/list_view.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/slider.h"
#include "nuvoui/template.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/nuvoui/list_test_classes.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

using namespace nativetest;
using namespace listtest;

namespace {

// The fake list under an element name of its own.
constexpr FourCC kListSkinList = FCC("TLSK");
const NodeMeta kListSkinClasses[] = {
    NM_CLASS(kListSkinList),
    NM_STRING(CLASS_STRING_NAME, u"testlist"),
    NM_END(kFakeList),
};

// The skin's colours.
constexpr host::COLORREF kListSkinWhite = host::RGB(0xFF, 0xFF, 0xFF);
constexpr host::COLORREF kListSkinRed = host::RGB(0xFF, 0x00, 0x00);
constexpr host::COLORREF kListSkinBlue = host::RGB(0x00, 0x00, 0xFF);
constexpr host::COLORREF kListSkinThumb = host::RGB(0xF8, 0x00, 0x00);

// The screen may keep fewer bits of each colour.
bool ListSkinNear(const uint8_t rgb[3], host::COLORREF colour) {
    return xvfb_test::Near(rgb, xvfb_test::RgbOfColorref(colour), 8);
}

struct ListSkinShownTest : ShownFixture {
    void SetUp() override {
        extraTables = {ControlClassTable, ButtonClassTable, ScrollAreaClassTable, ListViewClassTable,
                       SliderClassTable, DrawBaseClassTable, FillClassTable, kControlTestClasses,
                       kListTestClasses, kListSkinClasses};
        ShownFixture::SetUp();
        if (!Started || HasFatalFailure())
            return;
        StartSkinTexts(&texts);
        ctx->Register(TemplateClassTable);
        Source() = FakeSource{};
        for (int row = 1; row < 200; row += 2)
            Source().Flags[row] = LROW_NOTAP | LROW_SELECTED;
        audio = NodeCreate(kAudio);
        Target(kAudio)->Volume = 30;
        ASSERT_NO_FATAL_FAILURE(LoadSkinWindow(
            std::string(NUVO_SKIN_FIXTURES) + "/scrolling/skin.xml", u"scrolling", &window));
        list = WidgetFindChild(window, u"rows", 0, 1);
        scroll = WidgetFindChild(window, u"scroll", 0, 1);
        down = WidgetFindChild(window, u"down", 0, 1);
        volume = WidgetFindChild(window, u"volume", 0, 1);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(scroll, nullptr);
        ASSERT_NE(down, nullptr);
        ASSERT_NE(volume, nullptr);
        ASSERT_NE(AsSlider(scroll)->Thumb, nullptr);
        ASSERT_NE(AsSlider(volume)->Thumb, nullptr);
        WidgetSetFocus(list);
        Server->SetFocus(Screen);
        PumpAWhile();
    }
    void TearDown() override {
        if (Started) {
            EndSkin(&texts);
            if (audio)
                NodeDelete(audio);
        }
        ShownFixture::TearDown();
    }
    // The screen window's position of a point of the widget.
    host::POINT OnScreen(Node* widget, int x, int y) const {
        WidgetRect r;
        WidgetGetWindowRect(widget, &r);
        host::POINT q{r.Left + x, r.Top + y};
        host::ClientToScreen(WindowHandle(window), &q);
        return q;
    }
    ::testing::AssertionResult Shows(host::POINT at, host::COLORREF colour) {
        uint8_t rgb[3] = {};
        if (PumpUntil([&] { return Pixel(at.x, at.y, rgb) && ListSkinNear(rgb, colour); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << at.x << "," << at.y << " shows " << xvfb_test::RgbText(rgb);
    }
    bool ShowsNow(host::POINT at, host::COLORREF colour) {
        uint8_t rgb[3] = {};
        return Pixel(at.x, at.y, rgb) && ListSkinNear(rgb, colour);
    }
    // The middle of a visible row, near the list's right edge (clear of the text).
    host::POINT Row(int visibleRow) const {
        const int h = AsList(list)->RowHeight;
        return OnScreen(list, WidgetWidth(list) - 3, visibleRow * h + h / 2);
    }
    Node* Thumb(Node* slider) const { return AsSlider(slider)->Thumb; }
    host::POINT ThumbCentre(Node* slider) const {
        Node* t = Thumb(slider);
        return OnScreen(t, WidgetWidth(t) / 2, WidgetHeight(t) / 2);
    }
    void Press(host::POINT at, bool down) {
        Server->MovePointer(Left + at.x, Top + at.y);
        Server->Button(1, down);
    }

    TextTable texts{};
    Node* audio = nullptr;
    Node* window = nullptr;
    Node* list = nullptr;
    Node* scroll = nullptr;
    Node* down = nullptr;
    Node* volume = nullptr;
};

TEST_P(ListSkinShownTest, RowsShowInTheirStylesAndTheThumbsWhereTheValuesPutThem) {
    ASSERT_GT(AsList(list)->VisibleRows, 3);
    EXPECT_TRUE(Shows(Row(0), kListSkinRed));     // the current row, the list focused
    EXPECT_TRUE(Shows(Row(1), kListSkinBlue));    // selected
    EXPECT_TRUE(Shows(Row(2), kListSkinWhite));
    // Volume 30 of 0-100: 30 % along what the track leaves beside the thumb.
    const int travel = WidgetWidth(volume) - WidgetWidth(Thumb(volume));
    EXPECT_EQ(WidgetWidth(Thumb(volume)), WidgetScaleX(window, 20));
    EXPECT_EQ(WidgetGetRect(Thumb(volume)).Left, int(MulDivRound64(travel, 30, 100)));
    EXPECT_TRUE(Shows(ThumbCentre(volume), kListSkinThumb));
    EXPECT_FALSE(ShowsNow(OnScreen(volume, WidgetWidth(volume) - 2, WidgetHeight(volume) / 2),
                          kListSkinThumb));
    // The scroll bar at the top, its thumb as long as the page's share of the rows.
    const Fraction page = AsSlider(scroll)->Page;
    EXPECT_EQ(page.Num, AsList(list)->VisibleRows);
    EXPECT_EQ(page.Den, 200);
    EXPECT_EQ(WidgetGetRect(Thumb(scroll)).Top, 0);
    EXPECT_GE(WidgetHeight(Thumb(scroll)),
              int(MulDivRound64(page.Num, WidgetHeight(scroll), page.Den)));
    EXPECT_TRUE(Shows(ThumbCentre(scroll), kListSkinThumb));
}

TEST_P(ListSkinShownTest, AWheelNotchScrollsOneRowAndAPointerDragSetsTheVolume) {
    const host::POINT inList = OnScreen(list, WidgetWidth(list) / 2, AsList(list)->RowHeight * 2);
    Server->MovePointer(Left + inList.x, Top + inList.y);
    Server->Click(5);   // one notch down
    ASSERT_TRUE(PumpUntil([&] { return AsList(list)->TopRow == 1; }));
    EXPECT_TRUE(Shows(Row(0), kListSkinBlue));   // row 1 now on top
    EXPECT_TRUE(Shows(Row(1), kListSkinWhite));
    // Nine notches more: the scroll bar's thumb follows the list, a tenth of the way it has.
    for (int i = 0; i < 9; ++i)
        Server->Click(5);
    ASSERT_TRUE(PumpUntil([&] { return AsList(list)->TopRow == 10; }));
    const int travel = WidgetHeight(scroll) - WidgetHeight(Thumb(scroll));
    const int most = 200 - AsList(list)->VisibleRows;
    EXPECT_TRUE(PumpUntil([&] { return WidgetGetRect(Thumb(scroll)).Top == int(MulDivRound64(travel, 10, most)); }));
    EXPECT_GT(WidgetGetRect(Thumb(scroll)).Top, 0);
    EXPECT_TRUE(Shows(ThumbCentre(scroll), kListSkinThumb));
    // The volume thumb dragged past the far end: the maximum, the thumb shown there.
    const host::POINT from = ThumbCentre(volume);
    const host::POINT farEnd = OnScreen(volume, WidgetWidth(volume) - 2, WidgetHeight(volume) / 2);
    Press(from, true);
    PumpAWhile();
    Server->MovePointer(Left + farEnd.x + 50, Top + farEnd.y);
    PumpAWhile();
    Server->Button(1, false);
    EXPECT_TRUE(PumpUntil([] { return Target(kAudio)->Volume == 100; }));
    EXPECT_TRUE(Shows(farEnd, kListSkinThumb));
}

TEST_P(ListSkinShownTest, AHeldScrollButtonRepeatsOnTheScriptsClockUntilReleased) {
    Script("clock 0");   // from here the clock moves only with the script
    const auto top = [&] { return AsList(list)->TopRow; };
    const auto clock = [&](int ms) {
        Script("clock " + std::to_string(ms));
        PumpAWhile();
    };
    Press(OnScreen(down, WidgetWidth(down) / 2, WidgetHeight(down) / 2), true);
    ASSERT_TRUE(PumpUntil([&] { return top() == 1; }));   // at the press
    clock(499);
    EXPECT_EQ(top(), 1);
    clock(1);     // half a second: the first repeat
    EXPECT_EQ(top(), 2);
    clock(124);
    EXPECT_EQ(top(), 2);
    clock(1);     // then every 125 ms
    EXPECT_EQ(top(), 3);
    clock(125);
    EXPECT_EQ(top(), 4);
    Server->Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return !WidgetHas(down, WFLAG_PUSHED); }));
    clock(1000);
    EXPECT_EQ(top(), 4);
    EXPECT_TRUE(Shows(Row(0), kListSkinWhite));   // row 4 on top
}

SHOWN_INSTANTIATE_SCREENS(ListSkinShownTest);

}  // namespace
