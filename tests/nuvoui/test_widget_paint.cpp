// Painting order with a recording painter: what opaque, transparent and plain widgets let
// through, and that off-screen bitmaps never nest. The real off-screen bitmap over GDI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "host/window/gdi.h"
#include "widget_test_classes.h"

using namespace uitest;

// The fixture paints a window through a painter that records its calls, and the tests compare the
// recorded lines. Add() places named leaves, the first one added being the topmost; Paint() clears
// the log, paints and turns the records into text, and MaxLockDepth() then reads the same log, so
// it has to follow the Paint() call it judges. The flags given to Add() decide how a widget covers
// what lies below it. The cell test drives a painter directly, and the PainterPixelsTest cases use
// real GDI bitmaps in place of the recorder.
struct PaintTest : ::testing::Test {
    void SetUp() override {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        const WidgetRect rect{0, 0, 200, 200};
        WidgetSetRect(window, &rect);
    }
    void TearDown() override { NodeDelete(window); }
    // A named leaf at a fixed place, added below the existing children (last in the list).
    Node* Add(Node* parent, const char* name, WidgetRect r, uint32_t flags = 0) {
        // The four edges are set before linking, as offsets from the parent's left and top, so r
        // is relative to the parent and fixes the size too. The + 2 and + 3 are the right and
        // bottom edges.
        Node* leaf = NodeCreate(kTestLeaf);
        SetName(leaf, name);
        SetInt(leaf, UIGD_LEFT, r.Left);
        SetInt(leaf, UIGD_TOP, r.Top);
        SetInt(leaf, UIGD_LEFT + 2, r.Right);
        SetInt(leaf, UIGD_LEFT + 3, r.Bottom);
        AsWidget(leaf)->Flags |= flags;
        TreeSetParent(leaf, parent, nullptr);
        return leaf;
    }
    std::vector<std::string> Paint(WidgetRect clip = {0, 0, 200, 200}) {
        PaintLog().clear();
        Painter painter = RecordingPainter();
        // Shifts the origin so that the window's own corner is painted at 0,0 wherever its
        // rectangle starts.
        painter.OriginX = -WidgetGetRect(window).Left;
        painter.OriginY = -WidgetGetRect(window).Top;
        WidgetPaint(window, &painter, &clip);
        // Any bitmap opened during painting must be closed again by the time WidgetPaint returns.
        EXPECT_EQ(painter.LockCount, 0);
        std::vector<std::string> out;
        for (const PaintRecord& r : PaintLog())
            out.push_back(r.What + " " + std::to_string(r.Rect.Left) + "," +
                          std::to_string(r.Rect.Top) + "," + std::to_string(r.Rect.Right) + "," +
                          std::to_string(r.Rect.Bottom));
        return out;
    }
    // Replays the log of the last paint and returns the largest number of bitmaps open at once: 0
    // if none was used, 1 if they came strictly one after another.
    static int MaxLockDepth() {
        int depth = 0, most = 0;
        for (const PaintRecord& r : PaintLog()) {
            if (r.What == "lock")
                most = std::max(most, ++depth);
            else if (r.What == "unlock")
                --depth;
        }
        return most;
    }
    WidgetContext ctx;
    Node* window = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(PaintTest, OpaqueTopWidgetKeepsWhatLiesBelowFromBeingPainted) {
    // The opaque widget cuts its rectangle out of the one behind, which is then painted as four
    // pieces around it. No pixel is drawn twice, so no bitmap is needed.
    Add(window, "top", {50, 50, 150, 150}, WFLAG_OPAQUE);
    Add(window, "back", {0, 0, 200, 200});
    EXPECT_EQ(Paint(), (Lines{
        "paint back 0,0,200,50",      // the band above
        "paint back 0,50,50,150",     // left
        "paint top 50,50,150,150",
        "paint back 150,50,200,150",  // right
        "paint back 0,150,200,200",   // below
    }));
    EXPECT_EQ(MaxLockDepth(), 0);
}

TEST_F(PaintTest, TransparentTopWidgetIsPaintedOverItsBackgroundInOneBitmap) {
    // Only the overlap goes through a bitmap: background first, then the widget on top, and the
    // unlock shows both together. The four outer pieces are painted directly, as in the opaque
    // case. The unlock record carries an empty rectangle.
    Add(window, "top", {50, 50, 150, 150}, WFLAG_TRANSPARENT);
    Add(window, "back", {0, 0, 200, 200});
    EXPECT_EQ(Paint(), (Lines{
        "paint back 0,0,200,50",
        "paint back 0,50,50,150",
        "lock 50,50,150,150",
        "paint back 50,50,150,150",
        "paint top 50,50,150,150",
        "unlock 0,0,0,0",
        "paint back 150,50,200,150",
        "paint back 0,150,200,200",
    }));
}

TEST_F(PaintTest, WidgetThatCoversNothingIsPaintedAfterEverythingBelow) {
    Add(window, "top", {50, 50, 150, 150});   // childless, no opacity flags: cover 0
    Add(window, "back", {0, 0, 200, 200});
    EXPECT_EQ(Paint(), (Lines{"paint back 0,0,200,200", "paint top 50,50,150,150"}));
}

TEST_F(PaintTest, GroupCoverComesFromItsChildren) {
    Node* group = Add(window, "group", {0, 0, 100, 100});
    // Half of the group is covered. The answer depends on the rectangle asked about: partial for
    // the whole group, opaque for the left half, none for the right half.
    Node* left = Add(group, "left", {0, 0, 50, 100}, WFLAG_OPAQUE);
    const WidgetRect whole{0, 0, 100, 100};
    EXPECT_EQ(PaintCover(group, &whole), COVER_PARTIAL);    // half covered: would flicker
    const WidgetRect leftHalf{0, 0, 50, 100};
    EXPECT_EQ(PaintCover(group, &leftHalf), COVER_OPAQUE);
    const WidgetRect rightHalf{50, 0, 100, 100};
    EXPECT_EQ(PaintCover(group, &rightHalf), COVER_NONE);
    Add(group, "right", {50, 0, 100, 100}, WFLAG_OPAQUE);
    EXPECT_EQ(PaintCover(group, &whole), COVER_OPAQUE);
    // The opaque flag is still set, so this shows that the transparent flag wins over it.
    AsWidget(left)->Flags |= WFLAG_TRANSPARENT;
    EXPECT_EQ(PaintCover(group, &whole), COVER_PARTIAL);
    SetInt(left, UIGD_SKIP, 1);
    EXPECT_EQ(PaintCover(group, &whole), COVER_PARTIAL);   // the right half alone
    EXPECT_EQ(PaintCover(group, &leftHalf), COVER_NONE);
    // With the group itself skipped, its children no longer count, although the right one is still
    // opaque.
    SetInt(group, UIGD_SKIP, 1);
    EXPECT_EQ(PaintCover(group, &whole), COVER_NONE);
}

TEST_F(PaintTest, OffScreenBitmapsNeverNest) {
    // A transparent widget over a background holds a transparent child over a sibling of its
    // own, and a group whose children cover it only in part.
    Node* outer = Add(window, "outer", {20, 20, 180, 180}, WFLAG_TRANSPARENT);
    // This transparent child, and the half-covered group below, could each ask for a bitmap of
    // their own; inside the one opened for the outer widget they must paint straight into it.
    Add(outer, "inner", {10, 10, 60, 60}, WFLAG_TRANSPARENT);
    Node* group = Add(outer, "group", {0, 0, 160, 160});
    Add(group, "half", {0, 0, 80, 160}, WFLAG_OPAQUE);
    Add(window, "back", {0, 0, 200, 200});
    const Lines lines = Paint();
    EXPECT_EQ(MaxLockDepth(), 1);
    // The lock is logged in window coordinates, but the widgets inside relative to the outer
    // widget's corner: the half at 20,20 in the window appears as 0,0.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "lock 20,20,180,180"), 1);
    // Inside the bitmap the inner widget is painted after what lies below it.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("paint half 0,0,80,160"), at("paint inner 10,10,60,60"));
    EXPECT_LT(at("paint inner 10,10,60,60"), at("unlock 0,0,0,0"));
    for (const PaintRecord& r : PaintLog())
        if (r.What == "lock") {
            // LockCount is the value recorded when the lock was requested, so it must still be 0
            // there.
            EXPECT_EQ(r.LockCount, 0) << "a bitmap opened inside another";
        }
}

TEST_F(PaintTest, HiddenSkippedAndClippedChildrenAreNotPainted) {
    Node* hidden = Add(window, "hidden", {0, 0, 10, 10});
    SetInt(hidden, UIGD_VISIBLE, 0);
    Node* skipped = Add(window, "skipped", {0, 0, 10, 10});
    SetInt(skipped, UIGD_SKIP, 1);
    Add(window, "far", {150, 150, 200, 200});
    Add(window, "near", {0, 0, 100, 100});
    // The hidden and skipped widgets lie inside the clip, so only their state keeps them out. The
    // far one starts at 150, beyond the clip, and the near one is cut to 50 by 50.
    EXPECT_EQ(Paint({0, 0, 50, 50}), (Lines{"paint near 0,0,50,50"}));
}

TEST_F(PaintTest, CellPaintingMovesTheOriginToTheArea) {
    Node* cell = NodeCreate(kTestLeaf);
    SetName(cell, "cell");
    Painter painter = RecordingPainter();
    PaintLog().clear();
    const WidgetRect area{10, 20, 60, 40};
    const WidgetRect rect{0, 25, 100, 35};
    // The cell gets its rectangle relative to the area: 0 - 10 = -10, 25 - 20 = 5, and so on. What
    // is painted is cut to the area's width of 50, which gives 0 to 50.
    EXPECT_EQ(CellPaintWidget(&painter, &area, cell, &rect), 1);
    EXPECT_EQ(WidgetGetRect(cell), (WidgetRect{-10, 5, 90, 15}));
    ASSERT_EQ(PaintLog().size(), 1u);
    EXPECT_EQ(PaintLog()[0].Rect.Left, 0);
    EXPECT_EQ(PaintLog()[0].Rect.Right, 50);
    // The origin is moved only during the call and must be back afterwards, as the same painter
    // goes on to the next cell.
    EXPECT_EQ(painter.OriginX, 0);
    // No overlap with the area, so nothing is painted and the result is 0.
    const WidgetRect outside{100, 100, 120, 120};
    EXPECT_EQ(CellPaintWidget(&painter, &area, cell, &outside), 0);
    // The cell has no parent, so TearDown would not delete it along with the window.
    NodeDelete(cell);
}

namespace {

const PixelFormat kRgb32{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, {0, 0}, nullptr};

// A memory context over a 64 x 64 32-bit surface standing for the screen.
struct Surface {
    Surface() {
        // EXPECT is used because googletest's fatal assertions cannot be used in a constructor.
        // The pixels are then cleared, so that 0 means nothing was copied there.
        EXPECT_EQ(DibCreate(&dib, 64, 64, nullptr, &kRgb32), 0);
        memset(dib.Bits, 0, size_t(dib.Pitch) * 64);
    }
    ~Surface() { DibFree(&dib); }
    // Reads one 4-byte pixel, with row 0 at the start of Bits. A row is Pitch bytes long, which
    // may be more than the width times four.
    uint32_t At(int x, int y) const {
        uint32_t v;
        memcpy(&v, dib.Bits + y * dib.Pitch + x * 4, 4);
        return v;
    }
    PainterDib dib{};
};

}  // namespace

TEST(PainterPixelsTest, LockedPixelsReachTheScreenAtTheRectangleOnTheLastUnlock) {
    Surface screen;
    Painter painter{};
    painter.Format = &kRgb32;
    painter.Dc = screen.dib.Dc;
    // With the origin at 5,7 the rectangle 10 to 20 lands on columns 15 to 24 and rows 17 to 26 of
    // the surface; the pixel checks at the end use exactly these corners.
    painter.OriginX = 5;
    painter.OriginY = 7;
    PainterPixels px{};
    const WidgetRect rect{10, 10, 20, 20};
    ASSERT_EQ(PainterLockPixels(&painter, &rect, &px), 0);
    EXPECT_EQ(px.BytesPerPixel, 4);
    // Ten pixels of four bytes are the least a row can take; the filling loop steps by Pitch for
    // that reason.
    EXPECT_GE(px.Pitch, 40);
    EXPECT_EQ(painter.OriginX, -10);   // the rectangle's corner is the bitmap's (0, 0)
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            memcpy(px.Address + y * px.Pitch + x * 4, "\x30\x20\x10\x00", 4);
    // A nested lock shares the bitmap; one outside it hands out nothing.
    PainterPixels inner{};
    const WidgetRect part{12, 12, 14, 14};
    ASSERT_EQ(PainterLockPixels(&painter, &part, &inner), 0);
    // The part begins two pixels right of and below the locked corner, so its address is two rows
    // and two pixels further on.
    EXPECT_EQ(inner.Address, px.Address + 2 * px.Pitch + 2 * 4);
    const WidgetRect outside{0, 0, 30, 30};
    EXPECT_EQ(PainterLockPixels(&painter, &outside, &inner), ERR_INVALIDPARAM);
    // The refused lock was not counted, so two unlocks are enough to get back to 0.
    EXPECT_EQ(painter.LockCount, 2);
    PainterUnlockPixels(&painter);
    EXPECT_EQ(screen.At(15, 17), 0u);   // not yet
    PainterUnlockPixels(&painter);
    EXPECT_EQ(painter.LockCount, 0);
    EXPECT_EQ(painter.Dc, screen.dib.Dc);
    EXPECT_EQ(painter.OriginX, 5);
    // The bytes 30 20 10 00 read as one little-endian number give 0x102030. The two zero checks
    // that follow look just outside the copied rectangle.
    EXPECT_EQ(screen.At(15, 17), 0x102030u);
    EXPECT_EQ(screen.At(24, 26), 0x102030u);
    EXPECT_EQ(screen.At(14, 17), 0u);
    EXPECT_EQ(screen.At(25, 27), 0u);
    // At lock count 0 an unlock does nothing.
    PainterUnlockPixels(&painter);
    EXPECT_EQ(painter.LockCount, 0);
    EXPECT_EQ(painter.Dc, screen.dib.Dc);
}

TEST(PainterPixelsTest, DibRowsArePaddedAndBadSizesRefused) {
    PainterDib dib{};
    const PixelFormat rgb16{PF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, {0, 0}, nullptr};
    ASSERT_EQ(DibCreate(&dib, 3, 2, nullptr, &rgb16), 0);
    // Three pixels of two bytes are 6 bytes, and DIB rows are padded to a multiple of four, hence
    // 8.
    EXPECT_EQ(dib.Pitch, 8);
    EXPECT_EQ(dib.BytesPerPixel, 2);
    EXPECT_NE(dib.Bits, nullptr);
    DibFree(&dib);
    EXPECT_EQ(dib.Dc, nullptr);
    EXPECT_NE(DibCreate(&dib, 0, 2, nullptr, &rgb16), 0);
    // A refused size must not leave a bitmap handle behind in the structure.
    EXPECT_EQ(dib.Bitmap, nullptr);
    Painter painter{};
    painter.Format = &rgb16;
    // Left and right are equal, so there is no pixel to lock. The failed call must leave the count
    // at 0, since no unlock will follow.
    const WidgetRect empty{5, 5, 5, 9};
    EXPECT_NE(PainterLockPixels(&painter, &empty, nullptr), 0);
    EXPECT_EQ(painter.LockCount, 0);
}
