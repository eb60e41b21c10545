// The "EDIT" control of the null back end: typed sequences, selection by keys and pointer,
// undo, the clipboard, limits, notifications to the parent, scrolling, subclassing, and what
// it draws on 16- and 32-bit screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/window/clipboard.h"
#include "host/window/edit.h"
#include "host/window/gdi.h"
#include "host/window/input.h"
#include "host/window/input_script.h"
#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;
using display_test::UseProfile;

// What the parent of the edit boxes saw: WM_COMMAND notifications and colour requests.
struct ParentLog {
    std::vector<UINT> Notes;  // the notification codes, in order
    int ColourRequests = 0;
    HBRUSH Brush = nullptr;   // the answer to WM_CTLCOLOREDIT
    COLORREF TextColour = CLR_INVALID;  // set on the edit box's DC when valid
};
ParentLog g_parent;

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        g_parent.Notes.push_back(UINT(wParam >> 16));
        EXPECT_EQ(wParam & 0xFFFF, 7u);
        return 0;
    }
    if (message == WM_CTLCOLOREDIT) {
        g_parent.ColourRequests++;
        if (g_parent.TextColour != CLR_INVALID)
            SetTextColor(reinterpret_cast<HDC>(wParam), g_parent.TextColour);
        return reinterpret_cast<LRESULT>(g_parent.Brush);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class Edit : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseProfile("ppc420", [](DeviceProfile& p) {
            p.Format = SCREEN_RGB8888;
            p.ScreenWidth = 240;
            p.ScreenHeight = 120;
        });
        static const ATOM atom = [] {
            const WNDCLASSW wc{ParentProc, u"EditTestParent"};
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
        g_parent = ParentLog{};
        ClipboardResetForTest();
        Parent = CreateWindowExW(0, u"EditTestParent", u"", WS_VISIBLE, 0, 0, 240, 120, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(Parent, nullptr);
    }

    void TearDown() override
    {
        for (int key : {VK_SHIFT, VK_CONTROL})
            PostInputMessage(Parent, WM_KEYUP, WPARAM(key), 0);
        DestroyWindow(Parent);
        Pump();
        ClipboardResetForTest();
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }

    HWND MakeEdit(DWORD style, const char16_t* text = u"", int width = 200)
    {
        HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"edit", text, WS_CHILD | WS_VISIBLE | style,
                                    10, 10, width, 20, Parent, reinterpret_cast<HMENU>(7), nullptr,
                                    nullptr);
        EXPECT_NE(edit, nullptr);
        SetFocus(edit);
        Pump();
        g_parent.Notes.clear();
        return edit;
    }

    // Runs a script against the edit box: plain characters are typed; "<x>" are keys: L R H E
    // (Left, Right, Home, End), D (Delete), B (Backspace), I (Insert), S / s (Shift down / up),
    // C / c (Control down / up), "^c" "^x" "^v" "^z" the control characters.
    static void Run(HWND edit, std::u16string_view script)
    {
        for (size_t i = 0; i < script.size(); i++) {
            const char16_t c = script[i];
            if (c == u'<' && i + 2 < script.size() && script[i + 2] == u'>') {
                const char16_t k = script[i + 1];
                i += 2;
                const auto key = [&](int vk, UINT message = WM_KEYDOWN) {
                    PostInputMessage(edit, message, WPARAM(vk),
                                     message == WM_KEYUP ? 0xC0000001 : 1);
                    Pump();
                };
                switch (k) {
                case u'L': key(VK_LEFT); break;
                case u'R': key(VK_RIGHT); break;
                case u'H': key(VK_HOME); break;
                case u'E': key(VK_END); break;
                case u'D': key(VK_DELETE); break;
                case u'I': key(VK_INSERT); break;
                case u'B': PostInputMessage(edit, WM_CHAR, 0x08, 1); Pump(); break;
                case u'S': key(VK_SHIFT); break;
                case u's': key(VK_SHIFT, WM_KEYUP); break;
                case u'C': key(VK_CONTROL); break;
                case u'c': key(VK_CONTROL, WM_KEYUP); break;
                default: ADD_FAILURE() << "bad key in script"; break;
                }
                continue;
            }
            if (c == u'^' && i + 1 < script.size()) {
                const char16_t letter = script[++i];
                PostInputMessage(edit, WM_CHAR, WPARAM(letter - u'a' + 1), 1);
                Pump();
                continue;
            }
            PostInputMessage(edit, WM_CHAR, WPARAM(c), 1);
            Pump();
        }
    }

    static std::u16string Text(HWND edit)
    {
        char16_t buffer[256] = {};
        const int n = GetWindowTextW(edit, buffer, 256);
        return std::u16string(buffer, size_t(n));
    }

    static std::pair<DWORD, DWORD> Selection(HWND edit)
    {
        DWORD start = 99, end = 99;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }

    // The client x where the caret shows before unit i of the text (no scrolling).
    static int CaretX(HWND edit, const std::u16string& text, size_t i)
    {
        HDC dc = GetDC(edit);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        int x = 1;
        for (size_t k = 0; k < i; k++) {
            SIZE size{};
            EXPECT_TRUE(GetTextExtentExPointW(dc, text.data() + k, 1, 0, nullptr, nullptr, &size));
            x += size.cx;
        }
        ReleaseDC(edit, dc);
        return x;
    }

    HWND Parent = nullptr;
};

