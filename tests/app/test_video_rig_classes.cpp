// The video rig behind videodump runs what the program runs: every class of the program's own
// context that decodes a video content type, every IDCT class and every reader is in the rig's
// context too, whatever the built-in list gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/idct.h"
#include "framework/class_registry.h"
#include "runtime/array.h"
#include "tests/app/app_context_fixture.h"
#include "tests/tools/video_rig.h"

namespace {

std::string RigClassText(FourCC id) {
    return std::string{char(id), char(id >> 8), char(id >> 16), char(id >> 24)};
}

// The rig's context is made before the program's, which then holds the global state (texts,
// routine sets) as at the player's start.
class VideoRigClasses : public AppContextTest {
protected:
    void SetUp() override {
        Rig = VideoRigContext();
        AppContextTest::SetUp();
    }

    std::vector<FourCC> Derived(FourCC base) {
        Array ids{};
        ClassListDerived(ContextNode(Ctx), &ids, base);
        std::vector<FourCC> classes(ArrayBegin<FourCC>(&ids), ArrayBegin<FourCC>(&ids) + ArrayCount<FourCC>(&ids));
        ArrayFree(&ids);
        return classes;
    }

    Context* Rig = nullptr;
};

TEST_F(VideoRigClasses, TheRigHasEveryVideoDecoderIdctAndReaderOfTheProgram) {
    std::vector<FourCC> wanted;
    // A video decoder: any node of the flow that takes a coded video type and is no output.
    for (FourCC id : Derived(CLASS_FLOW)) {
        const NodeClass* cls = ClassFind(Ctx, id);
        const WChar* types = ClassGetString(cls, CLASS_STRING_CONTENTTYPES);
        if (!ClassIsA(cls, CLASS_OUTP) && types && std::u16string(types).find(u"vcodec/") != std::u16string::npos)
            wanted.push_back(id);
    }
    for (FourCC base : {CLASS_IDCT, CLASS_FMTB})
        for (FourCC id : Derived(base))
            wanted.push_back(id);
    for (FourCC id : {FCC("AVC_"), FCC("DIVX"), FCC("MPG1"), FCC("SIDC"), FCC("SIDA"), FCC("RAVC")})
        EXPECT_NE(std::find(wanted.begin(), wanted.end(), id), wanted.end()) << RigClassText(id);
    for (FourCC id : wanted)
        EXPECT_NE(ClassFind(Rig, id), nullptr) << RigClassText(id) << " is missing from the video rig";
}

}  // namespace
