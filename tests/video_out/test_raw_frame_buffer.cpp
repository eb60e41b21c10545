// RAWD and DIRC: the layout read from a driver's record (table of strides, sizes and hostile
// answers), the game-API record's proof, and the picture each puts on screen models with
// turned and padded frame buffers against what GDI_ puts there for the same frame.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "platform/phys_memory.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/gdi_output.h"
#include "video_out/raw_frame_buffer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer through __SANITIZE_ADDRESS__, Clang through __has_feature. The inner
// #if stays on its own line because a preprocessor without __has_feature cannot parse the call,
// even after a false defined().
constexpr bool RAW_FIXED_ADDRESSES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool RAW_FIXED_ADDRESSES = false;
#else
constexpr bool RAW_FIXED_ADDRESSES = true;
#endif
#else
constexpr bool RAW_FIXED_ADDRESSES = true;
#endif

// Serves these tests only as a number to measure offsets from; they allocate nothing there. It is
// high enough that the largest step back, -480 * 319 = -153,120, still gives a valid positive
// address.
uint8_t* const RAW_FAKE_FRAME = reinterpret_cast<uint8_t*>(uintptr_t(0x40000000));

// One driver record and the layout expected from it. When Result is not 0 the fields after it are
// not compared, so the refused rows simply hold zeros.
struct RawLayoutCase {
    const char* Name;
    host::RawFrameBufferInfo Info;
    int Result;
    // Measured along memory rows, not as the screen is seen: a 240 x 320 screen whose rows run
    // down is expected as 320 x 240 with a pitch of 320 * 2 = 640.
    int Width, Height, Pitch;
    uint32_t Direction;
    ptrdiff_t Offset;  // of the lowest address from the frame pointer
};

// The casts are needed because braces refuse to narrow an int. The frame pointer is fixed here,
// which is why the "no pointer" row writes its record out in full.
host::RawFrameBufferInfo RawInfo(int format, int bits, int sx, int sy, int w, int h) {
    return {uint16_t(format), uint16_t(bits), RAW_FAKE_FRAME, sx, sy, w, h};
}