TEST_F(Edit, TypedSequencesGiveTextAndSelection)
{
    struct Case {
        const char* Name;
        DWORD Style;
        WPARAM Limit;  // 0: none set
        std::u16string Script;
        std::u16string Text;
        DWORD SelStart;
        DWORD SelEnd;
    };
    const Case cases[] = {
        {"typing", ES_AUTOHSCROLL, 0, u"abc", u"abc", 3, 3},
        {"insert inside", ES_AUTOHSCROLL, 0, u"abc<L><L>X", u"aXbc", 2, 2},
        {"shift selects, typing replaces", ES_AUTOHSCROLL, 0, u"abcd<H><S><R><R><s>Z", u"Zcd", 1,
         1},
        {"shift+end selects the rest", ES_AUTOHSCROLL, 0, u"abcd<L><L><L><S><E><s>", u"abcd", 1, 4},
        {"left collapses a selection", ES_AUTOHSCROLL, 0, u"abcd<S><L><L><s><L>", u"abcd", 2, 2},
        {"backspace and delete", ES_AUTOHSCROLL, 0, u"abcd<B><H><D>", u"bc", 0, 0},
        {"backspace at the start", ES_AUTOHSCROLL, 0, u"ab<H><B>", u"ab", 0, 0},
        {"delete at the end", ES_AUTOHSCROLL, 0, u"ab<D>", u"ab", 2, 2},
        {"delete a selection", ES_AUTOHSCROLL, 0, u"abcd<L><S><L><L><s><D>", u"ad", 1, 1},
        {"control moves by words", ES_AUTOHSCROLL, 0, u"ab cd ef<C><L><L><c><S><E><s>",
         u"ab cd ef", 3, 8},
        {"control right", ES_AUTOHSCROLL, 0, u"ab cd<H><C><R><c>X", u"ab Xcd", 4, 4},
        {"digits only", ES_AUTOHSCROLL | ES_NUMBER, 0, u"1a2-3 ", u"123", 3, 3},
        {"upper case", ES_AUTOHSCROLL | ES_UPPERCASE, 0, u"abc\u00e9", u"ABC\u00c9", 4, 4},
        {"limit", ES_AUTOHSCROLL, 3, u"abcde", u"abc", 3, 3},
        {"limit lets a replacement in", ES_AUTOHSCROLL, 3, u"abc<S><L><s>XY", u"abX", 3, 3},
        {"enter tab escape are not text", ES_AUTOHSCROLL, 0, u"a\r\t\x1b\nb", u"ab", 2, 2},
        {"surrogate pair is one character", ES_AUTOHSCROLL, 0,
         u"a\U0001F600b<L><S><L><s>", u"a\U0001F600b", 3, 1},
        {"backspace takes a whole pair", ES_AUTOHSCROLL, 0, u"a\U0001F600<B>", u"a", 1, 1},
        {"undo a typed run", ES_AUTOHSCROLL, 0, u"ab<L> ^z", u"ab", 1, 1},
        {"undo joins typing, then redoes", ES_AUTOHSCROLL, 0, u"abc^z", u"", 0, 0},
        {"undo twice redoes", ES_AUTOHSCROLL, 0, u"abc^z^z", u"abc", 3, 3},
        {"undo a delete", ES_AUTOHSCROLL, 0, u"abc<H><D>^z", u"abc", 0, 0},
        {"copy and paste", ES_AUTOHSCROLL, 0, u"hello<H><S><E><s>^c<E>^v", u"hellohello", 10, 10},
        {"cut and paste", ES_AUTOHSCROLL, 0, u"abcd<S><L><L><s>^x<H>^v", u"cdab", 2, 2},
        {"shift+delete cuts, shift+insert pastes", ES_AUTOHSCROLL, 0,
         u"abcd<S><L><D><s><H><S><I><s>", u"dabc", 1, 1},
        {"control+insert copies", ES_AUTOHSCROLL, 0, u"xy<S><H><s><C><I><c><E><S><I><s>",
         u"xyxy", 4, 4},
        {"paste over the limit is cut", ES_AUTOHSCROLL, 5, u"abcd<S><H><s>^c<E>^v", u"abcda", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClipboardResetForTest();
        HWND edit = MakeEdit(c.Style);
        if (c.Limit)
            SendMessageW(edit, EM_LIMITTEXT, c.Limit, 0);
        Run(edit, c.Script);
        EXPECT_EQ(Text(edit), c.Text);
        // EM_GETSEL answers the start and end, whichever the caret is at.
        const auto [start, end] = Selection(edit);
        EXPECT_EQ(std::min(start, end), std::min(c.SelStart, c.SelEnd));
        EXPECT_EQ(std::max(start, end), std::max(c.SelStart, c.SelEnd));
        EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), LRESULT(c.Text.size()));
        DestroyWindow(edit);
    }
}

