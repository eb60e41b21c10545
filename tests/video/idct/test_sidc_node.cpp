// The software IDCT node: buffer layout, buffer counts and memory, format rules, presenting,
// locking and starting pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/codec.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/engine/flow_test_support.h"
#include "tests/video/idct/sidc_test_support.h"

namespace {

// One row of expected values for a 192 x 144 buffer. Each side has a 32 pixel border, so at Shift
// 0 Pitch is 192 + 64 = 256 and Rows is 144 + 64 = 208. Shift halves the picture but not the
// border: at Shift 1 Pitch is 96 + 64 = 160. Turned rows swap Pitch and Rows.
struct SidcLayoutCase {
    const char* Name;
    uint32_t Layout;
    int Shift;
    bool Turned;
    int Pitch;
    int Rows;
    // In 4:2:0 and 4:2:2 this is the planes plus four times Pitch: 256 * 208 * 3 / 2 + 1024 =
    // 80896. The 4:4:4 rows have no such extra: 256 * 208 * 3 = 159744.
    int BufferSize;
    // Each start skips the border above and to the left. For "420", Y is 32 * 256 + 32 = 8224 and
    // U is 256 * 208 + 16 * 128 + 16 = 55312, as chroma has half the pitch and half the border. In
    // 4:2:2 chroma keeps all rows, so U skips 32 of them: 53248 + 32 * 128 + 16 = 57360.
    ptrdiff_t Y, U, V;       // plane starts from the picture start
    // For 4:2:0 the steps walk the four luma blocks: right 8, then down a block row and back left
    // (8 * 256 - 8 = 2040), then right 8. Turned, the walk goes down first: 8 * 208 = 1664, then
    // back up and one block right, 8 - 1664 = -1656. Entries the test does not compare for a
    // layout are 0.
    int Steps[3];            // the fixed luma steps (halved)
    int ChromaStep;          // U to V (halved), or the fixed step of 4:4:4
};

// 192 x 144 buffers; the sizes written out from the layout rules.
const SidcLayoutCase SidcLayoutCases[] = {
    {"420", PF_YUV420, 0, false, 256, 208, 80896, 8224, 55312, 68624, {8, 2040, 8}, 13312},
    {"420 half", PF_YUV420, 1, false, 160, 136, 33280, 5152, 23056, 28496, {4, 636, 4}, 5440},
    {"420 quarter", PF_YUV420, 2, false, 112, 100, 17248, 3616, 12112, 14912, {2, 222, 2}, 2800},
    {"420 turned", PF_YUV420, 0, true, 208, 256, 80704, 6688, 54928, 68240, {1664, -1656, 1664}, 13312},
    {"422", PF_YUV422, 0, false, 256, 208, 107520, 8224, 57360, 83984, {8, 0, 0}, 26624},
    {"444", PF_YUV444, 0, false, 256, 208, 159744, 8224, 61472, 114720, {53248, 53248, 0}, 0},
    {"444 turned", PF_YUV444, 0, true, 208, 256, 159744, 6688, 59936, 113184, {53248, 53248, 0}, 0},
};

class SidcLayoutTest : public SidcTest, public ::testing::WithParamInterface<SidcLayoutCase> {};

// Asks for the turned orientation as a connected output would.
void RequestTurn(SidcTest* t) {
    t->SetAdvanced(ADVP_IDCTSWAP, 1);
    PacketFormat offered{};
    ASSERT_EQ(NodeGet(t->Node_, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered)), 0);
    // The XOR toggles the swap bit and leaves the other direction bits alone. The sides have to be
    // exchanged with it, so that the format still describes the same picture.
    offered.Video.Direction ^= DIR_SWAPXY;
    std::swap(offered.Video.Width, offered.Video.Height);
    ASSERT_EQ(NodeSet(t->Node_, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered)), 0);
}

