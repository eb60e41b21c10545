// The registry-script registrar: a script in the shell modules' syntax run against the registry,
// registering or removing what it describes.
#include "menulink/registrar.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "host/os/text.h"

namespace menulink {

namespace {

// Turns a registry script into a tree of keys and values, then walks the tree to write it or to
// take it out. RegistrarRun drives both halves. Parser reads tokens on demand, and its Block calls
// itself for each nested pair of braces, storing names and values with their replacements already
// made. Runner then goes down the finished tree, passing each key's open handle to its children. A
// syntax error ends the parse at once, while a failed registry call during registration is
// remembered and the walk goes on.
struct Value {
    std::u16string Name;  // "" is the default value
    bool IsDword = false;
    std::u16string Text;
    uint32_t Number = 0;
};

// Values and child keys keep the script's order. Registration looks only at ForceRemove; on
// removal NoRemove outweighs it when a key has both.
struct Key {
    std::u16string Name;
    bool NoRemove = false;
    bool ForceRemove = false;
    std::vector<Value> Values;
    std::vector<Key> Keys;
};

// Text is filled for WORD and QUOTED alone. The two kinds stay apart so that a quoted 'val' or
// 'NoRemove' is a key name and not a keyword.
struct Token {
    enum Kind { WORD, QUOTED, OPEN, CLOSE, EQUALS, END } Type;
    std::string Text;
};

// Keeps a view of the script and a reference to the replacements, so both must outlive it; the
// keys it returns own their strings. One object parses once, since At and Ok are not reset.
class Parser {
public:
    Parser(std::string_view script, const std::vector<Replacement>& replacements)
        : Script(script), Replacements(replacements) {}

    // The keys below the root blocks, or nothing when the script has an error.
    std::optional<std::vector<Key>> Parse() {
        std::vector<Key> keys;
        for (;;) {
            Token token = Next();
            // An unclosed quote also comes back as END, so Ok must be tested first or the broken
            // script would pass for a finished one. A script without tokens gives an empty list,
            // which counts as success.
            if (!Ok)
                return std::nullopt;
            if (token.Type == Token::END)
                return keys;
            if (token.Type != Token::WORD || !IsRoot(token.Text) || Next().Type != Token::OPEN)
                return std::nullopt;
            // Several root blocks add to the same list, because both root names stand for the one
            // key the caller gives.
            if (!Block(&keys, nullptr, 1))
                return std::nullopt;
        }
    }

private:
    static bool SameWord(const std::string& a, const char* b) {
        return strcasecmp(a.c_str(), b) == 0;
    }
    static bool IsRoot(const std::string& word) {
        return SameWord(word, "HKLM") || SameWord(word, "HKEY_LOCAL_MACHINE");
    }

    Token Next() {
        // Block may have read one token too far; it is handed out again before the script is read
        // on.
        if (Pending) {
            Token token = std::move(*Pending);
            Pending.reset();
            return token;
        }
        return Read();
    }

    Token Read() {
        // The cast keeps bytes beyond ASCII from reaching isspace as negative numbers, for which
        // its behaviour is undefined.
        while (At < Script.size() && isspace(static_cast<unsigned char>(Script[At])))
            ++At;
        if (At >= Script.size())
            return {Token::END, {}};
        const char c = Script[At];
        if (c == '{' || c == '}' || c == '=') {
            ++At;
            return {c == '{' ? Token::OPEN : c == '}' ? Token::CLOSE : Token::EQUALS, {}};
        }
        if (c == '\'') {
            std::string text;
            for (++At;; ++At) {
                if (At >= Script.size()) {
                    Ok = false;
                    return {Token::END, {}};
                }
                if (Script[At] == '\'') {
                    // A doubled quote is text, so 'it''s' reads as it's. One of the two is stepped
                    // over here, the other by the loop.
                    if (At + 1 < Script.size() && Script[At + 1] == '\'') {
                        text += '\'';
                        ++At;
                        continue;
                    }
                    ++At;
                    return {Token::QUOTED, std::move(text)};
                }
                text += Script[At];
            }
        }
        std::string text;
        while (At < Script.size()) {
            const char d = Script[At];
            if (isspace(static_cast<unsigned char>(d)) || d == '{' || d == '}' || d == '=' ||
                d == '\'')
                break;
            text += d;
            ++At;
        }
        return {Token::WORD, std::move(text)};
    }

