/*
 * Gives a SIDC node surroundings to run in: an output that logs its deliveries, and frame services
 * that allocate, free and convert planes in ordinary memory. The callbacks get no pointer to the
 * test, so two file-level pointers name the active fixture and the active frame services, and one
 * of each can be live at a time. SetUp connects the output before a test calls Configure, and the
 * picture helpers then reach the buffers through Lock.
 */
#include "tests/video/idct/sidc_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "engine/idct_codec.h"
#include "platform/advanced.h"
#include "runtime/errors.h"

namespace {

SidcTest* ActiveSidcTest = nullptr;
SidcTestFrames* ActiveSidcFrames = nullptr;

// The log keeps the plane pointers, not the pixels, so a test must read a picture before its
// buffer is written again. A null packet is logged with null planes and RefTime 0.
int SidcTestOutput(Node*, const Packet* packet, const FlowState* state) {
    SidcDelivery d{};
    d.HasPacket = packet != nullptr;
    if (packet) {
        std::copy(packet->Data, packet->Data + 3, d.Data);
        std::copy(packet->LastData, packet->LastData + 3, d.LastData);
        d.RefTime = packet->RefTime;
    }
    d.State = *state;
    ActiveSidcTest->Deliveries.push_back(d);
    return ActiveSidcTest->OutputAnswer;
}

struct PlaneShape {
    int Width;
    int Height;
    int Pitch;
};

// Chroma sizes are the luma sizes shifted right: with both shifts 1, a 16x8 picture of pitch 32
// has chroma planes of 8x4 with pitch 16.
PlaneShape ShapeOf(const VideoFormat& format, int plane) {
    int xs = 0;
    int ys = 0;
    PixelFormatGetChromaShift(&format.PixelFormat, &xs, &ys, nullptr);
    if (plane == 0)
        return {format.Width, format.Height, format.Pitch};
    return {format.Width >> xs, format.Height >> ys, format.Pitch >> xs};
}

int FramesAlloc(PlaneSet* planes, const VideoFormat* format) {
    *planes = PlaneSet{};
    // The planes are already cleared here, so a caller that frees them after the failure frees
    // nothing and the count stays right.
    if (ActiveSidcFrames->FailAlloc)
        return ERR_OUTOFMEMORY;
    for (int p = 0; p < 3; ++p) {
        const PlaneShape shape = ShapeOf(*format, p);
        planes->Plane[p] = static_cast<uint8_t*>(calloc(size_t(shape.Pitch) * size_t(shape.Height), 1));
        ++ActiveSidcFrames->LiveAllocations;
    }
    return 0;
}

void FramesFree(PlaneSet* planes) {
    for (uint8_t*& plane : planes->Plane) {
        if (plane) {
            free(plane);
            --ActiveSidcFrames->LiveAllocations;
        }
        // Nulling the pointer makes a second free of the same set harmless to LiveAllocations.
        plane = nullptr;
    }
}

int FramesConvert(const VideoFormat* srcFormat, const VideoFormat* dstFormat, const PlaneSet* src,
                  const PlaneSet* dst, const BlitFx* fx) {
    SidcTestFrames::Convert(*srcFormat, *dstFormat, *src, *dst, fx);
    return 0;
}

const FrameServices SidcStandInServices{FramesAlloc, FramesFree, FramesConvert};

}  // namespace

SidcTestFrames::SidcTestFrames(Context* ctx) : Ctx(ctx) {
    ActiveSidcFrames = this;
    ctx->Frames = &SidcStandInServices;
}

// The context must outlive this object, because its Frames pointer is cleared here.
SidcTestFrames::~SidcTestFrames() {
    Ctx->Frames = nullptr;
    ActiveSidcFrames = nullptr;
}

void SidcTestFrames::Convert(const VideoFormat& srcFormat, const VideoFormat& dstFormat,
                             const PlaneSet& src, const PlaneSet& dst, const BlitFx* fx) {
    const bool turn = fx && (fx->Direction & DIR_SWAPXY);
    const int64_t scaleX = fx && fx->ScaleX > 0 ? fx->ScaleX : BLITFX_SCALE_ONE;
    const int64_t scaleY = fx && fx->ScaleY > 0 ? fx->ScaleY : BLITFX_SCALE_ONE;
    for (int p = 0; p < 3; ++p) {
        const PlaneShape from = ShapeOf(srcFormat, p);
        const PlaneShape to = ShapeOf(dstFormat, p);
        for (int y = 0; y < to.Height; ++y)
            for (int x = 0; x < to.Width; ++x) {
                // Works back from the destination pixel: at twice BLITFX_SCALE_ONE, x = 5 reads
                // source column 2.
                int sx = int(x * BLITFX_SCALE_ONE / scaleX);
                int sy = int(y * BLITFX_SCALE_ONE / scaleY);
                // The swap follows the scaling, so ScaleX and ScaleY belong to the destination's
                // axes.
                if (turn)
                    std::swap(sx, sy);
                // Destination pixels that fall outside the source keep their old bytes.
                if (sx < from.Width && sy < from.Height)
                    dst.Plane[p][y * to.Pitch + x] = src.Plane[p][sy * from.Pitch + sx];
            }
    }
}

