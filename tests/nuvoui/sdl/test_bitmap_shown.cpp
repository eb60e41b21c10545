// A skin with a masked bitmap over a coloured fill on the SDL back end over Xvfb, on a 96-dpi
// and a 192-dpi screen: the bitmap, read from a BMP file beside the skin, shows its own
// pixels where it has them and the fill at its key pixels, in the screen's pixels.
#include <filesystem>
#include <fstream>

#include "nuvoui/bitmap.h"
#include "nuvoui/draw.h"
#include "nuvoui/skin_desktop.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/nuvoui/bmp_test_files.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

using namespace nativetest;

namespace {

// 8 x 8: the left half the key (magenta), the right half red.
std::vector<uint8_t> BitmapShownBmp() {
    bmptest::BmpSpec s;
    s.Width = s.Height = 8;
    for (int y = 0; y < 8; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 8; ++x) {
            const uint32_t c = x < 4 ? 0xFF00FF : 0xC00000;
            row.insert(row.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
        s.Rows.push_back(row);
    }
    return bmptest::MakeBmp(s);
}

// A green fill over the window's first 200 x 200 skin units and, above it, an image 16 x 16
// at (40, 40) showing the bitmap (tiled twice each way at 96 dpi).
constexpr const char* kBitmapShownSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<skin dpi="96">
  <UI_data name="pic.bmp"/>
  <bitmap name="pic" Data="pic.bmp" Mask="#FF00FF"/>
  <style name="green" BackColor="#00C000"/>
  <window name="shown">
    <mode name="only">
      <fill name="back" Style="green" Left="0" Top="0" Right="200" Bottom="200"/>
      <img name="picture" Src="pic" Left="40" Top="40" Right="56" Bottom="56"/>
    </mode>
  </window>
</skin>
)";

struct BitmapShownTest : ShownFixture {
    void SetUp() override {
        ShownFixture::SetUp();
        if (!Started || HasFatalFailure())
            return;
        StartSkinTexts(&texts);
        for (const NodeMeta* table : {DrawBaseClassTable, FillClassTable, BitmapBaseClassTable,
                                      ImageWidgetClassTable, BitmapClassTable})
            ctx->Register(table);
        Scale = std::string(GetParam()) == "axim-x50v" ? 2 : 1;
        char pattern[] = "/tmp/nuvo-bitmap-shown-XXXXXX";
        folder = mkdtemp(pattern);
        std::ofstream(folder + "/skin.xml") << kBitmapShownSkin;
        const std::vector<uint8_t> bmp = BitmapShownBmp();
        std::ofstream(folder + "/pic.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
        ASSERT_NO_FATAL_FAILURE(LoadSkinWindow(folder + "/skin.xml", u"shown", &window));
        client = WidgetGetRect(window);
    }
    void TearDown() override {
        if (Started) {
            EndSkin(&texts);
            std::filesystem::remove_all(folder);
        }
        ShownFixture::TearDown();
    }
    // Pumps until the screen pixel at the skin point shows the colour.
    ::testing::AssertionResult ShowsAt(int x, int y, uint32_t rgb) {
        const int sx = client.Left + x * Scale, sy = client.Top + y * Scale;
        uint8_t px[3] = {};
        if (PumpUntil([&] {
                return Pixel(sx, sy, px) && xvfb_test::Near(px, xvfb_test::RgbOf(rgb), 0);
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << x << "," << y << " shows " << xvfb_test::RgbText(px);
    }
    TextTable texts{};
    std::string folder;
    Node* window = nullptr;
    WidgetRect client{};
    int Scale = 1;
};

TEST_P(BitmapShownTest, AMaskedBitmapShowsTheFillAtItsKeyPixels) {
    Node* bitmap = WidgetFindChild(desktop, u"pic", CLASS_UIBM, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(AsBitmap(bitmap)->Dib.Width, 8 * Scale);   // scaled by the screen's dpi
    EXPECT_GE(AsBitmap(bitmap)->KeyValue, 0);
    constexpr uint32_t green = 0x00C000, red = 0xC00000;
    EXPECT_TRUE(ShowsAt(10, 10, green));   // the fill alone
    // Both tiles across: the key half shows the fill, the other half the bitmap's red.
    for (int tile = 0; tile < 2; ++tile) {
        SCOPED_TRACE(tile);
        EXPECT_TRUE(ShowsAt(40 + 8 * tile + 1, 42, green));
        EXPECT_TRUE(ShowsAt(40 + 8 * tile + 6, 42, red));
        EXPECT_TRUE(ShowsAt(40 + 8 * tile + 2, 53, green));
        EXPECT_TRUE(ShowsAt(40 + 8 * tile + 5, 53, red));
    }
    EXPECT_TRUE(ShowsAt(57, 42, green));   // right of the image
}

SHOWN_INSTANTIATE_SCREENS(BitmapShownTest);

}  // namespace
