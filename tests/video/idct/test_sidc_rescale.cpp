// The software IDCT node changing its buffers' size and orientation while pictures are stored:
// every picture carried over by the frame services, refusals that change nothing.
#include <gtest/gtest.h>

#include <vector>

#include "host/device/device_profile.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/video/idct/sidc_test_support.h"

namespace {

// Fills the buffers of a software IDCT node, then asks for another size or orientation, or a save
// and restore, and checks the stored pictures afterwards. The usual path is to configure, fill,
// take a packed copy of each picture with its format, change a setting, and compare the buffers
// with that copy or with its conversion. Expected conversions come from calling
// SidcTestFrames::Convert directly, so they check which formats, scale and direction apply to a
// picture, not the quality of the scaling. The copy has to be taken before the change, because the
// change replaces the buffer contents. Refused requests must leave the setting and the pitch as
// they were.
constexpr int RESCALE_PICTURES = 3;

// The format is kept with the bytes because the node's own format has moved on by the time the
// picture is compared, and a conversion needs the old size and orientation as its source.
struct RescaleStored {
    VideoFormat Format;
    std::vector<uint8_t> Bytes;  // packed
};

// Packed planes of a format (rows without padding) as the frame services see them.
VideoFormat PackedFormat(VideoFormat format) {
    format.Pitch = format.Width;
    return format;
}

// Sizes the vector for the whole picture, then points the three planes into it, so the vector must
// not be resized while the planes are in use. For 96x64 in 4:2:0 the luma takes 6144 bytes and
// each chroma plane 48 * 32 = 1536, which puts the planes at 0, 6144 and 7680 of 9216 bytes.
PlaneSet PackedPlanes(const VideoFormat& format, std::vector<uint8_t>& bytes) {
    int xs = 0;
    int ys = 0;
    PixelFormatGetChromaShift(&format.PixelFormat, &xs, &ys, nullptr);
    const size_t luma = size_t(format.Width) * size_t(format.Height);
    const size_t chroma = size_t(format.Width >> xs) * size_t(format.Height >> ys);
    bytes.resize(luma + 2 * chroma);
    PlaneSet planes{};
    planes.Plane[0] = bytes.data();
    planes.Plane[1] = bytes.data() + luma;
    planes.Plane[2] = bytes.data() + luma + chroma;
    return planes;
}

// What the frame services make of a stored picture for the target format.
std::vector<uint8_t> Converted(const RescaleStored& from, const VideoFormat& to, const BlitFx& fx) {
    const VideoFormat src = PackedFormat(from.Format);
    const VideoFormat dst = PackedFormat(to);
    // A copy, since PackedPlanes needs a vector it may resize and the stored picture is const. The
    // resize keeps the contents when the size already matches the format.
    std::vector<uint8_t> in = from.Bytes;
    std::vector<uint8_t> out;
    const PlaneSet srcPlanes = PackedPlanes(src, in);
    const PlaneSet dstPlanes = PackedPlanes(dst, out);
    SidcTestFrames::Convert(src, dst, srcPlanes, dstPlanes, &fx);
    return out;
}

BlitFx RescaleFx(int scale, uint32_t direction) {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = scale;
    fx.Direction = direction;
    return fx;
}

class SidcRescaleTest : public SidcTest {
protected:
    void Fill() {
        for (int i = 0; i < RESCALE_PICTURES; ++i)
            FillPicture(i, uint32_t(10 + i));
    }
    // Snapshots format and pixels together; call it again after each change whose result becomes
    // the source of the next one.
    std::vector<RescaleStored> Stored() {
        std::vector<RescaleStored> stored;
        for (int i = 0; i < RESCALE_PICTURES; ++i) {
            RescaleStored s{};
            Planes(i, &s.Format);
            s.Bytes = Picture(i);
            stored.push_back(s);
        }
        return stored;
    }
    // The same request works both ways: made on a turned node, it turns the pictures back.
    void RequestTurn(int expected) { EXPECT_EQ(OfferTurned(), expected); }
    // Every stored picture is the conversion of the one before.
    void ExpectConverted(const std::vector<RescaleStored>& before, const BlitFx& fx) {
        // The target format is read from the node as it is now, so the expected size follows the
        // change under test.
        for (int i = 0; i < RESCALE_PICTURES; ++i) {
            VideoFormat now{};
            Planes(i, &now);
            EXPECT_EQ(Picture(i), Converted(before[size_t(i)], now, fx)) << "buffer " << i;
        }
    }
};

TEST_F(SidcRescaleTest, ShiftChangesCarryEveryPictureOver) {
    SidcTestFrames frames(node.Ctx);
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, RESCALE_PICTURES), 0);
    Fill();
    ASSERT_EQ(Set(IDCT_SHOW, 1), 0);
    const std::vector<RescaleStored> full = Stored();
    // Allocation size at full size. Halving must not shrink the buffers, so after the way back
    // each one still has this size.
    const int fullSize = Sidc()->BufferSize;

    ASSERT_EQ(Set(IDCT_SHIFT, 1), 0);
    EXPECT_EQ(Get(IDCT_SHIFT), 1);
    VideoFormat published{};
    ASSERT_EQ(NodeGet(Node_, IDCT_FORMAT, &published, sizeof(published)), 0);
    EXPECT_EQ(published.Width, 48);
    ExpectConverted(full, RescaleFx(BLITFX_SCALE_ONE / 2, 0));
    // The picture to show is presented again.
    ASSERT_FALSE(Deliveries.empty());
    // The shown picture, buffer 1, goes out again from its rescaled plane, marked as a redelivery
    // instead of carrying a picture time.
    EXPECT_EQ(Deliveries.back().State.CurrTime, FLOW_TIME_REDELIVERY);
    EXPECT_EQ(Deliveries.back().Data[0], Planes(1).Plane[0]);

    // The way back starts from the half-size pictures. Halving has dropped detail, so the
    // full-size originals are no longer the expected result.
    const std::vector<RescaleStored> half = Stored();
    ASSERT_EQ(Set(IDCT_SHIFT, 0), 0);
    ExpectConverted(half, RescaleFx(BLITFX_SCALE_ONE * 2, 0));
    for (int i = 0; i < RESCALE_PICTURES; ++i)
        EXPECT_EQ(Sidc()->Allocated[i], fullSize);
    EXPECT_EQ(frames.LiveAllocations, 0);
}

