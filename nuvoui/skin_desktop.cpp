// UDSK's skin setting and its choices, reloading, the blank screen and exit, and loading the
// configured skin into the desktop.
#include "nuvoui/skin_desktop.h"

#include <vector>

#include "framework/node_params.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/desktop.h"
#include "nuvoui/native_window.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/window_base.h"
#include "platform/display_power.h"
#include "platform/folder_module.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/url.h"

namespace {

// A string setting of the desktop; empty when unset.
std::vector<WChar> SkinDesktopText(Node* desktop, int id) {
    // One character more than the settings' maximum of SKIN_PATH_CHARS, so a path of full length
    // still ends in a zero.
    std::vector<WChar> text(SKIN_PATH_CHARS + 1, 0);
    if (NodeGet(desktop, id, text.data(), text.size() * sizeof(WChar)) != 0)
        text[0] = 0;
    // Callers may read element 0 without a size check, since the buffer keeps its full length even
    // when the setting is empty.
    return text;
}

// Values and Names run in parallel: the nth value belongs to the nth name, so both arrays must
// grow together.
void SkinChoiceAdd(ChoiceList* list, const WChar* value, const WChar* text) {
    // Values are fixed-width records, padded with zeros to the stride given in ElementSize. Names
    // are packed strings of varying length.
    std::vector<WChar> element(SKIN_PATH_CHARS, 0);
    StrCopy(element.data(), element.size(), value);
    ArrayAppend(&list->Values, element.data(), element.size() * sizeof(WChar), 0);
    ArrayAppend(&list->Names, text, StrByteSize(text), 0);
}

}  // namespace

int SkinDesktopLoad(Node* desktop) {
    // Clearing comes first, so the desktop is already empty if neither stream opens.
    DesktopClear(desktop);
    Node* stream = nullptr;
    const std::vector<WChar> skin = SkinDesktopText(desktop, UDSK_SKIN);
    if (skin[0])
        stream = StreamOpenUrl(skin.data(), STREAM_READ | STREAM_SILENT);
    // Reached both when no skin is set and when the configured one fails to open.
    if (!stream)
        stream = StreamOpenProgramFile(desktop, u"skin.vsk");
    if (!stream)
        return 0;
    const int read = SkinParse(desktop, stream);
    // The path is asked of the stream, not taken from the setting, because the fallback may have
    // opened a different file.
    std::vector<WChar> path(SKIN_PATH_CHARS + 1, 0);
    if (NodeGet(stream, STREAM_URL, path.data(), path.size() * sizeof(WChar)) != 0)
        path[0] = 0;
    SkinLoadBitmaps(desktop, path.data());
    // SkinFinish deletes the data nodes made from archive members. It therefore runs after the
    // bitmaps are loaded and before the stream those nodes point to is released.
    SkinFinish(desktop);
    StreamRelease(stream);
    return read;
}

int SkinListChoices(Node* desktop, ChoiceList* list) {
    list->ElementSize = int(SKIN_PATH_CHARS * sizeof(WChar));
    // Opened only to test that the file exists, and released at once.
    if (Node* builtIn = StreamOpenProgramFile(desktop, u"skin.vsk")) {
        StreamRelease(builtIn);
        SkinChoiceAdd(list, u"", LangGetText(CLASS_UDSK, UDSK_INTERNAL_TEXT));
    }
    std::vector<WChar> folder = SkinDesktopText(desktop, UDSK_SKINFOLDER);
    if (!folder[0])
        FolderGetModule(desktop, folder.data(), folder.size());
    // With no folder to list, the choices end here, with at most the built-in one.
    const size_t length = StrLen(folder.data());
    if (!length)
        return 0;
    PathAddSeparator(folder.data(), folder.size());
    Array extensions{};
    ClassJoinExtensions(&extensions, CLASS_UDSK);
    ArrayAppend(&extensions, u"", sizeof(WChar), 0);
    Node* listing = StreamCreateForUrl(folder.data(), STREAM_SILENT);
    if (listing && StreamOpenDir(listing, folder.data()) == 0) {
        StreamDirItem item;
        std::vector<WChar> path(SKIN_PATH_CHARS, 0);
        while (StreamEnumDir(listing, ArrayBegin<WChar>(&extensions), 1, &item) == 0) {
            if (item.Kind != 'K')
                continue;
            // Folder "C:\Skins\" and item "blue.vsk" give the value "C:\Skins\blue.vsk" and the
            // name "blue.vsk". The value is what SkinDesktopLoad later opens.
            StrCopy(path.data(), path.size(), folder.data());
            StrConcat(path.data(), path.size(), item.Name);
            SkinChoiceAdd(list, path.data(), item.Name);
        }
    }
    // Also reached when the folder could not be opened, so the stream is released either way.
    if (listing)
        StreamRelease(listing);
    ArrayFree(&extensions);
    return 0;
}

void DesktopCloseAll(Node* desktop) {
    for (Node* c = WidgetFirstChild(desktop); c;) {
        // Taken before the close, which may unlink the child.
        Node* next = WidgetNext(c);
        if (NodeIsA(c, CLASS_UIW_))
            WindowClose(c);
        c = next;
    }
}

void DesktopRequestReload(Node* desktop) {
    DesktopNode* d = AsDesktop(desktop);
    Node* app = d->AppWindow;
    if (!app || WidgetHas(app, WFLAG_CLOSED | WFLAG_SKIP)) {
        d->ReloadRequest = 0;
        return;
    }
    d->ReloadRequest = 1;
    // The rectangle has to be read before DesktopCloseAll closes this window too.
    const WidgetRect r = WidgetGetRect(app);
    d->SavedApp = {{LayoutMake(r.Left, LAYOUT_NEAR), LayoutMake(r.Top, LAYOUT_NEAR),
                    LayoutMake(r.Right, LAYOUT_NEAR), LayoutMake(r.Bottom, LAYOUT_NEAR)}};
    DesktopCloseAll(desktop);
}

int SkinChoicesGet(Node* desktop, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    return SkinListChoices(desktop, static_cast<ChoiceList*>(out));
}

// Serves both Skin and UDSK_RELOAD. For the latter, DesktopRequestReload then sets ReloadRequest
// to 1 or 0 itself, depending on the application window.
int SkinSettingChanged(Node* desktop) {
    DesktopRequestReload(desktop);
    return 0;
}

int DesktopBlankGet(Node*, int, void* out, size_t size) {
    return ParamCopyOut(out, size, DisplayGetPower() == 0 ? 1 : 0);
}

int DesktopBlankSet(Node*, int, const void* value, size_t size) {
    int blank = 0;
    // A value that cannot be read returns its error before the display or the keyboard light is
    // touched.
    if (int r = ParamCopyIn(&blank, value, size))
        return r;
    DisplaySetPower(!blank, 1);
    KeyboardLightSet(!blank);
    return 0;
}

int DesktopExitAction(Node* desktop) {
    DesktopCloseAll(desktop);
    return 0;
}
