// The wrapper's classes, libraries and audio path against the pass-through test libraries:
// registration, loading and unloading, the format blocks handed over, the PCM coming back and
// faults inside the codec.
#include "tests/audio/dmo/dmo_test_support.h"

#include "host/device/registry.h"
#include "platform/cpu_identify.h"
#include "runtime/errors.h"
#include "tests/audio/dmo/dmo_test_heap.h"

namespace {

// Drives the codec wrapper through a real node: creating the node loads a test library, Connect
// hands over a format and SendBytes pushes packets, whose output collects in the driver's Log. The
// test and the library share the control record, where a test plants faults, sizes or answers
// beforehand and afterwards reads the recorded formats and calls. That record lives in the
// library, so tests create the codec first and fetch the record second. Tests that compare live
// objects take a baseline from the record instead of assuming zero, because a faulted object stays
// counted.
constexpr uint16_t kDmoWmaTag = 0x161;
constexpr uint16_t kDmoMp3Tag = 0x55;
// With two channels of 16 bits this makes 22050 x 4 = 88200 bytes of PCM per second, the figure
// behind the size and time sums below.
constexpr int kDmoRate = 22050;
constexpr int kDmoChannels = 2;
constexpr int kDmoPacketBytes = 4096;
// Ticks are 1/16384 s.
constexpr int kDmoTicksPerSecond = 16384;

uint32_t DmoVoiceValue()
{
    // A key that cannot be opened reads as 0, so a case wanting 0 passes whether registration
    // wrote 0 or left the key out.
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, DMO_VOICE_KEY, 0, host::KEY_ALL_ACCESS, &key) !=
        host::ERROR_SUCCESS)
        return 0;
    host::DWORD value = 0;
    host::DWORD type = 0;
    host::DWORD size = sizeof value;
    host::RegQueryValueExW(key, DMO_VOICE_VALUE, &type, &value, &size);
    host::RegCloseKey(key);
    return value;
}

// Leaves Extra null and ExtraLength 0, so a test that wants codec data attaches it to the returned
// copy before connecting.
PacketFormat DmoAudioFormat(uint16_t tag, int32_t byteRate, int32_t blockAlign)
{
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = kDmoRate;
    f.Audio.Channels = kDmoChannels;
    f.Audio.BlockAlign = blockAlign;
    f.Audio.Bits = 16;
    f.ByteRate = byteRate;
    return f;
}

// Registration happens here at level 10 with no processor flags. Tests that need level 9 behaviour
// change Platform.Wmv on the live context before they create their codec.
struct DmoAudioTest : DmoTest {
    void SetUp() override
    {
        DmoTest::SetUp();
        RegisterDmo(kDmoLevel10, 0);
    }
};

// Built on the plain fixture because registration itself is under test. The two ids expected to be
// missing show that a class is left out when its library cannot be found, without failing the
// others.
TEST_F(DmoTest, ClassesRegisterForThePresentLibrariesOnly)
{
    RegisterDmo(kDmoLevel10, 0);
    for (FourCC id : {CLASS_WMA_, CLASS_WMAV, CLASS_WMP3, CLASS_WMAF, CLASS_WMV_, CLASS_WMVF})
        EXPECT_TRUE(Registered(id)) << std::hex << id;
    for (FourCC id : {CLASS_WMS_, CLASS_WMVA})
        EXPECT_FALSE(Registered(id)) << std::hex << id;
}

