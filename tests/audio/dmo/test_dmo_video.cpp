// The wrapper's video path against the pass-through test library "wmvdecoder": the format
// blocks handed over, the output choice, frames coming back plane for plane through the ring,
// key waits, drop levels, re-delivery and flushing.
#include "tests/audio/dmo/dmo_test_support.h"

#include "runtime/errors.h"
#include "tests/audio/dmo/dmo_test_heap.h"

namespace {

// Connects a video format to the wrapper and sends frames that the test library hands back
// unchanged, so output can be compared byte for byte with input. The fixture keeps the library
// loaded and its control record reset, and the tests use that record to refuse output types or
// plant faults and then to read the formats, calls and sync flags. Output alternates between two
// buffers, which is what makes re-delivery of the last frame possible. The stream also has state
// between packets: it waits for a key at the start, after a drop to key and after a flush.
constexpr int kDmoWidth = 176;
constexpr int kDmoHeight = 144;
// A full luma plane and two quarter-size chroma planes: 176 x 144 x 3 / 2 = 38016 bytes.
constexpr size_t kDmoFrameBytes = size_t(kDmoWidth) * kDmoHeight * 3 / 2;
constexpr int kDmoFrames = 25;
constexpr int kDmoKeyEvery = 5;
constexpr int kDmoInputBits = 24;
constexpr int kDmoFps = 25;

// The format points into the caller's vector instead of copying it, so the vector must live at
// least until Connect returns.
PacketFormat DmoVideoFormat(int width, const std::vector<uint8_t>* extra = nullptr)
{
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.PacketRate = Fraction{kDmoFps, 1};
    f.Video.Width = width;
    f.Video.Height = kDmoHeight;
    f.Video.Aspect = 0x10000;
    f.Video.PixelFormat.Flags = PF_FOURCC;
    f.Video.PixelFormat.FourCC = FCC("WMV3");
    f.Video.PixelFormat.BitCount = kDmoInputBits;
    if (extra) {
        f.Extra = const_cast<uint8_t*>(extra->data());
        f.ExtraLength = -int32_t(extra->size());
    }
    return f;
}

std::vector<uint8_t> DmoBytes(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

struct DmoVideoTest : DmoTest {
    void SetUp() override
    {
        DmoTest::SetUp();
        RegisterDmo(kDmoLevel10, 0);
        // Held for the test, so that the control record outlives each node.
        library = dlopen(DmoLibraryPath("wmvdecoder").c_str(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        control = DmoControl("wmvdecoder");
        ASSERT_NE(control, nullptr);
        // The reset clears what earlier tests recorded or planted, but the object count must
        // survive: objects abandoned after a fault are still counted, and tests compare against
        // that baseline.
        const int objects = control->Objects;
        const int32_t unload = control->UnloadAnswer;
        *control = TestDmoState{};
        control->Objects = objects;
        control->UnloadAnswer = unload;
    }
    // The sync-point flags of the ProcessInput calls so far.
    std::vector<bool> SyncPoints() const
    {
        std::vector<bool> flags;
        // InputCount goes on past the end of the recording array, so both bounds are needed.
        for (size_t i = 0; i < control->InputCount && i < TEST_DMO_MAX_CALLS; ++i)
            flags.push_back(control->InputFlags[i] & host::DMO_INPUT_DATA_BUFFERF_SYNCPOINT);
        return flags;
    }
    // The screen format steers which of the offered output types is taken, so this must run before
    // the format is connected.
    void UseScreen(host::ScreenFormat format)
    {
        host::DeviceProfile profile;
        host::DeviceProfileBuiltIn("desktop", &profile);
        profile.AvailableMemory = PLENTY_OF_MEMORY;
        profile.Format = format;
        host::DeviceProfileSetForTest(&profile);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, in which case the library
        // may never have been opened.
        if (library)
            dlclose(library);
        DmoTest::TearDown();
    }

    void* library = nullptr;
    TestDmoState* control = nullptr;
};

TEST_F(DmoVideoTest, VideoInfoBlocksDescribeTheStreamAtEachLevel)
{
    const std::vector<uint8_t> extra = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    for (int level : {kDmoLevel9, kDmoLevel10}) {
        SCOPED_TRACE(level);
        node.Ctx->Platform.Wmv = level;
        CodecDriver d(CLASS_WMV_);
        ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth, &extra)), 0);
        // 176 x 144 x 24 / 8 = 76032 bytes. The bit rate wanted below follows from it, 76032 x 8 x
        // 25 = 15206400, as no byte rate was given; a frame lasts 400000 units of 100 ns.
        const uint32_t image = kDmoWidth * kDmoHeight * kDmoInputBits / 8;
        host::VIDEOINFOHEADER want{};
        want.rcSource = want.rcTarget = host::RECT{0, 0, kDmoWidth, kDmoHeight};
        want.dwBitRate = image * 8 * kDmoFps;
        want.AvgTimePerFrame = 10000000 / kDmoFps;
        // WMV3 codecs take at most four bytes of codec data; the newest want no image size.
        want.bmiHeader = host::BITMAPINFOHEADER{40 + 4, kDmoWidth, kDmoHeight, 1, kDmoInputBits,
                                                FCC("WMV3"), level > kDmoLevel9 ? 0 : image, 0, 0, 0, 0};
        std::vector<uint8_t> bytes = DmoBytes(&want, sizeof want);
        // Six bytes were supplied and the first four are passed on, which is why the header size
        // above is 40 + 4.
        bytes.insert(bytes.end(), extra.begin(), extra.begin() + 4);
        EXPECT_EQ(DmoBytes(control->InputFormat, control->InputFormatSize), bytes);

        // The default proposal: YUY2 subtype around an I420 bitmap header of 16 bits.
        host::VIDEOINFOHEADER proposal{};
        proposal.rcSource = proposal.rcTarget = host::RECT{0, 0, kDmoWidth, kDmoHeight};
        proposal.bmiHeader = host::BITMAPINFOHEADER{40, kDmoWidth, kDmoHeight, 1, 16, FCC("I420"),
                                                    kDmoWidth * kDmoHeight * 2, 0, 0, 0, 0};
        EXPECT_EQ(DmoBytes(control->OutputFormat, control->OutputFormatSize),
                  DmoBytes(&proposal, sizeof proposal));
        EXPECT_EQ(d.OutputFormat()->Video.PixelFormat.FourCC, FCC("I420"));
        EXPECT_EQ(AsDmo(d.CodecNodePtr)->HeaderSize, 44u);
    }
}

TEST_F(DmoVideoTest, RefusedDefaultFallsBackToTheOfferedTypes)
{
    using host::BI_BITFIELDS;
    using host::BI_RGB;
    // Planar output wins even when offered last. Without it the depth of the screen decides: on
    // RGB565 the 16-bit type beats the 32-bit one listed before it. On a palette screen the 16-bit
    // type is passed over for the 32-bit one, and when it is the sole offer, nothing is taken and
    // the format fails.
    const struct {
        std::vector<TestDmoOffer> Offers;
        host::ScreenFormat Screen;
        int Bits;          // of the type taken; 0: none
        uint32_t RMask;
    } cases[] = {
        {{{32, BI_RGB}, {16, BI_BITFIELDS}, {12, FCC("I420")}}, host::SCREEN_RGB565, 12, 0},
        {{{32, BI_RGB}, {16, BI_BITFIELDS}}, host::SCREEN_RGB565, 16, 0xF800},
        {{{16, BI_BITFIELDS}, {32, BI_RGB}}, host::SCREEN_PALETTE8, 32, 0},
        {{{16, BI_BITFIELDS}}, host::SCREEN_PALETTE8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Offers.size() << " offers, screen " << c.Screen);
        UseScreen(c.Screen);
        // Refusing the wrapper's own proposal is what makes it walk through the offers.
        control->RefuseDefault = 1;
        control->OfferCount = c.Offers.size();
        std::copy(c.Offers.begin(), c.Offers.end(), control->Offers);
        CodecDriver d(CLASS_WMV_);
        const int result = d.Connect(DmoVideoFormat(kDmoWidth));
        if (!c.Bits) {
            EXPECT_EQ(result, ERR_INVALIDDATA);
            continue;
        }
        ASSERT_EQ(result, 0);
        const PixelFormat& pixel = d.OutputFormat()->Video.PixelFormat;
        if (c.Bits == 12) {
            EXPECT_TRUE(PixelFormatIsPlanar420(&pixel));
        } else {
            EXPECT_EQ(pixel.BitCount, c.Bits);
        }
        if (c.RMask) {
            EXPECT_EQ(pixel.RMask, c.RMask);
        }
        // Copied out of the byte array, since a cast would not guarantee alignment. The size check
        // before it also shows that nothing was appended to the header.
        host::VIDEOINFOHEADER taken;
        ASSERT_EQ(control->OutputFormatSize, sizeof taken);
        memcpy(&taken, control->OutputFormat, sizeof taken);
        // The type the codec was finally given must agree with the format the node announces.
        EXPECT_EQ(taken.bmiHeader.biBitCount, c.Bits);
    }
}

TEST_F(DmoVideoTest, PitchOfPlanarOutputIsRoundedToFourAtLevel9Only)
{
    // 174 is not a multiple of four, so rounding becomes visible: the pitch is 176 at level 9 and
    // stays 174 at level 10.
    const int width = kDmoWidth - 2;
    for (int level : {kDmoLevel9, kDmoLevel10}) {
        node.Ctx->Platform.Wmv = level;
        CodecDriver d(CLASS_WMV_);
        ASSERT_EQ(d.Connect(DmoVideoFormat(width)), 0);
        EXPECT_EQ(d.OutputFormat()->Video.Pitch, level == kDmoLevel9 ? kDmoWidth : width) << level;
        const DmoCodec* dmo = AsDmo(d.CodecNodePtr);
        const DmoMediaBuffer* out = reinterpret_cast<const DmoMediaBuffer*>(dmo->OutBuffers[1].pBuffer);
        ASSERT_NE(out, nullptr);
        // The buffer must hold the frame at the pitch, not at the width, plus the header size: at
        // level 9 that is 176 x 144 x 3 / 2 = 38016 and the header.
        EXPECT_GE(out->Capacity, uint32_t(d.OutputFormat()->Video.Pitch) * kDmoHeight * 3 / 2 + dmo->HeaderSize);
    }
}

TEST_F(DmoVideoTest, FramesComeBackPlaneForPlaneThroughTheRing)
{
    const std::vector<uint8_t> video = DmoReadFixture("testsrc.yuv");
    ASSERT_EQ(video.size(), kDmoFrameBytes * kDmoFrames);
    CodecDriver d(CLASS_WMV_);
    ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), 0);
    // Null matches the first round, when no frame has been delivered yet and LastData is expected
    // to be empty.
    const uint8_t* previous = nullptr;
    for (int i = 0; i < kDmoFrames; ++i) {
        const auto frame = video.begin() + long(i * kDmoFrameBytes);
        // Frame 1 falls on tick 16384 / 25 = 655, rounded down; the comparison below allows one
        // tick for the conversion to codec units and back.
        const Tick time = Tick(i * 16384 / kDmoFps);
        ASSERT_EQ(d.SendBytes(std::vector<uint8_t>(frame, frame + long(kDmoFrameBytes)), time,
                              i % kDmoKeyEvery == 0, Flow(FLOW_DROP_NONE, 0)),
                  0);
        const Packet& out = d.Codec()->Output;
        // The frame delivered before stays where it was: the ring alternates.
        EXPECT_EQ(out.LastData[0], previous) << i;
        EXPECT_NE(out.Data[0], previous) << i;
        previous = out.Data[0];
    }
    // Two buffers serve 25 frames, so earlier frames have long been overwritten; the comparison
    // relies on the log having its own copies.
    const std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), size_t(kDmoFrames));
    for (int i = 0; i < kDmoFrames; ++i) {
        const auto frame = video.begin() + long(i * kDmoFrameBytes);
        EXPECT_TRUE(std::equal(frame, frame + long(kDmoFrameBytes), taken[size_t(i)].Data.begin(),
                               taken[size_t(i)].Data.end()))
            << "frame " << i;
        EXPECT_LE(std::abs(taken[size_t(i)].RefTime - Tick(i * 16384 / kDmoFps)), 1);
    }
    std::vector<bool> want;
    for (int i = 0; i < kDmoFrames; ++i)
        want.push_back(i % kDmoKeyEvery == 0);
    // The key flag of a packet becomes the sync-point flag of its input buffer: set for frames 0,
    // 5, 10, 15 and 20.
    EXPECT_EQ(SyncPoints(), want);
}

