// Bitmaps: built from BMP streams at a scale into the screen's format (16 and 32 bits), empty
// for anything that cannot be read or sized; painted tiled through GDI or, with a key,
// through locked pixels that keep what lies below at key pixels; images with offsets; the
// window shape's cut-outs of Border bitmaps; and the skin's bitmap pass from a folder and from
// an archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_test_files.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/desktop.h"
#include "nuvoui/image.h"
#include "nuvoui/skin_loader.h"
#include "pixel_test_surface.h"
#include "platform/zip_archive.h"
#include "window_test_classes.h"

using bmptest::BmpSpec;
using bmptest::MakeBmp;
using bmptest::MemoryFile;

namespace {

constexpr uint32_t kBmMagenta = 0xFF00FF;   // as 0x00RRGGBB and as Rgba alike

// A 24-bit row from 0x00RRGGBB values.
std::vector<uint8_t> BmRow(std::initializer_list<uint32_t> pixels) {
    std::vector<uint8_t> row;
    for (uint32_t p : pixels) {
        row.push_back(uint8_t(p));
        row.push_back(uint8_t(p >> 8));
        row.push_back(uint8_t(p >> 16));
    }
    return row;
}

BmpSpec BmSolid(int w, int h, uint32_t colour) {
    BmpSpec s;
    s.Width = w;
    s.Height = h;
    s.Bits = 24;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row.push_back(uint8_t(colour >> (8 * c)));
        s.Rows.push_back(row);
    }
    return s;
}

// A stream that claims more bytes than it has: the header passes, row reads fail.
int BmLongLength(Node*, int, void* out, size_t size) {
    if (size != sizeof(FilePos))
        return -4;
    const FilePos length = 1 << 20;
    memcpy(out, &length, sizeof(length));
    return 0;
}
const NodeMeta kBmShortStream[] = {
    NM_CLASS(FCC("TSHS")),
    NM_GET(STREAM_LENGTH, BmLongLength),
    NM_END(CLASS_MEMS),
};

// Paints the widget inside one off-screen bitmap first filled with the colour, as the paint
// order does for a transparent widget over an opaque one.
void BmPaintOver(pixeltest::Surface& screen, Node* widget, WidgetRect clip, uint32_t fill) {
    PainterPixels px{};
    ASSERT_EQ(PainterLockPixels(&screen.P, &clip, &px), 0);
    for (int y = 0; y < clip.Bottom - clip.Top; ++y)
        for (int x = 0; x < clip.Right - clip.Left; ++x)
            memcpy(px.Address + y * px.Pitch + x * px.BytesPerPixel, &fill, size_t(px.BytesPerPixel));
    WidgetPaint(widget, &screen.P, &clip);
    PainterUnlockPixels(&screen.P);
}

}  // namespace

struct BitmapTest : ::testing::TestWithParam<const PixelFormat*> {
    BitmapTest() {
        StreamRegisterTables(ctx.t.Self());
        for (const NodeMeta* table : {SkinDataClassTable, BitmapBaseClassTable, ImageWidgetClassTable,
                                      BitmapClassTable, static_cast<const NodeMeta*>(kBmShortStream)})
            ctx.t.Register(table);
        desktop = NodeFind(CLASS_DESK);
        AsDesktop(desktop)->Screen.PixelFormat = Screen();
    }
    const PixelFormat& Screen() const { return GetParam() ? *GetParam() : pixeltest::kRgb32; }
    bool Is16() const { return Screen().BitCount == 16; }
    uint32_t Px(uint32_t rgb) const {
        if (!Is16())
            return rgb;
        return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x7E0) | (rgb >> 3 & 0x1F);
    }
    Node* Bitmap(const std::vector<uint8_t>& bytes, int32_t scale = 0x10000, Rgba mask = BITMAP_NO_MASK,
                 int border = 0, Rgba background = BITMAP_BACKGROUND) {
        Node* b = WidgetCreate(desktop, nullptr, CLASS_UIBM, nullptr);
        EXPECT_NE(b, nullptr);
        MemoryFile f(bytes);
        const BitmapSource source{f.Stream, scale, scale, background, mask, border};
        BitmapBuild(b, &source);
        return b;
    }
    // An image widget showing the bitmap at rect inside a window-less parent.
    Node* Img(Node* src, WidgetRect r, int ofsLeft = 0, int ofsTop = 0) {
        Node* im = WidgetCreate(nullptr, nullptr, CLASS_UIIM, nullptr);
        NodeSet(im, UIIM_SRC, &src, sizeof(src));
        NodeSetInt(im, UIIM_OFSLEFT, ofsLeft);
        NodeSetInt(im, UIIM_OFSTOP, ofsTop);
        const WidgetRect rect = r;
        WidgetSetRect(im, &rect);
        owned.push_back(im);
        return im;
    }
    ~BitmapTest() override {
        for (Node* n : owned)
            NodeDelete(n);
    }
    uitest::WindowContext ctx;
    Node* desktop = nullptr;
    std::vector<Node*> owned;
};

