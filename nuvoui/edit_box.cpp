// UIEB: the edit box over the native "EDIT" control.
#include "nuvoui/edit_box.h"

#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "host/window/clipboard.h"
#include "host/window/edit.h"
#include "host/window/menu.h"
#include "host/window/shell_bar.h"
#include "nuvoui/style.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"

namespace {

// Keeps a native EDIT window in step with the control's Data parameter. EditBoxStart creates and
// subclasses the window, EditBoxRefresh puts Data into it, EditBoxCommit writes its text back, and
// EditBoxStop commits before destroying it. Handle is null when creation failed and again once
// EditBoxStop starts the destruction, so the entry points test it before they use the window.
// EditBoxEvent handles keys, focus changes and the control's notifications, while EditSubclassProc
// sees the raw window messages first and opens the edit menu on a tap and hold.
constexpr WChar kEbSymbols[] = u"./:-1\\~?#";
constexpr size_t kEbReadChars = 520;    // Data read into the box
constexpr size_t kEbWriteChars = 519;   // the box's text written back
constexpr host::UINT kEbClipboardUnicode = 13;   // CF_UNICODETEXT
constexpr host::UINT kEbMenuAtTap = host::TPM_RETURNCMD | host::TPM_BOTTOMALIGN;

EditBoxNode* AsEditBox(Node* node) { return reinterpret_cast<EditBoxNode*>(node); }

void EbSymbols(EditBoxNode* e) {
    host::SendMessageW(e->Handle, host::EM_SETSYMBOLS, 0, host::LPARAM(kEbSymbols));
}

// The positions come back through the two pointers because the message's return value packs them
// into 16 bits each. Both are cleared first, so a window that does not answer reads as a caret at
// 0.
void EbSelection(host::HWND handle, host::DWORD* start, host::DWORD* end) {
    *start = *end = 0;
    host::SendMessageW(handle, host::EM_GETSEL, host::WPARAM(start), host::LPARAM(end));
}

bool EbOnFocusPath(Node* box) {
    Node* window = WidgetFindWindow(box);
    return window && NodeIsA(window, CLASS_UIWB) && WindowDeepestFocus(window) == box;
}

// The focus to the next or previous tab stop; a new edit box focused gets its caret at the
// start (forward) or the end (backward).
void EbMoveFocus(Node* box, bool forward) {
    Node* window = WidgetFindWindow(box);
    if (!window || !NodeIsA(window, CLASS_UIWB))
        return;
    forward ? WindowTabNext(window) : WindowTabPrev(window);
    Node* now = WindowDeepestFocus(window);
    // The caret is placed after the focus has moved, so it replaces the select-all that
    // EditBoxEvent makes on gaining focus. The test against box leaves the caret alone when there
    // was no other tab stop to go to.
    if (now && now != box && NodeIsA(now, CLASS_UIEB) && AsEditBox(now)->Handle) {
        host::HWND handle = AsEditBox(now)->Handle;
        const int at = forward ? 0 : host::GetWindowTextLengthW(handle);
        host::SendMessageW(handle, host::EM_SETSEL, host::WPARAM(at), host::LPARAM(at));
    }
}

// Measures the caret against MaxLength, not against the text's length: with MaxLength 4 and the
// caret after "12", end is 2 and the answer is false; after a fourth character it is true.
bool EbReachedEnd(EditBoxNode* e) {
    host::DWORD start = 0, end = 0;
    EbSelection(e->Handle, &start, &end);
    return int(end) >= e->MaxLength;
}

// The edit menu at the tap point; the chosen command sent to the control.
void EbEditMenu(host::HWND handle, host::POINT at) {
    host::HMENU menu = host::CreatePopupMenu();
    if (!menu)
        return;
    host::DWORD start = 0, end = 0;
    EbSelection(handle, &start, &end);
    const bool selection = start != end;
    const bool undo = host::SendMessageW(handle, host::EM_CANUNDO, 0, 0) != 0;
    const bool paste = host::IsClipboardFormatAvailable(kEbClipboardUnicode) != 0;
    const bool text = host::GetWindowTextLengthW(handle) > 0;
    struct Entry {
        host::UINT Command;   // 0: a separator
        int Text;             // UIEB text number
        bool Enabled;
    };
    // Each command is the number of the window message that carries it out, so the choice can be
    // sent to the control as it is. EDIT_SELECT_ALL is the exception and is turned into EM_SETSEL
    // below.
    const Entry entries[] = {
        {host::EM_UNDO, 1, undo},      {0, 0, true},
        {host::WM_CUT, 2, selection},  {host::WM_COPY, 3, selection},
        {host::WM_PASTE, 4, paste},    {host::WM_CLEAR, 5, selection},
        {0, 0, true},                  {EDIT_SELECT_ALL, 6, text},
    };
    for (const Entry& entry : entries) {
        if (!entry.Command) {
            host::InsertMenuW(menu, host::UINT(-1), host::MF_BYPOSITION | host::MF_SEPARATOR, 0, nullptr);
            continue;
        }
        host::InsertMenuW(menu, host::UINT(-1),
                          host::MF_BYPOSITION | (entry.Enabled ? host::MF_ENABLED : host::MF_GRAYED),
                          entry.Command, LangGetText(CLASS_UIEB, entry.Text));
    }
    // The tap point is in client coordinates, but the menu is placed in screen coordinates.
    host::ClientToScreen(handle, &at);
    // TPM_RETURNCMD makes the call return the chosen command instead of posting it; 0 means the
    // menu was dismissed, and nothing is sent.
    const auto chosen = host::UINT(host::TrackPopupMenuEx(menu, kEbMenuAtTap, at.x, at.y, handle, nullptr));
    host::DestroyMenu(menu);
    if (chosen == EDIT_SELECT_ALL)
        host::SendMessageW(handle, host::EM_SETSEL, 0, host::LPARAM(-1));
    else if (chosen)
        host::SendMessageW(handle, chosen, 0, 0);
}

}  // namespace

