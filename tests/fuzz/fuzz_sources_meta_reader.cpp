// Arbitrary bytes opened by the metadata reader through a stream class of its own URL scheme,
// with the WAV and AIFF readers behind it: the owner's loop always ends, with the facts
// reported or an error, and everything it built goes with the node.
#include <cstdint>
#include <cstdlib>

#include "engine/audio_output.h"
#include "engine/codec.h"
#include "engine/meta_reader.h"
#include "engine/null_outputs.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/meta_reader_test_stream.h"
#include "tests/sources/reader_dump.h"

namespace {

constexpr int kFuzzMaxSteps = 100000;
constexpr const char16_t* kFuzzUrl = u"mtrdtest://fuzz/input";

Context* FuzzContext() {
    static Context* ctx = [] {
        Context* c = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, VOUTClassTable,
                                      AOUTClassTable, NullOutputClassTable, FormatManagerTable,
                                      MetaTestStreamTable})
            ClassRegisterTable(ContextNode(c), table);
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzContext();
    MetaTestFiles()[kFuzzUrl].Data.assign(data, data + size);
    Node* mtrd = NodeCreate(CLASS_MTRD);
    if (!mtrd)
        abort();
    const std::u16string url(kFuzzUrl);
    int r = NodeSet(mtrd, FMNG_URL, url.c_str(), (url.size() + 1) * sizeof(char16_t));
    if (r == 0) {
        int steps = 0;
        while ((r = FormatManagerProcess(mtrd)) == 0 || r == ERR_DEVICEERROR)
            if (++steps > kFuzzMaxSteps)
                abort();
    }
    NodeDelete(mtrd);
    MetaTestFiles().clear();
    return 0;
}
