// The field selector in a native window on the null back end: a press of the right button
// (how a held pen-down reaches a widget: the pen's bit 0x4) pops up its menu of the fields, and
// the field chosen there by keys becomes the field of the list it drives and its label's
// text; a press of the left button pops up nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "nuvoui/control.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/field_list.h"
#include "nuvoui/list_view.h"
#include "nuvoui/menu.h"
#include "nuvoui/scroll_area.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/nuvoui/control_test_classes.h"
#include "tests/nuvoui/native_test_fixture.h"

namespace fieldselector {
namespace {

struct FieldSelectorTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {DrawBaseClassTable, LabelClassTable, ControlClassTable, ButtonClassTable,
                       MenuClassTable, ScrollAreaClassTable, ListViewClassTable, FieldListClassTable,
                       ctltest::kControlTestClasses};
        Build();
        TextTableInit(&texts, 4096, 1);
        const char16_t* fields[] = {u"Artist", u"Album", u"Title", u"Genre", u"Year",
                                    u"Rating", u"Play Count", u"Network", u"Keywords"};
        for (int i = 0; i < FIELD_COUNT; ++i)
            TextTableSet(&texts, 1, LANG_UFDS, i, fields[i]);
        LangSetTable(&texts);
        window = MakeWindow();
        list = Child(CLASS_UIDL, {0, 40, 200, 200});
        selector = Child(CLASS_UIFS, {10, 10, 110, 30});
        label = WidgetCreateChild(selector, nullptr, CLASS_UILA);
        NodeSet(selector, UIFS_VIEW, &list, sizeof(list));
        WidgetStart(list);
        WidgetStart(selector);
        Pump();
    }
    void TearDown() override {
        WidgetStop(selector);
        WidgetStop(list);
        NativeTest::TearDown();
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // A widget of the window, placed as a skin places it.
    Node* Child(FourCC cls, WidgetRect r) const {
        Node* n = WidgetCreate(window, nullptr, cls, nullptr);
        uitest::SetInt(n, UIGD_LEFT, r.Left);
        uitest::SetInt(n, UIGD_TOP, r.Top);
        uitest::SetInt(n, UIGD_RIGHT, r.Right);
        uitest::SetInt(n, UIGD_BOTTOM, r.Bottom);
        return n;
    }
    // The script's point of the window's client point.
    std::string At(int x, int y) const {
        host::POINT p{x, y};
        host::ClientToScreen(WindowHandle(window), &p);
        return " " + std::to_string(p.x) + " " + std::to_string(p.y);
    }
    std::u16string LabelText() const {
        WChar text[32] = {};
        NodeGet(label, UILA_TEXT, text, sizeof(text));
        return text;
    }

    TextTable texts{};
    Node* window = nullptr;
    Node* list = nullptr;
    Node* selector = nullptr;
    Node* label = nullptr;
};

TEST_F(FieldSelectorTest, ARightPressPopsUpTheFieldsAndTheChosenOneBecomesTheListsField) {
    ASSERT_EQ(NodeGetInt(list, UIDL_SELECT, -1), FIELD_ARTIST);
    ASSERT_EQ(LabelText(), u"Artist");
    struct Case {
        const char* Button;
        int Field;          // the field after Down, Down, Enter
        const char16_t* Label;
    };
    // The menu opens with nothing marked: Down marks its first field, the second Down the next.
    // Without a menu the keys reach the window, whose selector does nothing with them.
    const Case cases[] = {{"right", FIELD_ALBUM, u"Album"}, {"left", FIELD_ARTIST, u"Artist"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Button);
        const std::string at = At(30, 20);
        Script(std::string("down ") + c.Button + at + "\nkey Down\nkey Down\nkey Enter\nup " + c.Button + at);
        Pump();
        EXPECT_EQ(NodeGetInt(selector, UIFS_SELECT, -1), c.Field);
        EXPECT_EQ(NodeGetInt(list, UIDL_SELECT, -1), c.Field);
        EXPECT_EQ(LabelText(), c.Label);
        // Back to the first field for the next case.
        NodeSetInt(selector, UIFS_SELECT, FIELD_ARTIST);
        Pump();
    }
}

}  // namespace
}  // namespace fieldselector
