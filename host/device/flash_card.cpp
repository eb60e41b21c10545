// Storage cards: the removable volumes mounted here, and the folders tests inject.
#include "host/device/flash_card.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "host/device/shell_notify.h"
#include "host/os/search_object.h"
#include "host/os/text.h"
#include "host/os/volume.h"

namespace host {

namespace {

// Lists storage cards through a find-first, find-next pair. FindFirstFlashCard copies the mounted
// volumes and then the injected folders into a CardSearch, and NextCard walks that copy, so later
// injections or clearing don't affect a running search. The injected list is shared by the whole
// process and used only under its mutex.
struct Injected {
    std::mutex Mutex;
    std::vector<std::string> Folders;  // resolved paths
};

Injected& Cards()
{
    // Never deleted, so the list and its mutex outlive static destructors at process exit.
    static Injected* const cards = new Injected;
    return *cards;
}

std::string Resolve(const std::string& folder)
{
    char resolved[PATH_MAX];
    // A folder that can't be resolved, such as one that doesn't exist, is kept as given.
    return realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

struct CardSearch final : SearchObject {
    std::vector<std::string> Folders;
    size_t Next = 0;
};

bool NextCard(CardSearch& search, FIND_DATAW* data)
{
    if (search.Next >= search.Folders.size())
        return false;
    // The folder must not be empty, or substr(1) below would throw; the filter in
    // FindFirstFlashCard ensures that. "/media/card" gives "media/card".
    const std::string& folder = search.Folders[search.Next++];
    *data = FIND_DATAW{};
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    // The name is the path without its leading "/": "\" + name is the card's path.
    const std::u16string name = Utf8ToUtf16(std::string_view(folder).substr(1));
    const size_t n = std::min(name.size(), std::size(data->cFileName) - 1);
    std::copy_n(name.data(), n, data->cFileName);
    data->cFileName[n] = 0;
    return true;
}

}  // namespace

HANDLE FindFirstFlashCard(FIND_DATAW* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* search = new CardSearch;
    search->Folders = RemovableMountPoints();
    {
        std::lock_guard<std::mutex> hold(Cards().Mutex);
        for (const std::string& folder : Cards().Folders) {
            if (std::find(search->Folders.begin(), search->Folders.end(), folder) ==
                search->Folders.end())
                search->Folders.push_back(folder);
        }
    }
    // The root is no card, and a name too long for the record would point elsewhere.
    std::erase_if(search->Folders, [](const std::string& folder) {
        // The length counted includes the leading "/", so a name that passes fits with its
        // terminator and NextCard doesn't cut it.
        return folder.size() < 2 || Utf8ToUtf16(folder).size() >= std::size(FIND_DATAW{}.cFileName);
    });
    if (!NextCard(*search, data)) {
        search->Release();
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    return search;
}

BOOL FindNextFlashCard(HANDLE search, FIND_DATAW* data)
{
    // The pseudo handle is no real object, so it must be ruled out before dynamic_cast looks at
    // it. A search of another kind casts to null and counts as an invalid handle.
    auto* cards = search && search != CurrentThreadPseudoHandle()
                      ? dynamic_cast<CardSearch*>(search) : nullptr;
    if (!cards || !data) {
        SetLastError(cards ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!NextCard(*cards, data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

void StorageCardInjectForTest(const std::string& folder)
{
    const std::string resolved = Resolve(folder);
    {
        std::lock_guard<std::mutex> hold(Cards().Mutex);
        std::vector<std::string>& folders = Cards().Folders;
        if (std::find(folders.begin(), folders.end(), resolved) == folders.end())
            folders.push_back(resolved);
    }
    // Sent after the lock is released, because std::mutex isn't recursive and a listener that
    // lists the cards again would need it.
    ShellNotifyCardsChanged();
}

void StorageCardClearForTest()
{
    {
        std::lock_guard<std::mutex> hold(Cards().Mutex);
        Cards().Folders.clear();
    }
    ShellNotifyCardsChanged();
}

bool StorageCardIsInjected(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> hold(Cards().Mutex);
        // With nothing injected, this spares the file system lookup in Resolve, which runs outside
        // the lock.
        if (Cards().Folders.empty())
            return false;
    }
    const std::string resolved = Resolve(folder);
    std::lock_guard<std::mutex> hold(Cards().Mutex);
    return std::find(Cards().Folders.begin(), Cards().Folders.end(), resolved) !=
           Cards().Folders.end();
}

}  // namespace host