// The same keys as a person types them, through the device translation of the null back
// end's script: characters from text, Shift held while arrows select, Backspace through
// TranslateMessage, Ctrl+Z undoing the last step.
TEST_F(Edit, TypedThroughTheDeviceScript)
{
    HWND edit = MakeEdit(ES_AUTOHSCROLL);
    std::string error;
    ASSERT_TRUE(InputScriptRun("text hello world\n"
                               "key Shift down\nkey Left\nkey Left\nkey Left\nkey Left\nkey Left\n"
                               "key Shift up\ntext there\npump",
                               &error))
        << error;
    EXPECT_EQ(Text(edit), u"hello there");
    ASSERT_TRUE(InputScriptRun("key Backspace\nkey Home\nkey Delete\npump", &error)) << error;
    EXPECT_EQ(Text(edit), u"ello ther");
    EXPECT_EQ(Selection(edit), (std::pair<DWORD, DWORD>{0, 0}));
    InputScriptEnd();
}

TEST_F(Edit, SelectionMessagesAndTheCaretsEnd)
{
    HWND edit = MakeEdit(ES_AUTOHSCROLL, u"abcdef");
    struct Case {
        intptr_t Start;
        intptr_t End;
        DWORD WantStart;
        DWORD WantEnd;
        const char16_t* Typed;  // typed over the selection
        const char16_t* After;
    };
    const Case cases[] = {
        {0, -1, 0, 6, u"", u"abcdef"},
        {2, 4, 2, 4, u"X", u"abXef"},
        {4, 1, 1, 4, u"", u"abcdef"},   // the caret at 1
        {3, 99, 3, 6, u"", u"abcdef"},  // clamped to the text
        {-1, 5, 6, 6, u"", u"abcdef"},  // drops the selection, the caret stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Start);
        SetWindowTextW(edit, u"abcdef");
        SendMessageW(edit, EM_SETSEL, 0, 6);
        SendMessageW(edit, EM_SETSEL, WPARAM(c.Start), LPARAM(c.End));
        const LRESULT packed = SendMessageW(edit, EM_GETSEL, 0, 0);
        EXPECT_EQ(DWORD(packed & 0xFFFF), c.WantStart);
        EXPECT_EQ(DWORD(packed >> 16), c.WantEnd);
        Run(edit, c.Typed);
        EXPECT_EQ(Text(edit), c.After);
    }
    // The caret is the end given second: Shift+Right from (4, 1) moves the caret to 2.
    SendMessageW(edit, EM_SETSEL, 4, 1);
    Run(edit, u"<S><R><s>");
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(2), DWORD(4)));
}