TEST_F(DmoVideoTest, NonKeyPacketsWaitForTheFirstKey)
{
    CodecDriver d(CLASS_WMV_);
    ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), 0);
    const std::vector<uint8_t> frame(kDmoFrameBytes, 0x40);
    EXPECT_EQ(d.SendBytes(frame, 0, 0, Flow(FLOW_DROP_NONE, 0)), ERR_NEEDMOREDATA);
    // The packet was turned away by the wrapper, not by the codec, which saw no input at all.
    EXPECT_EQ(control->InputCount, 0u);
    EXPECT_EQ(d.SendBytes(frame, 100, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    EXPECT_EQ(d.SendBytes(frame, 200, 0, Flow(FLOW_DROP_NONE, 0)), 0);
    EXPECT_EQ(SyncPoints(), (std::vector<bool>{true, false}));
    // Once a key has passed, the non-key packet at 200 is decoded as usual, so two frames come
    // out.
    EXPECT_EQ(d.Log.Taken().size(), 2u);
}

TEST_F(DmoVideoTest, DropLevelsSkipFramesAndWaitForAKey)
{
    CodecDriver d(CLASS_WMV_);
    ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), 0);
    const std::vector<uint8_t> frame(kDmoFrameBytes, 0x50);
    ASSERT_EQ(d.SendBytes(frame, 0, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    ASSERT_EQ(d.Log.Taken().size(), 1u);

    // Level 1: the codec is asked to skip the frame; nothing decoded is delivered.
    const size_t calls = control->CallCount;
    d.SendBytes(frame, 100, 0, Flow(FLOW_DROP_LATE, 0));
    EXPECT_EQ(d.Log.Taken().size(), 1u);
    bool discarded = false;
    // The skipped frame must still be fetched from the codec, or it would remain there; it is
    // merely not delivered.
    for (size_t i = calls; i < control->CallCount; ++i)
        discarded |= control->Calls[i] == TDC_PROCESS_OUTPUT;
    EXPECT_TRUE(discarded);

    // Level 2: the packet goes nowhere and the next non-key one waits.
    const size_t inputs = control->InputCount;
    EXPECT_EQ(d.SendBytes(frame, 200, 0, Flow(FLOW_DROP_TOKEY, 0)), ERR_NEEDMOREDATA);
    EXPECT_EQ(control->InputCount, inputs);
    // The codec is told of the gap, so that it does not tie later frames to the missing ones.
    EXPECT_EQ(control->Calls[control->CallCount - 1], TDC_DISCONTINUITY);
    // Dropping has ended, yet this packet still has no usable reference; the key at 400 ends the
    // wait.
    EXPECT_EQ(d.SendBytes(frame, 300, 0, Flow(FLOW_DROP_NONE, 0)), ERR_NEEDMOREDATA);
    EXPECT_EQ(d.SendBytes(frame, 400, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    EXPECT_EQ(d.Log.Taken().size(), 2u);
}

TEST_F(DmoVideoTest, ResendDeliversTheLastFrameAgainUntilAFlush)
{
    CodecDriver d(CLASS_WMV_);
    ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), 0);
    // Nothing has been decoded yet, so there is no frame to repeat.
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_INVALIDDATA);
    const std::vector<uint8_t> first(kDmoFrameBytes, 0x11);
    const std::vector<uint8_t> second(kDmoFrameBytes, 0x22);
    ASSERT_EQ(d.SendBytes(first, 0, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    ASSERT_EQ(d.SendBytes(second, 100, 0, Flow(FLOW_DROP_NONE, 0)), 0);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), 0);
    // A reference into the log, good until another delivery is appended; it is not used beyond the
    // three checks that follow.
    const Delivery& again = d.Log.Calls.back();
    EXPECT_EQ(again.Data, second);
    // A repeated frame carries no time of its own, and the flow time marks it as a re-delivery.
    EXPECT_EQ(again.RefTime, TIME_UNKNOWN);
    EXPECT_EQ(again.State.CurrTime, FLOW_TIME_REDELIVERY);

    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    // The flush forgets the last frame, so a repeat is refused just as it was before the first
    // one.
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_INVALIDDATA);
    // After a flush video waits for a key again.
    EXPECT_EQ(d.SendBytes(second, 200, 0, Flow(FLOW_DROP_NONE, 0)), ERR_NEEDMOREDATA);
}

