// Arbitrary bytes through the text reader and the XML walk: the document walk with its
// attributes and children, a flat walk and a line read. No crash, hang or overread.
#include <cstdint>

#include "platform/xml_reader.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

void Walk(TextReader* reader, int depth) {
    WChar name[40], value[80];
    while (XmlNextChild(reader, name, 40)) {
        while (XmlReadAttrName(reader, name, 40))
            XmlReadAttrValue(reader, value, 80);
        // Deeper levels are left to XmlNextChild's own skipping.
        if (depth < 64)
            Walk(reader, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Node* stream = FuzzMemoryStream(data, size);
    if (!stream)
        return 0;
    Context* ctx = FuzzContext();
    TextReader reader{};
    if (XmlOpenDocument(&reader, stream, ctx, u"r", size > 0 && data[0] & 1))
        Walk(&reader, 0);
    StreamSeek(stream, 0, 0);
    TextReaderOpen(&reader, stream, ctx);
    WChar name[40];
    while (XmlNextElement(&reader, name, 40))
        XmlReadText(&reader, name, 40);
    StreamSeek(stream, 0, 0);
    TextReaderOpen(&reader, stream, ctx);
    reader.UrlDecode = 1;
    while (TextReaderReadLine(&reader, name, 40))
        ;
    TextReaderOpen(&reader, nullptr, nullptr);
    StreamRelease(stream);
    return 0;
}