TEST_F(DmoTest, VoiceCodecIsToldOfFastCoresOnlyAtLevel9WithXScale)
{
    const struct {
        int Level;
        uint32_t Caps;
        uint32_t Want;
    } cases[] = {{kDmoLevel9, CPUCAPS_XSCALE, 1}, {kDmoLevel9, 0, 0}, {kDmoLevel10, CPUCAPS_XSCALE, 0}};
    for (const auto& c : cases) {
        // The first case leaves a 1 behind; without this deletion the two cases that want 0 would
        // read it.
        host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, DMO_VOICE_KEY);
        {
            // Registration runs once per context, so every case gets its own. Its inner scope
            // destroys it before the value is read, which also shows that the value outlives the
            // context.
            NodeTestContext other;
            StreamRegisterTables(other.Self());
            for (const NodeMeta* table : {FlowClassTable, CodecClassTable, ReaderClassTable,
                                          AsfReaderClassTable})
                other.Register(table);
            // Level and processor flags have to be in place before DmoClassTable registers, since
            // the value is written then: no codec is created in this test.
            other.Ctx->Platform.Wmv = c.Level;
            other.Ctx->CPUCaps = c.Caps;
            other.Register(DmoClassTable);
        }
        // The inner context is gone by now, so the fixture's own one becomes the global context
        // again before the registry is read.
        ContextSetGlobal(node.Ctx);
        EXPECT_EQ(DmoVoiceValue(), c.Want) << c.Level << " " << c.Caps;
    }
}

TEST_F(DmoAudioTest, DeletionUnloadsTheLibraryUnlessItsQueryKeepsIt)
{
    // The two kinds of library answer in opposite senses. For wmavdecoder 0 means stay and 1 means
    // go; mp3dmod follows the COM convention, where 0 (S_OK) allows unloading and 1 (S_FALSE)
    // forbids it. Both answers are tried on both, so a mixed-up sense fails.
    const struct {
        FourCC Class;
        const char* Library;
        int32_t Answer;
        bool Kept;
    } cases[] = {{CLASS_WMAV, "wmavdecoder", 0, true},
                 {CLASS_WMAV, "wmavdecoder", 1, false},
                 {CLASS_WMP3, "mp3dmod", 1, true},
                 {CLASS_WMP3, "mp3dmod", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Library << " answers " << c.Answer);
        Node* codec = NodeCreate(c.Class);
        ASSERT_NE(codec, nullptr);
        DmoCodec* dmo = AsDmo(codec);
        // A library offers either the direct creation function or a class factory, and the wrapper
        // must have found the one that belongs to the class.
        EXPECT_EQ(dmo->CreateCodecDMO != nullptr, c.Class == CLASS_WMAV);
        EXPECT_EQ(dmo->DllGetClassObject != nullptr, c.Class == CLASS_WMP3);
        // The answer is set between creation and deletion: the record exists once the library is
        // loaded, and the wrapper asks while deleting the node.
        DmoControl(c.Library)->UnloadAnswer = c.Answer;
        NodeDelete(codec);
        EXPECT_EQ(DmoLibraryLoaded(c.Library), c.Kept);
        if (c.Kept) {
            // The kept library still holds the wrapper's reference: drop it for the next case.
            const std::u16string name = std::u16string(c.Library, c.Library + strlen(c.Library)) + u".dll";
            // GetModuleHandleW takes no reference of its own, so this FreeLibrary gives back the
            // one the wrapper left. The check that follows would fail if more than one had been
            // left.
            host::FreeLibrary(host::GetModuleHandleW(name.c_str()));
            EXPECT_FALSE(DmoLibraryLoaded(c.Library));
        }
    }
}

// Where the voice library reports the objects it still had when it was unloaded.
int dmoObjectsAtUnload = -1;

// The voice library is used by no fault test, so nothing else keeps it loaded.
TEST_F(DmoAudioTest, DeletionReleasesTheObjectBeforeTheLibraryGoes)
{
    constexpr uint16_t kVoiceTag = 0x000A;
    Node* codec = NodeCreate(CLASS_WMAV);
    ASSERT_NE(codec, nullptr);
    TestDmoState* control = DmoFreshControl("wmavdecoder", kVoiceTag);
    ASSERT_NE(control, nullptr);
    // For this library 1 permits unloading; with 0 it would stay loaded and never report its
    // object count.
    control->UnloadAnswer = 1;
    // Starting at -1 tells "never reported" apart from the wanted count of 0.
    dmoObjectsAtUnload = -1;
    // The count is written to a variable of the test program, because the control record itself
    // disappears with the library.
    control->ObjectsAtUnload = &dmoObjectsAtUnload;
    const PacketFormat format = DmoAudioFormat(kVoiceTag, 16000, 4);
    ASSERT_EQ(NodeSet(codec, CODEC_INPUT | PIN_FORMAT, &format, sizeof format), 0);
    // Without a live object at this point, the count of 0 at unload would prove nothing.
    ASSERT_NE(AsDmo(codec)->MediaObject, nullptr);
    NodeDelete(codec);  // with the format still set
    EXPECT_FALSE(DmoLibraryLoaded("wmavdecoder"));
    EXPECT_EQ(dmoObjectsAtUnload, 0);
}

