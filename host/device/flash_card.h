// Storage cards as the flash-card functions of the device library note_prj.dll show them:
// the removable volumes mounted on this machine (from /proc/self/mountinfo and /sys), in
// mount order, followed by the folders tests inject. A card's name is its mount point
// without the leading "/", so that "\" followed by the name is its path.
#pragma once

#include <string>

#include "host/os/file.h"
#include "host/os/types.h"

namespace host {

// The first card in data (name and attributes: a folder and FILE_ATTRIBUTE_TEMPORARY, as the
// system marks mounted cards); a handle for FindNextFlashCard, closed with FindClose. Null
// with ERROR_NO_MORE_FILES when there is no card.
HANDLE FindFirstFlashCard(FIND_DATAW* data);
// The next card; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextFlashCard(HANDLE search, FIND_DATAW* data);

// For tests: an absolute folder that counts as a mounted card (for these functions and for
// the attributes the file functions report) until cleared.
void StorageCardInjectForTest(const std::string& folder);
void StorageCardClearForTest();
// Whether the folder (absolute, no trailing "/") was injected.
bool StorageCardIsInjected(const std::string& folder);

}  // namespace host
