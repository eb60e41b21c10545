// The single-line edit box: text, caret and selection, one level of undo, the clipboard, the
// horizontal scroll, and its drawing. Characters are laid out one after another with the
// advance of each (a surrogate pair's on its first unit), so that the caret, the pointer and
// the drawn text agree to the pixel.
#include "host/window/edit.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/os/text.h"
#include "host/window/clipboard.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "host/window/input.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

namespace host {

namespace {

// Room between the client area's edges and the text.
constexpr int kEditMargin = 1;
// Paint sets the plain text and background colours before it asks the parent, which may replace
// them; the highlight pair is used for the selected run whatever the parent chose.
constexpr COLORREF kEditText = RGB(0, 0, 0);
constexpr COLORREF kEditBack = RGB(255, 255, 255);
constexpr COLORREF kEditGreyText = RGB(128, 128, 128);
constexpr COLORREF kEditHighlight = RGB(0, 0, 128);
constexpr COLORREF kEditHighlightText = RGB(255, 255, 255);
// The symbol list kept for a phone's symbol key.
constexpr size_t kEditMostSymbols = 256;

// One edit box's state, made in WM_CREATE and dropped in WM_DESTROY. Anchor and Caret are indices
// of UTF-16 units in Text and must not exceed its size, because they index the offsets from
// CaretOffsets directly.
struct EditState {
    std::u16string Text;
    size_t Anchor = 0;  // the selection's fixed end
    size_t Caret = 0;   // its moving end, where the caret shows
    // Bounds typed and pasted text in ReplaceRange; WM_SETTEXT checks against kEditMostText
    // instead.
    size_t Limit = kEditMostText;
    HFONT Font = nullptr;  // null: the system font
    bool Focused = false;
    // Set by a button press, cleared by its release or by the loss of the capture.
    bool Dragging = false;
    int Scroll = 0;  // pixels of the text scrolled out at the left
    // One level of undo: the text and selection before the last change; undoing swaps them
    // with the present ones, so a second undo redoes.
    bool CanUndo = false;
    bool Typing = false;  // the last change was typed characters, which the next one joins
    std::u16string UndoText;
    size_t UndoAnchor = 0;
    size_t UndoCaret = 0;
    // Advances of the characters in the current font, and the cell's height.
    std::unordered_map<char32_t, int> Advances;
    // -1 means not yet measured; 0 means that measuring failed, and stays until WM_SETFONT resets
    // it.
    int Cell = -1;
    std::u16string Symbols;
};

// Guards the map of states, not the fields inside a state.
std::mutex g_editMutex;
// The map is allocated once and not freed, so it outlasts the destruction of static objects at
// exit. Callers hold g_editMutex.
std::unordered_map<HWND, std::shared_ptr<EditState>>& EditStates()
{
    static auto* states = new std::unordered_map<HWND, std::shared_ptr<EditState>>;
    return *states;
}

// Hands out a shared reference, so the state lives on for the caller even if the window's entry is
// erased after the lock is released.
std::shared_ptr<EditState> StateOf(HWND window)
{
    std::lock_guard<std::mutex> lock(g_editMutex);
    auto it = EditStates().find(window);
    return it == EditStates().end() ? nullptr : it->second;
}

// The two halves of a surrogate pair: 0xD800 to 0xDBFF comes first, 0xDC00 to 0xDFFF second.
bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The caret positions next to pos, stepping over surrogate pairs whole.
size_t NextPos(const std::u16string& t, size_t pos)
{
    // At the end the position stays put, so a loop that also visits the end position must break
    // out itself. For the units A, D83D, DE00, B the positions are 0, 1, 3, 4; an unpaired
    // surrogate counts as one step.
    if (pos >= t.size())
        return t.size();
    return pos + (IsHigh(t[pos]) && pos + 1 < t.size() && IsLow(t[pos + 1]) ? 2 : 1);
}
size_t PrevPos(const std::u16string& t, size_t pos)
{
    if (pos == 0)
        return 0;
    return pos - (pos >= 2 && IsLow(t[pos - 1]) && IsHigh(t[pos - 2]) ? 2 : 1);
}

// Only blanks and tabs part words; punctuation belongs to the word it touches.
bool IsWordUnit(char16_t c) { return c != u' ' && c != u'\t'; }

// Control+Left and Right: to the start of the word before, or of the word after.
size_t WordLeft(const std::u16string& t, size_t pos)
{
    // Blanks first, then the word: in "ab cd" position 5 goes to 3, and 3 goes over the blank to
    // 0.
    while (pos > 0 && !IsWordUnit(t[pos - 1]))
        --pos;
    while (pos > 0 && IsWordUnit(t[pos - 1]))
        --pos;
    return pos;
}
size_t WordRight(const std::u16string& t, size_t pos)
{
    // The word first, then the blanks: in "ab cd" position 0 goes to 2 and on to 3, the start of
    // the next word.
    while (pos < t.size() && IsWordUnit(t[pos]))
        ++pos;
    while (pos < t.size() && !IsWordUnit(t[pos]))
        ++pos;
    return pos;
}

DWORD StyleOf(HWND window) { return DWORD(GetWindowLongW(window, GWL_STYLE)); }

HFONT FontOf(const EditState& s)
{
    return s.Font ? s.Font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// Works unit by unit and keeps the length, so indices into the text stay valid. A capital that
// would not fit in one unit is not taken.
std::u16string Upper(std::u16string_view text)
{
    std::u16string out(text);
    for (size_t i = 0; i < out.size(); i++) {
        if (IsHigh(out[i]) || IsLow(out[i]))
            continue;  // characters beyond the first plane keep their case
        const char32_t u = UpperCodePoint(out[i]);
        if (u < 0x10000 && !(u >= 0xD800 && u < 0xE000))
            out[i] = char16_t(u);
    }
    return out;
}

// Fills in the advances of the text's characters not yet measured, and the cell's height.
void Measure(HWND window, EditState& s)
{
    std::vector<size_t> missing;
    for (size_t i = 0; i < s.Text.size(); i = NextPos(s.Text, i)) {
        const size_t n = NextPos(s.Text, i) - i;
        // A pair's key packs both units, as 0xD83DDE00 for D83D DE00, which lies above the key of
        // any single unit, so the two kinds cannot collide.
        const char32_t key = n == 2 ? char32_t(s.Text[i]) << 16 | s.Text[i + 1] : s.Text[i];
        if (!s.Advances.count(key))
            missing.push_back(i);
    }
    // With everything cached no device context is needed; an empty text still goes on once to get
    // the cell's height.
    if (missing.empty() && s.Cell >= 0)
        return;
    HDC dc = GetDC(window);
    if (!dc)
        return;
    HGDIOBJ old = SelectObject(dc, FontOf(s));
    SIZE size{0, 0};
    if (s.Cell < 0)
        s.Cell = GetTextExtentExPointW(dc, u"", 0, 0, nullptr, nullptr, &size) ? int(size.cy) : 0;
    // A new character that occurs twice is listed twice and just measured again under the same
    // key. A failed measurement is kept as 0.
    for (size_t i : missing) {
        const size_t n = NextPos(s.Text, i) - i;
        const char32_t key = n == 2 ? char32_t(s.Text[i]) << 16 | s.Text[i + 1] : s.Text[i];
        size = SIZE{0, 0};
        s.Advances[key] =
            GetTextExtentExPointW(dc, s.Text.data() + i, int(n), 0, nullptr, nullptr, &size)
                ? int(size.cx)
                : 0;
    }
    if (old)
        SelectObject(dc, old);
    ReleaseDC(window, dc);
}

// Each unit's advance (a pair's second unit has none); Measure ran before.
std::vector<int> UnitAdvances(const EditState& s)
{
    std::vector<int> dx(s.Text.size(), 0);
    for (size_t i = 0; i < s.Text.size(); i = NextPos(s.Text, i)) {
        const size_t n = NextPos(s.Text, i) - i;
        const char32_t key = n == 2 ? char32_t(s.Text[i]) << 16 | s.Text[i + 1] : s.Text[i];
        auto it = s.Advances.find(key);
        dx[i] = it == s.Advances.end() ? 0 : it->second;
    }
    return dx;
}

// x of every caret position 0..size in text pixels (before scrolling).
std::vector<int> CaretOffsets(HWND window, EditState& s)
{
    // Sums the advances from the left: 6, 5 and 7 give the positions 0, 6, 11 and 18. Measuring
    // comes first, since UnitAdvances takes a character missing from the cache as 0 wide.
    Measure(window, s);
    const std::vector<int> dx = UnitAdvances(s);
    std::vector<int> x(s.Text.size() + 1, 0);
    for (size_t i = 0; i < dx.size(); i++)
        x[i + 1] = x[i] + dx[i];
    return x;
}

// The width between the margins: a client area 100 wide leaves 98, and one narrower than both
// margins leaves 0.
int TextRoom(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return std::max<int>(0, client.right - client.left - 2 * kEditMargin);
}

// Scrolls so that the caret shows, and no further than the text needs.
void ScrollToCaret(HWND window, EditState& s)
{
    const std::vector<int> x = CaretOffsets(window, s);
    const int room = TextRoom(window);
    const int caret = x[s.Caret];
    // The caret is one pixel wide and needs a column of its own. With room 98 and the caret at
    // 150, Scroll becomes 53, which puts the caret at 97, the last column.
    if (caret - s.Scroll > room - 1)
        s.Scroll = caret - room + 1;
    // Also corrects the step above when there is no room at all, where it scrolls one pixel past
    // the caret.
    if (caret < s.Scroll)
        s.Scroll = caret;
    // Takes back scrolling that a shorter text or a wider box no longer needs: at most, the text's
    // end sits in the last column, and a text that fits is not scrolled.
    s.Scroll = std::max(0, std::min(s.Scroll, std::max(0, x.back() - room + 1)));
    if (caret < s.Scroll)
        s.Scroll = caret;
}

// No background erase is asked for, because Paint fills the whole client area itself.
void Redraw(HWND window) { InvalidateRect(window, nullptr, FALSE); }

// SendMessageW returns only after the parent has handled the notification, and the parent may
// change the text or destroy the box meanwhile. Callers therefore notify once the state is
// complete. EN_CHANGE from id 5 arrives as wParam 0x03000005.
void Notify(HWND window, UINT code)
{
    if (!(StyleOf(window) & WS_CHILD))
        return;
    const HWND parent = GetParent(window);
    if (!parent)
        return;
    const WPARAM id = WPARAM(GetWindowLongW(window, GWL_ID)) & 0xFFFF;
    SendMessageW(parent, WM_COMMAND, id | WPARAM(code) << 16, reinterpret_cast<LPARAM>(window));
}

// The caret may lie on either side of the anchor, so ranges are taken through these two.
size_t SelStart(const EditState& s) { return std::min(s.Anchor, s.Caret); }
size_t SelEnd(const EditState& s) { return std::max(s.Anchor, s.Caret); }

// Must run before the text changes. Typing "abc" saves the text once, before the "a", so one undo
// removes all three; a deletion or paste passes false and starts a step of its own.
void KeepUndo(EditState& s, bool typing)
{
    if (typing && s.Typing && s.CanUndo)
        return;  // typing on joins the step under way
    s.UndoText = s.Text;
    s.UndoAnchor = s.Anchor;
    s.UndoCaret = s.Caret;
    s.CanUndo = true;
    s.Typing = typing;
}

// Replaces the units from start to end with text (as much as the limit and, without
// ES_AUTOHSCROLL, the box's width let in), the caret after it; false when nothing changed.
bool ReplaceRange(HWND window, EditState& s, size_t start, size_t end, std::u16string_view text,
                  bool typing)
{
    const DWORD style = StyleOf(window);
    std::u16string in = (style & ES_UPPERCASE) ? Upper(text) : std::u16string(text);
    // The units being replaced make room: with a limit of 10, 8 units of text and 3 selected, 5
    // are kept and 5 may come in. Expects start to be no greater than end.
    const size_t kept = s.Text.size() - (end - start);
    const size_t room = s.Limit > kept ? s.Limit - kept : 0;
    if (in.size() > room) {
        size_t n = room;
        // A cut between the halves of a pair drops the first half too.
        if (n > 0 && IsHigh(in[n - 1]))
            --n;
        in.resize(n);
    }
    // Returns before KeepUndo, so an attempt that changes nothing leaves the saved undo step
    // alone.
    if (in.empty() && start == end)
        return false;
    if (!(style & ES_AUTOHSCROLL) && !in.empty()) {
        // Without scrolling the box takes no more than it shows: characters are laid out by
        // their advances alone, so the insertion takes what is left beside the kept text.
        EditState probe;
        probe.Text = s.Text.substr(0, start) + in + s.Text.substr(end);
        probe.Font = s.Font;
        // The cache is lent to the trial text and taken back below, so that newly measured
        // characters are kept without copying the map.
        probe.Advances = std::move(s.Advances);
        probe.Cell = s.Cell;
        const std::vector<int> x = CaretOffsets(window, probe);
        s.Advances = std::move(probe.Advances);
        s.Cell = probe.Cell;
        const int inserted = x[start + in.size()] - x[start];
        // What the kept text leaves over. With room 98, kept text 80 wide and three new characters
        // of 10 each, 18 is left and one character goes in.
        const int left = TextRoom(window) - (x.back() - inserted);
        size_t fit = start;
        for (size_t i = start; i <= start + in.size() && x[i] - x[start] <= left;
             i = NextPos(probe.Text, i)) {
            fit = i;
            // NextPos stays at the end of the text, so without this the loop would not finish.
            if (i == probe.Text.size())
                break;
        }
        in.resize(fit - start);
        if (in.empty() && start == end)
            return false;
    }
    std::u16string next = s.Text.substr(0, start) + in + s.Text.substr(end);
    // Saves the old text and selection, so it has to come before the assignments below.
    KeepUndo(s, typing);
    s.Text = std::move(next);
    // Set before ScrollToCaret, which looks the caret up in offsets made from the new text.
    s.Anchor = s.Caret = start + in.size();
    ScrollToCaret(window, s);
    Redraw(window);
    return true;
}

bool ReplaceSelection(HWND window, EditState& s, std::u16string_view text, bool typing)
{
    return ReplaceRange(window, s, SelStart(s), SelEnd(s), text, typing);
}

// A change the user made: drawn, then told to the parent.
void Changed(HWND window) { Notify(window, EN_CHANGE); }

void SetSelection(HWND window, EditState& s, size_t anchor, size_t caret)
{
    anchor = std::min(anchor, s.Text.size());
    caret = std::min(caret, s.Text.size());
    // An unchanged selection returns early and so does not end the typing step; a real move does,
    // and the next typed character starts a new one.
    if (anchor == s.Anchor && caret == s.Caret)
        return;
    s.Anchor = anchor;
    s.Caret = caret;
    s.Typing = false;
    ScrollToCaret(window, s);
    Redraw(window);
}

void Copy(const EditState& s)
{
    // An empty selection leaves the clipboard as it is.
    if (SelStart(s) == SelEnd(s))
        return;
    ClipboardSetText(std::u16string_view(s.Text).substr(SelStart(s), SelEnd(s) - SelStart(s)));
}

// Deletes the selection; false when there was none.
bool Clear(HWND window, EditState& s)
{
    if (SelStart(s) == SelEnd(s))
        return false;
    return ReplaceSelection(window, s, u"", false);
}

void Paste(HWND window, EditState& s)
{
    std::u16string text;
    if (!ClipboardGetText(&text))
        return;
    // One line: the text up to its first line break (or terminator).
    const size_t stop = text.find_first_of(std::u16string_view(u"\r\n\0", 3));
    if (stop != std::u16string::npos)
        text.resize(stop);
    // Text that begins with a line break is cut to nothing, and pasting it over a selection still
    // deletes the selection.
    if (ReplaceSelection(window, s, text, false))
        Changed(window);
}

void Undo(HWND window, EditState& s)
{
    if (!s.CanUndo)
        return;
    // Text, anchor and caret are swapped together so that the positions fit the text they came
    // with. CanUndo stays set, which is what lets the next undo redo.
    std::swap(s.Text, s.UndoText);
    std::swap(s.Anchor, s.UndoAnchor);
    std::swap(s.Caret, s.UndoCaret);
    s.Typing = false;
    ScrollToCaret(window, s);
    Redraw(window);
    Changed(window);
}

// The caret position nearest to a client x.
size_t PositionAt(HWND window, EditState& s, int clientX)
{
    const std::vector<int> x = CaretOffsets(window, s);
    // From client pixels to text pixels, the scale of the caret offsets.
    const int at = clientX - kEditMargin + s.Scroll;
    size_t best = 0;
    for (size_t i = 0; i <= s.Text.size(); i = NextPos(s.Text, i)) {
        // Strictly nearer, so a tie goes to the left position: with offsets 0, 6 and 12, a point
        // at 4 gives index 1 and a point at 3 gives 0. Stepping by NextPos keeps the result out of
        // the middle of a pair.
        if (std::abs(x[i] - at) < std::abs(x[best] - at))
            best = i;
        if (i == s.Text.size())
            break;
    }
    return best;
}

// The low word is signed: 0xFFFB is -5, a pointer left of the client area, as happens in a drag
// under capture.
int PointerX(LPARAM lParam) { return int(int16_t(uint16_t(lParam & 0xFFFF))); }

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

void OnKey(HWND window, EditState& s, WPARAM key)
{
    const bool shift = KeyDown(VK_SHIFT);
    const bool control = KeyDown(VK_CONTROL);
    // With Shift the anchor stays and the selection stretches to the new caret; without it both
    // ends go there and the selection closes.
    const auto move = [&](size_t to) {
        SetSelection(window, s, shift ? s.Anchor : to, to);
    };
    switch (key) {
    case VK_LEFT:
        if (control)
            move(WordLeft(s.Text, s.Caret));
        else if (!shift && s.Anchor != s.Caret)
            move(SelStart(s));
        else
            move(PrevPos(s.Text, s.Caret));
        break;
    case VK_RIGHT:
        if (control)
            move(WordRight(s.Text, s.Caret));
        else if (!shift && s.Anchor != s.Caret)
            move(SelEnd(s));
        else
            move(NextPos(s.Text, s.Caret));
        break;
    case VK_HOME:
        move(0);
        break;
    case VK_END:
        move(s.Text.size());
        break;
    case VK_DELETE:
        if (shift) {
            // Copied before the text is deleted. With nothing selected, Shift+Delete does nothing,
            // not even delete the next character.
            Copy(s);
            if (Clear(window, s))
                Changed(window);
            break;
        }
        // Without a selection the next character goes, a pair as a whole, unless the caret is at
        // the end. The parent hears of it only when something was removed.
        if (s.Anchor == s.Caret ? s.Caret < s.Text.size() &&
                                      ReplaceRange(window, s, s.Caret, NextPos(s.Text, s.Caret),
                                                   u"", false)
                                : Clear(window, s))
            Changed(window);
        break;
    case VK_INSERT:
        if (control)
            Copy(s);
        else if (shift)
            Paste(window, s);
        break;
    default:
        break;
    }
}

void OnChar(HWND window, EditState& s, char16_t c)
{
    // The editing control characters are handled first, because the test below drops everything
    // under 0x20.
    switch (c) {
    case 0x08:  // Backspace
        if (s.Anchor == s.Caret ? s.Caret > 0 && ReplaceRange(window, s, PrevPos(s.Text, s.Caret),
                                                               s.Caret, u"", false)
                                : Clear(window, s))
            Changed(window);
        return;
    case 0x03:  // Control+C
        Copy(s);
        return;
    case 0x16:  // Control+V
        Paste(window, s);
        return;
    case 0x18:  // Control+X
        Copy(s);
        if (Clear(window, s))
            Changed(window);
        return;
    case 0x1A:  // Control+Z
        Undo(window, s);
        return;
    default:
        break;
    }
    if (c < 0x20 || c == 0x7F)
        return;  // one line: Enter, Tab, Escape and the other controls are not text
    // Applies to typed characters alone; Paste does not come through here.
    if ((StyleOf(window) & ES_NUMBER) && (c < u'0' || c > u'9'))
        return;
    // Passing true lets successive characters share one undo step.
    if (ReplaceSelection(window, s, std::u16string_view(&c, 1), true))
        Changed(window);
}

void Paint(HWND window, EditState& s)
{
    HDC dc = GetDC(window);
    if (!dc)
        return;
    RECT client{};
    GetClientRect(window, &client);
    // Defaults, set before the parent is asked so that its choices override them.
    SetTextColor(dc, IsWindowEnabled(window) ? kEditText : kEditGreyText);
    SetBkColor(dc, kEditBack);
    SetBkMode(dc, OPAQUE);
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    if (StyleOf(window) & WS_CHILD) {
        if (const HWND parent = GetParent(window)) {
            const LRESULT given =
                SendMessageW(parent, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(window));
            if (given)
                brush = reinterpret_cast<HBRUSH>(given);
        }
    }
    FillRect(dc, &client, brush);
    // Selected after the parent has had the device context, so the text is drawn in the box's own
    // font.
    HGDIOBJ old = SelectObject(dc, FontOf(s));
    const std::vector<int> x = CaretOffsets(window, s);
    const std::vector<int> dx = UnitAdvances(s);
    const int room = TextRoom(window);
    const RECT clip{client.left + kEditMargin, client.top, client.right - kEditMargin,
                    client.bottom};
    // Only the characters that can show are drawn, in runs of one kind: before, inside and
    // after the selection.
    size_t first = 0;
    // Skips characters that end at or before the left edge. With offsets 0, 10, 20, 30, Scroll 15
    // and room 12, first is 1, and last stops at 3 because 30 is past 27; characters 1 and 2 are
    // drawn.
    while (first < s.Text.size() && x[NextPos(s.Text, first)] <= s.Scroll)
        first = NextPos(s.Text, first);
    size_t last = first;
    while (last < s.Text.size() && x[last] < s.Scroll + room)
        last = NextPos(s.Text, last);
    const bool showSel = s.Focused && s.Anchor != s.Caret;
    // Four borders of three runs. With first 1, last 4 and a selection from 2 to 6 they are 1, 2,
    // 4, 4, so the last run is empty; with no selection to show, the first run covers everything.
    const size_t cuts[] = {first, showSel ? std::clamp(SelStart(s), first, last) : last,
                           showSel ? std::clamp(SelEnd(s), first, last) : last, last};
    // The colours as the parent left them.
    const COLORREF textNow = SetTextColor(dc, kEditText);
    // Setting a colour returns the previous one, which is how the parent's choice is read; the
    // loop sets the proper colours before each run.
    const COLORREF backNow = SetBkColor(dc, kEditBack);
    const int top = client.top + kEditMargin;
    for (int run = 0; run < 3; run++) {
        const size_t a = cuts[run], b = cuts[run + 1];
        if (a >= b)
            continue;
        const bool selected = run == 1;
        if (selected) {
            SetTextColor(dc, kEditHighlightText);
            SetBkColor(dc, kEditHighlight);
            SetBkMode(dc, OPAQUE);
        } else {
            SetTextColor(dc, textNow);
            SetBkColor(dc, backNow);
            // Lets the brush already filled in show behind unselected text.
            SetBkMode(dc, TRANSPARENT);
        }
        // The same advances that place the caret space the drawn characters, and the clip cuts
        // partly visible ones at the margins.
        ExtTextOutW(dc, kEditMargin + x[a] - s.Scroll, top, ETO_CLIPPED, &clip, s.Text.data() + a,
                    UINT(b - a), dx.data() + a);
    }
    if (s.Focused) {
        const int cx = kEditMargin + x[s.Caret] - s.Scroll;
        if (cx >= client.left && cx < client.right) {
            // At least one pixel high, even when the cell's height could not be measured.
            const RECT caret{cx, top, cx + 1, top + std::max(1, s.Cell)};
            HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            FillRect(dc, &caret, black);
        }
    }
    if (old)
        SelectObject(dc, old);
    ReleaseDC(window, dc);
}

// The room counts the terminator: with room 4, "hello" gives "hel", a zero and the answer 3. A
// pair that would be split is left out whole.
LRESULT CopyText(const EditState& s, WPARAM room, LPARAM lParam)
{
    auto* out = reinterpret_cast<char16_t*>(lParam);
    if (!out || room == 0)
        return 0;
    size_t n = std::min(s.Text.size(), size_t(room - 1));
    if (n > 0 && n < s.Text.size() && IsHigh(s.Text[n - 1]))
        --n;
    std::copy_n(s.Text.data(), n, out);
    out[n] = 0;
    return LRESULT(n);
}

}  // namespace

LRESULT EditWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        auto made = std::make_shared<EditState>();
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create && create->lpszName) {
            std::u16string text = create->lpszName;
            if (text.size() > kEditMostText)
                text.resize(kEditMostText);
            made->Text = (DWORD(create->style) & ES_UPPERCASE) ? Upper(text) : text;
        }
        std::lock_guard<std::mutex> lock(g_editMutex);
        EditStates()[window] = std::move(made);
        return 0;
    }
    // Held until the message is done: a notification may lead the parent to destroy the window,
    // which erases the map's entry while s is still in use.
    const std::shared_ptr<EditState> state = StateOf(window);
    if (!state)
        return DefWindowProcW(window, message, wParam, lParam);
    EditState& s = *state;
    switch (message) {
    case WM_DESTROY: {
        if (GetCapture() == window)
            ReleaseCapture();
        // Locked only after ReleaseCapture, since a message sent back here from that call would
        // need this non-recursive mutex in StateOf.
        std::lock_guard<std::mutex> lock(g_editMutex);
        EditStates().erase(window);
        return 0;
    }
    case WM_PAINT:
        Paint(window, s);
        // Paint draws through GetDC, so the window has to be marked as painted separately.
        ValidateRect(window, nullptr);
        return 0;
    case WM_SIZE:
        ScrollToCaret(window, s);
        return 0;
    case WM_SETFOCUS:
        s.Focused = true;
        Redraw(window);
        Notify(window, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s.Focused = false;
        s.Typing = false;
        Redraw(window);
        Notify(window, EN_KILLFOCUS);
        return 0;
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        const std::u16string_view given = text ? std::u16string_view(text) : std::u16string_view();
        // Refused before anything is touched, so the old text, selection and undo step remain.
        if (given.size() > kEditMostText)
            return FALSE;
        s.Text = (StyleOf(window) & ES_UPPERCASE) ? Upper(given) : std::u16string(given);
        s.Anchor = s.Caret = 0;
        s.Scroll = 0;
        // The saved step belongs to the replaced text, so setting text cannot be undone.
        s.CanUndo = s.Typing = false;
        s.UndoText.clear();
        // Passes on the stored text, already upper-cased where the style asks for it, not the
        // caller's.
        DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.Text.c_str()));
        Redraw(window);
        Changed(window);
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyText(s, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return LRESULT(s.Text.size());
    case WM_SETFONT:
        s.Font = reinterpret_cast<HFONT>(wParam);
        // Advances and cell height belong to the old font and must go before ScrollToCaret
        // measures again.
        s.Advances.clear();
        s.Cell = -1;
        ScrollToCaret(window, s);
        if (lParam)
            Redraw(window);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s.Font);
    case EM_GETSEL: {
        const DWORD start = DWORD(SelStart(s)), end = DWORD(SelEnd(s));
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = end;
        // Start 2 and end 5 answer 0x00050002; larger positions are capped here but given in full
        // through the pointers.
        return LRESULT(std::min<DWORD>(start, 0xFFFF) | std::min<DWORD>(end, 0xFFFF) << 16);
    }
    case EM_SETSEL: {
        const intptr_t start = intptr_t(wParam), end = intptr_t(lParam);
        if (start == -1) {
            SetSelection(window, s, s.Caret, s.Caret);
            return 0;
        }
        const size_t size = s.Text.size();
        const size_t to = end < 0 ? size : std::min(size_t(end), size);
        // The order is kept, so a start beyond the end puts the caret on the left. Start 0 with
        // end -1 selects the whole text.
        SetSelection(window, s, start < 0 ? size : std::min(size_t(start), size), to);
        return 0;
    }
    case EM_LIMITTEXT:
        // Text already longer than a new limit is kept; the limit counts at the next insertion.
        s.Limit = wParam == 0 || wParam > kEditMostText ? kEditMostText : size_t(wParam);
        return 0;
    case EM_CANUNDO:
        return s.CanUndo ? TRUE : FALSE;
    case EM_UNDO:
    case WM_UNDO: {
        // Read beforehand, because the parent may set new text during Undo's notification and so
        // clear the flag.
        const bool could = s.CanUndo;
        Undo(window, s);
        return could ? TRUE : FALSE;
    }
    case EM_SETSYMBOLS: {
        const auto* symbols = reinterpret_cast<const char16_t*>(lParam);
        s.Symbols = symbols ? std::u16string(symbols).substr(0, kEditMostSymbols) : u"";
        return TRUE;
    }
    case WM_CUT:
        Copy(s);
        if (Clear(window, s))
            Changed(window);
        return 0;
    case WM_COPY:
        Copy(s);
        return 0;
    case WM_PASTE:
        Paste(window, s);
        return 0;
    case WM_CLEAR:
        if (Clear(window, s))
            Changed(window);
        return 0;
    case WM_KEYDOWN:
        OnKey(window, s, wParam);
        return 0;
    case WM_CHAR:
        OnChar(window, s, char16_t(wParam));
        return 0;
    case WM_LBUTTONDOWN: {
        if (GetFocus() != window)
            SetFocus(window);
        // Taking the focus notifies the parent, which may have destroyed the box by now.
        if (!IsWindow(window) || !StateOf(window))
            return 0;
        const size_t at = PositionAt(window, s, PointerX(lParam));
        SetSelection(window, s, (wParam & MK_SHIFT) ? s.Anchor : at, at);
        s.Dragging = true;
        SetCapture(window);
        return 0;
    }
    case WM_MOUSEMOVE:
        // A pointer beyond an edge picks a position out of view, and SetSelection scrolls to it;
        // this is how a drag moves the text.
        if (s.Dragging && (wParam & MK_LBUTTON))
            SetSelection(window, s, s.Anchor, PositionAt(window, s, PointerX(lParam)));
        return 0;
    case WM_LBUTTONUP:
        if (s.Dragging) {
            s.Dragging = false;
            if (GetCapture() == window)
                ReleaseCapture();
        }
        return 0;
    case WM_LBUTTONDBLCLK: {
        const size_t at = PositionAt(window, s, PointerX(lParam));
        size_t start = at, end = at;
        // Grows both ways to the nearest blanks: in "ab cd" position 4 selects 3 to 5. Between two
        // blanks the selection is empty.
        while (start > 0 && IsWordUnit(s.Text[start - 1]))
            --start;
        while (end < s.Text.size() && IsWordUnit(s.Text[end]))
            ++end;
        SetSelection(window, s, start, end);
        return 0;
    }
    case WM_CAPTURECHANGED:
        s.Dragging = false;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace host