TEST_F(DmoAudioTest, WaveFormatBlocksCarryTheStreamAsTheCodecsExpect)
{
    const uint8_t extra[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Want is the block byte for byte: an 18-byte little-endian WAVEFORMATEX, then as many bytes
    // as its last field says. 0x22 0x56 is 22050 and 0x80 0x3E is 16000. In the MP3 case the
    // caller's rate of 16000 becomes 0x0480 = 1152 and its alignment of 4 becomes 1, with 12 bytes
    // following, so the block is 30 bytes long.
    const struct {
        FourCC Class;
        const char* Library;
        uint16_t Tag;
        int Level;
        bool WithExtra;
        std::vector<uint8_t> Want;
    } cases[] = {
        // 0x161 at level 9 through CreateCodecDMO: six bytes moved two on.
        {CLASS_WMA_, "wmadecoder", kDmoWmaTag, kDmoLevel9, true,
         {0x61, 0x01, 2, 0, 0x22, 0x56, 0, 0, 0x80, 0x3E, 0, 0, 4, 0, 16, 0, 10, 0,
          0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
        {CLASS_WMA_, "wmadecoder", kDmoWmaTag, kDmoLevel10, true,
         {0x61, 0x01, 2, 0, 0x22, 0x56, 0, 0, 0x80, 0x3E, 0, 0, 4, 0, 16, 0, 10, 0,
          1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // MP3 without codec data: the layer-3 description, 1152 bytes per second, align 1.
        {CLASS_WMP3, "mp3dmod", kDmoMp3Tag, kDmoLevel10, false,
         {0x55, 0, 2, 0, 0x22, 0x56, 0, 0, 0x80, 0x04, 0, 0, 1, 0, 16, 0, 12, 0,
          1, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0x71, 0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Tag << " level " << std::dec << c.Level);
        // Set before the driver exists, so that both the creation of the codec and the format it
        // is given see the same level.
        node.Ctx->Platform.Wmv = c.Level;
        CodecDriver d(c.Class);
        TestDmoState* control = DmoFreshControl(c.Library, c.Tag);
        ASSERT_NE(control, nullptr);
        PacketFormat format = DmoAudioFormat(c.Tag, 16000, 4);
        if (c.WithExtra) {
            format.Extra = const_cast<uint8_t*>(extra);
            // sizeof is unsigned, so the conversion to int32_t must come before the minus; the
            // field then holds -10 and not a huge positive number.
            format.ExtraLength = -int32_t(sizeof extra);
        }
        ASSERT_EQ(d.Connect(format), 0);
        EXPECT_EQ(std::vector<uint8_t>(control->InputFormat, control->InputFormat + control->InputFormatSize),
                  c.Want);
        // The output block is the same in every case, whatever the input tag: format 1, two
        // channels, 22050 Hz, 0x00015888 = 88200 bytes per second, 4 bytes per frame, 16 bits and
        // no extra bytes.
        const std::vector<uint8_t> pcm = {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(control->OutputFormat, control->OutputFormat + control->OutputFormatSize),
                  pcm);
        // The WMA library is given the format tag when it creates its object. The MP3 object comes
        // from a class factory, which receives no such code, so 0 stays.
        EXPECT_EQ(control->CreateCode, c.Class == CLASS_WMA_ ? c.Tag : 0u);
    }
}

// Reckoned from the header, the size stays within 128 KiB and 8 MiB: no header's rates alone
// take the wrapper hundreds of megabytes.
TEST_F(DmoAudioTest, OutputBufferFollowsTheByteRatesWhenTheCodecGivesNoSize)
{
    // The reckoned size is four input blocks decoded to PCM: 4 x BlockAlign x 88200 / ByteRate.
    // For 8192 and 2000 that is 1445068 bytes, between the limits and taken as it is; for 4 and
    // 16000 it is 88, raised to 131072. With 65535 the product is 23120748000, so it needs 64 bits
    // even where the quotient, 5780187 at a rate of 4000, is modest. A size given by the codec
    // bypasses the floor: 5000 + 4096 = 9096.
    const struct {
        int32_t ByteRate;
        int32_t BlockAlign;
        uint32_t CodecSize;
        uint32_t Want;
    } cases[] = {
        {16000, 4, 0, 131072},             // the floor
        {0, 4, 0, 131072},                 // no byte rate: the floor, no division
        {2000, 8192, 0, uint32_t(int64_t(4) * 8192 * 88200 / 2000)},
        {4000, 65535, 0, uint32_t(int64_t(4) * 65535 * 88200 / 4000)},  // past 32 bits on the way
        {250, 65535, 0, 8u << 20},         // 92 MB reckoned: the ceiling
        {1, 65535, 0, 8u << 20},           // 23 GB reckoned: the ceiling
        {16000, 4, 5000, 5000 + 4096},     // the codec's size and the newer codecs' slack
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ByteRate << " " << c.BlockAlign << " " << c.CodecSize);
        CodecDriver d(CLASS_WMA_);
        TestDmoState* control = DmoFreshControl("wmadecoder", kDmoWmaTag);
        // The codec is asked for its size while the format is being set, so the answer must be
        // planted before Connect.
        control->OutputSize = c.CodecSize;
        ASSERT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, c.ByteRate, c.BlockAlign)), 0);
        DmoCodec* dmo = AsDmo(d.CodecNodePtr);
        ASSERT_NE(dmo->OutBuffers[0].pBuffer, nullptr);
        // The cast from the interface pointer holds because the interface is the first member of
        // DmoMediaBuffer. Moving that member would break it here and in the video tests.
        EXPECT_EQ(reinterpret_cast<DmoMediaBuffer*>(dmo->OutBuffers[0].pBuffer)->Capacity, c.Want);
        // Audio works with a single output buffer; the second slot is for the video ring.
        EXPECT_EQ(dmo->OutBuffers[1].pBuffer, nullptr);
    }
}

TEST_F(DmoAudioTest, OutputBufferWithoutMemoryFailsTheFormat)
{
    CodecDriver d(CLASS_WMA_);
    TestDmoState* control = DmoFreshControl("wmadecoder", kDmoWmaTag);
    ASSERT_NE(control, nullptr);
    const int objects = control->Objects;
    {
        // No block may be allocated inside this scope, so the output buffer is the allocation that
        // fails. The scope's end puts the normal heap back.
        DmoHeapInstalled heap(node.Ctx, 0);
        EXPECT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, 16000, 4)), ERR_OUTOFMEMORY);
    }
    // The object was made and given up again before it was asked to stream.
    EXPECT_EQ(AsDmo(d.CodecNodePtr)->MediaObject, nullptr);
    EXPECT_EQ(control->Objects, objects);
    const TestDmoCall* calls = control->Calls;
    // CallCount can run past the recording array, so it is clamped before it serves as an iterator
    // bound.
    const size_t count = std::min(control->CallCount, TEST_DMO_MAX_CALLS);
    EXPECT_EQ(std::count(calls, calls + count, TDC_ALLOCATE_STREAMING_RESOURCES), 0);
    ASSERT_GE(count, 1u);
    // The release being the last call shows that nothing touches the object after it was given up.
    EXPECT_EQ(calls[count - 1], TDC_RELEASE);
}