TEST_P(SidcLayoutTest, BuffersFollowTheLayoutRules) {
    const SidcLayoutCase& c = GetParam();
    SidcTestFrames frames(node.Ctx);
    ASSERT_EQ(Configure(c.Layout, 192, 144, 2, c.Shift), 0);
    if (c.Turned)
        RequestTurn(this);
    // Checked first because every expected size depends on it. A width of 192 can keep Shift 2,
    // since 192 / 2 / 4 = 24 chroma bytes are whole words.
    ASSERT_EQ(Get(IDCT_SHIFT), c.Shift);
    const SidcNode* s = Sidc();
    EXPECT_EQ(s->Pitch, c.Pitch);
    EXPECT_EQ(s->Rows, c.Rows);
    EXPECT_EQ(s->BufferSize, c.BufferSize);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* start = s->Picture[i];
        // The picture start is aligned to 32 bytes inside its block, so it may lie after the
        // block's own pointer but must not lie before it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 32, 0u);
        EXPECT_GE(start, static_cast<uint8_t*>(s->Blocks[i].Ptr));
        VideoFormat format{};
        const PlaneSet planes = Planes(i, &format);
        EXPECT_EQ(planes.Plane[0] - start, c.Y);
        EXPECT_EQ(planes.Plane[1] - start, c.U);
        EXPECT_EQ(planes.Plane[2] - start, c.V);
        // Taking the 32 pixel borders off both sides gives back the scaled picture: 160 - 64 = 96
        // wide at half size.
        EXPECT_EQ(format.Width, c.Pitch - 64);
        EXPECT_EQ(format.Height, c.Rows - 64);
        EXPECT_EQ(format.Pitch, c.Pitch);
    }
    if (c.Layout == PF_YUV420) {
        // The table stores steps doubled. The shift drops the lowest bit before comparing, so
        // these three luma entries are checked without it, while the chroma step below must match
        // exactly.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s->StepTable[k] >> 1, c.Steps[k]) << k;
        EXPECT_EQ(s->StepTable[4], 2 * c.ChromaStep);
    }
    // The position of the U to V step depends on the layout: entry 4 in 4:2:0, entry 2 in 4:2:2.
    // In 4:4:4 the first two entries each move on by one whole plane, 256 * 208 = 53248.
    if (c.Layout == PF_YUV422) {
        EXPECT_EQ(s->StepTable[0], 2 * c.Steps[0]);
        EXPECT_EQ(s->StepTable[2], 2 * c.ChromaStep);
    }
    if (c.Layout == PF_YUV444) {
        EXPECT_EQ(s->StepTable[0], 2 * c.Steps[0]);
        EXPECT_EQ(s->StepTable[1], 2 * c.Steps[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SidcLayoutTest, ::testing::ValuesIn(SidcLayoutCases),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, and they must be unique in the suite. Spaces are
                             // the only other characters in this table.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(SidcTest, PublishedFormatIsTurnedUprightAndFlagged) {
    VideoFormat format{};
    format.Width = 320;
    format.Height = 240;
    format.Direction = DIR_SWAPXY;
    format.PixelFormat.Flags = PF_YUV420;
    ASSERT_EQ(Set(IDCT_BUFWIDTH, 320), 0);
    ASSERT_EQ(Set(IDCT_BUFHEIGHT, 240), 0);
    ASSERT_EQ(IdctSetFormat(Node_, &format), 0);
    PacketFormat published{};
    ASSERT_EQ(NodeGet(Node_, IDCT_OUTPUT | PIN_FORMAT, &published, sizeof(published)), 0);
    EXPECT_EQ(published.Video.Width, 240);
    EXPECT_EQ(published.Video.Height, 320);
    // The sides were exchanged instead, 320 x 240 to 240 x 320, so the swap bit must be gone or an
    // output would turn the picture a second time.
    EXPECT_EQ(published.Video.Direction, 0u);
    EXPECT_EQ(published.Video.PixelFormat.Flags & (SIDC_PF_ALIGNED8 | SIDC_PF_SPARE16),
              SIDC_PF_ALIGNED8 | SIDC_PF_SPARE16);
    // The buffers still follow BufWidth and BufHeight.
    EXPECT_EQ(Sidc()->Pitch, 320 + 64);
}

// One format request: the device it runs on, the Shift set beforehand, and what must come out.
// When Result is an error, the three fields after it are not compared.
struct SidcFormatCase {
    const char* Name;
    uint32_t Layout;
    int Width, Height;
    uint64_t Available;
    int ScreenWidth, ScreenHeight;
    int PresetShift;
    int Result;
    int Shift;
    int PublishedWidth, PublishedHeight;
};

// The half size row, worked out: 1280 * 1024 = 1310720 pixels, and twice that is more than the
// 1048576 bytes free. The screen has 307200 pixels, so the picture covers at least 4 screens but
// fewer than 16, which gives Shift 1 and 640 x 512.
const SidcFormatCase SidcFormatCases[] = {
    // Less than twice the pixels free and 16 screens or more: quarter size.
    {"big picture, small screen", PF_YUV420, 1920, 1088, 3u << 20, 240, 320, 0, 0, 2, 480, 272},
    {"big picture, memory enough", PF_YUV420, 1920, 1088, 64u << 20, 240, 320, 0, 0, 0, 1920, 1088},
    {"four screens: half size", PF_YUV420, 1280, 1024, 1u << 20, 640, 480, 0, 0, 1, 640, 512},
    // 208 / 2 / 4 = 26 chroma bytes at quarter size: not whole words, so half size.
    {"chroma width lowers Shift", PF_YUV420, 208, 96, 64u << 20, 240, 320, 2, 0, 1, 104, 48},
    {"chroma width keeps Shift", PF_YUV420, 192, 96, 64u << 20, 240, 320, 2, 0, 2, 48, 24},
    {"side above the cap", PF_YUV420, 16400, 64, 64u << 20, 240, 320, 0, ERR_NOTSUPPORTED, 0, 0, 0},
    {"packed layout", PF_RGB, 64, 64, 64u << 20, 240, 320, 0, ERR_NOTSUPPORTED, 0, 0, 0},
};

class SidcFormatTest : public SidcTest, public ::testing::WithParamInterface<SidcFormatCase> {};

TEST_P(SidcFormatTest, FormatRules) {
    const SidcFormatCase& c = GetParam();
    host::DeviceProfile profile;
    host::DeviceProfileBuiltIn("desktop", &profile);
    profile.AvailableMemory = c.Available;
    profile.ScreenWidth = c.ScreenWidth;
    profile.ScreenHeight = c.ScreenHeight;
    // The profile has to be in place before IdctSetFormat, which picks Shift from the free memory
    // and the screen size.
    host::DeviceProfileSetForTest(&profile);
    ASSERT_EQ(Set(IDCT_SHIFT, c.PresetShift), 0);
    // The buffer width is clamped because setting a side above the cap fails by itself. This way
    // the 16400 row gets as far as IdctSetFormat and tests the refusal there.
    ASSERT_EQ(Set(IDCT_BUFWIDTH, std::min(c.Width, SIDC_MAX_SIDE)), 0);
    ASSERT_EQ(Set(IDCT_BUFHEIGHT, c.Height), 0);
    VideoFormat format{};
    format.Width = c.Width;
    format.Height = c.Height;
    format.PixelFormat.Flags = c.Layout;
    ASSERT_EQ(IdctSetFormat(Node_, &format), c.Result);
    if (c.Result)
        return;
    EXPECT_EQ(Get(IDCT_SHIFT), c.Shift);
    VideoFormat stored{};
    // The stored format holds the scaled size, so 1920 x 1088 at Shift 2 reads back as 480 x 272.
    ASSERT_EQ(NodeGet(Node_, IDCT_FORMAT, &stored, sizeof(stored)), 0);
    EXPECT_EQ(stored.Width, c.PublishedWidth);
    EXPECT_EQ(stored.Height, c.PublishedHeight);
}

INSTANTIATE_TEST_SUITE_P(Formats, SidcFormatTest, ::testing::ValuesIn(SidcFormatCases),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(SidcTest, BufferCountsAndMemory) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 4), 0);
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 4);
    // The count never shrinks on request.
    EXPECT_EQ(Set(IDCT_BUFCOUNT, 3), 0);
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 4);
    EXPECT_EQ(Set(IDCT_BUFCOUNT, SIDC_MAX_BUFFERS + 1), ERR_NOTSUPPORTED);
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 4);

    // From the third buffer on an allocation must leave memory free.
    SetAvailableMemory(SIDC_MEMORY_RESERVE - 1);
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 4), ERR_OUTOFMEMORY);
    // The failed call leaves two buffers in place and lowers MaxBuffers to that number. A later
    // request for a third is therefore refused as not supported, not as out of memory.
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 2);
    EXPECT_EQ(Sidc()->MaxBuffers, 2);
    EXPECT_EQ(Set(IDCT_BUFCOUNT, 3), ERR_NOTSUPPORTED);
    // A new format allows five again.
    SetAvailableMemory(PLENTY_OF_MEMORY);
    EXPECT_EQ(Configure(PF_YUV420, 64, 48, 5), 0);
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 5);
}

