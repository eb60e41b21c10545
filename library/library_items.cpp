// The items of the library: a path added once as folder, name and extension, its tags and
// stream kinds copied from a reader or the player, and the keywords items carry.
#include "library/library_host.h"

#include "library/library_host_internal.h"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/format_manager.h"
#include "engine/format_reader.h"
#include "engine/meta_facts.h"
#include "engine/meta_reader.h"
#include "library/db_internal.h"
#include "platform/file_stream.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

// Reads a number that must fit a signed int. A text without a number and a value above 0x7fffffff
// both give 0, so a caller can't tell them from a real 0; "4294967295" parses as 32 bits but still
// comes back as 0. The result is never negative, so it can bound a loop.
int HostDecimal(const WChar* text) {
    uint32_t value = 0;
    return LibraryParseDecimal(text, &value) && value <= 0x7fffffffu ? int(value) : 0;
}

// The item whose folder, name and extension (and start, when not negative) are these byte
// for byte, or -1.
int ItemFind(DbTable* items, const WChar* folder, const WChar* name, const WChar* ext, int start) {
    // The tests between SAND and SEND must all hold; each is appended as field, operator and
    // operand, in that order.
    Array program{}, rows{};
    QueryAppendToken(&program, FCC("SAND"));
    QueryAppendField(&program, FCC("PATH"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, folder);
    // With a negative start the test is left out, so a row of this path matches whatever its STRT
    // holds. With 0 or more, several items of one file are told apart by their start.
    if (start >= 0) {
        QueryAppendField(&program, FCC("STRT"));
        QueryAppendToken(&program, FCC("EQ__"));
        QueryAppendInt(&program, uint32_t(start));
    }
    QueryAppendField(&program, FCC("FILE"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, name);
    QueryAppendField(&program, FCC("FEXT"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, ext);
    QueryAppendToken(&program, FCC("SEND"));
    int found = LIBRARY_NO_ROW;
    if (DbTableQuery(items, &rows, &program, nullptr) == 0) {
        // The query matches without case; the item is the one whose path is the same
        // byte for byte (Song.mp3 and song.mp3 are two files).
        DbColumn* folderColumn = DbTableFindColumn(items, FCC("PATH"));
        DbColumn* nameColumn = DbTableFindColumn(items, FCC("FILE"));
        DbColumn* extColumn = DbTableFindColumn(items, FCC("FEXT"));
        for (const uint32_t* row = ArrayBegin<uint32_t>(&rows); row != ArrayEnd<uint32_t>(&rows); ++row)
            if (LibraryCellIs(folderColumn, *row, folder, false) &&
                LibraryCellIs(nameColumn, *row, name, false) &&
                LibraryCellIs(extColumn, *row, ext, false)) {
                found = int(*row);
                break;
            }
    }
    // The loop above leaves by break rather than return so that both arrays are freed on every way
    // out.
    ArrayFree(&program);
    ArrayFree(&rows);
    return found;
}

}  // namespace

// Joins the three cells back into one path: "/music/", "song" and "mp3" give "/music/song.mp3". No
// separator is put between folder and name, because LibraryAddItem stores the folder with one at
// its end. A null table, row 0 or a row past the end gives an empty text. Whether the row is live
// is not checked here; the caller must do that.
void LibraryGetItemPath(DbTable* items, uint32_t row, WChar* out, size_t capacity) {
    if (!capacity)
        return;
    out[0] = 0;
    if (!items || row == 0 || row >= items->RowCount)
        return;
    WChar part[DB_TEXT_MAX];
    DbColumnGetText(DbTableFindColumn(items, FCC("PATH")), row, part, DB_TEXT_MAX);
    StrConcat(out, capacity, part);
    DbColumnGetText(DbTableFindColumn(items, FCC("FILE")), row, part, DB_TEXT_MAX);
    StrConcat(out, capacity, part);
    DbColumnGetText(DbTableFindColumn(items, FCC("FEXT")), row, part, DB_TEXT_MAX);
    // The extension is stored without its dot, so a file that has none gets no trailing dot.
    if (part[0]) {
        StrConcat(out, capacity, u".");
        StrConcat(out, capacity, part);
    }
}

// Returns the row of the path, adding it when it is missing and `create` is set. A row already
// there is returned untouched and without a notification. `skipLookup` is for a caller that knows
// the path is new: nothing else here keeps a second row for the same path out. Any refusal gives
// LIBRARY_NO_ROW.
int LibraryAddItem(Node* host, DbTable* items, const WChar* path, int create, int skipLookup, int start, int notify) {
    if (!items || !path || !path[0])
        return LIBRARY_NO_ROW;
    // On the stack: items are added by the thousand in a scan.
    std::array<WChar, LIBRARY_SPLIT_CHARS> folder, name, ext;
    // Leaves room for a separator at each end of the folder: the longest path let through has 2045
    // characters, and two separators and the terminator make it 2048.
    if (StrLen(path) >= LIBRARY_SPLIT_CHARS - 2)
        return LIBRARY_NO_ROW;
    PathSplit(path, folder.data(), LIBRARY_SPLIT_CHARS, name.data(), LIBRARY_SPLIT_CHARS, ext.data(), LIBRARY_SPLIT_CHARS);
    // The folder is brought to its stored form before the lookup, since ItemFind compares byte for
    // byte and would miss the row if the two forms differed.
    PathAddSeparator(folder.data(), LIBRARY_SPLIT_CHARS);
    PathNormalize(folder.data(), LIBRARY_SPLIT_CHARS);
    // An item is held whole or not at all.
    if (!LibraryFitsCell(folder.data()) || !LibraryFitsCell(name.data()) || !LibraryFitsCell(ext.data()))
        return LIBRARY_NO_ROW;
    if (!skipLookup) {
        const int found = ItemFind(items, folder.data(), name.data(), ext.data(), start);
        if (found != LIBRARY_NO_ROW)
            return found;
    }
    if (!create)
        return LIBRARY_NO_ROW;
    const uint32_t row = DbTableNewRow(items, 0);
    if (!row)
        return LIBRARY_NO_ROW;
    // The cells that identify the item go in before the commit; if that fails the row is
    // discarded, so no half-made item stays. The cells after it are set on the committed row.
    DbColumnSetText(DbTableFindColumn(items, FCC("PATH")), row, folder.data());
    DbColumnSetText(DbTableFindColumn(items, FCC("FILE")), row, name.data());
    DbColumnSetText(DbTableFindColumn(items, FCC("FEXT")), row, ext.data());
    if (start >= 0)
        DbColumnSetInt(DbTableFindColumn(items, FCC("STRT")), row, uint32_t(start));
    if (DbTableCommitRow(items, row, 1) < 0) {
        DbTableDiscardRow(items, row);
        return LIBRARY_NO_ROW;
    }
    // First guess at the streams, from the extension alone; a file without one counts as audio. A
    // video is taken to have sound as well, so 'V' sets SAUD and SVID, 'I' only SIMG, and any
    // other kind none. HostUpdateItem replaces the guess once the streams are known.
    const int kind = ext[0] ? FormatExtensionKind(ext.data()) : 'A';
    std::array<WChar, LIBRARY_SPLIT_CHARS> title = name;
    if (ext[0]) {
        StrConcat(title.data(), LIBRARY_SPLIT_CHARS, u".");
        StrConcat(title.data(), LIBRARY_SPLIT_CHARS, ext.data());
    }
    // The file name stands in as title until tags are read. Name and extension each fit a cell,
    // but together they may not: a name of 509 bytes with ".mp3" makes 513, over the 511 allowed,
    // so the name is used alone.
    if (LibraryFitsCell(title.data()))
        DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), row, title.data());
    else
        DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), row, name.data());
    int network = 0;
    WChar scheme[16];
    UrlSplitScheme(path, scheme, 16, &network);
    // Stays 1 until HostUpdateItem has copied the tags of an item with no MSRC.
    DbColumnSetInt(DbTableFindColumn(items, FCC("SCUT")), row, 1);
    DbColumnSetInt(DbTableFindColumn(items, FCC("NETS")), row, network ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(items, FCC("DTAD")), row, uint32_t(DateNow()));
    // A network address has no file time to ask for, so it gets 0.
    DbColumnSetInt(DbTableFindColumn(items, FCC("DTCR")), row, network ? 0 : uint32_t(FileGetTime(path)));
    DbColumnSetInt(DbTableFindColumn(items, FCC("SAUD")), row, kind == 'A' || kind == 'V' ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(items, FCC("SVID")), row, kind == 'V');
    DbColumnSetInt(DbTableFindColumn(items, FCC("SIMG")), row, kind == 'I');
    // Queued rather than sent, so that it goes out only after the outermost scope has left the
    // library lock.
    if (notify && host)
        LibraryDeferNotify(host, LIBRARY_SCOUT);
    return int(row);
}