// A packet larger than the idle input buffer, which cannot grow, is skipped; the next one
// finds the heap again.
TEST_F(DmoAudioTest, PacketWhoseBufferCannotGrowIsSkipped)
{
    CodecDriver d(CLASS_WMA_);
    TestDmoState* control = DmoFreshControl("wmadecoder", kDmoWmaTag);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, 16000, 4)), 0);
    const std::vector<uint8_t> small(64, 1);
    const std::vector<uint8_t> large(4096, 2);
    // The small packet leaves a buffer with room for 64 bytes idle in the pool. The 4096-byte
    // packet must then enlarge that buffer, which is the step that fails.
    ASSERT_EQ(d.SendBytes(small, 0, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    DmoMediaBuffer* idle = AsDmo(d.CodecNodePtr)->BufferPool;
    ASSERT_NE(idle, nullptr);
    const size_t inputs = control->InputCount;
    {
        DmoHeapInstalled heap(node.Ctx, 0);
        EXPECT_EQ(d.SendBytes(large, 100, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NEEDMOREDATA);
    }
    // The skipped packet never reached the codec, and the idle buffer is still the head of the
    // pool, neither lost nor freed.
    EXPECT_EQ(control->InputCount, inputs);
    EXPECT_EQ(AsDmo(d.CodecNodePtr)->BufferPool, idle);
    EXPECT_EQ(d.SendBytes(large, 200, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    // The output is 64 + 4096 bytes: the packet sent at time 100 leaves no trace, and the one at
    // 200 arrives whole.
    std::vector<uint8_t> want = small;
    want.insert(want.end(), large.begin(), large.end());
    EXPECT_EQ(d.Log.TakenBytes(), want);
}

// A codec may stamp its output with any time at all; converting it must stay defined.
TEST_F(DmoAudioTest, OutputTimesAtTheEndsOfTheRangeAreTaken)
{
    // The library reads these bytes as its answers, in the order of its calls, with numbers most
    // significant byte first. The time is the largest whose product with 16384 fits a signed
    // 64-bit value: (2^49 - 1) x 16384 = 2^63 - 16384, while one more would overflow.
    const uint8_t answers[] = {
        0x01,                    // GetInputStatus: accepting, S_OK
        0x00,                    // ProcessInput takes the buffer
        0x00,                    // ProcessOutput: S_OK
        0x00, 0x00, 0x00, 0x40,  // 64 bytes
        0x00, 0x00, 0x00, 0x00,  // their first word
        0x00, 0x00, 0x00, 0x02,  // the time flag
        0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 2^49 - 1: x 16384 ends near 2^63
    };
    CodecDriver d(CLASS_WMA_);
    TestDmoState* control = DmoFreshControl("wmadecoder", kDmoWmaTag);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, 16000, 4)), 0);
    // Planted after Connect, so that the calls made while setting the format do not use up the
    // scripted answers.
    control->Hostile = answers;
    control->HostileSize = sizeof answers;
    d.SendBytes(std::vector<uint8_t>(64, 5), 0, 1, Flow(FLOW_DROP_NONE, 0));
    // The array is local to the test, and the record may outlive it, so the pointer is taken back.
    control->Hostile = nullptr;
    const std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), 1u);
    // The data must arrive despite the odd stamp. The converted time itself is not checked.
    EXPECT_EQ(taken[0].Data.size(), 64u);
}