// The failure comes midway, with some buffers already enlarged, so the node has to undo its own
// work. The byte comparison relies on doubling followed by halving giving the original pixels
// back.
TEST_F(SidcRescaleTest, AnEnlargementWithoutMemoryRestoresTheSmallerPictures) {
    SidcTestFrames frames(node.Ctx);
    // Buffers made at half size must grow for full size.
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, RESCALE_PICTURES, 1), 0);
    Fill();
    const std::vector<RescaleStored> half = Stored();
    const int pitch = Sidc()->Pitch;
    // From the third buffer on an enlargement needs memory to spare: none is left.
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn("desktop", &profile));
    profile.AvailableMemory = SIDC_MEMORY_RESERVE / 2;
    host::DeviceProfileSetForTest(&profile);
    EXPECT_EQ(Set(IDCT_SHIFT, 0), ERR_OUTOFMEMORY);
    EXPECT_EQ(Get(IDCT_SHIFT), 1);
    EXPECT_EQ(Sidc()->Pitch, pitch);
    // The first two were enlarged and are scaled back; the third was never touched.
    for (int i = 0; i < RESCALE_PICTURES; ++i)
        EXPECT_EQ(Picture(i), half[size_t(i)].Bytes) << i;
    EXPECT_EQ(frames.LiveAllocations, 0);
}

TEST_F(SidcRescaleTest, WithoutTheTemporaryFrameNothingChanges) {
    SidcTestFrames frames(node.Ctx);
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, RESCALE_PICTURES), 0);
    Fill();
    const std::vector<RescaleStored> before = Stored();
    const int pitch = Sidc()->Pitch;
    frames.FailAlloc = true;
    EXPECT_EQ(Set(IDCT_SHIFT, 1), ERR_OUTOFMEMORY);
    EXPECT_EQ(Get(IDCT_SHIFT), 0);
    EXPECT_EQ(Sidc()->Pitch, pitch);

    // Turning must be allowed first, or the request would be refused with ERR_INVALIDPARAM instead
    // of failing on the temporary frame.
    SetAdvanced(ADVP_IDCTSWAP, 1);
    RequestTurn(ERR_OUTOFMEMORY);
    EXPECT_FALSE(SidcTurned(Sidc()));
    EXPECT_EQ(Sidc()->Pitch, pitch);
    for (int i = 0; i < RESCALE_PICTURES; ++i)
        EXPECT_EQ(Picture(i), before[size_t(i)].Bytes) << i;
}