TEST_F(SidcTest, FormatNoneFreesTheBuffersAndKeepsTheCountEmpty) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 3), 0);
    // A null format means none: the count and BufferSize drop to 0 and the stored format can no
    // longer be read.
    ASSERT_EQ(IdctSetFormat(Node_, nullptr), 0);
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 0);
    EXPECT_EQ(Sidc()->BufferSize, 0);
    VideoFormat stored{};
    EXPECT_NE(NodeGet(Node_, IDCT_FORMAT, &stored, sizeof(stored)), 0);
    // Buffers asked for without a format hold no memory and cannot be locked.
    ASSERT_EQ(Set(IDCT_BUFCOUNT, 2), 0);
    PlaneSet planes{};
    EXPECT_EQ(Idct()->Lock(Idct(), 0, &planes, nullptr, nullptr), ERR_INVALIDPARAM);
    EXPECT_EQ(planes.Plane[0], nullptr);
}

TEST_F(SidcTest, SidesAboveTheCapAreRefused) {
    // The cap itself is still allowed, as the last check shows. A negative side gives the same
    // error as one that is too large.
    EXPECT_EQ(Set(IDCT_BUFWIDTH, SIDC_MAX_SIDE + 1), ERR_NOTSUPPORTED);
    EXPECT_EQ(Set(IDCT_BUFHEIGHT, -1), ERR_NOTSUPPORTED);
    EXPECT_EQ(Set(IDCT_BUFWIDTH, SIDC_MAX_SIDE), 0);
}