TEST_F(DmoAudioTest, PcmComesBackBitExactWithItsTimes)
{
    const std::vector<uint8_t> pcm = DmoReadFixture("pcm.s16");
    ASSERT_EQ(pcm.size(), size_t(kDmoRate) * kDmoChannels * 2);
    const struct {
        FourCC Class;
        const char* Library;
        uint16_t Tag;
        int ExtraBytes;
    } cases[] = {{CLASS_WMA_, "wmadecoder", kDmoWmaTag, 10}, {CLASS_WMP3, "mp3dmod", kDmoMp3Tag, 0}};
    const uint8_t extra[10] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Library);
        CodecDriver d(c.Class);
        DmoFreshControl(c.Library, c.Tag);
        // The test libraries pass bytes through, so the compressed rate is given as the PCM rate,
        // 88200.
        PacketFormat format = DmoAudioFormat(c.Tag, kDmoRate * 4, 4);
        format.Extra = const_cast<uint8_t*>(extra);
        format.ExtraLength = -c.ExtraBytes;
        ASSERT_EQ(d.Connect(format), 0);
        std::vector<Tick> sent;
        for (size_t at = 0; at < pcm.size(); at += kDmoPacketBytes) {
            const size_t n = std::min<size_t>(kDmoPacketBytes, pcm.size() - at);
            // Byte offset to ticks by way of sample frames: the second packet starts at byte 4096,
            // frame 1024, and 1024 x 16384 / 22050 gives tick 760. The 88200 bytes make 22
            // packets, the last one of 2184 bytes.
            const Tick time = Tick(int64_t(at / 4) * kDmoTicksPerSecond / kDmoRate);
            sent.push_back(time);
            d.SendBytes(std::vector<uint8_t>(pcm.begin() + long(at), pcm.begin() + long(at + n)), time, 1,
                        Flow(FLOW_DROP_NONE, 0));
        }
        EXPECT_EQ(d.Log.TakenBytes(), pcm);
        const std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), sent.size());
        // Codec times are in units of 100 ns, so going there and back may round a time off by one
        // tick.
        for (size_t i = 0; i < taken.size(); ++i)
            EXPECT_LE(std::abs(taken[i].RefTime - sent[i]), 1) << i;
    }
}

