// Overlay planes over the frame buffer: every buffer layout shows the pixels it holds, turns
// and scaling place them, the colour key with its mask picks where they show, later planes lie
// over earlier ones, planes composed by rectangle show what each pixel's own pick would, and
// the presenter is told what changed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "host/window/display.h"
#include "host/window/overlay_plane.h"
#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;
using display_test::UseProfile;

// A test converter that keeps the three samples apart: R = Y, G = U, B = V.
uint32_t PlanesTestPack(const void*, int y, int u, int v)
{
    return uint32_t(y) << 16 | uint32_t(u) << 8 | uint32_t(v);
}

// Tests add a plane to get an id, show a description under that id, and read the composed screen
// back through Shot. SetUp gives an 8 x 6 screen of 32 bits, so most tests index a shot as y * 8 +
// x; a test that calls UseScreen again has to index by its own width. TearDown resets the display
// model, which ends every plane id.
class DisplayPlanes : public ::testing::Test {
protected:
    void SetUp() override { UseScreen(SCREEN_RGB8888, 8, 6); }
    void TearDown() override
    {
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }
    static void UseScreen(ScreenFormat format, int width, int height)
    {
        UseProfile("ppc420", [&](DeviceProfile& p) {
            p.Format = format;
            p.ScreenWidth = width;
            p.ScreenHeight = height;
        });
    }
    // The screenshot as 0x00RRGGBB pixels.
    static std::vector<uint32_t> Shot()
    {
        // The screenshot is three bytes per pixel, red first, with no padding between rows, so one
        // running index covers the whole picture.
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        EXPECT_TRUE(DisplayModelScreenshot(&rgb, &w, &h));
        std::vector<uint32_t> out(size_t(w) * size_t(h));
        for (size_t i = 0; i < out.size(); i++)
            out[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        return out;
    }
    static void Fill(COLORREF colour)
    {
        HDC dc = GetDC(nullptr);
        for (int y = 0; y < GetDeviceCaps(dc, VERTRES); y++) {
            for (int x = 0; x < GetDeviceCaps(dc, HORZRES); x++)
                SetPixel(dc, x, y, colour);
        }
    }
};

// Pixel (x, y) of a 6 x 4 test picture in YUV: luma differs per pixel, chroma per 2 x 2 (or
// 2 x 1) block.
int PlanesTestY(int x, int y) { return 16 + 10 * y + x; }
// The shift drops the low bit of y for layouts that share chroma between two rows; x is always
// halved. Pixel (3, 2) with shift 1 gives 100 + 10 + 1 = 111 here and 211 for V. Over the picture
// Y stays within 16 to 51, U within 100 to 132 and V within 200 to 232, so swapped samples cannot
// pass unnoticed.
int PlanesTestU(int x, int y, int shiftY) { return 100 + 10 * (y >> shiftY) + (x >> 1); }
int PlanesTestV(int x, int y, int shiftY) { return 200 + 10 * (y >> shiftY) + (x >> 1); }

TEST_F(DisplayPlanes, EveryLayoutShowsItsSamplesFromAnOddCorner)
{
    constexpr int W = 6, H = 4;
    enum Layout { I420, YV12, NV21, NV12, YUY2, UYVY, YVYU };
    const struct {
        const char* Name;
        Layout Kind;
        // 1 where two rows share their chroma (4:2:0), 0 where each row has its own (4:2:2).
        int ShiftY;
    } cases[] = {{"I420", I420, 1}, {"YV12", YV12, 1}, {"NV21", NV21, 1}, {"NV12", NV12, 1},
                 {"YUY2", YUY2, 0}, {"UYVY", UYVY, 0}, {"YVYU", YVYU, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Ends the plane of the previous layout, so nothing but the new one lies over the frame
        // buffer.
        DisplayModelReset();
        // Pitches wider than a row, so that a pitch mixed up with a width shows.
        std::vector<uint8_t> buffer(1024, 0xEE);
        DisplayPlane plane;
        // Bytes not written below keep 0xEE (238), a value no sample of the picture has, so a read
        // from the padding fails the comparison.
        uint8_t* b = buffer.data();
        switch (c.Kind) {
        case I420:
        case YV12: {
            // YV12 holds the V plane before the U plane.
            uint8_t *y = b, *u = b + (c.Kind == I420 ? 64 : 96), *v = b + (c.Kind == I420 ? 96 : 64);
            for (int r = 0; r < H; r++)
                for (int x = 0; x < W; x++)
                    y[r * 16 + x] = uint8_t(PlanesTestY(x, r));
            for (int r = 0; r < H / 2; r++)
                for (int x = 0; x < W / 2; x++) {
                    // (2 * x, 2 * r) is the first pixel of the 2 x 2 block that this chroma sample
                    // serves.
                    u[r * 8 + x] = uint8_t(PlanesTestU(2 * x, 2 * r, 1));
                    v[r * 8 + x] = uint8_t(PlanesTestV(2 * x, 2 * r, 1));
                }
            // Luma fills 4 rows of 16 bytes, which ends at 64, where the first chroma plane
            // starts. The chroma pitch is 8 for 3 samples a row.
            PlaneSetPlanar420(&plane, y, 16, u, v, 8);
            break;
        }
        case NV21:
        case NV12: {
            // Luma takes 4 rows of 20 bytes, so the chroma at 160 starts after a gap and cannot be
            // found by assuming that the planes touch.
            uint8_t *y = b, *chroma = b + 160;
            for (int r = 0; r < H; r++)
                for (int x = 0; x < W; x++)
                    y[r * 20 + x] = uint8_t(PlanesTestY(x, r));
            for (int r = 0; r < H / 2; r++)
                for (int x = 0; x < W / 2; x++) {
                    const bool vFirst = c.Kind == NV21;
                    // Chroma comes in byte pairs, one pair per block: V then U for NV21, U then V
                    // for NV12.
                    chroma[r * 20 + 2 * x] =
                        uint8_t(vFirst ? PlanesTestV(2 * x, 2 * r, 1) : PlanesTestU(2 * x, 2 * r, 1));
                    chroma[r * 20 + 2 * x + 1] =
                        uint8_t(vFirst ? PlanesTestU(2 * x, 2 * r, 1) : PlanesTestV(2 * x, 2 * r, 1));
                }
            // One pitch serves both planes, since a chroma row of 3 pairs is as long as a luma row
            // of 6 samples.
            PlaneSetSemiPlanar420(&plane, y, chroma, 20, c.Kind == NV21);
            break;
        }
        default: {
            // Byte offsets within a group of four that holds two pixels. YVYU, for example, is Y
            // at 0, V at 1, the second Y at 2 and U at 3.
            const int yAt = c.Kind == UYVY ? 1 : 0;
            const int uAt = c.Kind == YUY2 ? 1 : c.Kind == UYVY ? 0 : 3;
            const int vAt = c.Kind == YUY2 ? 3 : c.Kind == UYVY ? 2 : 1;
            for (int r = 0; r < H; r++)
                for (int x = 0; x < W; x += 2) {
                    uint8_t* q = b + r * 16 + x * 2;
                    q[yAt] = uint8_t(PlanesTestY(x, r));
                    // The second pixel's luma is two bytes after the first in all three orders;
                    // both pixels share one U and one V.
                    q[yAt + 2] = uint8_t(PlanesTestY(x + 1, r));
                    q[uAt] = uint8_t(PlanesTestU(x, r, 0));
                    q[vAt] = uint8_t(PlanesTestV(x, r, 0));
                }
            PlaneSetPacked422(&plane, b, 16, yAt, uAt, vAt);
            break;
        }
        }
        plane.Convert = PlanesTestPack;
        // From the odd corner (1, 1): chroma still comes from the block each pixel is in.
        plane.Source = {1, 1, W, H};
        // The same size as the source, 5 x 3, so nothing is scaled and source pixel (x, y) lands
        // at (x + 1, y).
        plane.Destination = {2, 1, 2 + W - 1, 1 + H - 1};
        const int id = DisplayPlaneAdd();
        ASSERT_TRUE(DisplayPlaneShow(id, plane));
        const std::vector<uint32_t> shot = Shot();
        for (int y = 1; y < H; y++) {
            for (int x = 1; x < W; x++) {
                // The expected pixel is packed just as the test converter packs it, so a wrong
                // sample shows up in its own byte.
                const uint32_t want = uint32_t(PlanesTestY(x, y)) << 16 |
                                      uint32_t(PlanesTestU(x, y, c.ShiftY)) << 8 |
                                      uint32_t(PlanesTestV(x, y, c.ShiftY));
                EXPECT_EQ(shot[size_t(y) * 8 + size_t(x + 1)], want) << x << "," << y;
            }
        }
        // Outside the destination the frame buffer (black) shows.
        EXPECT_EQ(shot[0], 0u);
        // Column 7 is the destination's right edge, which is exclusive, so row 1 is black again
        // there.
        EXPECT_EQ(shot[size_t(1) * 8 + 7], 0u);
    }
}

TEST_F(DisplayPlanes, RgbLayoutsShowAsTheScreenWouldStoreThem)
{
    // 0xF81F is full red and blue, 0x07E0 full green. They show as 0xF800F8 and 0x00FC00: the
    // missing low bits stay zero even on a 32-bit screen.
    const uint16_t rgb565[2] = {0xF81F, 0x07E0};
    // The top byte differs, 0xFF against 0x00, and must make no difference to what shows.
    const uint32_t rgb32[2] = {0xFF123456, 0x00ABCDEF};
    DisplayPlane a, b;
    PlaneSetRgb(&a, PLANE_RGB565, rgb565, 4);
    PlaneSetRgb(&b, PLANE_RGB32, rgb32, 8);
    a.Source = b.Source = {0, 0, 2, 1};
    a.Destination = {0, 0, 2, 1};
    // The second plane takes row 1, which starts at index 8 of the shot.
    b.Destination = {0, 1, 2, 2};
    ASSERT_TRUE(DisplayPlaneShow(DisplayPlaneAdd(), a));
    ASSERT_TRUE(DisplayPlaneShow(DisplayPlaneAdd(), b));
    const std::vector<uint32_t> shot = Shot();
    EXPECT_EQ(shot[0], 0xF800F8u);
    EXPECT_EQ(shot[1], 0x00FC00u);
    EXPECT_EQ(shot[8], 0x123456u);
    EXPECT_EQ(shot[9], 0xABCDEFu);
}

// Source pixels 1..6 of a 3 x 2 picture and where each turn puts them, written out by hand.
TEST_F(DisplayPlanes, TurnsPlaceThePictureAsTheBlitterTurns)
{
    const uint32_t source[2][3] = {{1, 2, 3}, {4, 5, 6}};
    const struct {
        // Bit 1 swaps rows and columns first; then bit 2 mirrors the shown columns and bit 4 flips
        // the shown rows. Turn 3 takes the swapped rows 1 4, 2 5, 3 6 and mirrors them to 4 1, 5
        // 2, 6 3.
        uint32_t Turn;
        int Width, Height;
        uint32_t Shown[6];
    } cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {6, 3, 2, {6, 5, 4, 3, 2, 1}},
        {1, 2, 3, {1, 4, 2, 5, 3, 6}}, {3, 2, 3, {4, 1, 5, 2, 6, 3}},
        {5, 2, 3, {3, 6, 2, 5, 1, 4}}, {7, 2, 3, {6, 3, 5, 2, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Turn);
        DisplayModelReset();
        DisplayPlane plane;
        PlaneSetRgb(&plane, PLANE_RGB32, source, 12);
        plane.Source = {0, 0, 3, 2};
        // The destination has the size of the turned picture, 2 x 3 for odd turns, so every source
        // pixel shows exactly once.
        plane.Destination = {1, 1, 1 + c.Width, 1 + c.Height};
        plane.Turn = c.Turn;
        ASSERT_TRUE(DisplayPlaneShow(DisplayPlaneAdd(), plane));
        const std::vector<uint32_t> shot = Shot();
        for (int y = 0; y < c.Height; y++)
            for (int x = 0; x < c.Width; x++)
                EXPECT_EQ(shot[size_t(1 + y) * 8 + size_t(1 + x)], c.Shown[y * c.Width + x])
                    << x << "," << y;
    }
}

TEST_F(DisplayPlanes, ScalingTakesTheNearestPixel)
{
    const uint32_t source[4][4] = {
        {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    DisplayPlane plane;
    PlaneSetRgb(&plane, PLANE_RGB32, source, 16);
    // Two source pixels doubled to four, and four halved to two.
    plane.Source = {1, 1, 3, 3};
    // The source is the 2 x 2 block 6, 7, 10, 11 in the middle of the picture, and each of its
    // pixels covers 2 x 2 screen pixels.
    plane.Destination = {0, 0, 4, 4};
    const int up = DisplayPlaneAdd();
    ASSERT_TRUE(DisplayPlaneShow(up, plane));
    std::vector<uint32_t> shot = Shot();
    const uint32_t doubled[4][4] = {{6, 6, 7, 7}, {6, 6, 7, 7}, {10, 10, 11, 11}, {10, 10, 11, 11}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(shot[size_t(y) * 8 + size_t(x)], doubled[y][x]) << x << "," << y;
    // Halving takes columns 0 and 2 of rows 0 and 2, which gives 1, 3, 9 and 11: the first pixel
    // of each pair, not an average.
    plane.Source = {0, 0, 4, 4};
    plane.Destination = {4, 0, 6, 2};
    // Showing under the same id replaces the earlier description instead of adding a second plane.
    ASSERT_TRUE(DisplayPlaneShow(up, plane));
    shot = Shot();
    EXPECT_EQ(shot[4], 1u);
    EXPECT_EQ(shot[5], 3u);
    EXPECT_EQ(shot[12], 9u);
    EXPECT_EQ(shot[13], 11u);
    // The plane moved: its old place shows the frame buffer again.
    EXPECT_EQ(shot[0], 0u);
}

TEST_F(DisplayPlanes, TheKeyAndItsMaskPickWhereThePlaneShows)
{
    // One row of four pixels, so the index into the shot is simply x.
    UseScreen(SCREEN_RGB565, 4, 1);
    HDC dc = GetDC(nullptr);
    // Stored 565 values: 0x001F, 0x0010, 0xF81F, 0x0000.
    SetPixel(dc, 0, 0, RGB(0, 0, 0xFF));
    // 0x80 keeps its top five bits, 0x80 >> 3 = 0x10, so it shares only the top blue bit with the
    // pixel before it.
    SetPixel(dc, 1, 0, RGB(0, 0, 0x80));
    SetPixel(dc, 2, 0, RGB(0xFF, 0, 0xFF));
    SetPixel(dc, 3, 0, RGB(0, 0, 0));
    const uint16_t green[4] = {0x07E0, 0x07E0, 0x07E0, 0x07E0};
    const struct {
        const char* Name;
        bool Keyed;
        // The plane shows where the stored pixel and the key agree in the bits of the mask. With
        // mask 0x001F, 0xF81F matches key 0x001F. With mask 0 every pixel matches, although the
        // key 0x1234 has bits set, so the key has to be masked as well.
        uint32_t Key, Mask;
        bool Shown[4];
    } cases[] = {
        {"no key", false, 0, 0xFFFFFFFF, {true, true, true, true}},
        {"exact key", true, 0x001F, 0xFFFFFFFF, {true, false, false, false}},
        {"blue bits only", true, 0x001F, 0x001F, {true, false, true, false}},
        {"top blue bit", true, 0x0010, 0x0010, {true, true, true, false}},
        {"mask 0", true, 0x1234, 0, {true, true, true, true}},
    };
    const int id = DisplayPlaneAdd();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DisplayPlane plane;
        PlaneSetRgb(&plane, PLANE_RGB565, green, 8);
        plane.Source = {0, 0, 4, 1};
        plane.Destination = {0, 0, 4, 1};
        plane.Keyed = c.Keyed;
        plane.Key = c.Key;
        plane.KeyMask = c.Mask;
        ASSERT_TRUE(DisplayPlaneShow(id, plane));
        // No frame buffer pixel is this green, so comparing with it tells whether the plane or the
        // frame buffer shows.
        const std::vector<uint32_t> shot = Shot();
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(shot[size_t(x)] == 0x00FC00u, c.Shown[x]) << x;
    }
}

TEST_F(DisplayPlanes, LaterPlanesLieOverEarlierOnesAndEachGoesAlone)
{
    const uint32_t red = 0xFF0000, blue = 0x0000FF;
    DisplayPlane under, over;
    PlaneSetRgb(&under, PLANE_RGB32, &red, 4);
    PlaneSetRgb(&over, PLANE_RGB32, &blue, 4);
    // Each source is a single pixel stretched over 4 x 4, and the two destinations overlap from
    // (2, 2) to (4, 4).
    under.Source = over.Source = {0, 0, 1, 1};
    under.Destination = {0, 0, 4, 4};
    over.Destination = {2, 2, 6, 6};
    const int a = DisplayPlaneAdd(), b = DisplayPlaneAdd();
    // 0 is never a plane's id; showing under it is refused.
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    ASSERT_TRUE(DisplayPlaneShow(a, under));
    ASSERT_TRUE(DisplayPlaneShow(b, over));
    EXPECT_EQ(DisplayPlanesShown(), 2);
    std::vector<uint32_t> shot = Shot();
    EXPECT_EQ(shot[0], red);
    EXPECT_EQ(shot[2 * 8 + 2], blue);
    EXPECT_EQ(shot[5 * 8 + 5], blue);
    // A keyed plane on top lets the one below show where its key does not match.
    over.Keyed = true;
    // The frame buffer holds 0 everywhere, so this key matches nowhere and the upper plane
    // vanishes without being hidden.
    over.Key = 0x123456;
    ASSERT_TRUE(DisplayPlaneShow(b, over));
    EXPECT_EQ(Shot()[2 * 8 + 2], red);
    DisplayPlaneHide(a);
    over.Keyed = false;
    ASSERT_TRUE(DisplayPlaneShow(b, over));
    shot = Shot();
    EXPECT_EQ(shot[0], 0u);
    EXPECT_EQ(shot[2 * 8 + 2], blue);
    DisplayPlane got;
    // A hidden plane has no description to get, yet its id stays valid, as the last steps of the
    // test rely on.
    EXPECT_FALSE(DisplayPlaneGet(a, &got));
    ASSERT_TRUE(DisplayPlaneGet(b, &got));
    EXPECT_EQ(got.Destination.left, 2);
    DisplayPlaneRemove(b);
    // Removing, unlike hiding, ends the id: it cannot be shown again.
    EXPECT_FALSE(DisplayPlaneShow(b, over));
    EXPECT_EQ(Shot()[2 * 8 + 2], 0u);
    // The first plane's id still works.
    EXPECT_TRUE(DisplayPlaneShow(a, under));
    EXPECT_EQ(DisplayPlanesShown(), 1);
}

// Random frames and planes (RGB and YUV buffers, any turn, scaled either way, keyed with masks,
// reaching past the screen) composed over a 5:6:5 screen: the screenshot and a presented area
// hold at every pixel what the per-pixel pick gives (the topmost plane that shows there, else
// the frame buffer's colour).
TEST_F(DisplayPlanes, ComposedPlanesShowWhatEachPixelPicks)
{
    constexpr int W = 23, H = 17;
    // A fixed seed makes every run draw the same rounds, so a failing round number can be
    // repeated.
    std::mt19937 random(86);
    const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    // The planes refer to these bytes rather than copying them, so the bytes must outlive the
    // composing that reads them.
    std::vector<uint8_t> buffers[3];
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        UseScreen(SCREEN_RGB565, W, H);
        std::vector<uint32_t> stored(W * H);
        {
            // The inner block ends the screen access before any plane is added.
            ScreenAccess screen;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    // A few values often, so that keys find them.
                    stored[size_t(y * W + x)] = pick(3) ? uint32_t(pick(4)) * 0x1111u : random() & 0xFFFF;
                    // Raw 5:6:5 values are written, not colours, because keys are compared with
                    // the stored value.
                    PixelSurfaceWrite(screen.Surface, x, y, stored[size_t(y * W + x)]);
                }
        }
        std::vector<DisplayPlane> planes(3);
        for (size_t i = 0; i < planes.size(); i++) {
            DisplayPlane& p = planes[i];
            const int bw = 1 + pick(12), bh = 1 + pick(12);
            // Four bytes per pixel are enough for each choice below: 5:6:5 needs two, RGB32 four,
            // and the planar one ends within three blocks of bw * bh.
            buffers[i].resize(size_t(bw * bh * 4));
            for (uint8_t& b : buffers[i])
                b = uint8_t(random());
            switch (pick(3)) {
            case 0:
                PlaneSetRgb(&p, PLANE_RGB565, buffers[i].data(), bw * 2);
                break;
            case 1:
                PlaneSetRgb(&p, PLANE_RGB32, buffers[i].data(), bw * 4);
                break;
            default:
                PlaneSetPlanar420(&p, buffers[i].data(), bw, buffers[i].data() + bw * bh,
                                  buffers[i].data() + bw * bh * 2, bw);
                p.Convert = PlanesTestPack;
                break;
            }
            const int sl = pick(bw), st = pick(bh);
            // Never empty and never past the buffer: with bw = 5 and sl = 4, pick(1) is 0 and the
            // right edge is 5.
            p.Source = {sl, st, sl + 1 + pick(bw - sl), st + 1 + pick(bh - st)};
            // The left edge runs from -6 to W - 1 and the width from 1 to 2 * W, so a plane can
            // reach past any side yet its corner is never beyond the right or bottom edge.
            const int dl = pick(W + 6) - 6, dt = pick(H + 6) - 6;
            p.Destination = {dl, dt, dl + 1 + pick(2 * W), dt + 1 + pick(2 * H)};
            p.Turn = uint32_t(pick(8));
            p.Keyed = pick(2) == 0;
            // Keys come from the same four multiples of 0x1111 that the frame buffer often holds,
            // so they match often enough to matter.
            p.Key = uint32_t(pick(4)) * 0x1111u;
            p.KeyMask = pick(2) ? 0xFFFFFFFFu : 0xF0F0u;
            ASSERT_TRUE(DisplayPlaneShow(DisplayPlaneAdd(), p));
        }
        HDC dc = GetDC(nullptr);
        std::vector<uint32_t> expected(W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint32_t& want = expected[size_t(y * W + x)];
                bool shown = false;
                // Goes from the last plane down and stops at the first that shows. The index is
                // lowered before it is used, so it starts at the topmost plane and ends after
                // plane 0.
                for (size_t i = planes.size(); i-- > 0 && !shown;)
                    shown = PlaneShowsAt(planes[i], x, y, stored[size_t(y * W + x)], &want);
                if (!shown) {
                    // GetPixel answers the frame buffer's own colour, without the planes; its red
                    // is in the low byte, so it is repacked to match the shot.
                    const COLORREF c = GetPixel(dc, x, y);
                    want = uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
                }
            }
        EXPECT_EQ(Shot(), expected);
        std::vector<ScreenArea> areas;
        // Takes what is already pending, so the next call hands over just the area marked in
        // between.
        ScreenTakeDirty(false, &areas);
        {
            ScreenAccess screen;
            screen.Dirty({5, 3, 20, 15});
        }
        ScreenTakeDirty(false, &areas);
        ASSERT_EQ(areas.size(), 1u);
        int differ = 0;
        // The area's pixels are packed by its own width, 20 - 5 = 15, and start at its corner (5,
        // 3).
        for (int y = 3; y < 15; y++)
            for (int x = 5; x < 20; x++)
                differ += areas[0].Pixels[size_t((y - 3) * 15 + x - 5)] != expected[size_t(y * W + x)];
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(DisplayPlanes, RefusedPlanesAndPlanesPastTheScreen)
{
    const uint32_t pixel = 0x00FF00;
    DisplayPlane plane;
    PlaneSetRgb(&plane, PLANE_RGB32, &pixel, 4);
    const int id = DisplayPlaneAdd();
    const struct {
        const char* Name;
        RECT Source, Destination;
        bool Shown;
    } cases[] = {
        {"empty source", {0, 0, 0, 1}, {0, 0, 2, 2}, false},
        {"turned-over source", {1, 0, 0, 1}, {0, 0, 2, 2}, false},
        {"empty destination", {0, 0, 1, 1}, {3, 3, 3, 5}, false},
        {"past every edge", {0, 0, 1, 1}, {-1000, -1000, 100000, 100000}, true},
        {"wholly outside", {0, 0, 1, 1}, {50, 50, 60, 60}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Hidden first, so a refused case cannot leave the plane of the case before it on screen.
        DisplayPlaneHide(id);
        plane.Source = c.Source;
        plane.Destination = c.Destination;
        EXPECT_EQ(DisplayPlaneShow(id, plane), c.Shown);
        // Composes even the refused and the far oversized cases; Shot itself checks that a
        // screenshot is made.
        Shot();
    }
    // The last case lies wholly outside, which is accepted but leaves the screen black.
    EXPECT_EQ(Shot()[0], 0u);
    plane.Destination = {-1000, -1000, 100000, 100000};
    ASSERT_TRUE(DisplayPlaneShow(id, plane));
    // Index 47 is the last pixel of the 8 x 6 screen, 5 * 8 + 7.
    EXPECT_EQ(Shot()[47], pixel);
    // Unknown ids are refused; a change of profile takes the plane down, a reset ends it.
    EXPECT_FALSE(DisplayPlaneShow(0, plane));
    EXPECT_FALSE(DisplayPlaneShow(id + 100, plane));
    DeviceProfile profile = CurrentDeviceProfile();
    // The height has to differ from the current 6 for this to be a change of the screen.
    profile.ScreenHeight = 7;
    DeviceProfileSetForTest(&profile);
    EXPECT_EQ(DisplayPlanesShown(), 0);
    // The change of profile only took the plane down; its id still works until the reset.
    EXPECT_TRUE(DisplayPlaneShow(id, plane));
    DisplayModelReset();
    EXPECT_FALSE(DisplayPlaneShow(id, plane));
}

TEST_F(DisplayPlanes, ThePresenterIsToldWhatChanged)
{
    uint32_t pixels[4] = {1, 2, 3, 4};
    DisplayPlane plane;
    PlaneSetRgb(&plane, PLANE_RGB32, pixels, 8);
    plane.Source = {0, 0, 2, 2};
    plane.Destination = {2, 2, 4, 4};
    std::vector<ScreenArea> areas;
    // Takes what the set-up left pending, so the next hand-over comes from showing the plane.
    ScreenTakeDirty(false, &areas);
    const int id = DisplayPlaneAdd();
    ASSERT_TRUE(DisplayPlaneShow(id, plane));
    // The areas handed over cover the destination and carry the plane's pixels.
    auto shownAt = [&](int x, int y, uint32_t* rgb) {
        // Finds the first area that holds the point, since the presenter may get several; each
        // one's pixels are packed row by row at that area's width.
        for (const ScreenArea& a : areas) {
            if (x >= a.Rect.left && x < a.Rect.right && y >= a.Rect.top && y < a.Rect.bottom) {
                *rgb = a.Pixels[size_t(y - a.Rect.top) * size_t(a.Rect.right - a.Rect.left) +
                                size_t(x - a.Rect.left)];
                return true;
            }
        }
        return false;
    };
    uint32_t rgb = 0;
    ScreenTakeDirty(false, &areas);
    ASSERT_TRUE(shownAt(3, 3, &rgb));
    // Screen pixel (3, 3) is source pixel (1, 1), the fourth value.
    EXPECT_EQ(rgb, 4u);
    // A frame written into the plane's pixels under the plane's lock.
    {
        // The block ends the write before the next take. No new DisplayPlaneShow is needed,
        // because the plane reads the array itself.
        DisplayPlaneWrite write(id);
        pixels[3] = 40;
    }
    ScreenTakeDirty(false, &areas);
    ASSERT_TRUE(shownAt(3, 3, &rgb));
    EXPECT_EQ(rgb, 40u);
    DisplayPlaneHide(id);
    ScreenTakeDirty(false, &areas);
    // Hiding must hand over the place the plane leaves, now with the frame buffer's black.
    ASSERT_TRUE(shownAt(2, 2, &rgb));
    EXPECT_EQ(rgb, 0u);
    // Nothing changed: nothing handed over.
    ScreenTakeDirty(false, &areas);
    // The list still held the previous areas, so this also shows that a take clears it.
    EXPECT_TRUE(areas.empty());
}

}  // namespace
