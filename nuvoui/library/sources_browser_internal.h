// Private to the sources browser's files (sources_browser.cpp, sources_browser_rows.cpp,
// sources_browser_params.cpp): its texts, the helpers and the node's calls they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "nuvoui/library/sources_browser.h"
#include "runtime/array.h"

// Texts of the class UIDS.
constexpr int kTextMediaLibrary = 0x316;
constexpr int kTextMusicLibrary = 0x317;
constexpr int kTextVideoLibrary = 0x318;
constexpr int kTextPhotoLibrary = 0x319;

inline SourcesBrowserNode* SrB(Node* node) { return AsSources(node); }

inline int SrRowCount(const Array* rows) { return int(ArrayCount<int32_t>(rows)); }
inline int32_t SrRowAt(const Array* rows, int i) { return ArrayBegin<int32_t>(rows)[i]; }

inline int SrPageCount(SourcesBrowserNode* b) { return int(ArrayCount<SourcesPage>(&b->PageEntries)); }
inline const SourcesPage& SrPageAt(SourcesBrowserNode* b, int i) { return ArrayBegin<SourcesPage>(&b->PageEntries)[i]; }

inline int SrCurrent(Node* browser) { return AsList(browser)->Current; }

// The stored playlist or live list of the current row, else 0.
int SrCurrentListRow(Node* browser, int kind);
int SrListInt(SourcesBrowserNode* b, int row, FourCC column);
// The player's list as item rows, and written back.
void SrPlayerRows(SourcesBrowserNode* b, Array* rows);
void SrWritePlayer(SourcesBrowserNode* b, const Array* rows);
// Writes rows to a browser list behind a reference; the list's change notice is this
// browser's own push.
void SrPushRows(SourcesBrowserNode* b, const ParamRef& ref, const Array* rows);
void SrNotifyRowState(Node* browser);
// The text of a row.
void SrRowText(Node* browser, int row, WChar* out, size_t capacity);
void SrBuildPages(Node* browser);
void SrReloadLists(Node* browser);
// The rows of the current row, a query run with the keys and cut to the limit.
void SrCurrentRows(Node* browser, Array* out);

// The node's calls, named in the class table.
int SrCreate(Node* browser);
void SrDelete(Node* browser);
int SrStart(Node* browser);
void SrStop(Node* browser);
void SrActivate(Node* browser, int);
int SrEvent(Node* browser, int event, intptr_t arg, void* extra);
int SrColumnWidth(Node* browser, int column, int, Node*);
Node* SrGetCell(Node* browser, int row, int column, WChar* text, size_t capacity);
int SrRowFlags(Node* browser, int row);
int SrIsChecked(Node* browser, int row);
void SrSetCurrent(Node* browser, int row, int bringIntoView);