const NodeMeta EditBoxClassTable[] = {
    EDITBOX_CLASS_ENTRIES,
    NM_END(CLASS_UICO),
};

// Gives a box without a MaxLength of its own a limit, since the size, the caret tests and
// EM_LIMITTEXT all work from this field.
int EditBoxCreate(Node* box) {
    AsEditBox(box)->MaxLength = EDIT_DEFAULT_MAXLENGTH;
    return 0;
}

int EditBoxStart(Node* box) {
    EditBoxNode* e = AsEditBox(box);
    host::DWORD style = 0x80;   // ES_AUTOHSCROLL
    if (e->Mode == EDIT_MODE_NUMERIC)
        style |= host::ES_NUMBER;
    else if (e->Mode == EDIT_MODE_UPPER)
        style |= host::ES_UPPERCASE;
    // A failed creation does not stop the widget from starting: it goes on with a null Handle and
    // without a native window.
    if (NativeChildCreate(&e->Handle, box, host::kEditClassName, style, 0x200)) {
        e->Previous = reinterpret_cast<host::WNDPROC>(
            host::SetWindowLongW(e->Handle, host::GWL_WNDPROC, host::LONG_PTR(&EditSubclassProc)));
        // The limit holds for what the user enters; text set by SetWindowTextW is not cut by it.
        host::SendMessageW(e->Handle, host::EM_LIMITTEXT, host::WPARAM(e->MaxLength), 0);
        EbSymbols(e);
    }
    return ControlBaseStart(box);
}

void EditBoxStop(Node* box) {
    EditBoxNode* e = AsEditBox(box);
    ControlCommit(box);
    if (host::HWND handle = e->Handle) {
        // Handle is cleared before the window goes, so a focus-loss notification sent during the
        // destruction finds no handle in EditBoxEvent and cannot commit a second time.
        e->Handle = nullptr;
        host::DestroyWindow(handle);
    }
    ControlBaseStop(box);
}

void EditBoxRefresh(Node* box) {
    EditBoxNode* e = AsEditBox(box);
    WChar text[kEbReadChars + 1] = {};
    const bool read = NodeGet(box, UICO_DATA, text, sizeof(text)) == 0;
    if (read && e->Handle)
        host::SetWindowTextW(e->Handle, text);
    // A target that cannot be read disables the box and leaves its old text standing; the next
    // successful read enables it again.
    WidgetSetDisabled(box, !read);
}

void EditBoxCommit(Node* box) {
    EditBoxNode* e = AsEditBox(box);
    // A native box already gone with its window (the program's end destroys the windows before
    // their widgets stop) has no text to give: its empty read would store zeros.
    if (!e->Handle || !host::IsWindow(e->Handle))
        return;
    WChar text[kEbWriteChars + 1] = {};
    host::GetWindowTextW(e->Handle, text, int(kEbWriteChars + 1));
    NodeSet(box, UICO_DATA, text, StrByteSize(text));
}

void EditBoxGetMinSize(Node* box, WidgetSize* size) {
    EditBoxNode* e = AsEditBox(box);
    Node* style = AsControl(box)->Style;
    if (style && !WidgetHas(box, WFLAG_SKIP)) {
        const bool digits = e->Mode == EDIT_MODE_NUMERIC || e->Mode == EDIT_MODE_WIDE_DIGITS;
        StyleTextSize cell{};
        if (StyleMeasureText(style, digits ? u"8" : u"M", &cell) == 0) {
            // Room for MaxLength copies of one sample character plus a scaled margin: a cell 8
            // wide and MaxLength 10 give 80 plus the scaled 10. The product is taken in 64 bits
            // and then capped, so it cannot wrap to a negative width.
            const int64_t width = int64_t(cell.Width) * e->MaxLength + WidgetScaleX(box, 10);
            const int height = cell.Height + WidgetScaleY(box, 6);
            const int32_t capped = width > INT32_MAX ? INT32_MAX : int32_t(width);
            if (capped > size->Width)
                size->Width = capped;
            if (height > size->Height)
                size->Height = height;
        }
    }
    WidgetBaseGetMinSize(box, size);
}