TEST_P(BitmapTest, ScaledSizesRoundHalfUpAndSizesThatCannotBeMadeLeaveItEmpty) {
    const std::vector<uint8_t> bmp17 = MakeBmp(BmSolid(17, 17, 0x336699));
    struct Case {
        const char* What;
        int32_t Scale;
        int Expected;
    };
    const Case cases[] = {
        {"one and a half: 25.5 rounds up", 0x18000, 26},
        {"one", 0x10000, 17},
        {"a third", 0x5555, 6},
        {"rounds to 0", 0x700, 0},
        {"0", 0, 0},
        {"beyond what an image holds", 0x7FFFFFFF, 0},
        {"negative", -0x10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Node* b = Bitmap(bmp17, c.Scale);
        EXPECT_EQ(AsBitmap(b)->Dib.Width, c.Expected);
        EXPECT_EQ(AsBitmap(b)->Dib.Height, c.Expected);
        WidgetSize size{0, 0, 100, 100};
        WidgetGetMinSize(b, &size);
        EXPECT_EQ(size.Width, c.Expected);
        EXPECT_EQ(size.Height, c.Expected);
        if (c.Expected) {
            EXPECT_EQ(AsBitmap(b)->Dib.BytesPerPixel, Is16() ? 2 : 4);
        }
        NodeDelete(b);
    }
    // A failing row read, or a file that is no BMP, leaves it empty too.
    Node* b = WidgetCreate(desktop, nullptr, CLASS_UIBM, nullptr);
    std::vector<uint8_t> bytes = bmp17;
    Node* stream = NodeCreate(FCC("TSHS"));
    NodeSet(stream, STREAM_ATTACH, bytes.data(), bytes.size() - 17 * 52);
    const BitmapSource source{stream, 0x10000, 0x10000, BITMAP_BACKGROUND, BITMAP_NO_MASK, 0};
    BitmapBuild(b, &source);
    EXPECT_EQ(AsBitmap(b)->Dib.Width, 0);
    EXPECT_EQ(AsBitmap(b)->Dib.Bitmap, nullptr);
    StreamRelease(stream);
    MemoryFile junk(std::vector<uint8_t>(200, 'x'));
    const BitmapSource bad{junk.Stream, 0x10000, 0x10000, BITMAP_BACKGROUND, BITMAP_NO_MASK, 0};
    BitmapBuild(b, &bad);
    EXPECT_EQ(AsBitmap(b)->Dib.Width, 0);
    NodeDelete(b);
}

TEST_P(BitmapTest, AMaskedBitmapShowsWhatLiesBelowAtItsKeyPixels) {
    // 2 x 2: key, red / blue, key; over a green surface.
    BmpSpec s;
    s.Width = s.Height = 2;
    s.Rows = {BmRow({kBmMagenta, 0xFF0000}), BmRow({0x0000FF, kBmMagenta})};
    Node* b = Bitmap(MakeBmp(s), 0x10000, kBmMagenta);
    EXPECT_TRUE(WidgetHas(b, WFLAG_TRANSPARENT));
    EXPECT_FALSE(WidgetHas(b, WFLAG_OPAQUE));
    EXPECT_EQ(AsBitmap(b)->KeyValue, int64_t(Px(kBmMagenta)));
    Node* im = Img(b, {0, 0, 4, 4});
    WidgetStart(im);
    EXPECT_TRUE(WidgetHas(im, WFLAG_TRANSPARENT));   // copied from the bitmap at start
    pixeltest::Surface screen(8, 8, Screen(), Px(0x00FF00));
    const uint32_t green = Px(0x00FF00), red = Px(0xFF0000), blue = Px(0x0000FF);
    BmPaintOver(screen, im, {0, 0, 4, 4}, green);
    EXPECT_EQ(screen.P.LockCount, 0);
    const uint32_t expected[4][4] = {{green, red, green, red},
                                     {blue, green, blue, green},
                                     {green, red, green, red},
                                     {blue, green, blue, green}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(screen.At(x, y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(screen.At(4, 0), green);   // nothing beyond the clip

    // Scaled: a key pixel that dominates stays transparent; where it is mixed in at 64/256 the
    // Background colour (black here) is blended in.
    BmpSpec row;
    row.Width = 2;
    row.Height = 1;
    row.Rows = {BmRow({kBmMagenta, 0xFF0000})};
    Node* wide = Bitmap(MakeBmp(row), 0x20000, kBmMagenta, 0, 0x000000);
    ASSERT_EQ(AsBitmap(wide)->Dib.Width, 4);
    pixeltest::Surface under(4, 2, Screen(), green);
    Node* im2 = Img(wide, {0, 0, 4, 2});
    BmPaintOver(under, im2, {0, 0, 4, 2}, green);
    EXPECT_EQ(under.At(0, 0), green);
    EXPECT_EQ(under.At(1, 0), green);
    EXPECT_EQ(under.At(2, 0), Px(0xBF0000));
    EXPECT_EQ(under.At(3, 0), red);
    NodeDelete(b);
    NodeDelete(wide);
}

TEST_P(BitmapTest, SixteenBitFilesKeyTheirMaskPixelsAtEveryScale) {
    // 5:5:5 pixels: magenta (the mask #FF00FF keeps 5 bits of each component) and blue.
    bmptest::BmpSpec s;
    s.Width = 2;
    s.Height = 1;
    s.Bits = 16;
    s.Rows = {{0x1F, 0x7C, 0x1F, 0x00}};
    for (int32_t scale : {0x10000, 0x20000}) {
        SCOPED_TRACE(scale);
        Node* b = Bitmap(MakeBmp(s), scale, kBmMagenta);
        ASSERT_GT(AsBitmap(b)->Dib.Width, 0);
        const PainterDib& dib = AsBitmap(b)->Dib;
        uint32_t first = 0;
        memcpy(&first, dib.Bits, size_t(dib.BytesPerPixel));
        EXPECT_EQ(int64_t(first), AsBitmap(b)->KeyValue) << "the magenta pixel is the key";
        pixeltest::Surface screen(4, 1, Screen(), Px(0x00FF00));
        Node* im = Img(b, {0, 0, 4, 1});
        BmPaintOver(screen, im, {0, 0, 4, 1}, Px(0x00FF00));
        EXPECT_EQ(screen.At(0, 0), Px(0x00FF00));
        EXPECT_EQ(screen.At(3, 0), Px(0x0000F8));
        NodeDelete(b);
    }
}

TEST_P(BitmapTest, UnmaskedBitmapsRepeatOverLargerWidgetsOnEitherPath) {
    BmpSpec s;
    s.Width = 3;
    s.Height = 2;
    s.Rows = {BmRow({0x110000, 0x220000, 0x330000}), BmRow({0x001100, 0x002200, 0x003300})};
    Node* b = Bitmap(MakeBmp(s));
    EXPECT_TRUE(WidgetHas(b, WFLAG_OPAQUE));
    EXPECT_EQ(AsBitmap(b)->KeyValue, -1);
    const uint32_t tile[2][3] = {{0x110000, 0x220000, 0x330000}, {0x001100, 0x002200, 0x003300}};
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "through locked pixels" : "through GDI");
        pixeltest::Surface screen(12, 9, Screen(), 0);
        Node* im = Img(b, {1, 1, 8, 6});
        const WidgetRect clip{2, 2, 8, 6};   // starts one pixel into the image
        const WidgetRect outer{0, 0, 12, 9};
        if (locked) {
            ASSERT_EQ(PainterLockPixels(&screen.P, &outer, nullptr), 0);
        }
        WidgetPaint(im, &screen.P, &clip);
        if (locked)
            PainterUnlockPixels(&screen.P);
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 8; ++x)
                EXPECT_EQ(screen.At(x, y), Px(tile[(y - 1) % 2][(x - 1) % 3])) << x << "," << y;
        EXPECT_EQ(screen.At(1, 1), 0u);
        EXPECT_EQ(screen.At(8, 2), 0u);
    }
    NodeDelete(b);
}

TEST_P(BitmapTest, AnImagesOffsetMovesTheBitmapsOrigin) {
    // 56 x 2 with a colour per column: an image 28 wide with OfsLeft 28 shows the right half.
    BmpSpec s;
    s.Width = 56;
    s.Height = 2;
    for (int y = 0; y < 2; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 56; ++x) {
            row.push_back(0);
            row.push_back(uint8_t(x * 4));
            row.push_back(0x80);
        }
        s.Rows.push_back(row);
    }
    Node* b = Bitmap(MakeBmp(s));
    pixeltest::Surface screen(40, 4, Screen(), 0);
    Node* im = Img(b, {4, 1, 32, 3}, 28, 0);
    const WidgetRect clip{4, 1, 32, 3};
    WidgetPaint(im, &screen.P, &clip);
    for (int x = 0; x < 28; ++x)
        EXPECT_EQ(screen.At(4 + x, 1), Px(0x800000u | uint32_t((28 + x) * 4) << 8)) << x;
    EXPECT_EQ(screen.At(3, 1), 0u);
    EXPECT_EQ(screen.P.OriginX, 0);   // put back
    // Without Src an image paints nothing of its own and clears its cover flags at start.
    Node* empty = Img(nullptr, {0, 0, 4, 4});
    AsWidget(empty)->Flags |= WFLAG_OPAQUE;
    WidgetStart(empty);
    EXPECT_FALSE(WidgetHas(empty, WFLAG_OPAQUE));
    NodeDelete(b);
}

