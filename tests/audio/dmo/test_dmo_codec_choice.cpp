// Codec choice in the program's own context with the test codec libraries beside it: the
// wrapper's classes register, yet the player's own WMA decoder keeps the streams it decodes
// (equal priorities go to the lower class id) and the wrapper gets those it refuses.
#include <dlfcn.h>

#include "tests/app/app_context_fixture.h"
#include "tests/audio/dmo/dmo_test_support.h"

#include "audio/wma/wma_decoder.h"
#include "audio/wma/wma_node.h"
#include "runtime/errors.h"

namespace {

constexpr int kChoiceRate = 44100;
constexpr int kChoiceChannels = 2;
// The extra data each version's decoder needs at least.
constexpr size_t kChoiceV2Extra = 10;
constexpr size_t kChoiceProExtra = 18;

PacketFormat ChoiceFormat(uint16_t tag, std::vector<uint8_t>* extra)
{
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = kChoiceRate;
    f.Audio.Channels = kChoiceChannels;
    f.Audio.BlockAlign = 4;
    f.Audio.Bits = 16;
    f.ByteRate = kChoiceRate * 4;
    f.Extra = extra->data();
    f.ExtraLength = -int32_t(extra->size());
    return f;
}

struct DmoCodecChoiceTest : AppContextTest {
    void SetUp() override
    {
        AppContextTest::SetUp();
        // Held for the test, so that its control record stays while codec objects come and go.
        library = dlopen(DmoLibraryPath("wmadecoder").c_str(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override
    {
        if (library)
            dlclose(library);
        AppContextTest::TearDown();
    }

    // Tries the classes in the player's order; the first that takes the format decodes it.
    std::unique_ptr<CodecDriver> Choose(const PacketFormat& format)
    {
        for (FourCC id : ClassesFor(format)) {
            auto driver = std::make_unique<CodecDriver>(id);
            if (driver->CodecNodePtr && driver->Connect(format) == 0)
                return driver;
        }
        return nullptr;
    }

    void* library = nullptr;
};

TEST_F(DmoCodecChoiceTest, WrapperTakesOnlyTheWmaStreamsTheOwnDecoderRefuses)
{
    for (FourCC id : {CLASS_WMA_, CLASS_WMAF}) {
        const NodeClass* cls = ClassFind(Ctx, id);
        EXPECT_TRUE(cls && cls->State == CLASS_READY) << std::hex << id;
    }
    TestDmoState* control = DmoFreshControl("wmadecoder", WMA_TAG_PRO);
    ASSERT_NE(control, nullptr);
    control->AcceptedTags[1] = WMA_TAG_V2;
    control->AcceptedTagCount = 2;

    std::vector<uint8_t> v2Extra(kChoiceV2Extra, 0);
    const PacketFormat v2 = ChoiceFormat(WMA_TAG_V2, &v2Extra);
    const std::vector<FourCC> v2Classes = ClassesFor(v2);
    ASSERT_GE(v2Classes.size(), 2u);
    EXPECT_EQ(v2Classes[0], CLASS_WMAD);
    EXPECT_EQ(v2Classes[1], CLASS_WMA_);
    const auto own = Choose(v2);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(NodeGetClassId(own->CodecNodePtr), CLASS_WMAD);

    // The professional format: our decoder refuses it and the wrapper's pass-through object
    // hands the packet's samples on unchanged.
    std::vector<uint8_t> proExtra(kChoiceProExtra, 0);
    const PacketFormat pro = ChoiceFormat(WMA_TAG_PRO, &proExtra);
    const auto wrapped = Choose(pro);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(NodeGetClassId(wrapped->CodecNodePtr), CLASS_WMA_);
    const std::vector<uint8_t> samples = {1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0x7F, 0x00, 0x80};
    EXPECT_EQ(wrapped->SendBytes(samples, 0, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    EXPECT_EQ(wrapped->Log.TakenBytes(), samples);
}

}  // namespace
