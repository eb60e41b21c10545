// The RLE8 and Microsoft Video 1 decoders as the player meets them among the built-in classes:
// chosen first for the FourCCs an AVI reader gives their streams, and named.
#include <gtest/gtest.h>

#include <string>

#include "framework/class_registry.h"
#include "tests/app/app_context_fixture.h"
#include "video/cram_codec.h"
#include "video/rle_codec.h"

namespace {

TEST_F(AppContextTest, RleAndVideo1StreamsGoToTheirOwnDecoders) {
    const struct {
        FourCC Tag;
        FourCC Class;
    } cases[] = {
        {FCC("RLE8"), CLASS_RLE_},
        {FCC("CRAM"), CLASS_CRAM},
        {FCC("WHAM"), CLASS_CRAM},
        {FCC("MSVC"), CLASS_CRAM},
    };
    for (const auto& c : cases) {
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.PixelFormat.Flags = PF_FOURCC;
        format.Video.PixelFormat.FourCC = c.Tag;
        const std::vector<FourCC> classes = ClassesFor(format);
        ASSERT_FALSE(classes.empty()) << std::hex << c.Tag;
        EXPECT_EQ(classes[0], c.Class) << std::hex << c.Tag;
    }
    EXPECT_EQ(std::u16string(ClassIdGetString(CLASS_RLE_, CLASS_STRING_NAME)), u"RLE");
    EXPECT_EQ(std::u16string(ClassIdGetString(CLASS_CRAM, CLASS_STRING_NAME)), u"Microsoft Video 1");
}

}  // namespace
