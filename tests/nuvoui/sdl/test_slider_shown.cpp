// A slider on the SDL back end over Xvfb, on a 96-dpi and a 192-dpi screen: the thumb shows at
// the place of the target's value, and a pointer drag of the thumb sets the value.
#include "host/window/gdi.h"
#include "nuvoui/painter.h"
#include "nuvoui/slider.h"
#include "tests/nuvoui/control_test_classes.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

using namespace nativetest;
using namespace ctltest;

namespace {

constexpr FourCC kSliderShownPaint = FCC("TSSP");
constexpr host::COLORREF kSliderShownThumb = host::RGB(0xF8, 0x00, 0x00);

// The thumb's look: a red fill that leaves the pen to the slider.
void SliderShownPaint(Node* node, Painter* painter, const WidgetRect*) {
    const WidgetNode* w = AsWidget(node);
    const host::RECT r{w->Left + painter->OriginX, w->Top + painter->OriginY,
                       w->Right + painter->OriginX, w->Bottom + painter->OriginY};
    host::HBRUSH brush = host::CreateSolidBrush(kSliderShownThumb);
    host::FillRect(painter->Dc, &r, brush);
    host::DeleteObject(brush);
}

const NodeMeta kSliderShownClasses[] = {
    NM_CLASS(kSliderShownPaint),
    NM_SLOT(WidgetVtable, Paint, SliderShownPaint),
    NM_END(CLASS_UIGD),
};

struct SliderShownTest : ShownFixture {
    void SetUp() override {
        extraTables = {ControlClassTable, SliderClassTable, kControlTestClasses, kSliderShownClasses};
        ShownFixture::SetUp();
        if (!Started || HasFatalFailure())
            return;
        audio = NodeCreate(kAudio);
    }
    void TearDown() override {
        if (Started && audio)
            NodeDelete(audio);
        ShownFixture::TearDown();
    }
    // The screen window's pixel position of a point of the window's client area.
    WidgetPoint OnScreen(Node* window, int x, int y) {
        const WidgetRect client = WidgetGetRect(window);
        return {client.Left + x, client.Top + y};
    }
    bool IsThumb(int x, int y) {
        uint8_t rgb[3] = {};
        return Pixel(x, y, rgb) && rgb[0] == host::GetRValue(kSliderShownThumb) && rgb[1] == 0 &&
               rgb[2] == 0;
    }
    Node* audio = nullptr;
};

TEST_P(SliderShownTest, TheThumbShowsAtTheValueAndAPointerDragSetsIt) {
    Node* window = MakeWindow();
    ASSERT_NE(window, nullptr);
    Target(kAudio)->Volume = 30;
    // A slider of 200 x 20 skin units with a thumb 20 units long, scaled to the screen as the
    // skin loader scales them.
    Node* slider = WidgetCreate(nullptr, nullptr, CLASS_UISL, nullptr);
    const int left = WidgetScaleX(window, 20), top = WidgetScaleY(window, 40);
    const int width = WidgetScaleX(window, 200), height = WidgetScaleY(window, 20);
    Node* thumb = WidgetCreate(slider, nullptr, CLASS_UITH, nullptr);
    Node* look = WidgetCreate(thumb, nullptr, kSliderShownPaint, nullptr);
    ASSERT_NE(look, nullptr);
    LayoutValues edges{};
    edges.V[0] = LayoutMake(left, LAYOUT_NEAR);
    edges.V[1] = LayoutMake(top, LAYOUT_NEAR);
    edges.V[2] = LayoutMake(left + width, LAYOUT_NEAR);
    edges.V[3] = LayoutMake(top + height, LAYOUT_NEAR);
    WidgetSetLayout(slider, UIGD_EDGES, &edges);
    LayoutValues limits{};
    limits.V[0] = LayoutMake(WidgetScaleX(window, 20), LAYOUT_NEAR);
    WidgetSetLayout(thumb, UIGD_LIMITS, &limits);
    Aim(slider, kAudio, T_VOLUME);
    TreeSetParent(slider, window, nullptr);
    Pump();
    ASSERT_EQ(WidgetGetRect(slider), (WidgetRect{left, top, left + width, top + height}));
    const int thumbWidth = WidgetWidth(thumb);
    EXPECT_EQ(thumbWidth, WidgetScaleX(window, 20));
    // Value 30 of 0-100 puts the thumb 30 % along the track.
    const int offset = int(MulDivRound64(width - thumbWidth, 30, 100));
    EXPECT_EQ(WidgetGetRect(thumb).Left, offset);
    const WidgetPoint centre = OnScreen(window, left + offset + thumbWidth / 2, top + height / 2);
    EXPECT_TRUE(PumpUntil([&] { return IsThumb(centre.X, centre.Y); }));
    const WidgetPoint farEnd = OnScreen(window, left + width - 2, top + height / 2);
    EXPECT_FALSE(IsThumb(farEnd.X, farEnd.Y));
    // Dragged by the pointer to the far end: the maximum, and the thumb shows there.
    Server->SetFocus(Screen);
    PumpAWhile();
    Server->MovePointer(Left + centre.X, Top + centre.Y);
    Server->Button(1, true);
    PumpAWhile();
    Server->MovePointer(Left + farEnd.X + 50, Top + farEnd.Y);
    PumpAWhile();
    Server->Button(1, false);
    EXPECT_TRUE(PumpUntil([] { return Target(kAudio)->Volume == 100; }));
    EXPECT_TRUE(PumpUntil([&] { return IsThumb(farEnd.X, farEnd.Y); }));
}

SHOWN_INSTANTIATE_SCREENS(SliderShownTest);

}  // namespace
