// Without any media-object codec library beside the program, none of the wrapper's classes
// registers, so codec choice falls back to the player's own decoders.
#include <gtest/gtest.h>

#include "audio/dmo/dmo_codec.h"
#include "framework/class_registry.h"
#include "tests/engine/engine_test_context.h"

namespace {

TEST_F(EngineTest, DmoClassesStayAbsentWithoutTheirLibraries)
{
    node.Register(DmoClassTable);
    for (FourCC id : {CLASS_WMV_, CLASS_WMS_, CLASS_WMVA, CLASS_WMA_, CLASS_WMAV, CLASS_WMP3,
                      CLASS_WMAF, CLASS_WMVF}) {
        const NodeClass* cls = ClassFind(node.Ctx, id);
        EXPECT_TRUE(!cls || cls->State != CLASS_READY) << std::hex << id;
    }
    EXPECT_EQ(NodeCreate(CLASS_WMA_), nullptr);
}

}  // namespace