namespace {

// Tags read from a source: the node itself (the library's own reader) or a copy taken before
// the library lock (the player, whose locks come first). The reader reads a file whole, so a
// tag it lacks is gone; what the player lacks it may only not have yet (a duration still
// unknown), so KeepMissing leaves those cells as they are.
using HostTagMap = std::map<std::pair<FourCC, int>, std::u16string>;
// When Copy is set it alone is read, even if Source is set too; Source is asked only without a
// copy. Both are borrowed and must outlive the call.
struct HostTags {
    Node* Source;
    const HostTagMap* Copy;
    bool KeepMissing;
};

// Returns 1 when the text was delivered; callers take anything else as a missing tag. A copied
// text too long for the buffer counts as missing instead of being cut.
int HostGetTag(const HostTags& tags, FourCC tag, int index, WChar* text, size_t capacity) {
    if (!tags.Copy)
        return tags.Source ? FormatManagerGetTag(tags.Source, tag, index, text, capacity) : 0;
    const auto at = tags.Copy->find({tag, index});
    if (at == tags.Copy->end() || at->second.size() >= capacity)
        return 0;
    StrCopy(text, capacity, at->second.c_str());
    return 1;
}

// Every tag and stream fact the item's cells are made from.
void HostCopyTags(Node* source, HostTagMap* out) {
    WChar text[LIBRARY_TAG_CHARS];
    // Only tags that were found enter the map, so an absent key means the source had no such tag.
    auto take = [&](FourCC tag, int index) {
        if (FormatManagerGetTag(source, tag, index, text, LIBRARY_TAG_CHARS) == 1)
            (*out)[{tag, index}] = text;
    };
    // Must list every tag HostUpdateItem asks for: one left out here would look missing for each
    // item updated from the player. Index -1 asks for the tag of the whole source, not of one
    // stream.
    for (const FourCC tag : {FCC("TIT2"), FCC("TPE1"), FCC("COMM"), FCC("TALB"), FCC("TCON"), FCC("TCOM"), FCC("TEXT"),
                             FCC("TDSK"), FCC("TRCK"), FCC("TTRK"), FACT_DURATION, FCC("CPIL"), FCC("TYER"),
                             FCC("TRDA"), FACT_STREAMS})
        take(tag, -1);
    const auto streams = out->find({FACT_STREAMS, -1});
    const int count = streams == out->end() ? 0 : HostDecimal(streams->second.c_str());
    // The same limit of 256 as in HostUpdateItem, so a source that claims 300 streams has 0 to 255
    // read in both places.
    for (int i = 0; i < count && i < 256; ++i) {
        take(FACT_TYPE, i);
        take(FACT_IMAGE, i);
    }
}

// Returns 1 if the tag or its fallback supplied the text. The fallback is tried only when the tag
// itself is missing, and 0 means there is none.
int HostCopyTextTag(const HostTags& source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    WChar text[LIBRARY_TAG_CHARS];
    DbColumn* column = DbTableFindColumn(items, tag);
    if (!column)
        return 0;
    if (HostGetTag(source, tag, -1, text, LIBRARY_TAG_CHARS) == 1 ||
        (fallback && HostGetTag(source, fallback, -1, text, LIBRARY_TAG_CHARS) == 1)) {
        DbColumnSetText(column, row, text);
        return 1;
    }
    if (!source.KeepMissing)
        DbColumnClear(column, row);
    return 0;
}

// The fallback steps in for a missing tag, not for one without a number. Only the leading number
// counts, so "3/12" stores 3.
int HostCopyIntTag(const HostTags& source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    WChar text[LIBRARY_TAG_CHARS];
    DbColumn* column = DbTableFindColumn(items, tag);
    if (!column)
        return 0;
    if (HostGetTag(source, tag, -1, text, LIBRARY_TAG_CHARS) == 1 ||
        (fallback && HostGetTag(source, fallback, -1, text, LIBRARY_TAG_CHARS) == 1)) {
        // The tag's decimal value; a text without one clears the cell.
        uint32_t value = 0;
        if (LibraryParseDecimal(text, &value) && DbColumnSetInt(column, row, value) == 0)
            return 1;
    }
    if (!source.KeepMissing)
        DbColumnClear(column, row);
    return 0;
}

// The item's cells from the tags (the lock held); the path is the item's.
int HostUpdateItem(Node* host, const HostTags& source, DbTable* items, uint32_t r, const WChar* path) {
    // An item with an MSRC keeps its title and other tags as they are; only its stream kinds are
    // updated below.
    WChar text[LIBRARY_TAG_CHARS];
    DbColumnGetText(DbTableFindColumn(items, FCC("MSRC")), r, text, LIBRARY_TAG_CHARS);
    if (!text[0]) {
        // An item of its own file (not from a feed or a cue sheet) takes the file's tags.
        DbColumnSetInt(DbTableFindColumn(items, FCC("SCUT")), r, 0);
        // The reader found no title and HostCopyTextTag has just cleared the cell, so the file
        // name is put back. With the player the old title was kept and needs no replacement.
        if (!HostCopyTextTag(source, items, r, FCC("TIT2"), 0) && !source.KeepMissing) {
            std::vector<WChar> folder(LIBRARY_URL_CHARS), name(LIBRARY_URL_CHARS), ext(LIBRARY_URL_CHARS);
            PathSplit(path, folder.data(), LIBRARY_URL_CHARS, name.data(), LIBRARY_URL_CHARS, ext.data(), LIBRARY_URL_CHARS);
            if (ext[0]) {
                StrConcat(name.data(), LIBRARY_URL_CHARS, u".");
                StrConcat(name.data(), LIBRARY_URL_CHARS, ext.data());
            }
            if (LibraryFitsCell(name.data()))
                DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), r, name.data());
        }
        for (const FourCC tag : {FCC("TPE1"), FCC("COMM"), FCC("TALB"), FCC("TCON")})
            HostCopyTextTag(source, items, r, tag, 0);
        HostCopyTextTag(source, items, r, FCC("TCOM"), FCC("TEXT"));
        for (const FourCC tag : {FCC("TDSK"), FCC("TRCK"), FCC("TTRK"), FACT_DURATION, FCC("CPIL")})
            HostCopyIntTag(source, items, r, tag, 0);
        HostCopyIntTag(source, items, r, FCC("TYER"), FCC("TRDA"));
    }
    // What the streams are: audio, video, or a still picture.
    int audio = 0, video = 0, image = 0, count = 0;
    if (HostGetTag(source, FACT_STREAMS, -1, text, LIBRARY_TAG_CHARS) == 1) {
        count = HostDecimal(text);
        for (int i = 0; i < count && i < 256; ++i) {
            if (HostGetTag(source, FACT_TYPE, i, text, LIBRARY_TAG_CHARS) != 1)
                continue;
            const int type = HostDecimal(text);
            // Type 2 is audio and type 1 is video, unless FACT_IMAGE marks it as a still. A song
            // with a cover picture therefore ends with audio 1, image 1 and video 0.
            if (type == 2)
                audio = 1;
            else if (type == 1) {
                WChar still[16] = {};
                if (HostGetTag(source, FACT_IMAGE, i, still, 16) == 1 && HostDecimal(still) != 0)
                    image = 1;
                else
                    video = 1;
            }
        }
    }
    // A player that reports no streams yet must not wipe the kinds already stored; a reader that
    // reports none sets all three to 0.
    if (count > 0 || !source.KeepMissing) {
        DbColumnSetInt(DbTableFindColumn(items, FCC("SAUD")), r, uint32_t(audio));
        DbColumnSetInt(DbTableFindColumn(items, FCC("SVID")), r, uint32_t(video));
        DbColumnSetInt(DbTableFindColumn(items, FCC("SIMG")), r, uint32_t(image));
    }
    LibraryNotifyViews(host);
    return 0;
}

}  // namespace