void SidcTest::SetUp() {
    EngineTest::SetUp();
    node.Register(IdctClassTable);
    node.Register(SidcClassTable);
    node.Register(SidaClassTable);
    ActiveSidcTest = this;
    Node_ = NodeCreate(NodeClass());
    ASSERT_NE(Node_, nullptr);
    const PinProcessFn output = SidcTestOutput;
    ASSERT_EQ(NodeSet(Node_, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output)), 0);
}

void SidcTest::TearDown() {
    // The node goes first, so that a delivery made while it is deleted would still find the log.
    NodeDelete(Node_);
    ActiveSidcTest = nullptr;
    EngineTest::TearDown();
}

int SidcTest::Configure(uint32_t layout, int width, int height, int buffers, int shift) {
    VideoFormat format{};
    format.Width = width;
    format.Height = height;
    format.PixelFormat.Flags = layout;
    // Each step runs only if the ones before it gave 0, so the result is the first error.
    int result = Set(IDCT_SHIFT, shift);
    if (!result)
        result = Set(IDCT_BUFWIDTH, width);
    if (!result)
        result = Set(IDCT_BUFHEIGHT, height);
    if (!result)
        result = IdctSetFormat(Node_, &format);
    if (!result)
        result = Set(IDCT_BUFCOUNT, buffers);
    return result;
}

void SidcTest::SetAdvanced(int id, int value) {
    // The first call registers the class that supplies the context's Advanced node; later calls
    // reuse it.
    if (!node.Ctx->Advanced)
        node.Register(ADVPClassTable);
    ASSERT_EQ(NodeSet(node.Ctx->Advanced, id, &value, sizeof(value)), 0);
}

int SidcTest::OfferTurned() {
    PacketFormat offered{};
    EXPECT_EQ(NodeGet(Node_, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered)), 0);
    // The bit is toggled, not set, so offering again after an accepted turn asks for the unturned
    // format.
    offered.Video.Direction ^= DIR_SWAPXY;
    std::swap(offered.Video.Width, offered.Video.Height);
    return NodeSet(Node_, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered));
}

PlaneSet SidcTest::Planes(int i, VideoFormat* format) {
    PlaneSet planes{};
    VideoFormat f{};
    EXPECT_EQ(Idct()->Lock(Idct(), i, &planes, nullptr, &f), 0);
    if (format)
        *format = f;
    return planes;
}

void SidcTest::FillPicture(int i, uint32_t seed) {
    VideoFormat format{};
    const PlaneSet planes = Planes(i, &format);
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same picture on
    // every platform. Row padding is left alone.
    std::mt19937 random(seed);
    for (int p = 0; p < 3; ++p) {
        const PlaneShape shape = ShapeOf(format, p);
        for (int y = 0; y < shape.Height; ++y)
            for (int x = 0; x < shape.Width; ++x)
                planes.Plane[p][y * shape.Pitch + x] = uint8_t(random());
    }
}

void SidcTest::WritePicture(int i, const std::vector<uint8_t>& packed) {
    VideoFormat format{};
    const PlaneSet planes = Planes(i, &format);
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
        const PlaneShape shape = ShapeOf(format, p);
        for (int y = 0; y < shape.Height; ++y) {
            // Checked before each row is copied, so packed data that is too short stops the test
            // instead of being read past its end; the check after the loops catches data that is
            // too long.
            ASSERT_LE(at + size_t(shape.Width), packed.size());
            std::copy_n(packed.begin() + ptrdiff_t(at), shape.Width, planes.Plane[p] + y * shape.Pitch);
            at += size_t(shape.Width);
        }
    }
    EXPECT_EQ(at, packed.size());
}

std::vector<uint8_t> SidcTest::Picture(int i) {
    VideoFormat format{};
    const PlaneSet planes = Planes(i, &format);
    return SidcPackPicture(format, planes);
}

std::vector<uint8_t> SidcPackPicture(const VideoFormat& format, const PlaneSet& planes) {
    // A 16x16 picture with both chroma shifts 1 packs into 256 + 64 + 64 = 384 bytes.
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p) {
        const PlaneShape shape = ShapeOf(format, p);
        for (int y = 0; y < shape.Height; ++y)
            bytes.insert(bytes.end(), planes.Plane[p] + y * shape.Pitch,
                         planes.Plane[p] + y * shape.Pitch + shape.Width);
    }
    return bytes;
}
