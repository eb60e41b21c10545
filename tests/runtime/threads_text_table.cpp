/*
 * Checks that a text table can be read by three threads while the main thread keeps rewriting the
 * same 64 keys. Readers copy a text into their own buffer and compare it with the two valid
 * versions, so a torn or mixed text fails. The stop flag ends the readers, which are joined before
 * the table is torn down.
 */
#include "runtime/text_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr FourCC kLang = FCC("LANG");
constexpr int kKeys = 64;

// The two texts the writer alternates for a key; a reader must see one of them or none.
std::u16string Version(int key, int which) {
    return (which ? u"second text of key " : u"first of ") + std::u16string(size_t(key % 7) + 1, u'#');
}

TEST(TextTableThreads, ReadersCopyWhileAWriterReplacesAndRemoves) {
    TextTable table;
    TextTableInit(&table, 4096, 1);
    std::atomic<bool> stop{false};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            WChar buffer[64];
            // Runs on past the stop flag up to 200 rounds, so a reader that starts late still does
            // some work.
            for (int round = 0; !stop.load() || round < 200; ++round) {
                // 7 and 64 share no factor, so 64 rounds in a row visit each key once.
                const int key = (round * 7 + r) % kKeys;
                if (TextTableCopy(&table, kLang, key, buffer, 64)) {
                    const std::u16string seen = buffer;
                    EXPECT_TRUE(seen == Version(key, 0) || seen == Version(key, 1)) << key;
                }
                const int id = TextTableEnumId(&table, kLang, round % kKeys);
                EXPECT_TRUE(id >= -1 && id < kKeys);
            }
        });
    }

    for (int round = 0; round < 300; ++round) {
        for (int key = 0; key < kKeys; ++key) {
            const std::u16string text = Version(key, (round + key) & 1);
            TextTableSet(&table, 0, kLang, key, (round + key) % 5 == 0 ? u"" : text.c_str());
        }
    }
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    TextTableDone(&table);
}

}  // namespace