TEST_F(DmoAudioTest, FaultInSetInputTypeFailsTheFormat)
{
    CodecDriver d(CLASS_WMA_);
    TestDmoState* control = DmoFreshControl("wmadecoder", kDmoWmaTag);
    control->FaultAtCall = 1;  // SetInputType is the first call into a new object
    EXPECT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, 16000, 4)), ERR_INVALIDDATA);
    ASSERT_GE(control->CallCount, 1u);
    EXPECT_EQ(control->Calls[0], TDC_SET_INPUT_TYPE);
    // The count stays at one, so after the fault the object was not even released.
    EXPECT_EQ(control->CallCount, 1u);
}

TEST_F(DmoAudioTest, FaultWhileProcessingLeavesTheObjectUntilTheNextFormat)
{
    CodecDriver d(CLASS_WMA_);
    TestDmoState* control = DmoFreshControl("wmadecoder", kDmoWmaTag);
    ASSERT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, 16000, 4)), 0);
    const size_t before = control->CallCount;
    // GetInputStatus, then ProcessInput faults.
    control->FaultAtCall = before + 2;
    const std::vector<uint8_t> bytes(64, 7);
    EXPECT_EQ(d.SendBytes(bytes, 0, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NOTSUPPORTED);
    EXPECT_EQ(control->Calls[before + 1], TDC_PROCESS_INPUT);
    EXPECT_EQ(d.SendBytes(bytes, 100, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NOTSUPPORTED);
    // The second packet is refused without a call into the object: the count still ends at the
    // faulting one.
    EXPECT_EQ(control->CallCount, before + 2);
    EXPECT_TRUE(AsDmo(d.CodecNodePtr)->Faulted);

    const int objects = control->Objects;
    control->FaultAtCall = 0;
    ASSERT_EQ(d.Connect(DmoAudioFormat(kDmoWmaTag, 32000, 4)), 0);
    // The faulted object was abandoned, not released, so it remains in the count beside the new
    // one.
    EXPECT_EQ(control->Objects, objects + 1);
    EXPECT_EQ(d.SendBytes(bytes, 0, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    // Just the packet sent after the new format comes out; the two refused ones left nothing
    // behind.
    EXPECT_EQ(d.Log.TakenBytes(), bytes);
}

}  // namespace