    // The token's text with its %NAME% replaced; nothing for an unknown name or a lone %.
    std::optional<std::u16string> Replace(const std::string& text) {
        // One pass from left to right: with NAME standing for abc, x%NAME%y becomes xabcy and 5%%
        // becomes 5%. Inserted text is not scanned again, so a % inside a replacement stays as it
        // is.
        const std::u16string wide = host::Utf8ToUtf16(text);
        std::u16string out;
        for (size_t i = 0; i < wide.size(); ++i) {
            if (wide[i] != u'%') {
                out += wide[i];
                continue;
            }
            const size_t end = wide.find(u'%', i + 1);
            if (end == std::u16string::npos)
                return std::nullopt;
            const std::u16string name = wide.substr(i + 1, end - i - 1);
            i = end;
            if (name.empty()) {
                out += u'%';
                continue;
            }
            const Replacement* found = nullptr;
            // The search does not stop at a match, so the last of several replacements with the
            // same name wins.
            for (const Replacement& r : Replacements) {
                if (r.Name == name)
                    found = &r;
            }
            if (!found)
                return std::nullopt;
            out += found->Value;
        }
        return out;
    }

    std::optional<std::u16string> Name(const Token& token) {
        if (token.Type != Token::WORD && token.Type != Token::QUOTED)
            return std::nullopt;
        return Replace(token.Text);
    }

    // "s 'text'" or "d number" after "=".
    bool ValueData(Value* value) {
        const Token type = Next();
        const Token data = Next();
        if (type.Type != Token::WORD || (data.Type != Token::WORD && data.Type != Token::QUOTED))
            return false;
        std::optional<std::u16string> text = Replace(data.Text);
        if (!text)
            return false;
        if (SameWord(type.Text, "s")) {
            value->Text = *text;
            return true;
        }
        if (!SameWord(type.Text, "d"))
            return false;
        const std::string digits = host::Utf16ToUtf8(text->c_str());
        // strtoull would skip leading blanks and take a sign, turning -1 into a huge number, so
        // the text has to begin with a digit.
        if (digits.empty() || !isdigit(static_cast<unsigned char>(digits[0])))
            return false;
        errno = 0;
        char* end = nullptr;
        const unsigned long long number = strtoull(digits.c_str(), &end, 0);
        // *end catches trailing text, as in 12x. The range test catches what a DWORD cannot hold:
        // 0xFFFFFFFF passes, 0x100000000 does not.
        if (errno || *end || number > 0xFFFFFFFFull)
            return false;
        value->IsDword = true;
        value->Number = uint32_t(number);
        return true;
    }

    // The entries up to the closing brace, into keys (and values of key when not null).
    bool Block(std::vector<Key>* keys, Key* key, int depth) {
        // A root's block has depth 1, so the 32nd nested block is accepted and the 33rd fails the
        // script. This also bounds Runner's recursion, which follows the same tree.
        if (depth > REGISTRAR_MAX_DEPTH)
            return false;
        for (;;) {
            Token token = Next();
            if (!Ok || token.Type == Token::END)
                return false;
            if (token.Type == Token::CLOSE)
                return true;
            if (token.Type == Token::WORD && SameWord(token.Text, "val")) {
                // A root block has no key of its own to hold a value, so val is an error there.
                if (!key)
                    return false;
                Value value;
                std::optional<std::u16string> name = Name(Next());
                if (!name || Next().Type != Token::EQUALS || !ValueData(&value))
                    return false;
                value.Name = *name;
                key->Values.push_back(std::move(value));
                continue;
            }
            Key child;
            // Both flags may precede a name, in either order.
            while (token.Type == Token::WORD &&
                   (SameWord(token.Text, "NoRemove") || SameWord(token.Text, "ForceRemove"))) {
                (SameWord(token.Text, "NoRemove") ? child.NoRemove : child.ForceRemove) = true;
                token = Next();
            }
            std::optional<std::u16string> name = Name(token);
            // The test sees the name after replacement, so a replacement text with a backslash in
            // it fails the script too.
            if (!name || name->empty() || name->find(u'\\') != std::u16string::npos)
                return false;
            child.Name = *name;
            token = Next();
            // This value keeps its empty Name, which makes it the key's default value. A block may
            // still follow it.
            if (token.Type == Token::EQUALS) {
                Value value;
                if (!ValueData(&value))
                    return false;
                child.Values.push_back(std::move(value));
                token = Next();
            }
            if (token.Type == Token::OPEN) {
                if (!Block(&child.Keys, &child, depth + 1))
                    return false;
            } else {
                // Only the next token shows that a key has no block. It belongs to the next entry
                // or closes this block, so it is put back for the loop to read.
                Pending = std::move(token);
            }
            keys->push_back(std::move(child));
        }
    }