TEST_F(SidcTest, LockGivesPlanesOrRefusesBadIndices) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 2), 0);
    // With two buffers the valid indices are 0 and 1, so these are the nearest ones outside on
    // either side.
    for (int index : {-1, 2}) {
        PlaneSet planes{};
        // A non-null marker, never dereferenced, shows that a refused Lock clears the planes
        // instead of leaving the caller's old pointers. The 7 in brightness does the same for the
        // 0 written on success.
        planes.Plane[0] = reinterpret_cast<uint8_t*>(1);
        int brightness = 7;
        EXPECT_EQ(Idct()->Lock(Idct(), index, &planes, &brightness, nullptr), ERR_INVALIDPARAM);
        EXPECT_EQ(planes.Plane[0], nullptr);
    }
    int brightness = 7;
    PlaneSet planes{};
    EXPECT_EQ(Idct()->Lock(Idct(), 1, &planes, &brightness, nullptr), 0);
    EXPECT_EQ(brightness, 0);
    EXPECT_NE(planes.Plane[2], nullptr);
}

TEST_F(SidcTest, SendPresentsThePictureWithThePreviousOne) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 3), 0);
    const FlowState now = Flow(FLOW_DROP_NONE, 500);
    // No picture has been chosen with IDCT_SHOW yet, so Send asks for more data and nothing
    // reaches the output. That is why only two deliveries are counted after three calls.
    EXPECT_EQ(Idct()->Send(Idct(), 1000, &now, 0), ERR_NEEDMOREDATA);
    ASSERT_EQ(Set(IDCT_SHOW, 1), 0);
    ASSERT_EQ(Idct()->Send(Idct(), 1000, &now, 0), 0);
    ASSERT_EQ(Set(IDCT_SHOW, 2), 0);
    ASSERT_EQ(Idct()->Send(Idct(), 1040, &now, 0), 0);
    ASSERT_EQ(Deliveries.size(), 2u);
    EXPECT_EQ(Deliveries[0].Data[0], Planes(1).Plane[0]);
    EXPECT_EQ(Deliveries[0].LastData[0], nullptr);
    EXPECT_EQ(Deliveries[0].RefTime, 1000);
    EXPECT_EQ(Deliveries[1].Data[2], Planes(2).Plane[2]);
    // The previous picture is the one from the last successful Send. The first delivery had none,
    // so its LastData is null.
    EXPECT_EQ(Deliveries[1].LastData[1], Planes(1).Plane[1]);
    EXPECT_EQ(Sidc()->LastShown, 2);

    // Sent again: no previous picture of its own.
    ASSERT_EQ(Set(CODEC_RESEND, 0), 0);
    ASSERT_EQ(Deliveries.size(), 3u);
    EXPECT_EQ(Deliveries[2].LastData[0], nullptr);
    EXPECT_EQ(Deliveries[2].State.CurrTime, FLOW_TIME_REDELIVERY);

    // Refused: the picture last shown stays.
    ASSERT_EQ(Set(IDCT_SHOW, 0), 0);
    OutputAnswer = ERR_BUFFERFULL;
    EXPECT_EQ(Idct()->Send(Idct(), 1080, &now, 0), ERR_BUFFERFULL);
    // LastShown moves to the new buffer only once the output has accepted it. Otherwise the next
    // delivery would name a picture that was never shown as the previous one.
    EXPECT_EQ(Sidc()->LastShown, 2);

    // Late: the output is told, nothing else changes.
    OutputAnswer = 0;
    const FlowState late = Flow(FLOW_DROP_LATE, 500);
    EXPECT_EQ(Idct()->Send(Idct(), 1080, &late, 0), 0);
    EXPECT_FALSE(Deliveries.back().HasPacket);
    EXPECT_EQ(Deliveries.back().State.DropLevel, FLOW_DROP_LATE);
    EXPECT_EQ(Sidc()->LastShown, 2);

    // Index 3 is one past the last of three buffers. The call succeeds, but the choice reads back
    // as -1, meaning no picture.
    EXPECT_EQ(Set(IDCT_SHOW, 3), 0);
    EXPECT_EQ(Get(IDCT_SHOW), -1);
    EXPECT_EQ(Set(CODEC_FLUSH, 0), 0);
    EXPECT_EQ(Sidc()->LastShown, -1);
}