TEST_F(SidcRescaleTest, TurnedPicturesAreTheTransposedOnes) {
    SidcTestFrames frames(node.Ctx);
    SetAdvanced(ADVP_IDCTSWAP, 1);
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, RESCALE_PICTURES), 0);
    Fill();
    const std::vector<RescaleStored> upright = Stored();
    RequestTurn(0);
    ASSERT_TRUE(SidcTurned(Sidc()));
    VideoFormat published{};
    ASSERT_EQ(NodeGet(Node_, IDCT_FORMAT, &published, sizeof(published)), 0);
    EXPECT_EQ(published.Width, 64);
    EXPECT_EQ(published.Height, 96);
    for (int i = 0; i < RESCALE_PICTURES; ++i) {
        VideoFormat now{};
        const PlaneSet planes = Planes(i, &now);
        ASSERT_EQ(now.Width, 64);
        // Picture pixel (x, y) lies at buffer row x, column y, in every plane.
        const uint8_t* luma = upright[size_t(i)].Bytes.data();
        // Samples a grid rather than each pixel. Picture pixel (5, 7), for instance, is byte 7 *
        // 96 + 5 = 677 of the upright luma and lies at row 5, column 7 of the turned buffer.
        for (int y = 0; y < 64; y += 7)
            for (int x = 0; x < 96; x += 5)
                ASSERT_EQ(planes.Plane[0][x * now.Pitch + y], luma[y * 96 + x]) << i;
        // The last plane starts after 6144 luma and 1536 chroma bytes. Its bottom right sample,
        // column 47 of row 31, must land at row 47, column 31, where a row is half the luma pitch.
        const uint8_t* v = luma + 96 * 64 + 48 * 32;
        EXPECT_EQ(planes.Plane[2][47 * (now.Pitch / 2) + 31], v[31 * 48 + 47]);
    }
    // Turned back: the first orientation, byte for byte.
    RequestTurn(0);
    EXPECT_FALSE(SidcTurned(Sidc()));
    for (int i = 0; i < RESCALE_PICTURES; ++i)
        EXPECT_EQ(Picture(i), upright[size_t(i)].Bytes) << i;

    // A Shift undoes the turn first.
    RequestTurn(0);
    // The upright pictures can serve as the source here because turning back restores them
    // exactly, leaving a plain halving with no direction change.
    ASSERT_EQ(Set(IDCT_SHIFT, 1), 0);
    EXPECT_FALSE(SidcTurned(Sidc()));
    ExpectConverted(upright, RescaleFx(BLITFX_SCALE_ONE / 2, 0));
}

TEST_F(SidcRescaleTest, TurnRequestsThatCannotBeServedChangeNothing) {
    SidcTestFrames frames(node.Ctx);
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, 2), 0);
    RequestTurn(ERR_INVALIDPARAM);  // IDCTSwap off: the framework's answer
    EXPECT_FALSE(SidcTurned(Sidc()));
    // With turning allowed, the next two refusals come from the picture itself: 4:2:2, whose
    // chroma is halved in one direction only and so changes layout when transposed, and then 4:2:0
    // at half size.
    SetAdvanced(ADVP_IDCTSWAP, 1);
    ASSERT_EQ(Configure(PF_YUV422, 96, 64, 2), 0);
    RequestTurn(ERR_INVALIDPARAM);
    EXPECT_FALSE(SidcTurned(Sidc()));
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, 2, 1), 0);
    RequestTurn(ERR_INVALIDPARAM);
    EXPECT_FALSE(SidcTurned(Sidc()));
}

TEST_F(SidcRescaleTest, ModeBitsTheClassLacksAreRefused) {
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, 2), 0);
    const int pitch = Sidc()->Pitch;
    EXPECT_EQ(Set(IDCT_MODE, SIDC_MODE_QPEL), ERR_NOTSUPPORTED);
    EXPECT_EQ(Get(IDCT_MODE), 0);
    EXPECT_EQ(Sidc()->Pitch, pitch);
    EXPECT_EQ(Set(IDCT_SHIFT, 3), ERR_NOTSUPPORTED);
    EXPECT_EQ(Get(IDCT_SHIFT), 0);
}

TEST_F(SidcRescaleTest, SaveAndRestoreAreByteEqual) {
    SidcTestFrames frames(node.Ctx);
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, RESCALE_PICTURES), 0);
    Fill();
    // A time of its own on the last buffer shows that the buffer times travel with the state as
    // well as the pixels.
    ASSERT_EQ(Set(IDCT_BUFFERTIME + 2, 1234), 0);
    const std::vector<RescaleStored> before = Stored();
    IdctState state;
    // Reading the state also empties the node: the buffer count drops to 0 until the same state is
    // set again. The comparison copy therefore has to exist before this call.
    ASSERT_EQ(NodeGet(Node_, IDCT_STATE, &state, sizeof(state)), 0);
    EXPECT_EQ(Get(IDCT_BUFCOUNT), 0);
    ASSERT_EQ(NodeSet(Node_, IDCT_STATE, &state, sizeof(state)), 0);
    ASSERT_EQ(Get(IDCT_BUFCOUNT), RESCALE_PICTURES);
    EXPECT_EQ(Get(IDCT_BUFFERTIME + 2), 1234);
    for (int i = 0; i < RESCALE_PICTURES; ++i)
        EXPECT_EQ(Picture(i), before[size_t(i)].Bytes) << i;
    EXPECT_EQ(frames.LiveAllocations, 0);
}

}  // namespace
