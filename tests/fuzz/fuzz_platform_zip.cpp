// Arbitrary archives: find the directory, walk every entry and read each member whole,
// with a backward and a forward seek on the way. No crash, hang or overread.
#include <cstdint>

#include "platform/zip_archive.h"
#include "tests/fuzz/platform_fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Node* stream = FuzzMemoryStream(data, size);
    if (!stream)
        return 0;
    ZipArchive archive;
    if (ZipOpen(&archive, stream, size > 0 && data[0] == 'P')) {
        WChar name[STREAM_NAME_CHARS];
        ZipEntry entry;
        for (int n = 0; n < 64 && ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry); ++n) {
            Node* member = ZipOpenEntry(stream, &entry);
            if (!member)
                continue;
            uint8_t buffer[1500];
            size_t got = 0;
            StreamRead(member, buffer, 100, &got);
            StreamSeek(member, 10, 0);
            StreamSeek(member, 3000, 1);
            // Members inflate at most a few MiB here: the reads stop at the first error.
            for (int reads = 0; reads < 2000 && StreamRead(member, buffer, sizeof(buffer), &got) == 0;)
                ++reads;
            StreamRelease(member);
        }
    }
    StreamRelease(stream);
    return 0;
}
