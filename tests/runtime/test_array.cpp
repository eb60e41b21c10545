/*
 * Checks a growable array of raw bytes by building small arrays, editing them and comparing the
 * outcome with values written out by hand or, for sorting, with std::sort. ArrayAppend,
 * ArrayInsert and ArrayRemove count in bytes, while the search, sort and shuffle calls also take
 * an element size. A typical test fills an OwnedArray through Fill, runs one operation and reads
 * the storage back through Contents. Where an element count is passed, -1 stands for the whole
 * array and a smaller number limits the call to the leading elements. The random tests use fixed
 * seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/array.h"

namespace {

int CompareInt(void*, const void* element, const void* key)
{
    // The copies avoid assuming that either pointer is aligned for an int. Comparing rather than
    // subtracting keeps values that lie far apart from overflowing.
    int a, b;
    memcpy(&a, element, sizeof a);
    memcpy(&b, key, sizeof b);
    return a < b ? -1 : a > b;
}

struct Entry {  // 12 bytes, ordered by Key alone
    int32_t Key;
    int32_t A;
    int32_t B;
};
// Three 4-byte fields fill the 12 bytes, so there is no padding and SameBytes may compare entries
// with memcmp.
static_assert(sizeof(Entry) == 12);

int CompareEntry(void*, const void* element, const void* key)
{
    // Because only the leading Key is read, entries with equal keys count as equal whatever A and
    // B hold. The sorted insert and the unique sort tests depend on that.
    return CompareInt(nullptr, element, key);  // Key is the first field
}

// An Array owning its storage for the length of a test.
struct OwnedArray : Array {
    // Starts with null pointers and zero capacity, the empty state the first append grows from.
    // The destructor also runs after a test has called ArrayFree itself, so freeing an already
    // freed array has to be harmless.
    OwnedArray() : Array{} {}
    ~OwnedArray() { ArrayFree(this); }
};

template <class T> std::vector<T> Contents(const Array& a)
{
    return std::vector<T>(ArrayBegin<T>(&a), ArrayEnd<T>(&a));
}

bool SameBytes(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    // The empty check comes first because data() of an empty vector may be null, which memcmp must
    // not be given even for zero bytes.
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(Entry)) == 0);
}

// Returns void because ASSERT_TRUE needs that. A failed append leaves only this helper, and the
// calling test goes on. An empty vector appends zero bytes from a pointer that may be null, and
// that must succeed too.
template <class T> void Fill(Array* a, const std::vector<T>& values)
{
    ArrayClear(a);
    ASSERT_TRUE(ArrayAppend(a, values.data(), values.size() * sizeof(T), 0));
}

}  // namespace

TEST(ArrayReserve, PicksTheBlockAndRoundsTheCapacity)
{
    struct Case {
        size_t Size, Block, Capacity;
    };
    // Columns are the requested bytes, the block (0 lets the array choose) and the capacity
    // expected. The request is rounded up to a multiple of the block: 200000 needs 13 blocks of
    // 16384, which is 212992, and 100 with block 7 needs 15 blocks, 105. An exact multiple such as
    // 128 gains nothing, and a request of 0 allocates nothing.
    const Case cases[] = {
        {1000, 0, 1024},      // block 128
        {200000, 0, 212992},  // block 16384
        {1, 0, 16},           {127, 0, 128}, {128, 0, 128},   // block 32 at 128 bytes
        {1u << 20, 0, 1u << 20}, {100, 7, 105}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        OwnedArray a;
        EXPECT_TRUE(ArrayReserve(&a, c.Size, c.Block));
        EXPECT_EQ(a.Capacity, c.Capacity) << "size " << c.Size << " block " << c.Block;
        EXPECT_EQ(ArraySize(&a), 0u);
    }
}

TEST(ArrayReserve, NeverShrinksAndKeepsTheContents)
{
    OwnedArray a;
    const std::vector<int> values = {1, 2, 3};
    Fill(&a, values);
    ASSERT_TRUE(ArrayReserve(&a, 1000, 0));
    EXPECT_EQ(a.Capacity, 1024u);
    ASSERT_TRUE(ArrayReserve(&a, 10, 0));
    EXPECT_EQ(a.Capacity, 1024u);
    EXPECT_EQ(Contents<int>(a), values);
}

TEST(ArrayReserve, FailsWithoutChangingTheArray)
{
    OwnedArray a;
    Fill<int>(&a, {7});
    // Copies only the plain Array part, pointers and capacity, not the bytes behind them. It has
    // no freeing destructor, so the storage is still released once.
    const Array before = a;
    // Rounding this size up to a multiple of 16 or of any larger power of two would pass SIZE_MAX
    // and wrap to 0, so the request has to be refused rather than granted as a tiny block.
    EXPECT_FALSE(ArrayReserve(&a, SIZE_MAX - 8, 0));
    // The array holds 4 bytes, and 4 + SIZE_MAX wraps to 3. Without an overflow check the append
    // would seem to fit.
    EXPECT_FALSE(ArrayAppend(&a, nullptr, SIZE_MAX, 0));
    EXPECT_EQ(memcmp(&before, static_cast<Array*>(&a), sizeof before), 0);
}

TEST(Array, EditingOperations)
{
    OwnedArray a;
    ASSERT_TRUE(ArrayAppend(&a, "abcdef", 6, 0));
    ASSERT_TRUE(ArrayInsert(&a, 2, "XY", 2, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), ArraySize(&a)), "abXYcdef");
    EXPECT_FALSE(ArrayInsert(&a, 9, "Z", 1, 0)) << "offset past the end";
    // Offset 8 equals the size, so this insert is an append and is allowed, while 9 above was
    // refused. The text is now abXYcdefZ, and removing 3 bytes at offset 1 takes out bXY.
    ASSERT_TRUE(ArrayInsert(&a, 8, "Z", 1, 0));
    ArrayRemove(&a, 1, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), ArraySize(&a)), "acdefZ");
    ArrayRemove(&a, 4, 100);  // clamped to the end
    ArrayRemove(&a, 10, 1);   // past the end: nothing
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), ArraySize(&a)), "acde");
    ArrayRemoveBack(&a, 1);
    EXPECT_EQ(ArraySize(&a), 3u);
    ArrayRemoveBack(&a, 100);
    EXPECT_EQ(ArraySize(&a), 0u);
    // The array is empty but still has its storage here. The test reads the five bytes only after
    // ArrayZero has cleared them.
    ASSERT_TRUE(ArraySetSize(&a, 5, 0));
    ArrayZero(&a);
    EXPECT_EQ(Contents<uint8_t>(a), std::vector<uint8_t>(5, 0));
    const size_t capacity = a.Capacity;
    ArrayClear(&a);
    EXPECT_EQ(ArraySize(&a), 0u);
    EXPECT_EQ(a.Capacity, capacity) << "clear keeps the storage";
    ArrayFree(&a);
    EXPECT_EQ(a.Begin, nullptr);
    EXPECT_EQ(a.End, nullptr);
    EXPECT_EQ(a.Capacity, 0u);
    EXPECT_EQ(ArraySize(nullptr), 0u);
}

TEST(Array, CopyAndEqual)
{
    OwnedArray a, b, empty;
    Fill<int>(&a, {1, 2, 3});
    ASSERT_TRUE(ArrayCopy(&b, &a));
    EXPECT_TRUE(ArrayEqual(&a, &b));
    // The copy must have storage of its own, otherwise shortening b below would not be an
    // independent edit.
    EXPECT_NE(a.Begin, b.Begin);
    ArrayRemoveBack(&b, sizeof(int));
    EXPECT_FALSE(ArrayEqual(&a, &b));
    EXPECT_TRUE(ArrayEqual(nullptr, &empty)) << "a null array counts as empty";
    EXPECT_FALSE(ArrayEqual(nullptr, &a));
    // b still holds two ints at this point, so copying an empty array has to drop the old
    // contents.
    ASSERT_TRUE(ArrayCopy(&b, &empty));
    EXPECT_EQ(ArraySize(&b), 0u);
}

TEST(ArrayAppendString, JoinsOrKeepsTheTextsApart)
{
    struct Case {
        int Join;
        std::u16string Expected;  // with the terminators
    };
    // The lengths are given explicitly because a string built from the bare literal would stop at
    // the first terminator. Joining writes over the previous terminator, so only the last one is
    // left.
    const Case cases[] = {
        {1, std::u16string(u"abcd\0", 5)},
        {0, std::u16string(u"ab\0cd\0", 6)},
    };
    for (const Case& c : cases) {
        OwnedArray a;
        ASSERT_TRUE(ArrayAppendString(&a, u"ab", c.Join, 0));
        ASSERT_TRUE(ArrayAppendString(&a, u"", c.Join, 0));
        ASSERT_TRUE(ArrayAppendString(&a, u"cd", c.Join, 0));
        std::u16string expected = c.Expected;
        // Index 3 is just after "ab" and its terminator, which makes the expected text "ab", an
        // empty text and "cd", 7 units in all.
        if (!c.Join)  // the empty text adds its own terminator between the two
            expected.insert(3, 1, u'\0');
        EXPECT_EQ(std::u16string(ArrayBegin<char16_t>(&a), ArrayEnd<char16_t>(&a)), expected)
            << "join " << c.Join;
    }
    OwnedArray a;
    ASSERT_TRUE(ArrayAppendString(&a, nullptr, 0, 0));
    EXPECT_EQ(ArrayCount<char16_t>(&a), 1u) << "null appends an empty text";
    ASSERT_TRUE(ArrayAppendString(&a, nullptr, 1, 0));
    EXPECT_EQ(ArrayCount<char16_t>(&a), 1u);
}

TEST(ArrayFind, BinaryAndLinearSearch)
{
    OwnedArray a;
    int found = -1;
    const int key0 = 5;
    // found starts at -1, so reading 0 afterwards proves that the call wrote it even with nothing
    // to search.
    EXPECT_EQ(ArrayFind(&a, -1, 4, &key0, CompareInt, nullptr, &found), 0);
    EXPECT_EQ(found, 0) << "empty array";

    Fill<int>(&a, {10, 20, 30});
    struct Case {
        int Key;
        bool Sorted;
        int Index, Found;
    };
    // With a comparator the result for a missing key is where it would be inserted: 15 gives 1,
    // between 10 and 20. Without one the search is linear and a missing key gives the element
    // count, so 25 gives 3 and not 2.
    const Case cases[] = {
        {5, true, 0, 0},   {10, true, 0, 1},  {15, true, 1, 0}, {30, true, 2, 1},
        {35, true, 3, 0},  {20, false, 1, 1}, {25, false, 3, 0},
    };
    for (const Case& c : cases) {
        const int index = ArrayFind(&a, -1, 4, &c.Key, c.Sorted ? CompareInt : nullptr, nullptr,
                                    &found);
        EXPECT_EQ(index, c.Index) << "key " << c.Key << " sorted " << c.Sorted;
        EXPECT_EQ(found, c.Found) << "key " << c.Key << " sorted " << c.Sorted;
    }
    const int key = 30;
    // Only 10 and 20 are searched, so 30 is reported missing at index 2 although it is stored
    // exactly there.
    EXPECT_EQ(ArrayFind(&a, 2, 4, &key, CompareInt, nullptr, &found), 2) << "count limits";
    EXPECT_EQ(found, 0);
}

TEST(ArrayInsertSorted, InsertsInPlaceAndOverwritesEqual)
{
    OwnedArray a;
    for (const Entry& e : {Entry{30, 0, 0}, Entry{10, 0, 0}, Entry{20, 0, 0}})
        ASSERT_GE(ArrayInsertSorted(&a, -1, sizeof e, &e, CompareEntry, nullptr, 0), 0);
    const Entry replacement{20, 7, 8};
    const size_t size = ArraySize(&a);
    // The result is the index of the element: 20 sits at 1 between 10 and 30. The whole new entry
    // replaces the old one, which is why A reads 7 afterwards.
    EXPECT_EQ(ArrayInsertSorted(&a, -1, sizeof replacement, &replacement, CompareEntry, nullptr, 0), 1);
    EXPECT_EQ(ArraySize(&a), size) << "an equal element is overwritten, not added";
    const std::vector<Entry> entries = Contents<Entry>(a);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Key, 10);
    EXPECT_EQ(entries[1].Key, 20);
    EXPECT_EQ(entries[1].A, 7);
    EXPECT_EQ(entries[2].Key, 30);

    const Entry missing{25, 0, 0};
    EXPECT_EQ(ArrayRemoveKey(&a, -1, sizeof missing, &missing, CompareEntry, nullptr), 0);
    EXPECT_EQ(ArrayRemoveKey(&a, -1, sizeof replacement, &replacement, CompareEntry, nullptr), 1);
    EXPECT_EQ(ArrayCount<Entry>(&a), 2u);
}

TEST(ArraySort, UniqueKeepsOneOfEachRun)
{
    OwnedArray a;
    Fill<int>(&a, {2, 1, 3, 2, 1, 2});
    ArraySort(&a, -1, 4, CompareInt, nullptr, 1);
    EXPECT_EQ(Contents<int>(a), (std::vector<int>{1, 2, 3}));
}

TEST(ArraySort, CountLimitsTheSortedPart)
{
    OwnedArray a;
    Fill<int>(&a, {3, 1, 3, 2, 9, 0});
    // The first four, 3 1 3 2, become 1 2 3 once the repeated 3 is dropped. The untouched tail 9 0
    // then moves down to close the gap, so the array ends with five elements.
    ArraySort(&a, 4, 4, CompareInt, nullptr, 1);
    EXPECT_EQ(Contents<int>(a), (std::vector<int>{1, 2, 3, 9, 0}));
    Fill<int>(&a, {5});
    ArraySort(&a, -1, 4, CompareInt, nullptr, 1);
    EXPECT_EQ(Contents<int>(a), (std::vector<int>{5}));
}

// Random arrays of every length up to 300 (quicksort splits from 18 elements on), with
// few or many distinct values, against std::sort.
TEST(ArraySort, MatchesStdSortOnRandomInts)
{
    std::mt19937 rng(1);
    for (int n = 0; n <= 300; ++n) {
        // Range 3 gives only -1, 0 and 1, hence long runs of equal values. The widest range makes
        // duplicates rare.
        for (int range : {3, 1000, 1 << 30}) {
            for (int unique : {0, 1}) {
                std::vector<int> values(static_cast<size_t>(n));
                for (int& v : values)
                    v = int(rng() % unsigned(range)) - range / 2;
                OwnedArray a;
                Fill(&a, values);
                ArraySort(&a, -1, 4, CompareInt, nullptr, unique);
                std::sort(values.begin(), values.end());
                if (unique)
                    values.erase(std::unique(values.begin(), values.end()), values.end());
                ASSERT_EQ(Contents<int>(a), values) << "n " << n << " range " << range;
            }
        }
    }
}

TEST(ArraySort, MatchesStdSortOnRandom12ByteElements)
{
    std::mt19937 rng(2);
    // Orders by all three fields, unlike CompareEntry, so that binary_search below finds an entry
    // only if every field matches.
    auto whole = [](const Entry& x, const Entry& y) {
        return std::tie(x.Key, x.A, x.B) < std::tie(y.Key, y.A, y.B);
    };
    for (int n = 0; n <= 120; ++n) {
        for (int unique : {0, 1}) {
            std::vector<Entry> values(static_cast<size_t>(n));
            for (Entry& e : values)
                e = Entry{int32_t(rng() % 20), int32_t(rng()), int32_t(rng())};
            OwnedArray a;
            Fill(&a, values);
            ArraySort(&a, -1, sizeof(Entry), CompareEntry, nullptr, unique);
            std::vector<Entry> sorted = Contents<Entry>(a);

            // Only the keys are compared in order, since the order among entries with equal keys
            // is not fixed, nor is which of them a unique sort keeps. With 20 possible keys and up
            // to 120 entries, such ties are common.
            std::vector<int32_t> keys, expectedKeys;
            for (const Entry& e : sorted)
                keys.push_back(e.Key);
            for (const Entry& e : values)
                expectedKeys.push_back(e.Key);
            std::sort(expectedKeys.begin(), expectedKeys.end());
            if (unique)
                expectedKeys.erase(std::unique(expectedKeys.begin(), expectedKeys.end()),
                                   expectedKeys.end());
            ASSERT_EQ(keys, expectedKeys) << "n " << n;

            // The elements themselves travel whole: each one kept is one of the input.
            std::sort(values.begin(), values.end(), whole);
            for (const Entry& e : sorted)
                ASSERT_TRUE(std::binary_search(values.begin(), values.end(), e, whole));
            // Without unique nothing may be lost or doubled, so both sides, put in the same full
            // order, must agree byte for byte.
            if (!unique) {
                std::sort(sorted.begin(), sorted.end(), whole);
                ASSERT_TRUE(SameBytes(sorted, values));
            }
        }
    }
}

TEST(ArrayShuffle, FollowsItsLinearCongruentialGenerator)
{
    struct Case {
        uint32_t Seed;
        std::vector<int> Expected;  // worked out by hand from x = x * 134775813 + 2428929
    };
    // The array starts as 0, 1, 2 and so on, so each expected row is the permutation itself.
    // Multiplier and increment are both odd, so x changes parity at each step. The last two rows
    // check that one or no element is left alone.
    const Case cases[] = {
        {0, {4, 1, 0, 2, 3}},
        {1, {2, 4, 1, 3, 0}},
        {3, {4, 5, 0, 1, 6, 2, 3}},
        {7, {0, 1}},  // the generator's low bit alternates: two elements never swap
        {9, {0}},
        {9, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> values(c.Expected.size());
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = int(i);
        OwnedArray a;
        Fill(&a, values);
        ArrayShuffle(&a, 4, c.Seed);
        EXPECT_EQ(Contents<int>(a), c.Expected) << "seed " << c.Seed;
    }
}

TEST(ArrayShuffle, MovesWholeElementsOfAnySize)
{
    OwnedArray a, b;
    std::vector<Entry> values;
    // A and B are derived from Key, so an entry whose 12 bytes were not moved together would show
    // up. The keys are distinct, and sorting by them must restore the input exactly.
    for (int i = 0; i < 50; ++i)
        values.push_back(Entry{i, -i, i * 3});
    Fill(&a, values);
    Fill(&b, values);
    ArrayShuffle(&a, sizeof(Entry), 77);
    ArrayShuffle(&b, sizeof(Entry), 77);
    EXPECT_TRUE(ArrayEqual(&a, &b)) << "the same seed gives the same permutation";
    std::vector<Entry> shuffled = Contents<Entry>(a);
    EXPECT_FALSE(SameBytes(shuffled, values));
    std::sort(shuffled.begin(), shuffled.end(),
              [](const Entry& x, const Entry& y) { return x.Key < y.Key; });
    EXPECT_TRUE(SameBytes(shuffled, values));
}