int EditBoxEvent(Node* box, int event, intptr_t arg, void* extra) {
    EditBoxNode* e = AsEditBox(box);
    if ((event == WEVENT_KEYUP || event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY) && arg && e->Handle) {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        // An empty box has nothing to commit: its Enter is the window's (a dialog's OK).
        if (e->EnterCommit && (KeyEventIs(key, KEY_ACTION, 0) || KeyEventIs(key, KEY_ENTER, 0)) &&
            host::GetWindowTextLengthW(e->Handle) > 0) {
            // The press is swallowed and the commit waits for the release or the hot key, so one
            // keystroke does not commit on both press and release.
            if (event != WEVENT_KEYDOWN)
                ControlCommit(box);
            return 0;
        }
        if (event == WEVENT_KEYDOWN) {
            const bool left = KeyEventIs(key, KEY_LEFT, 1), right = KeyEventIs(key, KEY_RIGHT, 1);
            host::DWORD start = 0, end = 0;
            if (left || right)
                EbSelection(e->Handle, &start, &end);
            // An end of 0 means the caret is at the start with nothing selected, since start
            // cannot lie after end.
            if (left && end == 0 && WidgetHas(box, WFLAG_AUTOPREV)) {
                EbMoveFocus(box, false);
                return 0;
            }
            // Right leaves the box only when the caret stands at MaxLength. In a partly filled box
            // it stays, even behind the last character.
            if (right && int(end) >= e->MaxLength && WidgetHas(box, WFLAG_AUTONEXT)) {
                EbMoveFocus(box, true);
                return 0;
            }
            if (left || right)
                return ERR_UNHANDLED;   // the native control moves its caret; no hot key
        }
        return WidgetBaseEvent(box, event, arg, extra);
    }
    if (event == WEVENT_FOCUS && arg && e->Handle) {
        // Focus arriving from the widget side selects the whole text, so typing replaces it. If
        // the native control already has the focus, its caret or selection is kept.
        if (host::GetFocus() != e->Handle)
            host::SendMessageW(e->Handle, host::EM_SETSEL, 0, host::LPARAM(-1));
        EbSymbols(e);
    }
    if (event == WEVENT_NOTIFY && e->Handle) {
        // The focus-path test keeps native and widget focus from setting each other in turn.
        // Losing the focus commits only without EnterCommit; with it, text left without Enter is
        // not written here. A change that fills the box moves on when AutoNext is set.
        if (arg == host::EN_SETFOCUS && !EbOnFocusPath(box))
            WidgetSetFocus(box);
        else if (arg == host::EN_KILLFOCUS && !e->EnterCommit)
            ControlCommit(box);
        else if (arg == host::EN_CHANGE && WidgetHas(box, WFLAG_AUTONEXT) &&
                 EbReachedEnd(e))
            EbMoveFocus(box, true);
    }
    if (e->Handle)
        NativeChildEvent(box, e->Handle, event, arg, extra);
    return WidgetBaseEvent(box, event, arg, extra);
}

host::LRESULT EditSubclassProc(host::HWND handle, host::UINT message, host::WPARAM wParam,
                               host::LPARAM lParam) {
    Node* box = WidgetFromHandle(handle);
    if (!box || !NodeIsA(box, CLASS_UIEB))
        return host::DefWindowProcW(handle, message, wParam, lParam);
    EditBoxNode* e = AsEditBox(box);
    const auto recognise = reinterpret_cast<decltype(&host::SHRecognizeGesture)>(NativeShell().RecognizeGesture);
    if (message == host::WM_LBUTTONDOWN && recognise) {
        host::SHRGINFO info{};
        info.cbSize = sizeof(info);
        info.hwndClient = handle;
        // The low word is x and the high word y, both signed: 0x0014000A gives x 10, y 20. The
        // casts keep negative coordinates negative.
        info.ptDown = {int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
        // A recognised hold ends here, so the control does not see this press; a plain tap falls
        // through to its own procedure.
        if (recognise(&info) == host::GN_CONTEXTMENU) {
            EbEditMenu(handle, info.ptDown);
            return 0;
        }
    }
    return e->Previous ? host::CallWindowProcW(e->Previous, handle, message, wParam, lParam)
                       : host::DefWindowProcW(handle, message, wParam, lParam);
}
