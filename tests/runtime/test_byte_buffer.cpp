/*
 * Checks a byte queue held in one allocation: writes append at Write, reads hand out bytes from
 * Read onwards, and End marks the usable end, beyond which BYTEBUFFER_SLACK more bytes are
 * allocated. The tests follow data through growing, reading and consuming, and compare the four
 * pointers and the contents after each stage. Growing keeps the read position, consuming moves the
 * unread bytes to the front, and a request that fails must leave everything as it was. Pointers
 * returned by a read or write point into the storage, so they are used before a later call can
 * move it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "runtime/byte_buffer.h"

namespace {

// Owns the storage for one test and starts with all pointers null. Copying it would free the same
// storage twice.
struct Buffer {
    ByteBuffer B{};
    ~Buffer() { ByteBufferFree(&B); }
    size_t Usable() const { return size_t(B.End - B.Begin); }
    size_t Unread() const { return size_t(B.Write - B.Read); }
};

std::vector<uint8_t> Counting(size_t n, uint8_t first = 0)
{
    // The values wrap after 255, so the pattern repeats every 256 bytes.
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(ByteBuffer, AutomaticBlockDoublesFromSixteen)
{
    struct Case {
        size_t Count;
        size_t Usable;
    };
    // Usable size is count plus 256 bytes of slack, rounded up to the block, less the slack again.
    // For 100 that is 356, rounded to 384, leaving 128. For 1000000 it is 62 blocks of 16384,
    // 1015808, leaving 1015552.
    const Case cases[] = {
        {100, 128},              // block 64: 356 rounded to 384
        {1, 64},                 // block 64: 257 rounded to 320
        {1000, 1024},            // block 256: 1256 rounded to 1280
        {1000000, 1015552},      // block capped at 0x4000
    };
    for (const Case& c : cases) {
        Buffer buffer;
        const std::vector<uint8_t> data = Counting(c.Count);
        uint8_t* at = ByteBufferWrite(&buffer.B, data.data(), c.Count, 0);
        ASSERT_EQ(at, buffer.B.Begin);
        EXPECT_EQ(buffer.Usable(), c.Usable) << c.Count;
        EXPECT_EQ(memcmp(at, data.data(), c.Count), 0);
        // The slack past the usable end is part of the allocation (ASan checks the reach).
        memset(buffer.B.End, 0xEE, BYTEBUFFER_SLACK);
    }
}

TEST(ByteBuffer, GrowWithBlockOneAddsExactlyTheSlack)
{
    Buffer buffer;
    ASSERT_EQ(ByteBufferGrow(&buffer.B, 4096, 1), 1);
    EXPECT_EQ(buffer.Usable(), 4096u);
    EXPECT_EQ(buffer.B.Write, buffer.B.Begin);
    EXPECT_EQ(buffer.B.Read, buffer.B.Begin);
    memset(buffer.B.Begin, 0, 4096 + BYTEBUFFER_SLACK);
}

TEST(ByteBuffer, GrowKeepsContentsAndPositions)
{
    Buffer buffer;
    const std::vector<uint8_t> data = Counting(200, 1);
    ByteBufferWrite(&buffer.B, data.data(), 200, 1);
    ByteBufferRead(&buffer.B, 50);
    ASSERT_EQ(ByteBufferGrow(&buffer.B, 100000, 4096), 1);
    // 100000 + 256 needs 25 blocks of 4096, which is 102400 with the slack included.
    EXPECT_EQ(buffer.Usable(), 102400u - BYTEBUFFER_SLACK);
    EXPECT_EQ(buffer.Unread(), 150u);
    EXPECT_EQ(memcmp(buffer.B.Begin, data.data(), 200), 0);
    // A request below what is written keeps what is written.
    ASSERT_EQ(ByteBufferGrow(&buffer.B, 10, 1), 1);
    // The storage shrinks here, but no further than the 200 bytes written. The 50 already read
    // count as well, because the contents are kept from Begin and not from Read.
    EXPECT_EQ(buffer.Usable(), 200u);
    EXPECT_EQ(memcmp(buffer.B.Begin, data.data(), 200), 0);
    EXPECT_EQ(buffer.Unread(), 150u);
}

TEST(ByteBuffer, WritesAppendAndReadsTakeInOrder)
{
    Buffer buffer;
    const std::vector<uint8_t> data = Counting(5000);
    for (size_t done = 0; done < data.size(); done += 100)
        ASSERT_NE(ByteBufferWrite(&buffer.B, data.data() + done, 100, 0), nullptr);
    // A null source reserves room without copying. The 8 bytes count as unread, 5000 + 8, but
    // their contents are not set, so the reads below stop short of comparing them.
    uint8_t* reserved = ByteBufferWrite(&buffer.B, nullptr, 8, 0);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(buffer.Unread(), 5008u);
    const uint8_t* first = ByteBufferRead(&buffer.B, 3000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(memcmp(first, data.data(), 3000), 0);
    // More than is buffered gives null and consumes nothing.
    EXPECT_EQ(ByteBufferRead(&buffer.B, 2009), nullptr);
    EXPECT_EQ(buffer.Unread(), 2008u);
    const uint8_t* rest = ByteBufferRead(&buffer.B, 2000);
    EXPECT_EQ(memcmp(rest, data.data() + 3000, 2000), 0);
}

TEST(ByteBuffer, ConsumeMovesTheUnreadTailToTheFront)
{
    Buffer buffer;
    const std::vector<uint8_t> data = Counting(100);
    ByteBufferWrite(&buffer.B, data.data(), 100, 0);
    ByteBufferRead(&buffer.B, 50);
    ByteBufferConsume(&buffer.B, 0);
    EXPECT_EQ(buffer.B.Read, buffer.B.Begin);
    EXPECT_EQ(buffer.Unread(), 50u);
    EXPECT_EQ(memcmp(buffer.B.Begin, data.data() + 50, 50), 0);

    ByteBufferRead(&buffer.B, 10);
    ByteBufferConsume(&buffer.B, 15);  // ten read and fifteen more
    EXPECT_EQ(buffer.Unread(), 25u);
    // Of the 50 bytes left, values 50 to 99, the 10 read and 15 skipped are gone, so the first one
    // kept is 75.
    EXPECT_EQ(buffer.B.Begin[0], 75);

    ByteBufferRead(&buffer.B, 25);
    ByteBufferConsume(&buffer.B, 0);
    EXPECT_EQ(buffer.B.Write, buffer.B.Begin);
    EXPECT_EQ(buffer.B.Read, buffer.B.Begin);

    ByteBufferWrite(&buffer.B, data.data(), 10, 0);
    ByteBufferConsume(&buffer.B, 1000);  // more than is there: empty
    EXPECT_EQ(buffer.B.Write, buffer.B.Begin);
}

TEST(ByteBuffer, FailedGrowthLeavesTheContents)
{
    Buffer buffer;
    const std::vector<uint8_t> data = Counting(40);
    ByteBufferWrite(&buffer.B, data.data(), 40, 0);
    ByteBufferRead(&buffer.B, 5);
    // A plain copy of the pointers. Comparing it later shows that no pointer moved, not even by a
    // reallocation.
    const ByteBuffer before = buffer.B;
    // Sizes whose allocation cannot be expressed: rejected before any reallocation.
    EXPECT_EQ(ByteBufferGrow(&buffer.B, SIZE_MAX - 100, 1), 0);
    // Adding the slack still fits in size_t here, and it is the rounding up to 4096 that would
    // wrap. In the call above the slack alone wraps, to 155.
    EXPECT_EQ(ByteBufferGrow(&buffer.B, SIZE_MAX - 300, 4096), 0);
    // The 40 bytes already written plus this count wrap to 19. With SIZE_MAX - 250 in the next
    // call that sum fits, and adding the slack overflows.
    EXPECT_EQ(ByteBufferWrite(&buffer.B, nullptr, SIZE_MAX - 20, 0), nullptr);
    EXPECT_EQ(ByteBufferWrite(&buffer.B, nullptr, SIZE_MAX - 250, 1), nullptr);
    EXPECT_EQ(memcmp(&before, &buffer.B, sizeof before), 0);
    EXPECT_EQ(memcmp(ByteBufferRead(&buffer.B, 35), data.data() + 5, 35), 0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorAbortsOnHugeSizes = true;
#elif defined(__has_feature)
// Stands in its own branch because __has_feature may be expanded only by a compiler that defines
// it.
constexpr bool kAllocatorAbortsOnHugeSizes = __has_feature(address_sanitizer);
#else
constexpr bool kAllocatorAbortsOnHugeSizes = false;
#endif

TEST(ByteBuffer, RefusedAllocationLeavesTheContents)
{
    if (kAllocatorAbortsOnHugeSizes)
        GTEST_SKIP() << "AddressSanitizer aborts instead of refusing the allocation";
    Buffer buffer;
    const std::vector<uint8_t> data = Counting(40);
    ByteBufferWrite(&buffer.B, data.data(), 40, 0);
    const ByteBuffer before = buffer.B;
    // Unlike the sizes in the previous test, this one plus the slack does not wrap, so the request
    // gets as far as the allocator and is refused there.
    EXPECT_EQ(ByteBufferGrow(&buffer.B, SIZE_MAX - 4096, 1), 0);
    EXPECT_EQ(ByteBufferWrite(&buffer.B, nullptr, SIZE_MAX / 2, 0), nullptr);
    EXPECT_EQ(memcmp(&before, &buffer.B, sizeof before), 0);
    EXPECT_EQ(memcmp(ByteBufferRead(&buffer.B, 40), data.data(), 40), 0);
}

TEST(ByteBuffer, ResetAndFree)
{
    Buffer buffer;
    ByteBufferWrite(&buffer.B, "abcd", 4, 0);
    ByteBufferRead(&buffer.B, 2);
    uint8_t* begin = buffer.B.Begin;
    ByteBufferReset(&buffer.B);
    // Reset drops the two unread bytes but keeps the storage for reuse, whereas freeing clears all
    // four pointers. A read from the freed buffer then gives null, as there is nothing to take.
    EXPECT_EQ(buffer.B.Begin, begin);
    EXPECT_EQ(buffer.B.Write, begin);
    EXPECT_EQ(buffer.B.Read, begin);
    ByteBufferFree(&buffer.B);
    EXPECT_EQ(buffer.B.Begin, nullptr);
    EXPECT_EQ(buffer.B.Write, nullptr);
    EXPECT_EQ(buffer.B.Read, nullptr);
    EXPECT_EQ(buffer.B.End, nullptr);
    EXPECT_EQ(ByteBufferRead(&buffer.B, 1), nullptr);
}

}  // namespace