TEST_F(SidcTest, NullAndDrop) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 2), 0);
    // The last argument decides what the output gets: 0 sends only a late state without a packet,
    // 1 sends a packet with an unknown time. With no state passed in, CurrTime is FLOW_TIME_NONE.
    ASSERT_EQ(Idct()->Null(Idct(), nullptr, 0), 0);
    ASSERT_EQ(Idct()->Null(Idct(), nullptr, 1), 0);
    ASSERT_EQ(Deliveries.size(), 2u);
    EXPECT_FALSE(Deliveries[0].HasPacket);
    EXPECT_EQ(Deliveries[0].State.DropLevel, FLOW_DROP_LATE);
    EXPECT_EQ(Deliveries[0].State.CurrTime, FLOW_TIME_NONE);
    EXPECT_TRUE(Deliveries[1].HasPacket);
    EXPECT_EQ(Deliveries[1].RefTime, TIME_UNKNOWN);

    const IdctFrame frame{4000, 1, -1, -1};
    ASSERT_EQ(Idct()->FrameStart(Idct(), &frame), 0);
    EXPECT_EQ(Get(IDCT_BUFFERTIME + 1), 4000);
    // FrameStart stamped only buffer 1. Buffer 0 gets a time by hand so that Drop can be seen to
    // clear both.
    ASSERT_EQ(Set(IDCT_BUFFERTIME + 0, 3000), 0);
    Idct()->Drop(Idct());
    EXPECT_EQ(Get(IDCT_BUFFERTIME + 0), TIME_UNKNOWN);
    EXPECT_EQ(Get(IDCT_BUFFERTIME + 1), TIME_UNKNOWN);
}