TEST_F(Edit, TextMessagesAndBounds)
{
    HWND edit = MakeEdit(ES_AUTOHSCROLL | ES_UPPERCASE, u"start");
    // The creation text is taken (upper-cased as every text the box is given).
    EXPECT_EQ(Text(edit), u"START");
    EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0) == FALSE);
    Run(edit, u"x");
    EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0) == TRUE);
    // WM_SETTEXT replaces the text, puts the caret at the start and forgets the undo.
    EXPECT_TRUE(SetWindowTextW(edit, u"new text"));
    EXPECT_EQ(Text(edit), u"NEW TEXT");
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(0), DWORD(0)));
    EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0) == FALSE);
    // A short buffer gets the start and a terminator, never half a pair.
    char16_t small[4] = {u'?', u'?', u'?', u'?'};
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(small)), 3);
    EXPECT_EQ(std::u16string(small), u"NEW");
    SetWindowTextW(edit, u"ab\U0001F600");
    char16_t pair[4] = {};
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(pair)), 2);
    EXPECT_EQ(std::u16string(pair), u"AB");
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(pair)), 0);
    // A text beyond what a box holds is refused whole; the limit does not bind WM_SETTEXT.
    const std::u16string most(kEditMostText, u'7');
    EXPECT_TRUE(SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(most.c_str())));
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), LRESULT(kEditMostText));
    const std::u16string over(kEditMostText + 1, u'8');
    EXPECT_FALSE(SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(over.c_str())));
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), LRESULT(kEditMostText));
    SendMessageW(edit, EM_LIMITTEXT, 2, 0);
    EXPECT_TRUE(SetWindowTextW(edit, u"longer"));
    EXPECT_EQ(Text(edit), u"LONGER");
    Run(edit, u"<E>z");
    EXPECT_EQ(Text(edit), u"LONGER");
    // The symbol key's list is taken.
    EXPECT_EQ(SendMessageW(edit, EM_SETSYMBOLS, 0, reinterpret_cast<LPARAM>(u"./:-1\\~?#")), TRUE);
}

TEST_F(Edit, NotificationsReachTheParentInOrder)
{
    HWND other = MakeEdit(ES_AUTOHSCROLL);
    HWND edit = MakeEdit(ES_AUTOHSCROLL);
    EXPECT_EQ(GetFocus(), edit);
    SetFocus(other);
    SetFocus(edit);
    EXPECT_EQ(g_parent.Notes, (std::vector<UINT>{EN_KILLFOCUS, EN_SETFOCUS, EN_KILLFOCUS,
                                                 EN_SETFOCUS}));
    g_parent.Notes.clear();
    Run(edit, u"ab<L><S><H><s>");
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_COPY, 0, 0);
    Run(edit, u"<B>^z");
    SetWindowTextW(edit, u"set");
    SendMessageW(edit, WM_CLEAR, 0, 0);  // no selection: nothing changes
    EXPECT_EQ(g_parent.Notes,
              (std::vector<UINT>{EN_CHANGE, EN_CHANGE, EN_CHANGE, EN_CHANGE, EN_CHANGE}));
    // Refused keys change nothing and say nothing.
    g_parent.Notes.clear();
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
    Run(edit, u"<E>xyz");
    EXPECT_EQ(g_parent.Notes, std::vector<UINT>{});
    // A top-level edit box has no parent to tell.
    HWND alone = CreateWindowExW(0, u"EDIT", u"", WS_VISIBLE, 0, 0, 50, 20, Parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(alone, nullptr);
    SetFocus(alone);
    Run(alone, u"q");
    EXPECT_EQ(Text(alone), u"q");
    EXPECT_EQ(g_parent.Notes, std::vector<UINT>{EN_KILLFOCUS});
    DestroyWindow(alone);
}

