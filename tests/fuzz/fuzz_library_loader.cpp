// Arbitrary bytes as "library.db": refused with an error, or loaded whole; what loads saves
// to a file that loads again and saves to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/library_fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Node* db = FuzzDatabase();
    while (Node* table = AsTree(db)->FirstChild)
        NodeDelete(table);
    if (FuzzLoadDatabase(db, data, size) != 0)
        return 0;
    const std::vector<uint8_t> saved = FuzzSaveDatabase(db);
    if (FuzzLoadDatabase(db, saved.data(), saved.size()) != 0)
        abort();
    if (FuzzSaveDatabase(db) != saved)
        abort();
    return 0;
}
