// The picture decoders as the player meets them: PNG and TIFF files (and cover pictures of
// those classes) find their readers and decoders among the built-in classes, under their
// English names and messages.
#include <gtest/gtest.h>

#include <string>

#include "engine/format_reader.h"
#include "framework/class_registry.h"
#include "runtime/lang_text.h"
#include "sources/raw_reader.h"
#include "tests/app/app_context_fixture.h"
#include "video/image/png.h"
#include "video/image/tiff.h"

namespace {

struct PictureClassCase {
    FourCC Codec;
    FourCC Reader;
    const WChar* File;
    const WChar* ContentType;
    const WChar* Name;
    const WChar* Message;
};

class PictureClasses : public AppContextTest, public ::testing::WithParamInterface<PictureClassCase> {};

TEST_P(PictureClasses, FilesAndCoverPicturesReachTheirDecoders) {
    const PictureClassCase c = GetParam();
    EXPECT_EQ(ClassFindMatch(ContextNode(Ctx), nullptr, CLASS_FMTB, nullptr, nullptr, c.File, nullptr, 0), c.Reader);
    EXPECT_EQ(ClassFindMatch(ContextNode(Ctx), nullptr, CLASS_FMTB, c.ContentType, nullptr, nullptr, nullptr, 0),
              c.Reader);
    // The picture readers' stream and a cover picture of the class: the FourCC upper-cased.
    for (uint32_t flags : {PF_FOURCC | PF_COVER, PF_FOURCC | PF_NOROTATE | PF_COVER}) {
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.PixelFormat.Flags = flags;
        format.Video.PixelFormat.FourCC = FourCCUpper(c.Codec);
        const std::vector<FourCC> classes = ClassesFor(format);
        ASSERT_FALSE(classes.empty());
        EXPECT_EQ(classes.front(), c.Codec);
    }
    EXPECT_EQ(std::u16string(ClassIdGetString(c.Codec, CLASS_STRING_NAME)), c.Name);
    EXPECT_EQ(std::u16string(LangGetText(c.Codec, IMAGE_TEXT_UNSUPPORTED)), c.Message);
}

INSTANTIATE_TEST_SUITE_P(
    Builtin, PictureClasses,
    ::testing::Values(PictureClassCase{CLASS_PNG_, CLASS_RPNG, u"/media/photo.png", u"image/png", u"PNG",
                                       u"This type of PNG image format is not supported."},
                      PictureClassCase{CLASS_TIFF, CLASS_RTIF, u"scan.tiff", u"image/tiff", u"TIFF",
                                       u"This type of TIFF image format is not supported."}),
    [](const auto& info) { return info.param.Codec == CLASS_PNG_ ? std::string("Png") : std::string("Tiff"); });

}  // namespace