TEST_F(SidcTest, FrameStartRefusesBadBuffersAndReferencesAtQuarterSize) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 2, 2), 0);
    ASSERT_EQ(Get(IDCT_SHIFT), 2);
    // The last two fields are reference buffers, with -1 for none. Shift 2 allows only pictures
    // without references, so this frame is refused although buffer 1 exists.
    const IdctFrame predicted{0, 0, -1, 1};
    EXPECT_EQ(Idct()->FrameStart(Idct(), &predicted), ERR_NOTSUPPORTED);
    const IdctFrame intra{0, 0, -1, -1};
    EXPECT_EQ(Idct()->FrameStart(Idct(), &intra), 0);
    // Neither frame has references, so the error can only come from the destination index: 2
    // equals the buffer count and -1 lies below the range.
    for (const IdctFrame& bad : {IdctFrame{0, 2, -1, -1}, IdctFrame{0, -1, -1, -1}}) {
        EXPECT_EQ(Idct()->FrameStart(Idct(), &bad), ERR_INVALIDPARAM);
    }
}

TEST_F(SidcTest, FrameStartExtendsReferenceBordersOnce) {
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 2), 0);
    FillPicture(0, 1);
    const IdctFrame frame{0, 1, -1, 0};
    ASSERT_EQ(Idct()->FrameStart(Idct(), &frame), 0);
    // Only the reference gets its border filled. The destination is about to be decoded into, so
    // its border is still marked as not valid.
    EXPECT_EQ(Sidc()->BordersValid[0], 1);
    EXPECT_EQ(Sidc()->BordersValid[1], 0);
    const SidcNode* s = Sidc();
    const uint8_t* y = Planes(0).Plane[0];
    // Corners and edges of the luma border repeat the nearest picture pixel.
    EXPECT_EQ(y[-32 * s->Pitch - 32], y[0]);
    // The far corner of the 32 pixel border, row 79 and column 95, repeats the last picture pixel
    // at row 47 and column 63.
    EXPECT_EQ(y[(48 + 31) * s->Pitch + 64 + 31], y[47 * s->Pitch + 63]);
    EXPECT_EQ(y[10 * s->Pitch - 1], y[10 * s->Pitch]);
    const uint8_t* v = Planes(0).Plane[2];
    // Chroma is 32 x 24 with a 16 pixel border, and its rows lie half a luma pitch apart: (64 +
    // 64) / 2 = 64 bytes.
    const int chromaPitch = s->Pitch / 2;
    EXPECT_EQ(v[-16 * chromaPitch - 16], v[0]);
    EXPECT_EQ(v[(24 + 15) * chromaPitch + 32 + 15], v[23 * chromaPitch + 31]);
}

TEST_F(SidcTest, SlowVideoKeepsThePictureOnScreen) {
    SetAdvanced(ADVP_SLOWVID, 1);
    // The node takes over the changed setting on this notification, which turns KeepShown on.
    NodeSetInt(Node_, NODE_SETTINGS_CHANGED, 0);
    ASSERT_EQ(Sidc()->KeepShown, 1);
    ASSERT_EQ(Configure(PF_YUV420, 64, 48, 2), 0);
    FillPicture(0, 5);
    // A copy taken before FrameStart, to compare with the pixels found in the spare buffer
    // afterwards.
    const std::vector<uint8_t> shown = Picture(0);
    ASSERT_EQ(Set(IDCT_SHOW, 0), 0);
    const FlowState now = Flow(FLOW_DROP_NONE, 0);
    ASSERT_EQ(Idct()->Send(Idct(), 0, &now, 0), 0);
    const uint8_t* onScreen = Deliveries.back().Data[0];

    // Buffer 0 is decoded into again with buffer 1 as reference: no free buffer, so a spare
    // one is added and takes the shown picture.
    const IdctFrame frame{40, 0, -1, 1};
    ASSERT_EQ(Idct()->FrameStart(Idct(), &frame), 0);
    EXPECT_EQ(Sidc()->Count, 3);
    // The spare buffer is counted in Count but not reported through IDCT_BUFCOUNT, so a caller
    // still sees the two it asked for.
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 2);
    EXPECT_EQ(Sidc()->LastShown, 2);
    // The shown picture changes its index from 0 to 2 but not its address, so the pointer the
    // output was given still leads to the same pixels. Decoding into buffer 0 must then use other
    // memory, which the last check confirms.
    EXPECT_EQ(Planes(2).Plane[0], onScreen);
    EXPECT_EQ(Picture(2), shown);
    EXPECT_NE(Sidc()->DstPicture, Sidc()->Picture[2]);
}

}  // namespace
