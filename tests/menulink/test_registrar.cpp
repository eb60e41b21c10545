// The registrar over small scripts: keys and values it writes and removes, replacements that
// stay inside their names and values, and scripts that change nothing because they are wrong.
#include <string>
#include <vector>

#include "menulink/registrar.h"
#include "tests/menulink/menulink_harness.h"

namespace {

using menulink::RegistrarRun;
using menulink_test::Dump;

class Registrar : public host::ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"Root", 0, host::KEY_ALL_ACCESS,
                                        &root, nullptr),
                  0);
    }
    void TearDown() override {
        if (root)
            host::RegCloseKey(root);
        ConfigHome::TearDown();
    }
    menulink::RegistrarResult Run(const std::string& script, bool registering) {
        return RegistrarRun(script, replacements, root, registering);
    }
    std::vector<std::string> Tree() { return Dump(host::HKEY_LOCAL_MACHINE, u"Root"); }

    host::HKEY root = nullptr;
    std::vector<menulink::Replacement> replacements{{u"DIR", u"/opt/it's"}, {u"NAME", u"Nu"}};
};

TEST_F(Registrar, RegistersAndRemovesKeysAndValues) {
    const std::string script = R"(
        HKEY_LOCAL_MACHINE {
            NoRemove Kept {
                val 'Path %NAME%' = s '%DIR%/m.so'
                ForceRemove '%NAME%' = s 'it''s 100%%' {
                    val Hex = d 0x10
                    val Big = d '4294967295'
                    Sub { val E = s '' }
                }
                Plain { val V = d 7 }
            }
        }
        hklm { Second })";
    ASSERT_EQ(Run(script, true), menulink::REGISTRAR_OK);
    EXPECT_EQ(Tree(), (std::vector<std::string>{
                          "Root",
                          "Root\\Kept",
                          "Root\\Kept: Path Nu = s '/opt/it's/m.so'",
                          "Root\\Kept\\Nu",
                          "Root\\Kept\\Nu:  = s 'it's 100%'",
                          "Root\\Kept\\Nu: Big = d 4294967295",
                          "Root\\Kept\\Nu: Hex = d 16",
                          "Root\\Kept\\Nu\\Sub",
                          "Root\\Kept\\Nu\\Sub: E = s ''",
                          "Root\\Kept\\Plain",
                          "Root\\Kept\\Plain: V = d 7",
                          "Root\\Second",
                      }));
    // A value another program added keeps its key on removal; the rest goes.
    menulink_test::SetString(root, u"Second", u"Foreign", u"kept");
    ASSERT_EQ(Run(script, false), menulink::REGISTRAR_OK);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Root", "Root\\Kept", "Root\\Second",
                                                "Root\\Second: Foreign = s 'kept'"}));
    // Removing again finds nothing to do.
    EXPECT_EQ(Run(script, false), menulink::REGISTRAR_OK);
}

TEST_F(Registrar, AWrongScriptChangesNothing) {
    const char* scripts[] = {
        "HKLM { A { val X = s 'x' } ",              // unclosed block
        "HKLM { A } HKCU { B }",                    // a root other than the given one
        "HKCR { A }",
        "HKLM { 'A\\B' }",                          // a name that would reach another key
        "HKLM { '%NAME%\\x' }",
        "HKLM { A { val X = s '%UNKNOWN%' } }",     // a replacement nobody gave
        "HKLM { A { val X = s '50%' } }",           // a lone %
        "HKLM { A { val X = d 4294967296 } }",      // a DWORD out of range
        "HKLM { A { val X = d -1 } }",
        "HKLM { A { val X = d 12x } }",
        "HKLM { A { val X = b 1 } }",               // an unknown type
        "HKLM { A { val X = s 'open } }",           // an unterminated quote
        "HKLM { val X = s 'x' }",                   // a value of the root
        "HKLM { '' }",                              // an empty key name
        "HKLM { NoRemove }",
        "HKLM A",
        "{ A }",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        EXPECT_EQ(Run(script, true), menulink::REGISTRAR_SYNTAX);
        EXPECT_EQ(Tree(), std::vector<std::string>{"Root"});
    }
    // Nesting deeper than the registrar takes.
    std::string deep = "HKLM ";
    for (int i = 0; i < menulink::REGISTRAR_MAX_DEPTH + 1; ++i)
        deep += "{ K ";
    deep += std::string(menulink::REGISTRAR_MAX_DEPTH + 1, '}');
    EXPECT_EQ(Run(deep, true), menulink::REGISTRAR_SYNTAX);
    EXPECT_EQ(Tree(), std::vector<std::string>{"Root"});
}

// A replacement's text is a name or value only: quotes and braces in it build no keys.
TEST_F(Registrar, ReplacementsCannotChangeTheScript) {
    replacements = {{u"NAME", u"x' } HKLM { 'Evil"}, {u"DIR", u"}"}};
    ASSERT_EQ(Run("HKLM { '%NAME%' { val V = s '%DIR%' } }", true), menulink::REGISTRAR_OK);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Root", "Root\\x' } HKLM { 'Evil",
                                                "Root\\x' } HKLM { 'Evil: V = s '}'"}));
}

}  // namespace