// sx is the byte step to the next pixel right, sy to the next one down. With (-640, 2) the
// rightmost column has the lowest address, so the offset is -640 * 239. With (2, 480) a told size
// of 320 x 240 cannot fit, as 320 pixels need 640 bytes, so 240 x 320 is expected. The refused
// rows cover strides that are zero, equal or overlapping, and sizes whose products pass 32 bits.
TEST(RawFrameBufferLayout, StridesSizesAndHostileRecords) {
    const RawLayoutCase cases[] = {
        {"plain", RawInfo(1, 16, 2, 480, 240, 320), 0, 240, 320, 480, 0, 0},
        {"bottom-up rows", RawInfo(1, 16, 2, -480, 240, 320), 0, 240, 320, 480, DIR_MIRRORY,
         -480 * 319},
        {"rows down the screen", RawInfo(1, 16, -640, 2, 240, 320), 0, 320, 240, 640,
         DIR_SWAPXY | DIR_MIRRORY, -640 * 239},
        {"rows down, mirrored", RawInfo(1, 16, 640, -2, 240, 320), 0, 320, 240, 640,
         DIR_SWAPXY | DIR_MIRRORX, -2 * 319},
        {"size told turned", RawInfo(1, 16, 2, 480, 320, 240), 0, 240, 320, 480, 0, 0},
        {"size told turned, rows down", RawInfo(1, 16, -640, 2, 320, 240), 0, 320, 240, 640,
         DIR_SWAPXY | DIR_MIRRORY, -640 * 239},
        {"padded rows", RawInfo(0xA0, 16, 2, 1600, 640, 240), 0, 640, 240, 1600, 0, 0},
        {"5:5:5", RawInfo(0x40, 16, 2, 480, 240, 320), 0, 240, 320, 480, 0, 0},
        {"other format", RawInfo(3, 16, 2, 480, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"no pointer", {1, 16, nullptr, 2, 480, 240, 320}, ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"zero x stride", RawInfo(1, 16, 0, 480, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"zero y stride", RawInfo(1, 16, 2, 0, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"equal strides", RawInfo(1, 16, 480, 480, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"pixels overlap", RawInfo(1, 16, 1, 480, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"rows overlap", RawInfo(1, 16, 2, 100, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"negative width", RawInfo(1, 16, 2, 480, -240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"zero height", RawInfo(1, 16, 2, 480, 240, 0), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"width beyond 32 bits", RawInfo(1, 16, 2, 480, 0x7FFFFFFF, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"height beyond 32 bits", RawInfo(1, 16, 2, 0x7FFFFFF0, 240, 0x7FFFFFFF),
         ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"no depth", RawInfo(1, 0, 2, 480, 240, 320), ERR_DEVICEERROR, 0, 0, 0, 0, 0},
    };
    for (const RawLayoutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VideoFormat out{};
        uint8_t* address = nullptr;
        // The screen size passed is 240 x 320 for every row, even "padded rows", where the
        // record's own 640 x 240 is expected to win.
        ASSERT_EQ(RawFrameBufferLayout(&c.Info, 240, 320, &out, &address), c.Result);
        if (c.Result)
            continue;
        EXPECT_EQ(out.Width, c.Width);
        EXPECT_EQ(out.Height, c.Height);
        EXPECT_EQ(out.Pitch, c.Pitch);
        EXPECT_EQ(out.Direction, c.Direction);
        // The returned address must be the lowest one of the frame, not that of the top left
        // pixel: for strides (640, -2) the bottom row lies lowest, 2 * 319 = 638 bytes before the
        // frame pointer.
        EXPECT_EQ(address - RAW_FAKE_FRAME, c.Offset);
        EXPECT_EQ(out.PixelFormat.BitCount, 16);
    }
}

// Compares output classes on a modelled screen. A test calls UseScreen, sets the platform's model
// or version if it matters, then lets ShownBy create the output, draw one frame and take the
// screenshot. Output is the one node the fixture deletes itself.
class RawOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        // The starting point for each test: at 4.20 the game-API record is not asked for, and
        // model 0 is one DIRC refuses. Tests that need either path set these fields themselves.
        node.Ctx->Platform.OsVersion = 420;
        node.Ctx->Platform.Model = 0;
    }
    // The output goes first, while the context and the physical mappings it may use still exist.
    // The records live in the display model, outside the fixture, so they are withdrawn here or
    // the next test would meet them.
    void TearDown() override {
        DeleteOutput();
        host::DisplayModelSetRawRecord(nullptr);
        host::DisplayModelSetGxRecord(nullptr);
        PhysMemDone();
        EngineTest::TearDown();
    }
    // The class's singleton made anew for the current screen, as at start-up: null when its
    // probe refuses.
    Node* Probe(FourCC id) {
        Output = nullptr;
        // A false result means there was no class to restart, so its table is registered; any id
        // but CLASS_RAWD gets DIRC's table. Looking the node up afterwards lets both ways report a
        // refusal as null.
        if (!DisplayClassRestart(node.Ctx, id))
            node.Register(id == CLASS_RAWD ? RawFrameBufferClassTable : DirectOutputClassTable);
        return ContextFindNode(node.Ctx, id);
    }
    void DeleteOutput() {
        if (Output)
            NodeDelete(Output);
        Output = nullptr;
    }
    // escapes chooses which driver records the screen answers with. Strides of 0 leave them to the
    // model: a 240 x 320 screen then reports 2 and 480.
    void UseScreen(int width, int height, int sx, int sy, uint32_t escapes,
                   uint64_t frameBuffer = 0) {
        host::DeviceProfile profile = DisplayTestProfile(host::SCREEN_RGB565, width, height);
        profile.StrideX = sx;
        profile.StrideY = sy;
        profile.Escapes = escapes;
        profile.FrameBuffer = frameBuffer;
        DisplayTestUse(profile, true);
    }
    // The class's output, visible and playing, for the frame at 1:1 in the viewport.
    bool Open(FourCC cls, const BlitTestFrame& frame, Rect viewport) {
        // GDI_ serves every screen: it is told of the change instead.
        Output = cls == CLASS_GDI ? NodeCreate(CLASS_GDI) : Probe(cls);
        if (!Output)
            return false;
        if (cls == CLASS_GDI)
            NodeSetInt(Output, VOUT_RESET, 1);
        return DisplayOutputStart(Output, frame.Format, viewport);
    }
    int Show(const BlitTestFrame& frame) { return DisplayOutputShow(Output, frame); }
    static std::vector<uint8_t> Screenshot() { return DisplayModelShot(); }
    // What the class puts on a blank screen for the frame, or nothing when it has no node.
    std::vector<uint8_t> ShownBy(FourCC cls, const BlitTestFrame& frame, Rect viewport) {
        // Blanking first keeps a class that draws nothing from passing with the picture the
        // previous class left behind.
        host::DisplayModelReset();
        std::vector<uint8_t> shot;
        // A refused probe and a failed start both end as an empty vector. Two empty vectors
        // compare equal, so callers check for emptiness before they compare pictures.
        if (Open(cls, frame, viewport)) {
            // EXPECT, because a fatal ASSERT can only be used in a function returning void.
            EXPECT_EQ(Show(frame), 0);
            shot = Screenshot();
        }
        return shot;
    }

    Node* Output = nullptr;
};

// The seed is fixed, so each run draws the same sequence, but successive calls give different
// frames. Pictures can be compared only when both classes get the same frame object. The caller
// owns the result.
BlitTestFrame* RawRandomFrame(int width, int height) {
    static std::mt19937 random(66);
    auto* frame = new BlitTestFrame(BlitTestYuv(PF_YUV420), width, height);
    frame->Randomise(&random);
    return frame;
}

struct RawStrides {
    int X, Y;
    bool SizeTurned;  // the driver tells width and height the other way round
};

// Four memory layouts, each told with the size the right way round and turned, must all give the
// picture GDI_ gives.
TEST_F(RawOutput, StrideMatrixGivesGdiPicture) {
    const RawStrides strides[] = {
        {2, 480, false},  {2, -480, false}, {-640, 2, false}, {640, -2, false},
        {2, 480, true},   {2, -480, true},  {-640, 2, true},  {640, -2, true},
    };
    std::unique_ptr<BlitTestFrame> frame(RawRandomFrame(176, 144));
    // The size equals the frame's, so nothing is scaled. It is off centre vertically: a missed
    // vertical mirror would move rows 48-191 to 128-271.
    const Rect viewport{32, 48, 176, 144};
    for (const RawStrides& s : strides) {
        SCOPED_TRACE(std::to_string(s.X) + "," + std::to_string(s.Y) +
                     (s.SizeTurned ? " turned" : ""));
        UseScreen(240, 320, s.X, s.Y, host::PROFILE_ESCAPE_RAW);
        if (s.SizeTurned) {
            host::HDC dc = host::GetDC(nullptr);
            host::RawFrameBufferInfo info{};
            ASSERT_EQ(host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                                      reinterpret_cast<char*>(&info)),
                      1);
            // Only the sizes are exchanged in the driver's own answer, so strides and pointer
            // still describe the real frame buffer.
            std::swap(info.cxPixels, info.cyPixels);
            host::DisplayModelSetRawRecord(&info);
        }
        const std::vector<uint8_t> gdi = ShownBy(CLASS_GDI, *frame, viewport);
        const std::vector<uint8_t> raw = ShownBy(CLASS_RAWD, *frame, viewport);
        ASSERT_FALSE(gdi.empty());
        ASSERT_FALSE(raw.empty()) << "RAWD refused";
        EXPECT_TRUE(gdi == raw);
        // Withdrawn before the next pair: a turned case starts from the driver's answer, and
        // swapping an already swapped record would put its sizes right again.
        host::DisplayModelSetRawRecord(nullptr);
    }
}

// The profile offers only the game-API record, so RAWD can open through nothing else: refused at
// 4.20, used from 4.21.
TEST_F(RawOutput, GameApiRecordIsProvedThenUsed) {
    std::unique_ptr<BlitTestFrame> frame(RawRandomFrame(176, 144));
    const Rect viewport{32, 48, 176, 144};
    for (int sy : {480, -480}) {
        SCOPED_TRACE(sy);
        UseScreen(240, 320, 2, sy, host::PROFILE_ESCAPE_GAPI);
        // Set again on each pass because the previous one leaves 421 behind.
        node.Ctx->Platform.OsVersion = 420;
        EXPECT_TRUE(ShownBy(CLASS_RAWD, *frame, viewport).empty()) << "asked at OS 4.20";
        node.Ctx->Platform.OsVersion = 421;
        const std::vector<uint8_t> gdi = ShownBy(CLASS_GDI, *frame, viewport);
        const std::vector<uint8_t> raw = ShownBy(CLASS_RAWD, *frame, viewport);
        ASSERT_FALSE(raw.empty());
        EXPECT_TRUE(gdi == raw);
    }
}

TEST_F(RawOutput, GameApiRecordThatIsNotTheScreenIsRefused) {
    UseScreen(240, 320, 2, 480, host::PROFILE_ESCAPE_GAPI);
    // Above the version limit, so a refusal below comes from the record and not from the system's
    // version.
    node.Ctx->Platform.OsVersion = 500;
    // As large as the whole screen and readable, so reading it does not fault; only comparing it
    // with the screen can tell it apart.
    std::vector<uint16_t> elsewhere(240 * 320);
    host::HDC dc = host::GetDC(nullptr);
    host::GXDeviceInfo good{};
    // The version goes in before the call, as the same structure is both the request and the
    // answer.
    good.Version = host::GX_INFO_VERSION;
    ASSERT_EQ(host::ExtEscape(dc, host::GETGXINFO, sizeof good, reinterpret_cast<char*>(&good),
                              sizeof good, reinterpret_cast<char*>(&good)),
              1);
    struct {
        const char* Name;
        void (*Spoil)(host::GXDeviceInfo*, void*);
    } const cases[] = {
        {"memory that is not the screen",
         [](host::GXDeviceInfo* g, void* other) { g->pvFrameBuffer = other; }},
        {"a pointer that faults",
         [](host::GXDeviceInfo* g, void*) { g->pvFrameBuffer = reinterpret_cast<void*>(16); }},
        {"no row stride", [](host::GXDeviceInfo* g, void*) { g->cbStride = 0; }},
        {"landscape", [](host::GXDeviceInfo* g, void*) { g->ffFormat |= host::GX_LANDSCAPE; }},
        {"another size", [](host::GXDeviceInfo* g, void*) { g->cxWidth = 200; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy each time, so every case carries exactly one fault.
        host::GXDeviceInfo info = good;
        c.Spoil(&info, elsewhere.data());
        host::DisplayModelSetGxRecord(&info);
        EXPECT_EQ(Probe(CLASS_RAWD), nullptr);
    }
    // With the correct record back, model 73 is the only reason left to refuse; model 0 then
    // accepts the same record.
    host::DisplayModelSetGxRecord(&good);
    node.Ctx->Platform.Model = 73;
    EXPECT_EQ(Probe(CLASS_RAWD), nullptr) << "model 73 is not asked";
    node.Ctx->Platform.Model = 0;
    Output = Probe(CLASS_RAWD);
    ASSERT_NE(Output, nullptr);
    int pitch = 0, format = 0;
    EXPECT_EQ(NodeGet(Output, RAWD_PITCHY, &pitch, sizeof pitch), 0);
    EXPECT_EQ(NodeGet(Output, RAWD_FORMAT, &format, sizeof format), 0);
    EXPECT_EQ(pitch, 480);
    EXPECT_EQ(format, int(host::GX_DIRECT | host::GX_DIRECT565));
    EXPECT_NE(NodeSetInt(Output, RAWD_PITCHY, 2), 0) << "read-only";
}

TEST_F(RawOutput, RecordsAreSizedByTheirType) {
    UseScreen(240, 320, 0, 0, host::PROFILE_ESCAPE_RAW | host::PROFILE_ESCAPE_GAPI);
    host::HDC dc = host::GetDC(nullptr);
    host::RawFrameBufferInfo info{};
    // With 4-byte pointers the record takes 2 + 2 + 4 + 4 * 4 = 24 bytes; with 8-byte pointers
    // alignment makes it 32, so a 24-byte buffer is too short and gives -1.
    EXPECT_EQ(host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, 24,
                              reinterpret_cast<char*>(&info)),
              sizeof(void*) == 4 ? 1 : -1);
    EXPECT_EQ(host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                              reinterpret_cast<char*>(&info)),
              1);
    EXPECT_EQ(info.cxStride, 2);
    EXPECT_EQ(info.cyStride, 480);
    EXPECT_EQ(info.wFormat, host::RAW_FORMAT_565);
    for (uint32_t code : {uint32_t(host::GETRAWFRAMEBUFFER), uint32_t(host::GETGXINFO),
                          uint32_t(host::SETPOWERMANAGEMENT), uint32_t(100004)}) {
        // The code asked about is passed as 4 bytes of input. 100004 stands for an escape the
        // driver lacks, which gives 0.
        EXPECT_EQ(host::ExtEscape(dc, host::QUERYESCSUPPORT, 4, reinterpret_cast<char*>(&code),
                                  0, nullptr),
                  code == 100004 ? 0 : 1)
            << code;
    }
    UseScreen(240, 320, 0, 0, 0);
    // A driver without the escape answers 0, unlike the -1 for a short buffer.
    EXPECT_EQ(host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                              reinterpret_cast<char*>(&info)),
              0);
}

TEST_F(RawOutput, RefusesBesideGameApiOnSmallScreens) {
    UseScreen(176, 220, 0, 0, host::PROFILE_ESCAPE_RAW);
    // A stand-in for an existing game-API node: any singleton registered under its class.
    static const NodeMeta gapi[] = {NM_CLASS(CLASS_GAPI), NM_SIZE(sizeof(Node)),
                                    NM_FLAGS(CFLAG_SINGLETON), NM_END(CLASS_NODE)};
    node.Register(gapi);
    // Stays alive through both probes, so only the screen size differs: 176 * 220 = 38,720 pixels
    // is refused, 320 * 240 = 76,800 is accepted.
    Node* other = NodeCreate(CLASS_GAPI);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Probe(CLASS_RAWD), nullptr);
    UseScreen(320, 240, 0, 0, host::PROFILE_ESCAPE_RAW);
    Output = Probe(CLASS_RAWD);
    EXPECT_NE(Output, nullptr) << "76,800 pixels are not fewer";
    // Deleted by hand, since TearDown deletes only Output.
    NodeDelete(other);
}

TEST_F(RawOutput, DesktopProfileLeavesEveryPathToGdi) {
    UseScreen(240, 320, 0, 0, 0);
    EXPECT_EQ(Probe(CLASS_RAWD), nullptr);
    EXPECT_EQ(Probe(CLASS_DIRC), nullptr);
}

struct DircCase {
    uint32_t Model;
    int StrideX, StrideY;
    uint64_t FrameBuffer;
    // Set for frame buffers at addresses the address sanitizer's shadow occupies; those cases are
    // skipped when RAW_FIXED_ADDRESSES is false.
    bool Fixed;
};

TEST_F(RawOutput, DirectModelsGiveGdiPicture) {
    const DircCase cases[] = {
        {1, 640, -2, 0xAC050020, true},
        {3, -640, 2, 0xAC050020, true},
        {8, 2, 512, 0xAA200000, true},
        {36, 2, 480, 0x15000000, false},
    };
    std::unique_ptr<BlitTestFrame> frame(RawRandomFrame(176, 144));
    const Rect viewport{32, 48, 176, 144};
    for (const DircCase& c : cases) {
        SCOPED_TRACE(c.Model);
        if (c.Fixed && !RAW_FIXED_ADDRESSES) {
            std::printf("model %u skipped: the address sanitizer's shadow covers 0x%llx\n",
                        c.Model, static_cast<unsigned long long>(c.FrameBuffer));
            continue;
        }
        // No escapes are offered, so DIRC has only the model to go by. Model 8's rows of 512 bytes
        // hold 480 bytes of pixels and 32 of padding.
        UseScreen(240, 320, c.StrideX, c.StrideY, 0, c.FrameBuffer);
        node.Ctx->Platform.Model = c.Model;
        const std::vector<uint8_t> gdi = ShownBy(CLASS_GDI, *frame, viewport);
        const std::vector<uint8_t> direct = ShownBy(CLASS_DIRC, *frame, viewport);
        ASSERT_FALSE(direct.empty()) << "DIRC refused";
        EXPECT_TRUE(gdi == direct);
    }
}

TEST_F(RawOutput, DirectRefusesUnknownModelsAndMissingFrames) {
    UseScreen(240, 320, 2, 480, 0, 0x15000000);
    // The frame buffer is where model 36 has it, with the same strides, so the model number alone
    // causes the refusal.
    for (uint32_t model : {0u, 5u, 99u}) {
        node.Ctx->Platform.Model = model;
        EXPECT_EQ(Probe(CLASS_DIRC), nullptr) << model;
    }
    // The model's frame buffer is not where the table has it.
    UseScreen(240, 320, 2, 480, 0, 0x16000000);
    node.Ctx->Platform.Model = 36;
    EXPECT_EQ(Probe(CLASS_DIRC), nullptr);
    // Model 8 repeats the misplaced frame buffer with its own 512-byte rows, but only where its
    // case above can run too.
    if (RAW_FIXED_ADDRESSES) {
        UseScreen(240, 320, 2, 512, 0, 0x16000000);
        node.Ctx->Platform.Model = 8;
        EXPECT_EQ(Probe(CLASS_DIRC), nullptr);
    }
}

}  // namespace
