/*
 * Turns the registry's UTF-8 text into a RegistryTree and back. RegistryParse goes line by line: a
 * section line is normalised and becomes the current key, and value lines go into that key until
 * the next section. Names are compared in their RegistryFold form, while the tree also keeps a
 * readable spelling for RegistryFormat to write. RegistryAddKey checks nothing itself, so its path
 * should come from RegistryNormalizePath.
 */
#include "host/registry_file.h"

#include <cstdio>

#include "host/text.h"

namespace host {

namespace {

// Short form first: RegistryNormalizePath returns that column. Both are upper case because they
// are compared with a folded root.
constexpr std::u16string_view kRoots[][2] = {
    {u"HKCR", u"HKEY_CLASSES_ROOT"},
    {u"HKLM", u"HKEY_LOCAL_MACHINE"},
    {u"HKCU", u"HKEY_CURRENT_USER"},
};

std::string_view TrimSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // "\r" is dropped only at the end, which is what makes "\r\n" lines work.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Reads a quoted text at the start of text; leaves text after the closing quote.
bool ParseQuoted(std::string_view& text, std::string& out)
{
    // out is appended to, not cleared, and may hold part of the text on failure; text moves only
    // on success.
    if (text.empty() || text.front() != '"')
        return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // AppendQuoted converts up to a terminator, so a NUL inside a text would cut it short when
        // written.
        if (c == '\0')
            return false;
        if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // Stepping onto the escaped character here keeps \" from closing the text.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return false;
}

bool ParseHexDword(std::string_view text, DWORD* number)
{
    // Eight digits fill 32 bits exactly, so the shift below loses nothing. Fewer are accepted:
    // "1f" gives 1 * 16 + 15 = 31.
    if (text.empty() || text.size() > 8)
        return false;
    DWORD value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value << 4 | DWORD(digit);
    }
    *number = value;
    return true;
}

void AppendQuoted(std::string& out, const std::u16string& text)
{
    out += '"';
    // Going byte by byte works because the escaped characters are ASCII, and the bytes of longer
    // UTF-8 sequences are all 0x80 or above.
    for (char c : Utf16ToUtf8(text.c_str())) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    out += '"';
}

}  // namespace

std::u16string RegistryFold(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded) {
        // Surrogate halves stay as they are, so letters beyond U+FFFF compare with their case.
        if (c < 0xD800 || c > 0xDFFF)
            c = char16_t(UpperCodePoint(c));
    }
    return folded;
}

std::u16string RegistryNormalizePath(std::u16string_view path)
{
    const size_t cut = path.find(u'\\');
    // "hkey_local_machine\Software" has the root HKEY_LOCAL_MACHINE and comes out as
    // "HKLM\Software"; the names after the root keep their case.
    const std::u16string root = RegistryFold(path.substr(0, cut));
    std::u16string normal;
    for (const auto& names : kRoots) {
        if (root == names[0] || root == names[1])
            normal = names[0];
    }
    if (normal.empty() || cut == std::u16string_view::npos)
        return normal;
    std::u16string_view rest = path.substr(cut + 1);
    while (true) {
        const size_t next = rest.find(u'\\');
        const std::u16string_view name = rest.substr(0, next);
        // The length 3 is needed because the literal begins with NUL. Line breaks are refused
        // since RegistryFormat writes paths unescaped on one line; an empty name means a doubled
        // or trailing backslash.
        if (name.empty() || name.find_first_of(std::u16string_view(u"\0\n\r", 3)) != name.npos)
            return u"";
        normal += u'\\';
        normal += name;
        if (next == std::u16string_view::npos)
            return normal;
        rest.remove_prefix(next + 1);
    }
}

RegistryKey& RegistryAddKey(RegistryTree& tree, const std::u16string& path)
{
    const size_t cut = path.rfind(u'\\');
    // "HKLM\A\B" first adds "HKLM", then "HKLM\A", which keeps the rule that ancestors are
    // present.
    if (cut != std::u16string::npos)
        RegistryAddKey(tree, path.substr(0, cut));
    RegistryKey& key = tree.Keys[RegistryFold(path)];
    // An empty Path marks a key just made by the lookup; an existing key keeps its first spelling.
    if (key.Path.empty())
        key.Path = path;
    return key;
}

// The pointer leads into Values, so appending a value to the key can invalidate it.
RegistryValue* RegistryFindValue(RegistryKey& key, std::u16string_view name)
{
    const std::u16string folded = RegistryFold(name);
    for (RegistryValue& value : key.Values) {
        if (RegistryFold(value.Name) == folded)
            return &value;
    }
    return nullptr;
}

void RegistryPutValue(RegistryKey& key, const RegistryValue& value)
{
    if (RegistryValue* old = RegistryFindValue(key, value.Name))
        *old = value;
    else
        key.Values.push_back(value);
}

bool RegistryParseValueLine(std::string_view line, RegistryValue* value)
{
    line = TrimSpace(line);
    std::string name;
    // "@" leaves name empty, which stands for the default value; a quoted "" does the same.
    if (!line.empty() && line.front() == '@')
        line.remove_prefix(1);
    else if (!ParseQuoted(line, name))
        return false;
    if (line.empty() || line.front() != '=')
        return false;
    line.remove_prefix(1);
    value->Name = Utf8ToUtf16(name);
    value->Number = 0;
    value->Text.clear();
    // The prefix is matched in lower case only, with no blanks around "=".
    if (line.substr(0, 6) == "dword:") {
        value->Type = REG_DWORD;
        return ParseHexDword(line.substr(6), &value->Number);
    }
    std::string text;
    if (!ParseQuoted(line, text) || !line.empty())
        return false;
    value->Type = REG_SZ;
    value->Text = Utf8ToUtf16(text);
    return true;
}

bool RegistryParse(std::string_view text, RegistryTree* tree)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    RegistryKey* section = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = TrimSpace(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here too, so the line has at least two characters and size() - 2
            // cannot wrap.
            if (line.back() != ']')
                return false;
            const std::u16string path =
                RegistryNormalizePath(Utf8ToUtf16(line.substr(1, line.size() - 2)));
            if (path.empty())
                return false;
            // The pointer survives later additions because std::map does not move its elements. A
            // repeated section continues the same key.
            section = &RegistryAddKey(*tree, path);
            continue;
        }
        RegistryValue value;
        if (!section || !RegistryParseValueLine(line, &value))
            return false;
        RegistryPutValue(*section, value);
    }
    return true;
}

std::string RegistryFormat(const RegistryTree& tree)
{
    std::string out;
    // The map sorts by folded path, so a key comes before its descendants. Keys without values are
    // written as well.
    for (const auto& [folded, key] : tree.Keys) {
        out += '[';
        out += Utf16ToUtf8(key.Path.c_str());
        out += "]\n";
        for (const RegistryValue& value : key.Values) {
            if (value.Name.empty())
                out += '@';
            else
                AppendQuoted(out, value.Name);
            out += '=';
            if (value.Type == REG_DWORD) {
                char hex[16];
                // 10 becomes "dword:0000000a", 14 characters and a terminator.
                snprintf(hex, sizeof hex, "dword:%08x", unsigned(value.Number));
                out += hex;
            } else {
                AppendQuoted(out, value.Text);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace host
