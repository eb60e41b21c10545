// Arbitrary pages as web folders: the links of A, AREA and EMBED elements become entries. Byte
// 0 picks the only-known flag; the rest is the page, served as text/html. Every entry's name
// is terminated within its field, its kind is a folder or one of the list's, and the listing
// ends.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/str.h"
#include "tests/fuzz/http_fuzz_transport.h"

namespace {

constexpr const WChar* kFuzzExtensions = u"mp3:A;wav:A;avi:V;m3u:P";
const std::string kFuzzPageHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

bool FuzzKindKnown(int kind) { return kind == 0 || kind == 'D' || kind == 'A' || kind == 'V' || kind == 'P'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    HttpFuzzContext();
    std::string served = kFuzzPageHead;
    served.append(reinterpret_cast<const char*>(data + 1), size - 1);
    HttpFuzzServe(reinterpret_cast<const uint8_t*>(served.data()), served.size(), 0);
    Node* stream = NodeCreate(CLASS_HTTP);
    if (!stream)
        return 0;
    const int onlyKnown = data[0] & 1;
    if (StreamOpenDir(stream, u"http://fuzz.example/dir/") == 0) {
        StreamDirItem item;
        for (size_t entries = 0; StreamEnumDir(stream, kFuzzExtensions, onlyKnown, &item) == 0; ++entries) {
            if (entries > size || StrLen(item.Name) >= STREAM_NAME_CHARS || !FuzzKindKnown(item.Kind) ||
                (onlyKnown && item.Kind == 0))
                abort();
        }
    }
    NodeDelete(stream);
    return 0;
}
