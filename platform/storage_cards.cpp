// Storage cards: through the flash-card functions when the device has them, else the root
// folder's entries that the system marks as mounted cards.
#include <mutex>

#include "host/os/file.h"
#include "platform/folders.h"
#include "platform/platform_init.h"

namespace {

// A card index becomes a folder path by walking the system's list again from its start on every
// call. StorageCardGetPath first settles whether index 0 means the documents folder, then
// BindFlashCards decides between FlashCard and MarkedFolder. Both build the path with CardPath and
// return 0 when the index lies past the last card.
constexpr host::DWORD kCardAttributes =
    host::FILE_ATTRIBUTE_DIRECTORY | host::FILE_ATTRIBUTE_TEMPORARY;

std::mutex& CardLock() {
    static std::mutex lock;
    return lock;
}

// The flash-card functions, bound on first use.
bool BindFlashCards(PlatformFunctions& f) {
    std::lock_guard<std::mutex> hold(CardLock());
    // The flag is set before loading, so a failed attempt is not repeated on later calls.
    if (!f.NoteProjTried) {
        f.NoteProjTried = 1;
        f.NoteProj = host::LoadLibraryW(u"note_prj.dll");
        DllGetProc(&f.NoteProj, &f.FindFirstFlashCard, u"FindFirstFlashCard", 0);
        DllGetProc(&f.NoteProj, &f.FindNextFlashCard, u"FindNextFlashCard", 0);
        if (!f.FindNextFlashCard)
            f.FindFirstFlashCard = nullptr;
    }
    return f.FindFirstFlashCard && f.FindNextFlashCard;
}

// "/" and the card's name: the card's folder is its mount point.
int CardPath(WChar* out, size_t capacity, const WChar* name) {
    // The slash and the terminator need room besides the name: "SD" is refused at capacity 3 and
    // accepted at 4.
    if (!name[0] || StrLen(name) + 1 >= capacity)
        return 0;
    StrCopy(out, capacity, u"/");
    StrConcat(out, capacity, name);
    return 1;
}

int FlashCard(const PlatformFunctions& f, int index, WChar* out, size_t capacity) {
    host::FIND_DATAW card{};
    host::HANDLE search = f.FindFirstFlashCard(&card);
    if (!search)
        return 0;
    bool found = true;
    for (int i = 0; found && i < index; ++i)
        found = f.FindNextFlashCard(search, &card);
    host::FindClose(search);
    return found ? CardPath(out, capacity, card.cFileName) : 0;
}

int MarkedFolder(int index, WChar* out, size_t capacity) {
    host::FIND_DATAW entry{};
    host::HANDLE find = host::FindFirstFileW(u"\\*", &entry);
    if (!find)
        return 0;
    int result = 0;
    do {
        // The index drops only on marked entries, because && skips the decrement for others. With
        // index 1 the first card lowers it to 0 and the second one matches.
        if ((entry.dwFileAttributes & kCardAttributes) == kCardAttributes && index-- == 0) {
            result = CardPath(out, capacity, entry.cFileName);
            break;
        }
    } while (host::FindNextFileW(find, &entry));
    host::FindClose(find);
    return result;
}

}  // namespace

int StorageCardGetPath(int index, WChar* out, size_t capacity, int cardsOnly) {
    if (!out || capacity == 0)
        return 0;
    if (!cardsOnly) {
        if (index == 0) {
            FolderGetDocuments(out, capacity);
            return 1;
        }
        --index;
    }
    // A negative index must stop here, since FlashCard's loop would not run and it would answer
    // with the first card.
    if (index < 0)
        return 0;
    PlatformFunctions& f = g_Platform;
    if (BindFlashCards(f))
        return FlashCard(f, index, out, capacity);
    return MarkedFolder(index, out, capacity);
}