TEST_F(Edit, ClipboardHoldsUnicodeText)
{
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    HWND edit = MakeEdit(ES_AUTOHSCROLL, u"x\u00e9\U0001F600");
    // Copying without a selection leaves the clipboard as it is.
    SendMessageW(edit, WM_COPY, 0, 0);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CUT, 0, 0);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(1));
    std::u16string got;
    ASSERT_TRUE(ClipboardGetText(&got));
    EXPECT_EQ(got, u"x\u00e9\U0001F600");
    EXPECT_EQ(Text(edit), u"");
    // A pasted text ends at its first line break; a paste with nothing there does nothing.
    ASSERT_TRUE(ClipboardSetText(u"one\r\ntwo"));
    SendMessageW(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(edit), u"one");
    ClipboardResetForTest();
    SendMessageW(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(edit), u"one");
    // Digits-only boxes take pasted text unchecked, as the system's do.
    HWND number = MakeEdit(ES_AUTOHSCROLL | ES_NUMBER);
    ClipboardSetText(u"4x");
    SendMessageW(number, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(number), u"4x");
}

TEST(Clipboard, OutsideTextIsBounded)
{
    struct Case {
        const char* Name;
        std::string Utf8;
        size_t Units;         // of the result
        char16_t Last;        // its last unit (0: empty)
        size_t Replacements;  // U+FFFD in the result
    };
    const std::string big(5 * 1024 * 1024, 'a');
    std::string euros;
    for (size_t i = 0; i < kClipboardMostText + 10; i++)
        euros += "\xE2\x82\xAC";
    std::string pairs = "a";
    for (size_t i = 0; i < kClipboardMostText; i++)
        pairs += "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {"plain", "abc", 3, u'c', 0},
        {"bad bytes", "a\xFF\xC3(b", 5, u'b', 2},
        {"cut sequence at the end", "ab\xE2\x82", 4, 0xFFFD, 2},
        {"megabytes", big, kClipboardMostText, u'a', 0},
        // The cut of the bytes comes back to a character's start.
        {"three-byte characters", euros, kClipboardMostText, 0x20AC, 0},
        // The cut of the units never leaves half of a pair.
        {"pairs", pairs, kClipboardMostText - 1, 0xDE00, 0},
        {"empty", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::u16string text = ClipboardTextFromOutside(c.Utf8);
        EXPECT_EQ(text.size(), c.Units);
        if (c.Last) {
            EXPECT_EQ(text.back(), c.Last);
        }
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), u'\uFFFD')), c.Replacements);
    }
}

TEST_F(Edit, PointerPlacesTheCaretAndSelects)
{
    const std::u16string text = u"one two three";
    HWND edit = MakeEdit(ES_AUTOHSCROLL, text.c_str());
    const auto at = [&](size_t i) { return LPARAM(CaretX(edit, text, i) | 5 << 16); };
    // A click just right of a caret position's x still lands on it.
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, at(4) + 1);
    EXPECT_EQ(GetCapture(), edit);
    SendMessageW(edit, WM_LBUTTONUP, 0, at(4) + 1);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(4), DWORD(4)));
    // Shift extends from the fixed end.
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at(7));
    SendMessageW(edit, WM_LBUTTONUP, MK_SHIFT, at(7));
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(4), DWORD(7)));
    // A drag selects from the press; moves without the button do nothing.
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, at(1));
    SendMessageW(edit, WM_MOUSEMOVE, MK_LBUTTON, at(9));
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(1), DWORD(9)));
    // Left of the text is the start.
    SendMessageW(edit, WM_MOUSEMOVE, MK_LBUTTON, LPARAM(uint16_t(-20)) | 5 << 16);
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(0), DWORD(1)));
    SendMessageW(edit, WM_LBUTTONUP, 0, at(0));
    SendMessageW(edit, WM_MOUSEMOVE, 0, at(12));
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(0), DWORD(1)));
    // A double click takes the word.
    SendMessageW(edit, WM_LBUTTONDBLCLK, MK_LBUTTON, at(9));
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(8), DWORD(13)));
    // A press on an unfocused box focuses it.
    HWND other = MakeEdit(ES_AUTOHSCROLL);
    EXPECT_EQ(GetFocus(), other);
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, at(2));
    SendMessageW(edit, WM_LBUTTONUP, 0, at(2));
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(g_parent.Notes, (std::vector<UINT>{EN_KILLFOCUS, EN_SETFOCUS}));
}

