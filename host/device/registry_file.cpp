// The registry's text file: keys and values parsed from it and formatted into it, key paths
// found, added and deleted.
#include "host/device/registry_file.h"

#include <cstdio>

#include "host/os/text.h"

namespace host {

namespace {

// Turns the file's text into a RegistryTree and back, and resolves key paths against that tree.
// RegistryParse takes the text line by line: section lines go through RegistryNormalizePath and
// RegistryAddKey, value lines through RegistryParseValueLine and RegistryPutValue. RegistryFormat
// walks the finished tree depth first. A tree is a vector of keys plus a map from parent position
// and folded name to position, so both have to change together. Finding and adding expect a
// normalised path, because roots are stored under their short form only.
constexpr std::u16string_view kRoots[][2] = {
    {u"HKCR", u"HKEY_CLASSES_ROOT"},
    {u"HKLM", u"HKEY_LOCAL_MACHINE"},
    {u"HKCU", u"HKEY_CURRENT_USER"},
};

std::string_view TrimSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Reads a quoted text at the start of text; leaves text after the closing quote.
bool ParseQuoted(std::string_view& text, std::string& out)
{
    if (text.empty() || text.front() != '"')
        return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // AppendQuoted converts from c_str(), so a NUL kept here would cut the text short at the
        // next write.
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
        // Moves on to the escaped character; a backslash at the very end has none and makes the
        // text malformed.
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
    // Eight hex digits fill a DWORD exactly, so the shifts below lose nothing. Fewer are accepted:
    // "a" and "0000000a" both give 10.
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
    // Escaping byte by byte is enough, since the bytes of a multi-byte UTF-8 character are all
    // 0x80 or above and never match a quote or backslash.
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

// The names of a normalised path, the root first.
std::vector<std::u16string_view> PathNames(std::u16string_view path)
{
    std::vector<std::u16string_view> names;
    while (!path.empty()) {
        const size_t cut = path.find(u'\\');
        // The names are views into path, so its text must outlive the returned vector.
        names.push_back(path.substr(0, cut));
        path.remove_prefix(cut == std::u16string_view::npos ? path.size() : cut + 1);
    }
    return names;
}

using SubkeyIterator = std::map<std::pair<size_t, std::u16string>, size_t>::const_iterator;

// The key's subkeys in name order (REGISTRY_NO_KEY: the roots).
std::pair<SubkeyIterator, SubkeyIterator> SubkeysOf(const RegistryTree& tree, size_t key)
{
    // The empty name sorts before all others, so this lands on the key's first subkey, or on the
    // next parent's when it has none.
    const SubkeyIterator first = tree.Subkeys.lower_bound({key, u""});
    // The roots' parent is the largest position, so their range runs to the end.
    const SubkeyIterator end = key == REGISTRY_NO_KEY ? tree.Subkeys.end()
                                                      : tree.Subkeys.lower_bound({key + 1, u""});
    return {first, end};
}

void AppendSection(std::string& out, const std::string& path, const RegistryKey& key)
{
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& [folded, value] : key.Values) {
        if (value.Name.empty())
            out += '@';
        else
            AppendQuoted(out, value.Name);
        out += '=';
        if (value.Type == REG_DWORD) {
            char hex[16];
            snprintf(hex, sizeof hex, "dword:%08x", unsigned(value.Number));
            out += hex;
        } else {
            AppendQuoted(out, value.Text);
        }
        out += '\n';
    }
    out += '\n';
}

}  // namespace

std::u16string RegistryFold(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded) {
        // Half of a surrogate pair is no code point by itself, so characters outside the basic
        // plane stay as they are and compare by exact case.
        if (c < 0xD800 || c > 0xDFFF)
            c = char16_t(UpperCodePoint(c));
    }
    return folded;
}

std::u16string RegistryNormalizePath(std::u16string_view path)
{
    const size_t cut = path.find(u'\\');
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
        // The explicit length 3 keeps the NUL in the set. A line break in a name would split its
        // section line. An empty name also covers a trailing backslash, as in "HKLM\a\".
        if (name.empty() || name.find_first_of(std::u16string_view(u"\0\n\r", 3)) != name.npos)
            return u"";
        normal += u'\\';
        normal += name;
        if (next == std::u16string_view::npos)
            return normal;
        rest.remove_prefix(next + 1);
    }
}

size_t RegistryFindKey(const RegistryTree& tree, std::u16string_view path)
{
    size_t key = REGISTRY_NO_KEY;
    for (std::u16string_view name : PathNames(path)) {
        const auto found = tree.Subkeys.find({key, RegistryFold(name)});
        if (found == tree.Subkeys.end())
            return REGISTRY_NO_KEY;
        key = found->second;
    }
    return key;
}

size_t RegistryAddKey(RegistryTree& tree, std::u16string_view path)
{
    const std::vector<std::u16string_view> names = PathNames(path);
    // The root does not count towards the depth: 513 names pass, 514 fail. Checking before the
    // loop keeps a refused path from leaving some of its parents behind.
    if (names.empty() || names.size() - 1 > REGISTRY_MAX_DEPTH)
        return REGISTRY_NO_KEY;
    size_t key = REGISTRY_NO_KEY;
    for (std::u16string_view name : names) {
        // The map entry takes the position that push_back fills next. A key already there keeps
        // its position and its first spelling.
        const auto [at, added] =
            tree.Subkeys.try_emplace({key, RegistryFold(name)}, tree.Keys.size());
        if (added)
            tree.Keys.push_back({std::u16string(name), key, {}});
        key = at->second;
    }
    return key;
}

