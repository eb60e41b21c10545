// UIPB and UIPA: the page browser and its pages.
#include "nuvoui/page_browser.h"

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/widget.h"
#include "runtime/errors.h"

namespace {

// Keeps one page widget visible at a time by searching a flat list of pages gathered from the
// widget tree. Starting the browser rebuilds that list, hides each page in it and then shows the
// kept or fallback type; stopping frees it. Page changes while running go through PageBrowserShow,
// which moves visibility and focus, stores the new type and sends both notifications. Continue and
// the CanContinue value share PageBrowserNext, so both work from the same target. Pages feed back
// by turning left and right keys into browser commands and by leaving the list when they stop.
PageNode* AsPage(Node* node) { return reinterpret_cast<PageNode*>(node); }

// PageBrowserNext needs somewhere to put the type even though only its null or non-null result
// matters here.
int PbCanContinueGet(Node* browser, int, void* out, size_t size) {
    int type = 0;
    const int can = PageBrowserNext(browser, &type) ? 1 : 0;
    return ParamCopyOut(out, size, can);
}

int PbCurrentPageGet(Node* browser, int, void* out, size_t size) {
    return ParamCopyOut(out, size, AsPageBrowser(browser)->CurrentPage);
}

// Setting the type already held returns 0 without a notification. On a started browser a type with
// no page also returns 0, but PageBrowserShow then leaves the current page and CurrentPage as they
// were.
int PbCurrentPageSet(Node* browser, int, const void* in, size_t size) {
    int type = 0;
    if (int r = ParamCopyIn(&type, in, size))
        return r;
    PageBrowserNode* b = AsPageBrowser(browser);
    if (type == b->CurrentPage)
        return 0;
    // A stopped browser has no pages to show: it keeps the type and shows that page when it
    // starts, so a batch may choose the page before it switches to the browser's mode.
    if (!WidgetHas(browser, WFLAG_STARTED)) {
        b->CurrentPage = type;
        NodeNotify(browser, UIPB_CURRENTPAGE);
        return 0;
    }
    PageBrowserShow(browser, type, 1);
    return 0;
}

int PbContinue(Node* browser) {
    int type = 0;
    if (PageBrowserNext(browser, &type))
        PageBrowserShow(browser, type, 0);
    return 0;
}

// From the now-playing page this does nothing; from elsewhere it goes to the selection page,
// provided the list has one.
int PbFinished(Node* browser) {
    if (AsPageBrowser(browser)->CurrentPage != PAGE_NOWPLAYING)
        PageBrowserShow(browser, PAGE_SELECTION, 0);
    return 0;
}

// -1 rather than 0, because 0 is PAGE_BROWSE and would count as a choice made before the start.
int PbCreate(Node* browser) {
    AsPageBrowser(browser)->CurrentPage = -1;
    return 0;
}

void PbDelete(Node* browser) { ArrayFree(&AsPageBrowser(browser)->PageWidgets); }

int PbStart(Node* browser) {
    PageBrowserNode* b = AsPageBrowser(browser);
    int type = b->CurrentPage;
    // The list is rebuilt from the tree at each start, so pages added or removed while stopped are
    // picked up.
    ArrayClear(&b->PageWidgets);
    for (Node* c = WidgetFirstChild(browser); c; c = WidgetNext(c))
        PageBrowserCollect(browser, c);
    // The array is not changed in this loop, so the pointer taken here stays good for all of it.
    Node** pages = ArrayBegin<Node*>(&b->PageWidgets);
    for (size_t i = 0; i < ArrayCount<Node*>(&b->PageWidgets); ++i)
        NodeSetInt(pages[i], UIGD_VISIBLE, 0);
    // Without a page of the type kept (none yet, or one chosen while stopped that the skin
    // lacks), the first page.
    if (!PageBrowserFind(browser, type)) {
        type = -1;
        if (PageBrowserFind(browser, PAGE_BROWSE))
            type = PAGE_BROWSE;
        else if (PageBrowserFind(browser, PAGE_GENERAL))
            type = PAGE_GENERAL;
    }
    // Force is needed because the kept type is usually already CurrentPage: without it
    // PageBrowserShow would see the same page and return, leaving it hidden by the loop above.
    // With type -1 and no page of that type, the call changes nothing.
    PageBrowserShow(browser, type, 1);
    return WidgetBaseStart(browser);
}

void PbStop(Node* browser) {
    ArrayFree(&AsPageBrowser(browser)->PageWidgets);
    WidgetBaseStop(browser);
}

// The base handler runs first, then focus moves on into the current page. With no current page,
// the base result stands.
void PbSetFocus(Node* browser) {
    WidgetBaseSetFocus(browser);
    if (Node* page = PageBrowserFind(browser, AsPageBrowser(browser)->CurrentPage))
        WidgetFocusFirst(page);
}

// A page that stops while its browser runs (deleted, or taken out of the tree) leaves the
// browser's pages, which would otherwise hold it after it is gone.
void PaStop(Node* page) {
    // Only the nearest enclosing browser is searched. That matches PageBrowserCollect, which does
    // not enter nested browsers, so an outer browser does not list this page.
    for (Node* up = WidgetParent(page); up; up = WidgetParent(up)) {
        if (!NodeIsA(up, CLASS_UIPB))
            continue;
        Array* pages = &AsPageBrowser(up)->PageWidgets;
        Node** begin = ArrayBegin<Node*>(pages);
        const size_t count = ArrayCount<Node*>(pages);
        for (size_t i = 0; i < count; ++i)
            if (begin[i] == page) {
                // ArrayRemove works in bytes, hence the scaling of the index: entry 2 starts at 2
                // * sizeof(Node*).
                ArrayRemove(pages, i * sizeof(Node*), sizeof(Node*));
                break;
            }
        break;
    }
    WidgetBaseStop(page);
}

int PaFieldChosenGet(Node* page, int, void* out, size_t size) {
    Node* nav = AsPage(page)->Navigation;
    // Answers 0 when there is no navigation node or when it is not a field list, so the parameter
    // is read only from the class that defines it.
    const int chosen = nav && NodeIsA(nav, CLASS_UIDL) ? NodeGetInt(nav, FIELDLIST_CHOSEN, 0) : 0;
    return ParamCopyOut(out, size, chosen);
}

int PaEvent(Node* page, int event, intptr_t arg, void* extra) {
    if (event == WEVENT_KEYUP || event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY) {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        const bool left = key && KeyEventIs(key, KEY_LEFT, 1);
        const bool right = key && KeyEventIs(key, KEY_RIGHT, 1);
        if (left || right) {
            Node* parent = WidgetParent(page);
            // The command is sent on key-down or hotkey only, so one press does not act twice. The
            // key-up is still consumed, as is the key when the direct parent is not a browser, and
            // none of these reach the base handler.
            if (event != WEVENT_KEYUP && parent && NodeIsA(parent, CLASS_UIPB))
                NodeSet(parent, left ? UIPB_CONTINUE : UIPB_FINISHED, nullptr, 0);
            return 0;
        }
    }
    return WidgetBaseEvent(page, event, arg, extra);
}

}  // namespace

