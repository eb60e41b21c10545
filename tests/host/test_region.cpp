// Regions: combining into y-banded lists with equal bands merged, offsets, the handles, and
// window regions in hit tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/window/display.h"
#include "host/window/region.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

std::string Text(const Region& region)
{
    std::string out;
    for (const RECT& r : region.Rectangles())
        out += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    return out;
}

struct CombineCase {
    const char* Name;
    RECT A;
    RECT B;
    int Mode;
    const char* Expected;  // the banded list
};

TEST(RegionTest, CombineGivesBandedListsWithEqualBandsMerged)
{
    const CombineCase cases[] = {
        {"overlap and", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_AND, "(5,5,10,10)"},
        {"overlap or", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_OR,
         "(0,0,10,5)(0,5,15,10)(5,10,15,15)"},
        {"overlap xor", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_XOR,
         "(0,0,10,5)(0,5,5,10)(10,5,15,10)(5,10,15,15)"},
        {"overlap diff", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_DIFF, "(0,0,10,5)(0,5,5,10)"},
        // Side by side: one rectangle, the touching spans joined.
        {"touching or", {0, 0, 5, 10}, {5, 0, 9, 10}, RGN_OR, "(0,0,9,10)"},
        // Stacked with equal edges: the bands merge into one.
        {"stacked or", {0, 0, 5, 4}, {0, 4, 5, 9}, RGN_OR, "(0,0,5,9)"},
        // A hole: four pieces in three bands.
        {"hole", {0, 0, 9, 9}, {3, 3, 6, 6}, RGN_DIFF, "(0,0,9,3)(0,3,3,6)(6,3,9,6)(0,6,9,9)"},
        {"disjoint and", {0, 0, 2, 2}, {5, 5, 7, 7}, RGN_AND, ""},
        {"diff to nothing", {1, 1, 4, 4}, {0, 0, 5, 5}, RGN_DIFF, ""},
        {"empty or", {3, 3, 3, 9}, {1, 1, 2, 2}, RGN_OR, "(1,1,2,2)"},
    };
    for (const CombineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Region result = Region::Combine(Region(c.A), Region(c.B), c.Mode);
        EXPECT_EQ(Text(result), c.Expected);
        // The same through handles.
        HRGN a = CreateRectRgn(c.A.left, c.A.top, c.A.right, c.A.bottom);
        HRGN b = CreateRectRgn(c.B.left, c.B.top, c.B.right, c.B.bottom);
        HRGN out = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(CombineRgn(out, a, b, c.Mode), result.Kind());
        Region viaHandle;
        ASSERT_TRUE(RegionOf(out, &viaHandle));
        EXPECT_EQ(viaHandle, result);
        for (HRGN h : {a, b, out})
            EXPECT_TRUE(RegionDeleteObject(h));
    }
}

TEST(RegionTest, EqualAreasHaveEqualListsWhateverTheOrderOfBuilding)
{
    // An L built two ways.
    const Region one = Region::FromRectangles({{0, 0, 4, 8}, {4, 4, 8, 8}});
    const Region two = Region::FromRectangles({{0, 4, 8, 8}, {0, 0, 4, 4}, {2, 2, 3, 6}});
    EXPECT_EQ(one, two);
    EXPECT_EQ(Text(one), "(0,0,4,4)(0,4,8,8)");
    // XOR with itself is empty; OR with an inner part changes nothing.
    EXPECT_TRUE(Region::Combine(one, two, RGN_XOR).Empty());
    EXPECT_EQ(Region::Combine(one, Region({1, 1, 2, 2}), RGN_OR), one);
}

TEST(RegionTest, HandlesOffsetCopyAndFree)
{
    HRGN r = CreateRectRgn(10, 10, 0, 0);  // given backwards
    RECT box{};
    EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.bottom, 10);
    EXPECT_EQ(OffsetRgn(r, 5, -3), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(r, 5, -3));
    EXPECT_FALSE(PtInRegion(r, 15, 7));
    EXPECT_TRUE(PtInRegion(r, 14, 6));
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(copy, r, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(copy, r));
    // Target and source may be the same region.
    HRGN cut = CreateRectRgn(5, 0, 10, 10);
    EXPECT_EQ(CombineRgn(r, r, cut, RGN_DIFF), COMPLEXREGION);
    EXPECT_FALSE(EqualRgn(copy, r));
    EXPECT_EQ(CombineRgn(r, r, cut, 9), RGN_ERROR);

    EXPECT_TRUE(RegionDeleteObject(r));
    EXPECT_FALSE(RegionDeleteObject(r)) << "freed twice";
    EXPECT_EQ(OffsetRgn(r, 1, 1), RGN_ERROR);
    EXPECT_EQ(CombineRgn(copy, r, cut, RGN_OR), RGN_ERROR);
    int notARegion = 0;
    EXPECT_FALSE(RegionDeleteObject(reinterpret_cast<HGDIOBJ>(&notARegion)));
    RegionDeleteObject(copy);
    RegionDeleteObject(cut);
}

