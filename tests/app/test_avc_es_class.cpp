// The raw H.264 reader as the player meets it: chosen for .264 and .h264 files and for its
// content type, and named by its English text.
#include <gtest/gtest.h>

#include <string>

#include "engine/format_reader.h"
#include "framework/class_registry.h"
#include "h264/avc_es_reader.h"
#include "tests/app/app_context_fixture.h"

namespace {

TEST_F(AppContextTest, RawH264FilesAreReadByRavcUnderItsEnglishName) {
    for (const WChar* url : {u"clip.264", u"/media/clip.h264"}) {
        EXPECT_EQ(ClassFindMatch(ContextNode(Ctx), nullptr, CLASS_FMTB, nullptr, nullptr, url, nullptr, 0), CLASS_RAVC)
            << std::u16string(url).size();
    }
    EXPECT_EQ(ClassFindMatch(ContextNode(Ctx), nullptr, CLASS_FMTB, u"video/h264", nullptr, nullptr, nullptr, 0),
              CLASS_RAVC);
    EXPECT_NE(ClassFindMatch(ContextNode(Ctx), nullptr, CLASS_FMTB, nullptr, nullptr, u"clip.m4v", nullptr, 0),
              CLASS_RAVC);
    EXPECT_EQ(std::u16string(ClassIdGetString(CLASS_RAVC, CLASS_STRING_NAME)), u"AVC elementary stream (H264)");
}

}  // namespace