// Linear search in tree order: if two pages share a type, the first one collected is found. The
// list is filled only while the browser is started.
Node* PageBrowserFind(Node* browser, int type) {
    const Array& pages = AsPageBrowser(browser)->PageWidgets;
    Node* const* p = ArrayBegin<Node*>(&pages);
    for (size_t i = 0; i < ArrayCount<Node*>(&pages); ++i)
        if (AsPage(p[i])->PageType == type)
            return p[i];
    return nullptr;
}

void PageBrowserShow(Node* browser, int type, int force) {
    PageBrowserNode* b = AsPageBrowser(browser);
    Node* page = PageBrowserFind(browser, type);
    // Looked up before CurrentPage changes, since the old type is the only record of which page
    // has to be hidden.
    Node* current = PageBrowserFind(browser, b->CurrentPage);
    if (!page || (page == current && !force))
        return;
    if (current)
        WidgetSetVisible(current, 0);
    WidgetSetVisible(page, 1);
    WidgetFocusFirst(page);
    // Stored before the notifications, so a listener that reads CurrentPage or CanContinue in
    // response gets the values for the new page.
    b->CurrentPage = type;
    NodeNotify(browser, UIPB_CURRENTPAGE);
    NodeNotify(browser, UIPB_CANCONTINUE);
}