TEST(RegionTest, ManyRectanglesCombineIntoFewBands)
{
    // A 20 x 25 checkerboard ORed with its complement fills the square: one rectangle.
    std::vector<RECT> black, white;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 20; ++x)
            ((x + y) % 2 ? black : white).push_back({x * 4, y * 4, x * 4 + 4, y * 4 + 4});
    const Region b = Region::FromRectangles(black);
    const Region w = Region::FromRectangles(white);
    EXPECT_EQ(b.Rectangles().size(), 250u);
    EXPECT_EQ(Text(Region::Combine(b, w, RGN_OR)), "(0,0,80,100)");
    EXPECT_TRUE(Region::Combine(b, w, RGN_AND).Empty());
    EXPECT_TRUE(b.Contains(4, 0));
    EXPECT_FALSE(b.Contains(0, 0));
}

LRESULT RegionTestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(RegionTest, HitTestsOfAManyBandedRegionMatchItsRectangles)
{
    // Squares of varied size in a grid, some merged into wider bands, with an XOR of a moved
    // copy that leaves bands of several rectangles each.
    std::vector<RECT> squares;
    for (int i = 0; i < 500; i++) {
        const LONG x = i % 25 * 12, y = i / 25 * 12, side = 4 + i % 7;
        squares.push_back({x, y, x + side, y + side});
    }
    Region area = Region::FromRectangles(squares);
    Region moved = area;
    moved.Offset(5, 3);
    area = Region::Combine(area, moved, RGN_XOR);
    ASSERT_GT(area.Rectangles().size(), 500u);
    // The rectangles drawn into a picture of the plane from (-2, -2) to (310, 250).
    constexpr LONG kWide = 312, kHigh = 252;
    std::vector<char> inside(size_t(kWide * kHigh), 0);
    for (const RECT& r : area.Rectangles())
        for (LONG y = r.top; y < r.bottom; y++)
            for (LONG x = r.left; x < r.right; x++)
                inside[size_t((y + 2) * kWide + x + 2)] = 1;
    for (LONG y = -2; y < kHigh - 2; y++)
        for (LONG x = -2; x < kWide - 2; x++)
            ASSERT_EQ(area.Contains(x, y), inside[size_t((y + 2) * kWide + x + 2)] != 0)
                << x << "," << y;
}

TEST(RegionTest, WindowRegionsClipHitTests)
{
    static const bool registered = [] {
        const WNDCLASSW wc{RegionTestProc, u"RegionTestWindow"};
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    DisplayModelReset();
    HWND below = CreateWindowExW(0, u"RegionTestWindow", nullptr, WS_VISIBLE, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND above = CreateWindowExW(0, u"RegionTestWindow", nullptr, WS_VISIBLE | WS_BORDER, 20,
                                 20, 60, 60, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExW(0, u"RegionTestWindow", nullptr, WS_CHILD | WS_VISIBLE, 10, 10,
                                 20, 20, above, nullptr, nullptr, nullptr);
    ASSERT_TRUE(below && above && child);
    struct Probe {
        POINT At;
        HWND Expected;
    };
    auto check = [](std::initializer_list<Probe> probes) {
        for (const Probe& p : probes) {
            SCOPED_TRACE(testing::Message() << p.At.x << "," << p.At.y);
            EXPECT_EQ(WindowFromPoint(p.At), p.Expected);
        }
    };
    check({{{5, 5}, below}, {{25, 25}, above}, {{20, 20}, above}, {{31, 31}, child},
           {{50, 50}, child}, {{51, 51}, above}, {{150, 5}, nullptr}});

    // A round-cornered shape: the top-left 10 x 10 corner of "above" cut away (window
    // coordinates), so the point falls through to the window below.
    HRGN shape = CreateRectRgn(0, 0, 60, 60);
    HRGN corner = CreateRectRgn(0, 0, 10, 10);
    CombineRgn(shape, shape, corner, RGN_DIFF);
    ASSERT_EQ(SetWindowRgn(above, shape, TRUE), 1);
    EXPECT_FALSE(RegionDeleteObject(shape)) << "the window owns and freed the region";
    check({{{25, 25}, below}, {{30, 25}, above}, {{31, 31}, child}});

    // A disabled child answers for its parent; a hidden one is passed through.
    EnableWindow(child, FALSE);
    check({{{31, 31}, above}});
    ShowWindow(child, SW_HIDE);
    check({{{31, 31}, above}});
    SetWindowRgn(above, nullptr, FALSE);
    check({{{25, 25}, above}});
    EXPECT_EQ(SetWindowRgn(above, corner, FALSE), 1);
    check({{{25, 25}, above}, {{35, 35}, below}});
    DestroyWindow(above);
    DestroyWindow(below);
}

}  // namespace
}  // namespace host
