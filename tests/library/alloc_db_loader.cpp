// The database loader's memory against the file's size: hostile files whose length fields
// claim huge counts, and files cut short, are read through a stream that knows its length
// and through one that does not; the heap never holds much more than the file's size above
// what it held before, whatever the file claims.
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/alloc_counter.h"
#include "tests/library/db_file_map.h"
#include "tests/library/db_test_support.h"

namespace {

struct DbLoaderMemoryTest : DbTest {
    void SetUp() override {
        DbTest::SetUp();
        // A library of a few hundred items: texts, sparse cells, numbers, keywords.
        MakeLibrary();
        DbTable* kw = Table("KWDS");
        const uint32_t word = DbTableNewRow(kw, 0);
        DbColumnSetText(Column("KWDS", "TIT2"), word, u"favourite");
        DbTableCommitRow(kw, word, 1);
        DbTable* items = Table("DICT");
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t row = DbTableNewRow(items, 0);
            const std::u16string title = u"Title " + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i % 10) +
                                         char16_t(u'a' + i / 26 % 26);
            DbColumnSetText(Column("DICT", "FILE"), row, title.c_str());
            DbColumnSetText(Column("DICT", "TIT2"), row, title.c_str());
            DbColumnSetInt(Column("DICT", "TYER"), row, 1950 + i % 60);
            if (i % 3 == 0)
                DbColumnSetInt(Column("DICT", "RSUM"), row, 1000 + i);
            if (i % 7 == 0)
                DbColumnSetData(Column("DICT", "KEYW"), row, &word, 4);
            DbTableCommitRow(items, row, 1);
        }
        good = Save();
        map = MapFile(good);
        ASSERT_EQ(map.Boundaries.back() + 12, good.size());
    }

    // Peak heap bytes above the start while the file loads; the load must fail or succeed
    // as expected.
    long long PeakOfLoad(const std::vector<uint8_t>& bytes, bool sized, bool valid, const std::string& what) {
        StreamRecord record;
        record.Data = bytes;
        Node* stream = NodeCreate(sized ? CLASS_MEMS : CLASS_TREC);
        if (sized)
            NodeSet(stream, STREAM_ATTACH, bytes.data(), bytes.size());
        else
            reinterpret_cast<RecordingStream*>(stream)->Record = &record;
        alloctest::StartMeasuring();
        const int r = DbRootLoad(db, stream);
        const long long peak = alloctest::StopMeasuring();
        StreamRelease(stream);
        if (valid)
            EXPECT_EQ(r, 0) << what;
        else
            EXPECT_LT(r, 0) << what;
        return peak;
    }

    std::vector<uint8_t> good;
    DbFileMap map;
};

// Four times the file (the fresh tree, arrays rounded up, checks' working copies) and a
// fixed part (nodes, one 64 KiB step of a stream that cannot tell its length).
long long Allowed(size_t fileBytes) { return 4 * (long long)fileBytes + 96 * 1024; }

TEST_F(DbLoaderMemoryTest, HugeClaimsAndCutsCostNoMoreThanTheFile) {
    for (bool sized : {true, false}) {
        const std::string how = sized ? "sized stream, " : "stream without length, ";
        // The whole file loads, within the same bound (the old tables stay until the end).
        EXPECT_LE(PeakOfLoad(good, sized, true, how + "whole file"), Allowed(good.size())) << how;
        for (size_t at : map.Lengths)
            for (uint32_t claim : {0xffffffffu, 0x80000000u, 0x01000001u, uint32_t(good.size() + 1)}) {
                std::vector<uint8_t> bad = good;
                DbFilePut32(&bad, at, claim);
                const std::string what = how + "length at " + std::to_string(at) + " = " + std::to_string(claim);
                EXPECT_LE(PeakOfLoad(bad, sized, false, what), Allowed(bad.size())) << what;
            }
        // A table claiming huge numbers of bit blocks.
        for (const auto& table : map.Tables) {
            std::vector<uint8_t> bad = good;
            DbFilePut32(&bad, table.second + 12, 0xffffffffu);
            EXPECT_LE(PeakOfLoad(bad, sized, false, how + table.first), Allowed(bad.size())) << how << table.first;
        }
        for (size_t cut : map.Boundaries) {
            const std::vector<uint8_t> bad(good.begin(), good.begin() + cut);
            const std::string what = how + "cut at " + std::to_string(cut);
            EXPECT_LE(PeakOfLoad(bad, sized, false, what), Allowed(bad.size())) << what;
        }
    }
}

}  // namespace