// Without a current page or its navigation node there is no next page. Otherwise the target is
// PAGE_GENERAL, except on the general page with a sources browser, which supplies the type itself.
// *type is written even when null is returned.
Node* PageBrowserNext(Node* browser, int* type) {
    *type = PAGE_GENERAL;
    const int currentType = AsPageBrowser(browser)->CurrentPage;
    Node* current = PageBrowserFind(browser, currentType);
    Node* nav = current ? AsPage(current)->Navigation : nullptr;
    if (!nav)
        return nullptr;
    if (currentType == PAGE_GENERAL && NodeIsA(nav, CLASS_UIDS))
        *type = NodeGetInt(nav, SOURCES_NEXTPAGE, PAGE_GENERAL);
    return PageBrowserFind(browser, *type);
}

// Depth-first walk that stops at a page, so a page nested inside another page is not listed. What
// is appended is the node pointer itself, hence the address of the parameter.
void PageBrowserCollect(Node* browser, Node* widget) {
    if (NodeIsA(widget, CLASS_UIPA)) {
        ArrayAppend(&AsPageBrowser(browser)->PageWidgets, &widget, sizeof(widget), 0);
        return;
    }
    if (NodeIsA(widget, CLASS_UIPB))
        return;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        PageBrowserCollect(browser, c);
}

const NodeMeta PageBrowserClassTable[] = {
    NM_CLASS(CLASS_UIPB),
    NM_SIZE(sizeof(PageBrowserNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"PageBrowser"),
    NM_CREATE(PbCreate),
    NM_DELETE(PbDelete),
    NM_SLOT(WidgetVtable, Start, PbStart),
    NM_SLOT(WidgetVtable, Stop, PbStop),
    NM_SLOT(WidgetVtable, SetFocus, PbSetFocus),
    NM_PARAM(UIPB_CONTINUE, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIPB_CONTINUE, u"Continue"),
    NM_ACTION(UIPB_CONTINUE, PbContinue),
    NM_PARAM(UIPB_FINISHED, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIPB_FINISHED, u"Finished"),
    NM_ACTION(UIPB_FINISHED, PbFinished),
    NM_PARAM(UIPB_CURRENTPAGE, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(UIPB_CURRENTPAGE, u"CurrentPage"),
    NM_GET(UIPB_CURRENTPAGE, PbCurrentPageGet),
    NM_SET(UIPB_CURRENTPAGE, PbCurrentPageSet),
    NM_PARAM(UIPB_CANCONTINUE, TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIPB_CANCONTINUE, u"CanContinue"),
    NM_GET(UIPB_CANCONTINUE, PbCanContinueGet),
    NM_END_NEXT(CLASS_UIDR),

    NM_CLASS(CLASS_UIPA),
    NM_SIZE(sizeof(PageNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"Page"),
    NM_SLOT(WidgetVtable, Event, PaEvent),
    NM_SLOT(WidgetVtable, Stop, PaStop),
    NM_PARAM(UIPA_PAGETYPE, TYPE_INT | PFLAG_SAVE),
    NM_NAME(UIPA_PAGETYPE, u"PageType"),
    NM_STORE(UIPA_PAGETYPE, TYPE_INT, PageNode, PageType),
    NM_PARAM(UIPA_NAVIGATION, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPA_NAVIGATION, u"Navigation"),
    NM_STORE(UIPA_NAVIGATION, TYPE_NODE, PageNode, Navigation),
    NM_PARAM(UIPA_FIELDCHOSEN, TYPE_BOOL | PFLAG_READONLY),
    NM_GET(UIPA_FIELDCHOSEN, PaFieldChosenGet),
    NM_END(CLASS_UIDR),
};