// Reads the node directly, with KeepMissing off: a tag the source lacks clears the cell.
int LibraryCopyTextTag(Node* source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    return HostCopyTextTag(HostTags{source, nullptr, false}, items, row, tag, fallback);
}

int LibraryCopyIntTagFallback(Node* source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    return HostCopyIntTag(HostTags{source, nullptr, false}, items, row, tag, fallback);
}

int LibraryCopyIntTag(Node* source, DbTable* items, uint32_t row, FourCC tag) {
    return LibraryCopyIntTagFallback(source, items, row, tag, 0);
}

// Two ways in. From the reader, the row is the host's ReaderRow and the tags are read from the
// node under the lock. From the player, URL and tags are copied first, then the lock is taken and
// the item is looked up by its URL, or added.
int LibraryUpdateItemFromTags(Node* host, Node* source, int fromReader) {
    LibraryHost* h = LibraryAsHost(host);
    if (!source)
        return ERR_INVALIDDATA;
    std::vector<WChar> path(LIBRARY_URL_CHARS);
    HostTagMap copy;
    if (!fromReader) {
        // The player is read whole before the library lock.
        if (NodeGet(source, FMNG_URL, path.data(), LIBRARY_URL_CHARS * sizeof(WChar)) != 0)
            return ERR_INVALIDDATA;
        HostCopyTags(source, &copy);
    }
    LibraryLockScope lock(host);
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    if (!items)
        return ERR_INVALIDDATA;
    int row = LIBRARY_NO_ROW;
    if (fromReader) {
        row = h->ReaderRow;
        // The path is needed only as a title for a file without one.
        if (row > 0)
            LibraryGetItemPath(items, uint32_t(row), path.data(), LIBRARY_URL_CHARS);
    } else {
        row = LibraryAddItem(host, items, path.data(), 1, 0, -1, 1);
    }
    // Catches both row 0 and LIBRARY_NO_ROW, and a ReaderRow whose item is no longer live.
    if (row <= 0 || !DbTableIsLive(items, uint32_t(row)))
        return ERR_INVALIDDATA;
    return HostUpdateItem(host, HostTags{source, fromReader ? nullptr : &copy, !fromReader}, items, uint32_t(row), path.data());
}