TEST_P(BitmapTest, BorderBitmapsAreOpaqueAndCutTheirKeyPixelsOutOfTheWindowShape) {
    // 3 x 2 with key pixels at (0,0), (1,0) and (2,1).
    BmpSpec s;
    s.Width = 3;
    s.Height = 2;
    s.Rows = {BmRow({kBmMagenta, kBmMagenta, 0x808080}), BmRow({0x808080, 0x808080, kBmMagenta})};
    Node* b = Bitmap(MakeBmp(s), 0x10000, kBmMagenta, 1);
    EXPECT_TRUE(WidgetHas(b, WFLAG_OPAQUE));
    EXPECT_EQ(AsBitmap(b)->KeyValue, -1);   // drawn as it is
    ASSERT_NE(AsBitmap(b)->Shape, nullptr);

    // A window-like parent 20 x 10 with a group at (5, 3) holding an image at (2, 1).
    Node* window = WidgetCreate(nullptr, nullptr, uitest::kTestWindow, nullptr);
    owned.push_back(window);
    const WidgetRect whole{0, 0, 20, 10};
    WidgetSetRect(window, &whole);
    Node* group = WidgetCreate(window, nullptr, uitest::kTestLeaf, nullptr);
    Node* im = WidgetCreate(group, nullptr, CLASS_UIIM, nullptr);
    NodeSet(im, UIIM_SRC, &b, sizeof(b));
    // Places set directly: the test window lays out nothing.
    const int16_t places[2][4] = {{5, 3, 15, 9}, {2, 1, 5, 3}};
    for (int i = 0; i < 2; ++i) {
        WidgetNode* w = AsWidget(i == 0 ? group : im);
        w->Left = places[i][0], w->Top = places[i][1], w->Right = places[i][2], w->Bottom = places[i][3];
        w->Flags |= WFLAG_VISIBLE;
    }
    host::HRGN region = nullptr;
    WindowBuildShapeRegion(WidgetFirstChild(window), 0, 0, 20, 10, &region);
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(host::PtInRegion(region, 7, 4));
    EXPECT_FALSE(host::PtInRegion(region, 8, 4));
    EXPECT_TRUE(host::PtInRegion(region, 9, 4));
    EXPECT_FALSE(host::PtInRegion(region, 9, 5));
    EXPECT_TRUE(host::PtInRegion(region, 7, 5));
    EXPECT_TRUE(host::PtInRegion(region, 0, 0));
    EXPECT_TRUE(host::PtInRegion(region, 19, 9));
    EXPECT_FALSE(host::PtInRegion(region, 20, 9));
    host::DeleteObject(region);
    // OfsTop moves the cut-out by OfsTop minus the bitmap's height.
    NodeSetInt(im, UIIM_OFSTOP, 3);
    region = nullptr;
    WindowBuildShapeRegion(WidgetFirstChild(window), 0, 0, 20, 10, &region);
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(host::PtInRegion(region, 7, 5));   // row 0 of the bitmap at y 3 + 1 + 3 - 2
    EXPECT_TRUE(host::PtInRegion(region, 7, 4));
    host::DeleteObject(region);
    // A hidden image, or one without a Border bitmap, cuts nothing and makes no region.
    AsWidget(im)->Flags &= ~WFLAG_VISIBLE;
    region = nullptr;
    WindowBuildShapeRegion(WidgetFirstChild(window), 0, 0, 20, 10, &region);
    EXPECT_EQ(region, nullptr);
    NodeDelete(b);
}