void RegistryDeleteKey(RegistryTree& tree, size_t key)
{
    // Parents come before their subkeys, so one pass in order finds the whole subtree: a key
    // goes when its parent went.
    std::vector<size_t> moved(tree.Keys.size(), REGISTRY_NO_KEY);
    std::vector<RegistryKey> kept;
    for (size_t i = 0; i < tree.Keys.size(); ++i) {
        RegistryKey& k = tree.Keys[i];
        const bool root = k.Parent == REGISTRY_NO_KEY;
        // With HKLM at 0, a at 1, a\b at 2 and HKLM\c at 3, deleting 1 drops 1 and then 2, whose
        // parent went; c moves to 1 and its parent stays 0.
        if (i == key || (!root && moved[k.Parent] == REGISTRY_NO_KEY))
            continue;
        if (!root)
            k.Parent = moved[k.Parent];
        moved[i] = kept.size();
        kept.push_back(std::move(k));
    }
    tree.Keys = std::move(kept);
    // Subkeys holds positions both in its keys and as its values, so it is rebuilt from the
    // renumbered vector.
    tree.Subkeys.clear();
    for (size_t i = 0; i < tree.Keys.size(); ++i) {
        const RegistryKey& k = tree.Keys[i];
        tree.Subkeys.emplace(std::make_pair(k.Parent, RegistryFold(k.Name)), i);
    }
}

const RegistryValue* RegistryFindValue(const RegistryKey& key, std::u16string_view name)
{
    const auto found = key.Values.find(RegistryFold(name));
    return found == key.Values.end() ? nullptr : &found->second;
}

void RegistryPutValue(RegistryKey& key, const RegistryValue& value)
{
    // The whole value is replaced, its Name included, so the latest spelling of a value name is
    // kept, unlike that of a key.
    key.Values.insert_or_assign(RegistryFold(value.Name), value);
}

bool RegistryParseValueLine(std::string_view line, RegistryValue* value)
{
    line = TrimSpace(line);
    std::string name;
    // After "@" the name stays empty, which marks the default value; a quoted empty name gives the
    // same.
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
    if (line.substr(0, 6) == "dword:") {
        value->Type = REG_DWORD;
        return ParseHexDword(line.substr(6), &value->Number);
    }
    std::string text;
    // Text after the closing quote makes the line malformed, as do spaces beside the "=".
    if (!ParseQuoted(line, text) || !line.empty())
        return false;
    value->Type = REG_SZ;
    value->Text = Utf8ToUtf16(text);
    return true;
}

bool RegistryParse(std::string_view text, RegistryTree* tree, size_t* tooDeep)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // Kept apart from section, because REGISTRY_NO_KEY alone cannot tell a value before the first
    // section, which is malformed, from one in a section left out.
    bool inSection = false;
    size_t section = REGISTRY_NO_KEY;   // stays so for a section left out
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = TrimSpace(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here too, so the line has at least two characters when the brackets
            // are cut off below.
            if (line.back() != ']')
                return false;
            const std::u16string path =
                RegistryNormalizePath(Utf8ToUtf16(line.substr(1, line.size() - 2)));
            if (path.empty())
                return false;
            section = RegistryAddKey(*tree, path);
            inSection = true;
            if (section == REGISTRY_NO_KEY && tooDeep)
                ++*tooDeep;
            continue;
        }
        RegistryValue value;
        // Values of a section left out are still parsed, so a malformed line there fails the whole
        // file.
        if (!inSection || !RegistryParseValueLine(line, &value))
            return false;
        if (section != REGISTRY_NO_KEY)
            RegistryPutValue(tree->Keys[section], value);
    }
    return true;
}

std::string RegistryFormat(const RegistryTree& tree)
{
    std::string out;
    std::string path;   // UTF-8, down to the key being written
    // Depth first, each key's subkeys in name order, without recursion: keys nest deep.
    struct Level {
        SubkeyIterator Next;
        SubkeyIterator End;
        size_t PathLength;   // of the parent's path
    };
    std::vector<Level> levels;
    const auto [rootsFirst, rootsEnd] = SubkeysOf(tree, REGISTRY_NO_KEY);
    levels.push_back({rootsFirst, rootsEnd, 0});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.Next == level.End) {
            levels.pop_back();
            continue;
        }
        const size_t index = level.Next->second;
        const RegistryKey& key = tree.Keys[index];
        // Advanced before the push_back below, which may reallocate levels and leave the reference
        // level dangling.
        ++level.Next;
        // Cuts off what an earlier sibling's subtree added: after "HKLM\a\b", a PathLength of 4
        // brings back "HKLM", and c then gives "HKLM\c".
        path.resize(level.PathLength);
        if (!path.empty())
            path += '\\';
        path += Utf16ToUtf8(key.Name.c_str());
        const auto [first, end] = SubkeysOf(tree, index);
        if (!key.Values.empty() || first == end)
            AppendSection(out, path, key);
        // A key without subkeys is pushed as well; its empty range is popped on the next round.
        levels.push_back({first, end, path.size()});
    }
    return out;
}

}  // namespace host
