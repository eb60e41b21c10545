// Every text the user can meet through the class registry is in the built-in English file: the
// program's own context, fully started on each built-in device profile, is walked class by
// class. A class has its display name; every settings or command parameter has its text (as the
// property editor and the hot-key list read it: the parameter's class string, never a parent's);
// every choice parameter names its choices; every settings page has its title. The player's
// messages have their texts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/context_startup.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "host/window/display.h"
#include "player/player.h"
#include "runtime/lang_text.h"
#include "tests/app/app_context_fixture.h"
#include "tests/host/config_home_fixture.h"

namespace {

std::string FourCCText(FourCC id) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>((id >> shift) & 0xff);
    return text;
}

// The language key of a class text, as lang_en.txt writes it.
std::string Key(FourCC cls, int number) {
    char digits[16];
    snprintf(digits, sizeof(digits), "%04X", unsigned(number) & 0xffff);
    return FourCCText(cls) + digits;
}

bool Empty(const WChar* text) { return !text || !*text; }

// The type word of a parameter as the class's own tables declare it (no node to ask).
uint32_t DeclaredType(const NodeClass* cls, int id) {
    for (; cls; cls = cls->Parent)
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e)
            if (MetaId(e->Key) == id && MetaKind(e->Key) == META_PARAM)
                return uint32_t(e->Data);
    return 0;
}

uintptr_t DeclaredMeta(const NodeClass* cls, int id, int kind) {
    for (; cls; cls = cls->Parent)
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e)
            if (MetaId(e->Key) == id && MetaKind(e->Key) == kind)
                return e->Data;
    return 0;
}

struct KeyCoverageTest : ProfileContextTest {
    // The parameter's choices, read from the node when there is one, else from the texts the
    // class names them by; false when they cannot be read without a node.
    bool ChoiceNames(Node* node, const NodeClass* cls, int id, std::vector<std::u16string>* names) {
        if (node) {
            ChoiceList list{};
            if (NodeGet(node, id | PARAM_CHOICES, &list, sizeof(list)) != 0)
                return false;
            for (const WChar* name = ArrayBegin<WChar>(&list.Names); name < ArrayEnd<WChar>(&list.Names);
                 name += StrLen(name) + 1)
                names->emplace_back(name);
            ArrayFree(&list.Names);
            ArrayFree(&list.Values);
            return true;
        }
        if (const FourCC textClass = FourCC(DeclaredMeta(cls, id, META_ENUMCLASS))) {
            for (int n = 0, textId; (textId = LangEnumId(textClass, n)) >= 0; ++n)
                names->emplace_back(LangGetText(textClass, textId));
            return true;
        }
        if (const FourCC base = FourCC(DeclaredMeta(cls, id, META_CLASSFILTER))) {
            ClassIdList ids;
            ClassListDerived(ContextNode(Ctx), &ids.Ids, base);
            for (size_t i = 0; i < ids.Count(); ++i)
                names->emplace_back(ClassGetString(ClassFind(Ctx, ids.At(i)), CLASS_STRING_NAME));
            return true;
        }
        return false;
    }
};

TEST_P(KeyCoverageTest, EveryClassSettingCommandChoiceAndPageHasItsText) {
    std::set<std::string> missing;
    int classes = 0;
    int pages = 0;
    const std::vector<NodeClass*> records(ArrayBegin<NodeClass*>(&Ctx->Classes),
                                          ArrayEnd<NodeClass*>(&Ctx->Classes));
    for (NodeClass* cls : records) {
        if (cls->State != CLASS_READY)
            continue;
        ++classes;
        const FourCC id = cls->Vtable.Class;
        if (Empty(ClassGetString(cls, CLASS_STRING_NAME)))
            missing.insert(Key(id, 0) + " (class name)");
        if (cls->Flags & CFLAG_ABSTRACT)
            continue;   // never a node: its parameters are named by the classes below it
        Node* node = (cls->Flags & CFLAG_SINGLETON) ? NodeFind(id) : nullptr;
        if (node && NodeGetClass(node) != cls)
            node = nullptr;
        Array ids{};
        if (node)
            NodeEnum(node, &ids);
        else
            NodeEnumCollect(cls, &ids);
        bool settings = false;
        for (int param : std::vector<int>(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids))) {
            const uint32_t type =
                node ? uint32_t(NodeGetMeta(node, param, META_PARAM)) : DeclaredType(cls, param);
            // Settings are shown only for a singleton's node (a settings page, the equalizer,
            // a profile); commands of any node may be bound to a hot key or a control.
            const bool shown = (type & PFLAG_SETTINGS) && int(type & TYPE_MASK) != TYPE_NONE &&
                               (cls->Flags & CFLAG_SINGLETON);
            settings = settings || (type & PFLAG_SETTINGS);
            if (shown || (type & PFLAG_COMMAND)) {
                auto text = node ? reinterpret_cast<const WChar*>(NodeGetMeta(node, param, META_STRING))
                                 : ClassGetString(cls, param);
                if (Empty(text))
                    missing.insert(Key(id, param) + " (parameter)");
            }
            if (ParamTypeUnit(type) == UNIT_CHOICES && (shown || node)) {
                std::vector<std::u16string> names;
                if (!ChoiceNames(node, cls, param, &names))
                    continue;
                // Choices named by language texts must have some; others may have none yet
                // (the streams of a player with nothing open).
                if (names.empty() && DeclaredMeta(cls, param, META_ENUMCLASS))
                    missing.insert(Key(id, param) + " (no choices)");
                for (size_t n = 0; n < names.size(); ++n)
                    if (names[n].empty())
                        missing.insert(Key(id, param) + " (choice " + std::to_string(n) + ")");
            }
        }
        ArrayFree(&ids);
        // A settings page lists under its display name, which titles the page.
        if ((cls->Flags & CFLAG_SETTINGSPAGE) && (cls->Flags & CFLAG_SINGLETON) && settings) {
            ++pages;
            if (Empty(ClassGetString(cls, CLASS_STRING_NAME)))
                missing.insert(Key(id, 0) + " (page title)");
        }
    }
    EXPECT_GT(classes, 100);
    EXPECT_GT(pages, 5);
    std::string list;
    for (const std::string& key : missing)
        list += "  " + key + "\n";
    EXPECT_TRUE(missing.empty()) << missing.size() << " texts missing:\n" << list;
}

// The messages the player formats with a path or a codec name: each has its English text, and
// the place for the name.
TEST_P(KeyCoverageTest, EveryPlayerMessageHasItsText) {
    for (const int id : {int(PLAY_TEXT_UNKNOWN_FORMAT), int(PLAY_TEXT_AUDIO_CODEC),
                         int(PLAY_TEXT_VIDEO_CODEC), int(PLAY_TEXT_PATH_TOO_LONG)}) {
        const std::u16string text = LangGetText(CLASS_PLAY, id);
        EXPECT_NE(text.find(u"%s"), std::u16string::npos) << Key(CLASS_PLAY, id);
    }
    EXPECT_NE(std::u16string(LangGetText(CLASS_PLAY, PLAY_TEXT_PATH_TOO_LONG)).find(u"too long"),
              std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(Devices, KeyCoverageTest,
                         ::testing::Values("desktop", "ppc420", "ppc421", "smartphone",
                                           "ipaq-h3600", "axim-x50v", "axim-x5"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