INSTANTIATE_TEST_SUITE_P(Screens, BitmapTest,
                         ::testing::Values(&pixeltest::kRgb32, &pixeltest::kRgb16),
                         [](const auto& info) { return info.param->BitCount == 16 ? "R16" : "R32"; });

namespace {

// A folder with a BMP; the skin document path points into it.
struct BmFolder {
    BmFolder() {
        char pattern[] = "/tmp/nuvo-bitmaps-XXXXXX";
        Path = mkdtemp(pattern);
        std::filesystem::create_directories(Path + "/pics");
        const std::vector<uint8_t> bmp = MakeBmp(BmSolid(3, 2, 0x0000FF));
        std::ofstream(Path + "/pics/a.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
        std::ofstream(Path + "/outside.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    }
    ~BmFolder() { std::filesystem::remove_all(Path); }
    std::u16string Wide(const std::string& s) const { return std::u16string(s.begin(), s.end()); }
    std::string Path;
};

}  // namespace

struct SkinBitmapsTest : ::testing::Test {
    SkinBitmapsTest() {
        StreamRegisterTables(ctx.t.Self());
        for (const NodeMeta* table : {SkinDataClassTable, BitmapBaseClassTable, BitmapClassTable})
            ctx.t.Register(table);
        desktop = NodeFind(CLASS_DESK);
        AsDesktop(desktop)->Screen.PixelFormat = pixeltest::kRgb32;
    }
    Node* Data(const char16_t* name) {
        Node* d = WidgetCreate(desktop, name, CLASS_UIDT, nullptr);
        EXPECT_NE(d, nullptr);
        return d;
    }
    Node* Bitmap(Node* data, Rgba mask = BITMAP_NO_MASK) {
        Node* b = WidgetCreate(desktop, nullptr, CLASS_UIBM, nullptr);
        NodeSet(b, UIBB_DATA, &data, sizeof(data));
        NodeSetInt(b, UIBB_MASK, int(mask));
        const int32_t scale[2] = {0x20000, 0x20000};
        NodeSet(b, UIBB_SCALE, scale, sizeof(scale));
        return b;
    }
    uitest::WindowContext ctx;
    Node* desktop = nullptr;
};

TEST_F(SkinBitmapsTest, BitmapsComeFromFilesBesideTheSkinAndTheirSourceIsConsumed) {
    BmFolder folder;
    const std::u16string skin = folder.Wide(folder.Path + "/skin.xml");
    struct Case {
        const char16_t* Name;
        int Width;   // 0: refused or missing
    };
    const Case cases[] = {
        {u"pics/a.bmp", 6},           {u"pics\\a.bmp", 6},
        {u"../outside.bmp", 0},       {u"pics/../../outside.bmp", 0},
        {u"/etc/passwd", 0},          {u"file://pics/a.bmp", 0},
        {u"c:pics/a.bmp", 0},         {u"pics/missing.bmp", 0},
    };
    std::vector<Node*> bitmaps;
    for (const Case& c : cases)
        bitmaps.push_back(Bitmap(Data(c.Name)));
    SkinLoadBitmaps(desktop, skin.c_str());
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].Name, cases[i].Name + std::char_traits<char16_t>::length(cases[i].Name)));
        EXPECT_EQ(AsBitmap(bitmaps[i])->Dib.Width, cases[i].Width);
        EXPECT_EQ(NodeDataFind(bitmaps[i], UIBB_DATA, TYPE_NODE), nullptr);
        EXPECT_EQ(NodeDataFind(bitmaps[i], UIBB_MASK, TYPE_COLOR), nullptr);
        EXPECT_EQ(NodeDataFind(bitmaps[i], UIBB_SCALE, TYPE_POINT), nullptr);
    }
    SkinFinish(desktop);
}