// Returns the keyword's row, adding it if `create` is set. IS__ ignores case and, unlike ItemFind,
// nothing compares the bytes afterwards, so "Jazz" and "jazz" share one row, spelled as first
// added. Text too long for a cell is refused, not cut.
int LibraryFindKeyword(DbTable* keywords, const WChar* text, int create) {
    if (!keywords || !text || !text[0] || !LibraryFitsCell(text))
        return LIBRARY_NO_ROW;
    Array program{}, rows{};
    QueryAppendField(&program, FCC("TIT2"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, text);
    int found = LIBRARY_NO_ROW;
    if (DbTableQuery(keywords, &rows, &program, nullptr) == 0 && ArraySize(&rows))
        found = int(ArrayBegin<uint32_t>(&rows)[0]);
    ArrayFree(&program);
    ArrayFree(&rows);
    if (found != LIBRARY_NO_ROW || !create)
        return found;
    const uint32_t row = DbTableNewRow(keywords, 0);
    if (!row)
        return LIBRARY_NO_ROW;
    DbColumnSetText(DbTableFindColumn(keywords, FCC("TIT2")), row, text);
    if (DbTableCommitRow(keywords, row, 1) < 0) {
        DbTableDiscardRow(keywords, row);
        return LIBRARY_NO_ROW;
    }
    return int(row);
}
