// One thread writes and blits to the screen while the user-interface thread presents: every write is
// taken by the presenter, and what it last took is what the screen holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/window/gdi.h"
#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;

TEST(DisplayPresentThreads, WritesOfAnotherThreadReachThePresenter)
{
    display_test::UseProfile("ppc420", [](DeviceProfile& p) {
        p.ScreenWidth = 16;
        p.ScreenHeight = 8;
    });
    std::vector<ScreenArea> areas;
    ScreenTakeDirty(false, &areas);
    std::vector<uint32_t> shown(16 * 8, 0);
    // Copies each dirty area over the picture held in shown. Right and bottom are exclusive and
    // Pixels is packed by the area's own width: in an area 4 wide at left 4, top 2, the pixel (5,
    // 3) is Pixels[5] and goes to shown[53].
    const auto take = [&] {
        ScreenTakeDirty(false, &areas);
        for (const ScreenArea& a : areas) {
            const LONG width = a.Rect.right - a.Rect.left;
            for (LONG y = a.Rect.top; y < a.Rect.bottom; y++)
                for (LONG x = a.Rect.left; x < a.Rect.right; x++)
                    shown[size_t(y * 16 + x)] =
                        a.Pixels[size_t((y - a.Rect.top) * width + (x - a.Rect.left))];
        }
    };

    std::atomic<bool> done{false};
    std::thread writer([&] {
        HDC dc = GetDC(nullptr);
        BITMAPINFO info{};
        // The negative height puts the top row first, and 4 pixels of 2 bytes make a row of 8
        // bytes, so the rows need no padding and the 16 values lie in one run.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
        info.bmiColors[0] = 0xF800;
        info.bmiColors[1] = 0x07E0;
        info.bmiColors[2] = 0x001F;
        void* bits = nullptr;
        HBITMAP block = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ stock = SelectObject(memory, block);
        for (int i = 0; i < 4000; i++) {
            SetPixel(dc, i % 16, i / 16 % 8, RGB(BYTE(i * 8), BYTE(i), BYTE(i >> 3)));
            if (i % 10 == 0) {
                std::fill_n(static_cast<uint16_t*>(bits), 16, uint16_t(i * 7));
                // i is a multiple of 10 and so even, which keeps x at most 12 and y at most 4: the
                // 4 by 4 block ends within the 16 by 8 screen.
                BitBlt(dc, i % 14, i % 6, 4, 4, memory, 0, 0, SRCCOPY);
            }
        }
        SelectObject(memory, stock);
        DeleteDC(memory);
        DeleteObject(block);
        done.store(true);
    });
    while (!done.load())
        take();
    writer.join();
    // Takes what was written after the loop's last take; with the writer joined, nothing can
    // follow.
    take();

    std::vector<uint8_t> shot;
    int width = 0, height = 0;
    ASSERT_TRUE(DisplayModelScreenshot(&shot, &width, &height));
    for (size_t i = 0; i < shown.size(); i++) {
        // The screenshot holds three bytes per pixel, red first, packed here into the form that
        // the presenter's pixels have.
        const uint32_t rgb = uint32_t(shot[i * 3]) << 16 | uint32_t(shot[i * 3 + 1]) << 8 |
                             shot[i * 3 + 2];
        EXPECT_EQ(shown[i], rgb) << i;
    }
    DeviceProfileSetForTest(nullptr);
    DisplayModelReset();
}

}  // namespace