TEST_F(SkinBitmapsTest, BitmapsComeFromTheSkinArchivesMembers) {
    BmFolder folder;
    const std::string zip = folder.Path + "/skin.vsk";
    const std::string command = "cd '" + folder.Path + "/pics' && zip -q -X '" + zip + "' a.bmp";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Node* stream = StreamOpenUrl(folder.Wide(zip).c_str(), STREAM_READ);
    ASSERT_NE(stream, nullptr);
    ZipArchive archive;
    ASSERT_TRUE(ZipOpen(&archive, stream, 1));
    WChar name[STREAM_NAME_CHARS];
    ZipEntry entry;
    ASSERT_TRUE(ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry));
    Node* data = Data(name);
    reinterpret_cast<SkinDataNode*>(data)->Archive = stream;
    reinterpret_cast<SkinDataNode*>(data)->Entry = entry;
    // A name-only node of the same name would be refused by nothing: the archive wins.
    Node* b = Bitmap(data, 0x0000FF);
    SkinLoadBitmaps(desktop, u"");
    EXPECT_EQ(AsBitmap(b)->Dib.Width, 6);
    EXPECT_EQ(AsBitmap(b)->KeyValue, 0xFF0000);   // red in the screen's format
    SkinFinish(desktop);
    StreamRelease(stream);
}
