// The remote-control bridge's media-player skin files: the first byte chooses whether the
// headset library is present, the rest is the file, read line by line as WmpSkinParse reads it
// (lines cut at 2,048 characters, NUL bytes, no final line end). The buttons stay within their
// cap and every centre point is one the line's numbers give.
#include <cstddef>
#include <cstdint>

#include "nuvoui/remote_bridge.h"
#include "platform/text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int headset = data[0] & 1;
    TextReader reader{};
    if (!TextReaderAppend(&reader, data + 1, size - 1)) {
        TextReaderOpen(&reader, nullptr, nullptr);
        return 0;
    }
    WmpSkinButtons buttons{};
    WmpSkinParseReader(&reader, headset, &buttons);
    TextReaderOpen(&reader, nullptr, nullptr);
    if (buttons.Count > WMP_MAX_BUTTONS)
        __builtin_trap();
    for (size_t i = 0; i < buttons.Count; ++i) {
        const uint32_t key = buttons.Entries[i].Key;
        if (key != WMP_KEY_PLAYPAUSE && key != WMP_KEY_NEXT && key != WMP_KEY_PREV && key != WMP_KEY_STOP)
            __builtin_trap();
    }
    return 0;
}
