// Arbitrary text as a language file, read as English and as another language.
#include <cstdint>

#include "platform/lang_file.h"
#include "tests/fuzz/platform_fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Node* stream = FuzzMemoryStream(data, size);
    if (!stream)
        return 0;
    Context* ctx = FuzzContext();
    ctx->Platform.Lang = size > 0 && data[0] & 1 ? FCC("DE__") : FCC("EN__");
    LangLoadFile(stream);
    StreamRelease(stream);
    TextTableClear(LangGetTable());
    return 0;
}
