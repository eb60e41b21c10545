// The slider as a list's scroll bar: bound to ScrollV with Page from PageV, its thumb follows
// the list's scrolling and the list follows the thumb and the slider's keys, for a small list
// and for one near 2^31 rows.
#include <gtest/gtest.h>

#include <climits>

#include "framework/node_lifecycle.h"
#include "list_test_classes.h"
#include "nuvoui/slider.h"

namespace listtest {
namespace {

struct ScrollBarTest : ::testing::Test, ListContext {
    ScrollBarTest() { t.Register(SliderClassTable); }
    ~ScrollBarTest() override {
        if (bar)
            NodeDelete(bar);
    }
    // A vertical slider 10 x 120 beside the list, its page the list's.
    void Bar(Node* list) {
        bar = WidgetCreate(nullptr, nullptr, CLASS_UISL, nullptr);
        NodeSetInt(bar, UISL_VERTICAL, 1);
        thumb = WidgetCreate(bar, nullptr, CLASS_UITH, nullptr);
        const Fraction page = GetFraction(list, UISA_PAGEV);
        NodeSet(bar, UISL_PAGE, &page, sizeof(page));
        const ParamRef ref{list, UISA_SCROLLV};
        ASSERT_EQ(NodeSet(bar, UICO_ACTION, &ref, sizeof(ref)), 0);
        WidgetSetDetached(bar, 0);
        WidgetStart(bar);
        const WidgetRect rect{0, 0, 10, 10 * kRowHeight};
        WidgetSetRect(bar, &rect);
    }
    int ThumbTop() { return WidgetGetRect(thumb).Top; }
    void Drag(int y) {
        AsWidget(bar)->Flags |= WFLAG_CAPTURED;
        PenEvent pen{5, y, 1, 0};
        WidgetEvent(bar, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr);
    }
    void Key(uint32_t key) {
        KeyEvent k{key, 0};
        WidgetEvent(bar, WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&k), nullptr);
    }
    Node* bar = nullptr;
    Node* thumb = nullptr;
};

TEST_F(ScrollBarTest, TheThumbAndTheListFollowEachOther) {
    Node* list = MakeList(100);
    const Fraction scroll = GetFraction(list, UISA_SCROLLV);
    ASSERT_EQ(scroll.Num, 0);
    ASSERT_EQ(scroll.Den, 90);
    Bar(list);
    // A tenth of the rows show: the thumb is a tenth of the track long.
    EXPECT_EQ(WidgetHeight(thumb), 12);
    EXPECT_EQ(ThumbTop(), 0);
    ListScrollTo(list, 45);
    EXPECT_EQ(ThumbTop(), 54);   // half of the 108 pixels left
    Drag(10 * kRowHeight);
    EXPECT_EQ(GetFraction(list, UISA_SCROLLV).Num, 90);
    EXPECT_EQ(ThumbTop(), 108);
    Key(KEY_UP);   // 90 rows to scroll: one row per key
    EXPECT_EQ(GetFraction(list, UISA_SCROLLV).Num, 89);
    Drag(0);
    EXPECT_EQ(GetFraction(list, UISA_SCROLLV).Num, 0);
}

TEST_F(ScrollBarTest, AListNearTwoToTheThirtyFirstRowsScrollsToBothEnds) {
    Node* list = MakeList(INT32_MAX);
    Bar(list);
    EXPECT_GT(WidgetHeight(thumb), 0);
    Drag(10 * kRowHeight);
    EXPECT_EQ(GetFraction(list, UISA_SCROLLV).Num, GetFraction(list, UISA_SCROLLV).Den);
    EXPECT_EQ(ThumbTop(), 10 * kRowHeight - WidgetHeight(thumb));
    Key(KEY_UP);   // a 64th of the range
    const Fraction after = GetFraction(list, UISA_SCROLLV);
    EXPECT_EQ(after.Den - after.Num, after.Den / 64);
    Drag(0);
    EXPECT_EQ(GetFraction(list, UISA_SCROLLV).Num, 0);
    EXPECT_EQ(ThumbTop(), 0);
}

}  // namespace
}  // namespace listtest