TEST_F(Edit, AFontSetLaysTheTextOutAgain)
{
    const std::u16string text = u"MMMM";
    HWND edit = MakeEdit(ES_AUTOHSCROLL, text.c_str());
    EXPECT_EQ(SendMessageW(edit, WM_GETFONT, 0, 0), 0);
    LOGFONTW big{};
    big.lfHeight = 30;
    HFONT font = CreateFontIndirectW(&big);
    ASSERT_NE(font, nullptr);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(SendMessageW(edit, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    // Each character as wide as the new font draws it: a click at the third one's x.
    HDC dc = GetDC(edit);
    SelectObject(dc, font);
    SIZE one{};
    ASSERT_TRUE(GetTextExtentExPointW(dc, u"M", 1, 0, nullptr, nullptr, &one));
    ReleaseDC(edit, dc);
    const int small = CaretX(edit, text, 3);
    ASSERT_GT(1 + 3 * int(one.cx), small + 4);
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, LPARAM(1 + 3 * one.cx) | 5 << 16);
    SendMessageW(edit, WM_LBUTTONUP, 0, LPARAM(1 + 3 * one.cx) | 5 << 16);
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(3), DWORD(3)));
    DestroyWindow(edit);
    DeleteObject(font);
}

TEST_F(Edit, WithoutAutoScrollTheBoxTakesWhatItShows)
{
    HWND narrow = MakeEdit(0, u"", 40);
    Run(narrow, u"wwwwwwwwwwwwwwwwwwwwwwwwwwwwww");
    const std::u16string kept = Text(narrow);
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), 30u);
    RECT client{};
    GetClientRect(narrow, &client);
    EXPECT_LE(CaretX(narrow, kept, kept.size()), client.right - 1);
    EXPECT_GT(CaretX(narrow, kept + u"w", kept.size() + 1), client.right - 1);
    // A paste takes the start that fits.
    ClipboardSetText(u"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii");
    SendMessageW(narrow, EM_SETSEL, 0, -1);
    SendMessageW(narrow, WM_PASTE, 0, 0);
    const std::u16string pasted = Text(narrow);
    ASSERT_GT(pasted.size(), 0u);
    ASSERT_LT(pasted.size(), 40u);
    EXPECT_EQ(pasted, std::u16string(pasted.size(), u'i'));
    // With ES_AUTOHSCROLL all of it goes in.
    HWND wide = MakeEdit(ES_AUTOHSCROLL, u"", 40);
    Run(wide, u"wwwwwwwwwwwwwwwwwwwwwwwwwwwwww");
    EXPECT_EQ(Text(wide).size(), 30u);
}

TEST_F(Edit, SubclassSeesMessagesFirstAndHandsThemOn)
{
    static WNDPROC previous = nullptr;
    static int eaten = 0;
    const WNDPROC sub = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_CHAR && wParam == u'#') {
            eaten++;
            return 0;
        }
        return CallWindowProcW(previous, window, message, wParam, lParam);
    };
    HWND edit = MakeEdit(ES_AUTOHSCROLL);
    previous = reinterpret_cast<WNDPROC>(
        SetWindowLongW(edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
    EXPECT_EQ(previous, &EditWindowProc);
    Run(edit, u"a#b<L>c");
    EXPECT_EQ(Text(edit), u"acb");
    EXPECT_EQ(eaten, 1);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CUT, 0, 0);
    EXPECT_EQ(Text(edit), u"");
}

