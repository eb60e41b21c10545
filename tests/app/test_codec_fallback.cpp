// Codec choice in the program's own context with no media-object codec library beside it:
// the wrapper's classes stay away and the player's own WMA decoder takes version 2 streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/dmo/dmo_codec.h"
#include "audio/wma/wma_decoder.h"
#include "audio/wma/wma_node.h"
#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tests/app/app_context_fixture.h"
#include "tests/engine/flow_test_support.h"
#include "tests/support/test_files.h"
#include "tests/tools/audiocmp.h"
#include "tests/tools/packet_file.h"

namespace {

// A mono version 2 stream: 1024-sample frames, and ours come one frame after ffmpeg's.
constexpr const char* kFallbackStream = "wmav2_22050_1_32k";
constexpr size_t kFallbackFrame = 1024;
constexpr int kFallbackLagSearch = 16;
constexpr double kFallbackMinSnrDb = 60;
// A packet holds a few frames at most.
constexpr int kFallbackMaxOffers = 64;

std::string FallbackFixture(const std::string& name) { return std::string(WMA_FIXTURES) + "/" + name; }

std::vector<int16_t> FallbackSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// Offers the packet (null: the end of data) until the codec takes it, as a reader does; a
// codec that never does fails the test instead of hanging it.
void FallbackOffer(CodecDriver& driver, const Packet* packet)
{
    int result = ERR_BUFFERFULL;
    for (int offer = 0; offer < kFallbackMaxOffers && result == ERR_BUFFERFULL; ++offer)
        result = driver.Send(packet, Flow(FLOW_DROP_NONE, 0));
    EXPECT_NE(result, ERR_BUFFERFULL);
}

TEST_F(AppContextTest, WmaVersion2IsDecodedByTheOwnDecoderWithoutCodecLibraries)
{
    const FourCC wrapped[] = {CLASS_WMV_, CLASS_WMS_, CLASS_WMVA, CLASS_WMA_, CLASS_WMAV, CLASS_WMP3};
    for (FourCC id : wrapped) {
        const NodeClass* cls = ClassFind(Ctx, id);
        EXPECT_TRUE(!cls || cls->State != CLASS_READY) << std::hex << id;
    }

    PacketFile file;
    std::string error;
    ASSERT_EQ(PacketFileRead(FallbackFixture(std::string(kFallbackStream) + ".pkt"), &file, &error), 0) << error;
    ASSERT_EQ(file.Tag, WMA_TAG_V2);
    const PacketFormat format = PacketFileFormat(file);
    const std::vector<FourCC> classes = ClassesFor(format);
    ASSERT_FALSE(classes.empty());
    EXPECT_EQ(classes[0], CLASS_WMAD);
    for (FourCC id : wrapped)
        EXPECT_EQ(std::count(classes.begin(), classes.end(), id), 0) << std::hex << id;

    CodecDriver driver(classes[0]);
    ASSERT_NE(driver.CodecNodePtr, nullptr);
    ASSERT_EQ(driver.Connect(format), 0);
    for (const FilePacket& p : file.Packets) {
        Packet packet{};
        packet.Data[0] = const_cast<uint8_t*>(p.Data.data());
        packet.Length = int32_t(p.Data.size());
        packet.RefTime = p.Time;
        packet.Key = p.Key;
        FallbackOffer(driver, &packet);
    }
    FallbackOffer(driver, nullptr);

    const std::vector<int16_t> got = FallbackSamples(driver.Log.TakenBytes());
    const std::vector<int16_t> reference =
        FallbackSamples(test_support::FileBytes(FallbackFixture(std::string(kFallbackStream) + ".s16")));
    ASSERT_GT(got.size(), kFallbackFrame);
    ASSERT_FALSE(reference.empty());
    const std::vector<int16_t> late(got.begin() + std::ptrdiff_t(kFallbackFrame), got.end());
    const AudioCompareResult r = AudioCompare(reference, late, 1, kFallbackLagSearch);
    EXPECT_EQ(r.Lag, 0);
    EXPECT_GE(r.SnrDb, kFallbackMinSnrDb);
    EXPECT_GT(r.Compared, reference.size() / 2);
}

}  // namespace
