// Reading language files into the global text table.
#include "platform/lang_file.h"

#include <vector>

#include "framework/context.h"
#include "platform/folder_module.h"
#include "platform/text_reader.h"
#include "platform/zip_archive.h"
#include "runtime/charset.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace {

// Turns KEY=text lines into entries of the global text table. LangLoadProgramFolder passes each
// matching file to LangLoadPath, which opens it for LangLoadFile; LangLoadZip hands chosen archive
// members to the same LangLoadFile. There TakeLine handles one line at a time, carrying the
// current section from line to line, and its false result ends the file. The text table must exist
// before loading, else nothing is read.
constexpr size_t kLineChars = 1025;   // 1024 characters and the terminator
constexpr size_t kMemberBase = 16;    // member names count by at most 15 characters

const FourCC kEnglish = LANG_ENGLISH;
// Member names ending in "_STD" come out of KeyFourCC padded to this value.
const FourCC kStandard = FCC("STD_");

// Up to four characters upper-cased, padded with "_".
FourCC KeyFourCC(const WChar* text, size_t length) {
    // The zeroed fifth element keeps part terminated when four characters are copied.
    WChar part[5] = {};
    for (size_t i = 0; i < length && i < 4; ++i)
        part[i] = text[i];
    return part[0] ? StrToFourCC(part, 1) : FCC("____");
}

// The number follows the four-character name. "ABCD" gives 0, "ABCD12" gives the FourCC "12__",
// and "ABCD0010" is read as hexadecimal and gives 16.
int KeyNumber(const WChar* key, size_t length) {
    if (length <= 4)
        return 0;
    if (length < 8)
        return int(KeyFourCC(key + 4, length - 4));
    uint32_t value = 0;
    // Stops at the first character that is not a hex digit, so "ABCD001G" gives 1.
    for (size_t i = 4; i < length && CharHexValue(key[i]) >= 0; ++i)
        value = value << 4 | uint32_t(CharHexValue(key[i]));
    // Only the low 16 bits count, taken as signed: "ABCDFFFF" gives -1.
    return int(int16_t(uint16_t(value)));
}

