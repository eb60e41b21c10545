/*
 * Checks the search for storage cards, which joins the removable mounts of the running machine
 * with folders injected for a test. Listed walks the search from first to last card and returns
 * absolute paths. Injected folders must also carry the card attributes in ordinary file queries
 * and listings. The injected set outlives a single call, so the fixture clears it after each test,
 * before the folders themselves go.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/flash_card.h"
#include "host/os/file.h"
#include "host/os/text.h"
#include "host/os/volume.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

class FlashCards : public TempFolder {
protected:
    void TearDown() override
    {
        StorageCardClearForTest();
        TempFolder::TearDown();
    }

    // Every card the functions list, as paths.
    static std::vector<std::string> Listed()
    {
        std::vector<std::string> paths;
        FIND_DATAW card{};
        HANDLE search = FindFirstFlashCard(&card);
        // Having no card at all is reported as a null handle with the same error that ends a
        // running search.
        if (!search) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
            return paths;
        }
        do {
            EXPECT_EQ(card.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
            // A card's name comes without its leading slash, which is put back here to compare it
            // with full paths.
            paths.push_back("/" + Utf16ToUtf8(card.cFileName));
        } while (FindNextFlashCard(search, &card));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return paths;
    }
};

TEST_F(FlashCards, InjectedFoldersFollowTheMountedCards)
{
    std::filesystem::create_directories(Root + "/Storage Card");
    std::filesystem::create_directories(Root + "/SD");
    // Cards are listed under their resolved path, and the temporary folder may itself lie behind a
    // link.
    const std::string resolved = std::filesystem::canonical(Root).string();
    // The machine running the tests may have real cards mounted. They come first in the list, so
    // the expectation starts from them.
    std::vector<std::string> expected = RemovableMountPoints();
    EXPECT_EQ(Listed(), expected);

    StorageCardInjectForTest(Root + "/Storage Card");
    // The doubled slash must vanish from the listed path, and the folder injected twice must
    // appear once, at its first place.
    StorageCardInjectForTest(Root + "//SD");
    StorageCardInjectForTest(Root + "/Storage Card");
    expected.push_back(resolved + "/Storage Card");
    expected.push_back(resolved + "/SD");
    EXPECT_EQ(Listed(), expected);

    StorageCardClearForTest();
    EXPECT_EQ(Listed(), RemovableMountPoints());
}

TEST_F(FlashCards, InjectedFoldersCarryTheCardAttributeInFileListings)
{
    std::filesystem::create_directories(Root + "/card");
    std::filesystem::create_directories(Root + "/plain");
    const DWORD card = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    // Taken before the injection, to show that the extra attribute comes from it and not from the
    // folder.
    EXPECT_EQ(GetFileAttributesW(Path("card").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    StorageCardInjectForTest(Root + "/card");
    EXPECT_EQ(GetFileAttributesW(Path("card").c_str()), card);
    EXPECT_EQ(GetFileAttributesW(Path("plain").c_str()), FILE_ATTRIBUTE_DIRECTORY);

    FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((Path("") + u"*").c_str(), &entry);
    ASSERT_NE(find, nullptr);
    int seen = 0;
    do {
        const bool isCard = std::u16string(entry.cFileName) == u"card";
        EXPECT_EQ(entry.dwFileAttributes, isCard ? card : FILE_ATTRIBUTE_DIRECTORY);
        ++seen;
    } while (FindNextFileW(find, &entry));
    EXPECT_TRUE(FindClose(find));
    // Without the count the loop would also pass if one of the folders never came up.
    EXPECT_EQ(seen, 2);
}

TEST_F(FlashCards, SearchHandlesAreCheckedAndClosedLikeFolderSearches)
{
    FIND_DATAW data{};
    EXPECT_FALSE(FindNextFlashCard(nullptr, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    std::filesystem::create_directories(Root + "/card");
    StorageCardInjectForTest(Root + "/card");
    HANDLE search = FindFirstFlashCard(&data);
    ASSERT_NE(search, nullptr);
    // A card search is no folder listing, and the other way round.
    EXPECT_FALSE(FindNextFileW(search, &data));
    // A handle refused by the wrong function must stay usable: both searches are still closed
    // successfully below.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE listing = FindFirstFileW((Path("") + u"/*").c_str(), &data);
    ASSERT_NE(listing, nullptr);
    EXPECT_FALSE(FindNextFlashCard(listing, &data));
    EXPECT_TRUE(FindClose(listing));
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(FindFirstFlashCard(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace host
