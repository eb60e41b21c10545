// UIPB, the page browser, and UIPA, its pages: one page of a numbered type is shown at a time,
// the others hidden. Each page names the list (its Navigation) whose choice decides the page
// that Continue leads to. A page chosen while the browser is stopped is the one it starts on.
#pragma once

#include <cstdint>

#include "nuvoui/draw.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIPB = FCC("UIPB");
inline constexpr FourCC CLASS_UIPA = FCC("UIPA");
// The library lists a page may name as its navigation.
inline constexpr FourCC CLASS_UIDL = FCC("UIDL");   // a field list
inline constexpr FourCC CLASS_UIDS = FCC("UIDS");   // the sources browser

enum : int {
    UIPB_CONTINUE = 0x200,
    UIPB_FINISHED = 0x201,
    UIPB_CURRENTPAGE = 0x202,
    UIPB_CANCONTINUE = 0x203,
    UIPA_PAGETYPE = 0x200,
    UIPA_NAVIGATION = 0x201,
    UIPA_FIELDCHOSEN = 0x202,
    // What the navigation lists answer: a field list's 0x23E, the sources browser's page type
    // chosen while it activates.
    FIELDLIST_CHOSEN = 0x23E,
    SOURCES_NEXTPAGE = 0x307,
};

// Page types the browser itself knows.
enum : int {
    PAGE_BROWSE = 0,
    PAGE_NOWPLAYING = 1,
    PAGE_SELECTION = 2,
    PAGE_GENERAL = 5,
};

struct PageBrowserNode {
    DrawNode Draw;
    int32_t CurrentPage;   // the shown page's type (while stopped: the one to show), -1 for none
    Array PageWidgets;     // Node* of the pages found under the browser while started
};

struct PageNode {
    DrawNode Draw;
    int32_t PageType;
    Node* Navigation;
};

// UIPB and UIPA, one chain.
extern const NodeMeta PageBrowserClassTable[];

inline PageBrowserNode* AsPageBrowser(Node* node) { return reinterpret_cast<PageBrowserNode*>(node); }

// The page of that type, or null.
Node* PageBrowserFind(Node* browser, int type);
// Shows the page of that type when it exists and is not the current one (or force is set).
void PageBrowserShow(Node* browser, int type, int force);
// The page Continue leads to (its type in *type), or null.
Node* PageBrowserNext(Node* browser, int* type);
// Appends the pages under the widget to PageWidgets, not looking into nested browsers.
void PageBrowserCollect(Node* browser, Node* widget);