    std::string_view Script;
    const std::vector<Replacement>& Replacements;
    size_t At = 0;
    std::optional<Token> Pending;
    bool Ok = true;
};

class Runner {
public:
    bool Failed = false;

    void Register(const Key& key, host::HKEY parent) {
        // The result is ignored, as the key need not exist yet.
        if (key.ForceRemove)
            host::RegDeleteKeyW(parent, key.Name.c_str());
        host::HKEY handle = nullptr;
        // Without a handle the key's values and children are skipped, but its siblings are still
        // registered.
        if (host::RegCreateKeyExW(parent, key.Name.c_str(), 0, host::KEY_ALL_ACCESS, &handle,
                                  nullptr) != host::ERROR_SUCCESS) {
            Failed = true;
            return;
        }
        for (const Value& value : key.Values) {
            // Sizes are in bytes and a string counts its closing zero: View takes (4 + 1) * 2 =
            // 10.
            const host::LONG result =
                value.IsDword
                    ? host::RegSetValueExW(handle, value.Name.c_str(), host::REG_DWORD,
                                           &value.Number, sizeof value.Number)
                    : host::RegSetValueExW(handle, value.Name.c_str(), host::REG_SZ,
                                           value.Text.c_str(),
                                           host::DWORD((value.Text.size() + 1) * 2));
            Failed |= result != host::ERROR_SUCCESS;
        }
        for (const Key& child : key.Keys)
            Register(child, handle);
        host::RegCloseKey(handle);
    }

    void Remove(const Key& key, host::HKEY parent) {
        if (key.ForceRemove && !key.NoRemove) {
            host::RegDeleteKeyW(parent, key.Name.c_str());
            return;
        }
        host::HKEY handle = nullptr;
        if (host::RegOpenKeyExW(parent, key.Name.c_str(), 0, host::KEY_ALL_ACCESS, &handle) !=
            host::ERROR_SUCCESS)
            return;
        // Children go first, then values, then the key itself, so a key that the script's own
        // entries filled is found empty and can go in the same run.
        for (const Key& child : key.Keys)
            Remove(child, handle);
        for (const Value& value : key.Values)
            host::RegDeleteValueW(handle, value.Name.c_str());
        // Only the presence of an entry matters, not its name. Any result but ERROR_NO_MORE_ITEMS
        // counts as content, so a name too long for this buffer, or a failed call, keeps the key.
        char16_t name[2];
        host::DWORD length = 2;
        host::DWORD dataSize = 0;
        const bool hasKeys =
            host::RegEnumKeyExW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            host::ERROR_NO_MORE_ITEMS;
        // The length is both input and output, so it is set again for the second call.
        length = 2;
        const bool hasValues = host::RegEnumValueW(handle, 0, name, &length, nullptr, nullptr,
                                                   nullptr, &dataSize) != host::ERROR_NO_MORE_ITEMS;
        host::RegCloseKey(handle);
        if (!key.NoRemove && !hasKeys && !hasValues)
            host::RegDeleteKeyW(parent, key.Name.c_str());
    }
};

}  // namespace

RegistrarResult RegistrarRun(std::string_view script, const std::vector<Replacement>& replacements,
                             host::HKEY root, bool registering)
{
    Parser parser(script, replacements);
    const std::optional<std::vector<Key>> keys = parser.Parse();
    if (!keys)
        return REGISTRAR_SYNTAX;
    Runner runner;
    for (const Key& key : *keys) {
        if (registering)
            runner.Register(key, root);
        else
            runner.Remove(key, root);
    }
    // Remove does not set Failed, so a removal whose script parses ends in REGISTRAR_OK.
    return runner.Failed ? REGISTRAR_REGISTRY : REGISTRAR_OK;
}

}  // namespace menulink
