/*
 * Exercises the modelled crypto provider, random source and COM start-up through their public
 * calls, checking return values together with last-error codes. A crypto handle runs through
 * acquire, use and release, and afterwards the same handle must be refused with
 * ERROR_INVALID_HANDLE. The count of held contexts is process state, so it is compared with a
 * starting value, while COM starts are counted per thread and have to be balanced by the test that
 * made them.
 */
#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/os/com.h"
#include "host/os/crypto.h"

namespace host {
namespace {

TEST(CryptoModel, OnlyVerifyContextsOfTheFullRsaTypeAreHanded)
{
    struct Case {
        DWORD Type;
        DWORD Flags;
        const char16_t* Container;
        DWORD Error;  // 0: acquired
    };
    const Case cases[] = {
        {PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, nullptr, 0},
        {PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, u"", 0},
        {PROV_RSA_FULL, 0, nullptr, NTE_BAD_FLAGS},
        {PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, u"keys", NTE_BAD_FLAGS},
        {PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | 0x8, nullptr, NTE_BAD_FLAGS},
        {24, CRYPT_VERIFYCONTEXT, nullptr, NTE_BAD_PROV_TYPE},
    };
    // Counting from a baseline keeps the test independent of contexts that other code in the
    // process still holds.
    const int before = CryptModelHeldContexts();
    for (const Case& c : cases) {
        HCRYPTPROV provider = 0;
        const BOOL acquired = CryptAcquireContextW(&provider, c.Container, nullptr, c.Type, c.Flags);
        EXPECT_EQ(acquired, c.Error == 0) << c.Flags;
        if (!acquired) {
            EXPECT_EQ(GetLastError(), c.Error);
            continue;
        }
        EXPECT_EQ(CryptModelHeldContexts(), before + 1);
        EXPECT_TRUE(CryptReleaseContext(provider, 0));
        // The handle is dead after its first release, so a second one fails and must not lower the
        // count again.
        EXPECT_FALSE(CryptReleaseContext(provider, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(CryptModelHeldContexts(), before);
}

TEST(CryptoModel, RandomBytesNeedAHeldContext)
{
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT));
    // 64 random bytes are all zero, or equal to the next 64, practically never.
    uint8_t first[64] = {};
    uint8_t second[64] = {};
    const uint8_t zero[64] = {};
    ASSERT_TRUE(CryptGenRandom(provider, sizeof(first), first));
    // CeGenRandom takes no provider, so it works without a context; below it also accepts zero
    // bytes with a null buffer.
    ASSERT_TRUE(CeGenRandom(sizeof(second), second));
    EXPECT_NE(memcmp(first, zero, sizeof(first)), 0);
    EXPECT_NE(memcmp(first, second, sizeof(first)), 0);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    EXPECT_FALSE(CryptGenRandom(provider, sizeof(first), first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CeGenRandom(0, nullptr));
}

TEST(ComModel, EachThreadCountsItsOwnStarts)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoModelThreadCount(), 0);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    EXPECT_EQ(CoModelThreadCount(), 2);
    CoUninitialize();
    CoUninitialize();
    // One call more than the two starts. The count has to stop at 0 rather than reach -1, or the
    // next start would not answer S_OK as a first one.
    CoUninitialize();
    EXPECT_EQ(CoModelThreadCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

}  // namespace
}  // namespace host