// Pixels of the drawn box: the parent's brush and text colour, the highlight of a selection
// and the caret, on the screen's 16- and 32-bit formats.
TEST_F(Edit, DrawsWithTheParentsColoursSelectionAndCaret)
{
    for (const ScreenFormat format : {SCREEN_RGB565, SCREEN_RGB8888}) {
        SCOPED_TRACE(format);
        DestroyWindow(Parent);
        UseProfile("ppc420", [format](DeviceProfile& p) {
            p.Format = format;
            p.ScreenWidth = 240;
            p.ScreenHeight = 120;
        });
        Parent = CreateWindowExW(0, u"EditTestParent", u"", WS_VISIBLE, 0, 0, 240, 120, nullptr,
                                 nullptr, nullptr, nullptr);
        const COLORREF back = RGB(0xF0, 0xE0, 0x10);
        g_parent.Brush = CreateSolidBrush(back);
        g_parent.TextColour = RGB(0x00, 0x80, 0x00);
        const std::u16string text = u"HHHH";
        HWND edit = CreateWindowExW(0, u"EDIT", text.c_str(),
                                    WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 120, 20, Parent,
                                    reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(edit, nullptr);
        POINT origin{0, 0};
        ClientToScreen(edit, &origin);
        const auto pixel = [&](int x, int y) {
            ScreenAccess screen;
            return PixelSurfaceRead(screen.Surface, origin.x + x, origin.y + y);
        };
        const auto encoded = [](COLORREF c) {
            ScreenAccess screen;
            return ScreenEncode(c);
        };
        const auto countIn = [&](int x0, int x1, COLORREF c) {
            int n = 0;
            for (int y = 0; y < 20; y++)
                for (int x = x0; x < x1; x++)
                    n += pixel(x, y) == encoded(c);
            return n;
        };
        // Unfocused: the parent's brush, text in its colour, no caret, no highlight.
        InvalidateRect(edit, nullptr, FALSE);
        UpdateWindow(edit);
        EXPECT_GE(g_parent.ColourRequests, 1);
        const int end = CaretX(edit, text, text.size());
        EXPECT_EQ(pixel(end + 20, 15), encoded(back));
#ifdef NUVO_HAVE_SDL_TTF
        EXPECT_GT(countIn(0, end, g_parent.TextColour), 0);
#endif
        EXPECT_EQ(countIn(0, 120, RGB(0, 0, 0)), 0);
        // Focused with the middle two selected: the highlight behind them only.
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 1, 3);
        UpdateWindow(edit);
        const int s0 = CaretX(edit, text, 1), s1 = CaretX(edit, text, 3);
        EXPECT_GT(countIn(s0, s1, RGB(0, 0, 128)), 0);
        EXPECT_EQ(countIn(0, s0, RGB(0, 0, 128)), 0);
        EXPECT_EQ(countIn(s1 + 1, 120, RGB(0, 0, 128)), 0);
        // The caret: a black column at its x, the cell's height.
        SendMessageW(edit, EM_SETSEL, 2, 2);
        UpdateWindow(edit);
        const int cx = CaretX(edit, text, 2);
        EXPECT_EQ(pixel(cx, 2), encoded(RGB(0, 0, 0)));
        EXPECT_EQ(countIn(0, 120, RGB(0, 0, 0)), countIn(cx, cx + 1, RGB(0, 0, 0)));
        EXPECT_GE(countIn(cx, cx + 1, RGB(0, 0, 0)), 10);
        DestroyWindow(edit);
        DeleteObject(g_parent.Brush);
        g_parent = ParentLog{};
    }
}

TEST_F(Edit, LongTextScrollsToKeepTheCaretInView)
{
    // Text in green, so that only the caret is black.
    g_parent.TextColour = RGB(0, 0x80, 0);
    HWND edit = MakeEdit(ES_AUTOHSCROLL, u"", 60);
    std::u16string typed;
    for (int i = 0; i < 40; i++)
        typed += char16_t(u'a' + i % 26);
    Run(edit, typed);
    EXPECT_EQ(Text(edit), typed);
    const auto caretColumn = [&]() {
        POINT origin{0, 0};
        ClientToScreen(edit, &origin);
        RECT client{};
        GetClientRect(edit, &client);
        ScreenAccess screen;
        for (int x = 0; x < client.right; x++) {
            int black = 0;
            for (int y = 0; y < client.bottom; y++)
                black += PixelSurfaceRead(screen.Surface, origin.x + x, origin.y + y) ==
                         ScreenEncode(RGB(0, 0, 0));
            if (black >= 10)
                return x;
        }
        return -1;
    };
    UpdateWindow(edit);
    RECT client{};
    GetClientRect(edit, &client);
    const int atEnd = caretColumn();
    EXPECT_GT(atEnd, client.right / 2);
    EXPECT_LT(atEnd, client.right);
    // Home brings the start back: the caret at the margin.
    Run(edit, u"<H>");
    UpdateWindow(edit);
    EXPECT_EQ(caretColumn(), 1);
    // Right from there does not scroll.
    Run(edit, u"<R>");
    UpdateWindow(edit);
    EXPECT_EQ(caretColumn(), CaretX(edit, typed, 1));
}

}  // namespace
