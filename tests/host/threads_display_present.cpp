// One thread writes to the screen while the user-interface thread presents: every write is
// taken by the presenter, and what it last took is what the screen holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
        for (int i = 0; i < 4000; i++)
            SetPixel(dc, i % 16, i / 16 % 8, RGB(BYTE(i * 8), BYTE(i), BYTE(i >> 3)));
        done.store(true);
    });
    while (!done.load())
        take();
    writer.join();
    take();

    std::vector<uint8_t> shot;
    int width = 0, height = 0;
    ASSERT_TRUE(DisplayModelScreenshot(&shot, &width, &height));
    for (size_t i = 0; i < shown.size(); i++) {
        const uint32_t rgb = uint32_t(shot[i * 3]) << 16 | uint32_t(shot[i * 3 + 1]) << 8 |
                             shot[i * 3 + 2];
        EXPECT_EQ(shown[i], rgb) << i;
    }
    DeviceProfileSetForTest(nullptr);
    DisplayModelReset();
}

}  // namespace
