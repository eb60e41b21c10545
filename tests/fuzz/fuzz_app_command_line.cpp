// Arbitrary UTF-16 through the command line: the tokens read into a buffer of 1-4,096
// characters (exactly sized, so AddressSanitizer sees any write past it), the tokens joined
// again as the program joins its arguments and read back the same, and the whole text
// executed against a recording player. No overrun, no crash, and the re-joined text gives
// the same tokens.
//
// Input: bytes 0-1 the buffer size (1 + value % 4096), the rest the text as UTF-16 units
// (low byte first) in an exactly sized block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "tests/app/command_line_fakes.h"

namespace {

struct FuzzWorld {
    FuzzWorld() {
        ctx = new Context();
        ContextSetGlobal(ctx);
        ContextInitNodes(ctx, PlatformClassTable);
        ClassRegisterTable(ContextNode(ctx), cmdline_test::kCommandLineFakes);
        app = NodeCreate(cmdline_test::kFakeApp);
    }
    Context* ctx;
    Node* app;
};

FuzzWorld& World() {
    static FuzzWorld world;
    return world;
}

bool FuzzBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::vector<std::u16string> FuzzTokens(const WChar* text) {
    std::vector<std::u16string> tokens;
    std::vector<WChar> buffer(CMDLINE_TOKEN_CHARS);
    while (CmdLineNextToken(&text, buffer.data(), buffer.size()))
        tokens.emplace_back(buffer.data());
    return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    FuzzWorld& w = World();
    const size_t capacity = 1 + (size_t(data[0] | data[1] << 8) % 4096);
    const size_t units = (size - 2) / 2;
    auto text = std::make_unique<WChar[]>(units + 1);
    for (size_t i = 0; i < units; ++i)
        text[i] = WChar(data[2 + 2 * i] | data[3 + 2 * i] << 8);
    text[units] = 0;

    // Tokens into the small buffer: always terminated inside it, never longer.
    auto buffer = std::make_unique<WChar[]>(capacity);
    const WChar* cursor = text.get();
    while (CmdLineNextToken(&cursor, buffer.get(), capacity)) {
        size_t length = 0;
        while (length < capacity && buffer[length])
            ++length;
        if (length >= capacity)
            abort();
    }
    if (*cursor)
        abort();

    // Joined again as the program joins its arguments: the same tokens.
    const std::vector<std::u16string> tokens = FuzzTokens(text.get());
    std::u16string joined;
    for (const std::u16string& token : tokens) {
        const bool quote = token.empty() ||
                           std::any_of(token.begin(), token.end(), FuzzBlank);
        joined += quote ? u"\"" + token + u"\" " : token + u" ";
    }
    if (FuzzTokens(joined.c_str()) != tokens)
        abort();

    cmdline_test::Fakes() = cmdline_test::FakeRecord{};
    cmdline_test::Fakes().HandlerTakes = (data[0] & 1) != 0;
    CmdLineExecute(w.app, text.get());
    return 0;
}