TEST_F(DmoVideoTest, SecondRingBufferWithoutMemoryFailsTheFormat)
{
    CodecDriver d(CLASS_WMV_);
    const int objects = control->Objects;
    {
        DmoHeapInstalled heap(node.Ctx, 2);  // the first buffer and its data only
        EXPECT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), ERR_OUTOFMEMORY);
    }
    const DmoCodec* dmo = AsDmo(d.CodecNodePtr);
    // The first buffer was obtained, so an empty slot here means that the failure path gave it
    // back.
    EXPECT_EQ(dmo->OutBuffers[0].pBuffer, nullptr);
    EXPECT_EQ(dmo->OutBuffers[1].pBuffer, nullptr);
    // The media object made for this attempt was released too, which leaves the count where it
    // began.
    EXPECT_EQ(control->Objects, objects);
}

TEST_F(DmoVideoTest, FaultWhileSettingUpFailsTheFormat)
{
    const struct {
        size_t Call;
        TestDmoCall Where;
    } cases[] = {{1, TDC_SET_INPUT_TYPE}, {2, TDC_SET_OUTPUT_TYPE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Call);
        // The fault position is compared with the running count, and the record outlives the
        // previous driver, so counting must restart for each case.
        control->CallCount = 0;
        control->FaultAtCall = c.Call;
        CodecDriver d(CLASS_WMV_);
        EXPECT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), ERR_INVALIDDATA);
        // The count ends at the faulting call: neither the failure path nor anything else calls
        // into the object again.
        EXPECT_EQ(control->CallCount, c.Call);
        EXPECT_EQ(control->Calls[c.Call - 1], c.Where);
        EXPECT_TRUE(AsDmo(d.CodecNodePtr)->Faulted);
    }
}

