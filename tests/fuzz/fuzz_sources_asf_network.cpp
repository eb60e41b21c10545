// Arbitrary bytes as a Windows Media server's HTTP answer, read by RASH as readerdump runs it:
// the chunk step over the bytes, the header parse over its chunks, the play request when only
// a header came (answered with the same bytes) and, when the first byte asks, a seek's.
#include <cstdint>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "tests/fuzz/reader_fuzz.h"
#include "tests/sources/asf_net_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool registered = [] {
        ClassRegisterTable(ContextNode(DumpContext()), AsfNetStreamTable);
        return true;
    }();
    (void)registered;
    DumpOptions options = FuzzReaderOptions(CLASS_RASH);
    options.SeekMs = data[0] & 1 ? int64_t(data[0]) * 80 : -1;
    AsfNetScript script;
    script.Answers.assign(2, std::vector<uint8_t>(data + 1, data + size));
    Node* input = AsfNetOpen(&script);
    if (!input)
        return 0;
    const DumpResult result = DumpReader(input, options);
    NodeDelete(input);
    // Without a reopen every byte is delivered at most once.
    if (script.Requests.empty())
        FuzzCheckDeliveredOnce(result, options, size);
    return 0;
}