// Backslash and "n" become a line break; every other character stays.
void UnescapeLineBreaks(WChar* text) {
    // Works in place: the result is never longer than the input, so out cannot overtake in.
    WChar* out = text;
    for (const WChar* in = text; *in; ++in) {
        if (in[0] == '\\' && in[1] == 'n') {
            *out++ = '\n';
            // Steps over the "n"; the loop's own increment steps over the backslash.
            ++in;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

// Handles one line; false when it ends the file.
bool TakeLine(Context* ctx, TextReader* reader, WChar* line, FourCC* section) {
    if (!line[0])
        return true;
    if (line[0] == ';') {
        // The prefix has 9 characters, so the charset name starts at line + 9. Other ";" lines are
        // comments.
        if (StrCompareNoCaseAsciiN(line, u";CHARSET=", 9) == 0)
            TextReaderSetCharset(reader, CharsetParse(line + 9, nullptr), 1);
        return true;
    }
    if (line[0] == '[') {
        WChar* close = line + 1;
        // Text after the "]" is ignored; a header without "]" ends the file.
        while (*close && *close != ']')
            ++close;
        if (!*close)
            return false;
        *close = 0;
        // DEFAULT is compared whole, since KeyFourCC would cut it to "DEFA".
        FourCC lang = StrCompareNoCaseAscii(line + 1, u"DEFAULT") == 0
                          ? kEnglish
                          : KeyFourCC(line + 1, StrLen(line + 1));
        // A section in another language ends the whole file, so sections behind it are not read.
        if (lang != kEnglish && lang != ctx->Platform.Lang)
            return false;
        *section = lang;
        return true;
    }
    WChar* equals = line;
    while (*equals && *equals != '=')
        ++equals;
    // A line without "=" ends the file, and so does a key before the first section header.
    if (!*equals || !*section)
        return false;
    const size_t keyLength = size_t(equals - line);
    WChar* text = equals + 1;
    UnescapeLineBreaks(text);
    // The flag is true in English sections, whose texts only fill missing keys. The key is not
    // terminated, so its length goes along.
    TextTableSet(LangGetTable(), *section == kEnglish, KeyFourCC(line, keyLength),
                 KeyNumber(line, keyLength), text);
    return true;
}

// The member's language: its name without folder and extension, the part after the last
// "_" (or the whole name), as an upper-cased FourCC.
FourCC MemberLanguage(const WChar* name) {
    // "lang/common_de.txt" becomes "common_de.txt", then "common_de", then "de", and gives "DE__".
    const WChar* base = name;
    for (const WChar* c = name; *c; ++c)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    WChar stem[kMemberBase];
    // The cut to 15 characters comes before the search for the dot and the "_", so a longer name
    // can lose both.
    StrCopy(stem, kMemberBase, base);
    for (WChar* c = stem + StrLen(stem); c > stem;)
        if (*--c == '.') {
            *c = 0;
            break;
        }
    const WChar* part = stem;
    for (const WChar* c = stem; *c; ++c)
        if (*c == '_')
            part = c + 1;
    return KeyFourCC(part, StrLen(part));
}

}  // namespace

void LangLoadFile(Node* stream) {
    Context* ctx = NodeGetContext(stream);
    if (!LangGetTable())
        return;
    TextReader reader{};
    if (TextReaderOpen(&reader, stream, ctx) != 0)
        return;
    std::vector<WChar> line(kLineChars);
    // 0 stands for no section yet; TakeLine refuses keys until a header has set it.
    FourCC section = 0;
    for (;;) {
        TextReaderSkipBlanks(&reader);
        if (!TextReaderReadLine(&reader, line.data(), line.size()) ||
            !TakeLine(ctx, &reader, line.data(), &section))
            break;
    }
    // Ends the reader's use of the stream. The stream itself stays with the caller, who releases
    // it afterwards.
    TextReaderOpen(&reader, nullptr, nullptr);
}

void LangLoadZip(Node* stream) {
    Context* ctx = NodeGetContext(stream);
    ZipArchive archive;
    if (!ZipOpen(&archive, stream, 0))
        return;
    WChar name[STREAM_NAME_CHARS];
    ZipEntry entry;
    while (ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry)) {
        const FourCC lang = MemberLanguage(name);
        // Members in any other language are passed over without being opened.
        if (lang != kEnglish && lang != kStandard && lang != ctx->Platform.Lang)
            continue;
        if (Node* member = ZipOpenEntry(stream, &entry)) {
            LangLoadFile(member);
            StreamRelease(member);
        }
    }
}

int LangLoadPath(const WChar* path) {
    Node* stream = StreamOpenStartFile(path);
    if (!stream)
        return 0;
    LangLoadFile(stream);
    StreamRelease(stream);
    // Says only that the file opened, even when no line of it was taken.
    return 1;
}

void LangLoadProgramFolder() {
    Context* ctx = ContextGetGlobal();
    if (!ctx)
        return;
    std::vector<WChar> folder(FOLDER_PATH_CHARS);
    if (!FolderGetModule(ContextNode(ctx), folder.data(), folder.size()))
        return;
    Node* listing = StreamCreateForUrl(folder.data(), STREAM_SILENT);
    if (!listing)
        return;
    std::vector<WChar> path(FOLDER_PATH_CHARS + STREAM_NAME_CHARS);
    if (StreamOpenDir(listing, folder.data()) == 0) {
        StreamDirItem item;
        while (StreamEnumDir(listing, nullptr, 0, &item) == 0) {
            const size_t length = StrLen(item.Name);
            // The length test comes first, since item.Name + length - 4 would otherwise point
            // before the name.
            if (item.Kind == 'D' || length < 4 ||
                StrCompareNoCaseAscii(item.Name + length - 4, u".txt") != 0)
                continue;
            // The name is appended directly, so the folder text must already end with its
            // separator.
            StrCopy(path.data(), path.size(), folder.data());
            StrConcat(path.data(), path.size(), item.Name);
            LangLoadPath(path.data());
        }
    }
    StreamRelease(listing);
}