// A fault inside ProcessOutput: the object is never called again, the stream answers -5 until
// a new format brings a new object.
TEST_F(DmoVideoTest, FaultWhileDecodingLeavesTheObjectUntilTheNextFormat)
{
    CodecDriver d(CLASS_WMV_);
    ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), 0);
    const std::vector<uint8_t> frame(kDmoFrameBytes, 0x60);
    const size_t before = control->CallCount;
    control->FaultAtCall = before + 3;  // GetInputStatus, ProcessInput, ProcessOutput
    EXPECT_EQ(d.SendBytes(frame, 0, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NOTSUPPORTED);
    EXPECT_EQ(control->Calls[before + 2], TDC_PROCESS_OUTPUT);
    EXPECT_EQ(d.SendBytes(frame, 100, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NOTSUPPORTED);
    // A flush still succeeds on a faulted codec, but it must not reach the object; the unchanged
    // call count in the next line shows that.
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    EXPECT_EQ(control->CallCount, before + 3);
    EXPECT_TRUE(d.Log.Taken().empty());

    const int objects = control->Objects;
    control->FaultAtCall = 0;
    ASSERT_EQ(d.Connect(DmoVideoFormat(kDmoWidth)), 0);
    // The abandoned object is never released, so it stays counted next to its replacement.
    EXPECT_EQ(control->Objects, objects + 1);
    // Sent as a key, because the stream begins afresh with the new format.
    EXPECT_EQ(d.SendBytes(frame, 200, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    ASSERT_EQ(d.Log.Taken().size(), 1u);
    EXPECT_EQ(d.Log.Taken()[0].Data, frame);
}

}  // namespace
