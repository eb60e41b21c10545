// Attachments (texts and where the data lies), the edition and chapter tree, and tags.
#include <cstring>

#include "sources/matroska/matroska_internal.h"

namespace {

// Turns the payloads of the attachments, chapters and tags elements into arrays of records held by
// the parser, and frees them again. Each parse function walks one container with EbmlWalk, whose
// callback reads, descends into or skips every child, so control nests the way the elements do.
// Records are mostly built in a local and copied into an array once their walk has succeeded;
// until then the local owns the allocations and is cleaned up on failure. The getters lend out the
// finished arrays, and MatroskaFreeMeta releases them all.
enum : uint32_t {
    MKV_ID_ATTACHED_FILE = 0x61A7,
    MKV_ID_FILE_NAME = 0x466E,
    MKV_ID_FILE_DESCRIPTION = 0x467E,
    MKV_ID_FILE_MIME_TYPE = 0x4660,
    MKV_ID_FILE_DATA = 0x465C,
    MKV_ID_FILE_UID = 0x46AE,
    MKV_ID_EDITION_ENTRY = 0x45B9,
    MKV_ID_EDITION_UID = 0x45BC,
    MKV_ID_EDITION_HIDDEN = 0x45BD,
    MKV_ID_EDITION_DEFAULT = 0x45DB,
    MKV_ID_EDITION_ORDERED = 0x45DD,
    MKV_ID_CHAPTER_ATOM = 0xB6,
    MKV_ID_CHAPTER_UID = 0x73C4,
    MKV_ID_CHAPTER_START = 0x91,
    MKV_ID_CHAPTER_END = 0x92,
    MKV_ID_CHAPTER_HIDDEN = 0x98,
    MKV_ID_CHAPTER_ENABLED = 0x4598,
    MKV_ID_CHAPTER_SEGMENT_UID = 0x6E67,
    MKV_ID_CHAPTER_TRACK = 0x8F,
    MKV_ID_CHAPTER_TRACK_NUMBER = 0x89,
    MKV_ID_CHAPTER_DISPLAY = 0x80,
    MKV_ID_CHAP_STRING = 0x85,
    MKV_ID_CHAP_LANGUAGE = 0x437C,
    MKV_ID_CHAP_COUNTRY = 0x437E,
    MKV_ID_CHAP_PROCESS = 0x6944,
    MKV_ID_CHAP_PROCESS_CODEC_ID = 0x6955,
    MKV_ID_CHAP_PROCESS_PRIVATE = 0x450D,
    MKV_ID_CHAP_PROCESS_COMMAND = 0x6911,
    MKV_ID_CHAP_PROCESS_TIME = 0x6922,
    MKV_ID_CHAP_PROCESS_DATA = 0x6933,
    MKV_ID_TAG = 0x7373,
    MKV_ID_TARGETS = 0x63C0,
    MKV_ID_TAG_TRACK_UID = 0x63C5,
    MKV_ID_TAG_CHAPTER_UID = 0x63C4,
    MKV_ID_TAG_ATTACHMENT_UID = 0x63C6,
    MKV_ID_TAG_EDITION_UID = 0x63C9,
    MKV_ID_SIMPLE_TAG = 0x67C8,
    MKV_ID_TAG_NAME = 0x45A3,
    MKV_ID_TAG_STRING = 0x4487,
    MKV_ID_TAG_LANGUAGE = 0x447A,
    MKV_ID_TAG_DEFAULT = 0x4484,
};

// Size in bytes of a chapter's SegmentUID. It is both the element size that is accepted and the
// number of bytes read, so an element of another size leaves the field as it was.
constexpr int MKV_CHAPTER_UID_SIZE = 16;

// Texts read while an element is walked, freed unless handed on.
struct MkvTexts {
    // Borrowed for its Io table, so the parser has to outlive this object.
    MatroskaParser* parser;
    // Three slots cover the largest user, the attached file; displays use one and simple tags two.
    // Slots start null, and the destructor hands unfilled ones to Free as null.
    char* items[3] = {};
    explicit MkvTexts(MatroskaParser* p) : parser(p) {}
    ~MkvTexts() {
        for (char* text : items)
            parser->Io->Free(parser->Io, text);
    }
    // A copy would hold the same pointers, and both destructors would free them.
    MkvTexts(const MkvTexts&) = delete;
    MkvTexts& operator=(const MkvTexts&) = delete;
    // Passes ownership of slot i to the caller. Clearing the slot keeps the destructor from
    // freeing a text that a linked record now points to.
    char* Take(int i) {
        char* text = items[i];
        items[i] = nullptr;
        return text;
    }
};

// Reads a text element unless one was already read (the first one is kept).
int MkvReadFirstText(MatroskaParser* parser, uint64_t size, char** text) {
    // The skip is still needed for a repeated element: the walk continues from the current read
    // position, which must lie past this child.
    if (*text) {
        EbmlSkip(parser, size);
        return 0;
    }
    return EbmlReadText(parser, size, text);
}

// Reads one attached file and appends it to parser->Attachments if it has data. A repeated name,
// description or type replaces the earlier one, because EbmlReadText frees the old text; displays
// and simple tags keep the first instead.
int MkvParseAttachedFile(MatroskaParser* parser, uint64_t size) {
    enum { NAME, DESCRIPTION, MIME };
    MkvTexts texts(parser);
    MatroskaAttachment file{};
    // The end is computed once, before any child is read, so the read position must be at the
    // start of the payload on entry. The other parse functions here rely on the same precondition.
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        switch (id) {
            case MKV_ID_FILE_NAME: return EbmlReadText(parser, childSize, &texts.items[NAME]);
            case MKV_ID_FILE_DESCRIPTION: return EbmlReadText(parser, childSize, &texts.items[DESCRIPTION]);
            case MKV_ID_FILE_MIME_TYPE: return EbmlReadText(parser, childSize, &texts.items[MIME]);
            case MKV_ID_FILE_DATA:
                // Only the place and length of the data are recorded; the bytes are stepped over,
                // not loaded. The position has to be taken before the skip moves it.
                file.DataPosition = MatroskaTell(parser);
                file.DataLength = childSize;
                EbmlSkip(parser, childSize);
                return 0;
            case MKV_ID_FILE_UID: return EbmlReadUInt(parser, childSize, &file.UID);
            default: EbmlSkip(parser, childSize); return 0;
        }
    });
    // Zero marks a file without a data element. It can't be a real position, since an element's ID
    // and size always come before its payload. Such a file is dropped with r = 0, and the texts
    // destructor frees what was read.
    if (r < 0 || file.DataPosition == 0)
        return r;
    MatroskaAttachment* kept;
    r = MatroskaArrayAppend(parser, &parser->Attachments, &kept);
    if (r < 0)
        return r;
    *kept = file;
    // The texts are taken only after the append has succeeded. On the earlier returns they still
    // belong to texts and are freed there.
    kept->FileName = texts.Take(NAME);
    kept->FileDescription = texts.Take(DESCRIPTION);
    kept->MimeType = texts.Take(MIME);
    return 0;
}

// Reads one display and adds it to the chapter. The language and country codes are read straight
// into the local record and stay zeroed when their elements are absent.
int MkvParseDisplay(MatroskaParser* parser, uint64_t size, MatroskaChapter* chapter) {
    MatroskaChapterDisplay display{};
    MkvTexts texts(parser);
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        switch (id) {
            case MKV_ID_CHAP_STRING: return MkvReadFirstText(parser, childSize, &texts.items[0]);
            case MKV_ID_CHAP_LANGUAGE: return EbmlReadCode(parser, childSize, display.Language);
            case MKV_ID_CHAP_COUNTRY: return EbmlReadCode(parser, childSize, display.Country);
            default: EbmlSkip(parser, childSize); return 0;
        }
    });
    // A display without a string is dropped without failing the parse, so each display that is
    // kept has a String.
    if (r < 0 || !texts.items[0])
        return r;
    MatroskaChapterDisplay* kept;
    r = MatroskaArrayAppend(parser, &chapter->Displays, &kept);
    if (r < 0)
        return r;
    *kept = display;
    kept->String = texts.Take(0);
    return 0;
}

// Collects the track numbers of one track list. Numbers are appended in file order with duplicates
// kept, and a second list in the same chapter adds to the first.
int MkvParseChapterTracks(MatroskaParser* parser, uint64_t size, MatroskaChapter* chapter) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id != MKV_ID_CHAPTER_TRACK_NUMBER) {
            EbmlSkip(parser, childSize);
            return 0;
        }
        uint64_t number;
        int r = EbmlReadUInt(parser, childSize, &number);
        uint64_t* slot = nullptr;
        // The slot is made only once the number has been read, so a failed read leaves no unfilled
        // entry counted in the array.
        if (r == 0)
            r = MatroskaArrayAppend(parser, &chapter->Tracks, &slot);
        if (r < 0)
            return r;
        *slot = number;
        return 0;
    });
}

// Reads private bytes: the first 1023 at most, zero-terminated; the length is the element's.
int MkvReadPrivate(MatroskaParser* parser, uint64_t size, uint8_t** data, uint32_t* length) {
    // A non-null pointer means the element was already seen, even if it was empty: a size of 0
    // still allocates 0 + 1 = 1 byte. The first element therefore wins, and later ones are
    // skipped.
    if (*data) {
        EbmlSkip(parser, size);
        return 0;
    }
    char* text = nullptr;
    int r = EbmlReadText(parser, size, &text);
    if (r < 0)
        return r;
    *data = reinterpret_cast<uint8_t*>(text);
    *length = static_cast<uint32_t>(size);
    return 0;
}

// Data is the one allocation a command owns; the record itself lives in an array or on the stack
// and is not freed here.
void MkvFreeCommand(MatroskaParser* parser, MatroskaChapterCommand* command) {
    parser->Io->Free(parser->Io, command->Data);
}

// Releases what a process owns, but not the record itself. Each command's data has to go before
// the array that holds the pointers to it.
void MkvFreeProcess(MatroskaParser* parser, MatroskaChapterProcess* process) {
    for (uint32_t i = 0; i < process->Commands.Count; ++i)
        MkvFreeCommand(parser, &process->Commands.Items[i]);
    MatroskaArrayFree(parser, &process->Commands);
    parser->Io->Free(parser->Io, process->Private);
}

// Reads one command into a local and appends it to the process. From the append on, MkvFreeProcess
// is responsible for its data; before that, each failure path here frees it.
int MkvParseCommand(MatroskaParser* parser, uint64_t size, MatroskaChapterProcess* process) {
    MatroskaChapterCommand command{};
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_CHAP_PROCESS_TIME) {
            uint64_t time;
            int read = EbmlReadUInt(parser, childSize, &time);
            command.Time = static_cast<uint32_t>(time);
            return read;
        }
        if (id == MKV_ID_CHAP_PROCESS_DATA)
            return MkvReadPrivate(parser, childSize, &command.Data, &command.DataLength);
        EbmlSkip(parser, childSize);
        return 0;
    });
    if (r < 0) {
        MkvFreeCommand(parser, &command);
        return r;
    }
    // A command without a data element is ignored, and there is nothing to free because Data is
    // still null. One with an empty data element is kept, with DataLength 0.
    if (!command.Data)
        return 0;
    MatroskaChapterCommand* kept;
    r = MatroskaArrayAppend(parser, &process->Commands, &kept);
    if (r < 0) {
        MkvFreeCommand(parser, &command);
        return r;
    }
    *kept = command;
    return 0;
}

// Fills the caller's process record and frees nothing on failure: whatever was already read stays
// in the record for MkvParseProcess to release.
int MkvParseProcessChildren(MatroskaParser* parser, uint64_t size, MatroskaChapterProcess* process) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        uint64_t codec;
        switch (id) {
            case MKV_ID_CHAP_PROCESS_CODEC_ID:
                r = EbmlReadUInt(parser, childSize, &codec);
                process->CodecID = static_cast<uint32_t>(codec);
                break;
            case MKV_ID_CHAP_PROCESS_PRIVATE:
                r = MkvReadPrivate(parser, childSize, &process->Private, &process->PrivateLength);
                break;
            case MKV_ID_CHAP_PROCESS_COMMAND: r = MkvParseCommand(parser, childSize, process); break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r;
    });
}

// Builds a process in a local and hands it to the chapter only if it has at least one command. The
// early return after the copy is the point where ownership moves; a failure or a process without
// commands falls through to the free.
int MkvParseProcess(MatroskaParser* parser, uint64_t size, MatroskaChapter* chapter) {
    MatroskaChapterProcess process{};
    int r = MkvParseProcessChildren(parser, size, &process);
    if (r == 0 && process.Commands.Count > 0) {
        MatroskaChapterProcess* kept;
        r = MatroskaArrayAppend(parser, &chapter->Processes, &kept);
        if (r == 0) {
            // Fitting must come before the copy. It can replace the Items pointer, and kept would
            // otherwise hold the old one.
            MatroskaArrayFit(parser, &process.Commands);
            *kept = process;
            return 0;
        }
    }
    MkvFreeProcess(parser, &process);
    return r;
}

// Sets or clears a single bit and leaves the others alone. An explicit zero matters for a flag
// that starts set: a chapter begins enabled, and only an element with value 0 turns that off.
int MkvReadFlag(MatroskaParser* parser, uint64_t size, uint32_t* flags, uint32_t flag) {
    uint64_t value;
    int r = EbmlReadUInt(parser, size, &value);
    *flags = value ? *flags | flag : *flags & ~flag;
    return r;
}

// Declared ahead because it and MkvParseChapterChildren call each other to follow nested chapters.
int MkvParseChapterAtom(MatroskaParser* parser, uint64_t size, MatroskaChapter* parent, int depth);

// The children of an edition or a chapter (both take the same record).
int MkvParseChapterChildren(MatroskaParser* parser, uint64_t size, MatroskaChapter* chapter,
                            int depth) {
    // Repeated number and flag elements overwrite the earlier value, while tracks, displays,
    // processes and nested chapters accumulate. On failure the partly filled record is left for
    // the caller to deal with.
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        uint32_t* flags = &chapter->ChapterFlags;
        switch (id) {
            case MKV_ID_EDITION_UID:
            case MKV_ID_CHAPTER_UID: r = EbmlReadUInt(parser, childSize, &chapter->UID); break;
            case MKV_ID_CHAPTER_START: r = EbmlReadUInt(parser, childSize, &chapter->Start); break;
            case MKV_ID_CHAPTER_END: r = EbmlReadUInt(parser, childSize, &chapter->End); break;
            case MKV_ID_EDITION_HIDDEN:
            case MKV_ID_CHAPTER_HIDDEN: r = MkvReadFlag(parser, childSize, flags, MATROSKA_CHAPTER_HIDDEN); break;
            case MKV_ID_CHAPTER_ENABLED: r = MkvReadFlag(parser, childSize, flags, MATROSKA_CHAPTER_ENABLED); break;
            case MKV_ID_EDITION_DEFAULT: r = MkvReadFlag(parser, childSize, flags, MATROSKA_CHAPTER_DEFAULT); break;
            case MKV_ID_EDITION_ORDERED: r = MkvReadFlag(parser, childSize, flags, MATROSKA_CHAPTER_ORDERED); break;
            case MKV_ID_CHAPTER_SEGMENT_UID:
                if (childSize == MKV_CHAPTER_UID_SIZE &&
                    parser->Io->ReadBuffer(parser->Io, chapter->SegmentUID, MKV_CHAPTER_UID_SIZE) ==
                        MKV_CHAPTER_UID_SIZE)
                    break;
                EbmlSkip(parser, childSize);
                break;
            case MKV_ID_CHAPTER_TRACK: r = MkvParseChapterTracks(parser, childSize, chapter); break;
            case MKV_ID_CHAPTER_DISPLAY: r = MkvParseDisplay(parser, childSize, chapter); break;
            case MKV_ID_CHAP_PROCESS: r = MkvParseProcess(parser, childSize, chapter); break;
            case MKV_ID_CHAPTER_ATOM:
                // Deeper nesting is skipped so that every walk of the tree stays bounded.
                if (depth >= MATROSKA_MAX_CHAPTER_DEPTH)
                    EbmlSkip(parser, childSize);
                else
                    r = MkvParseChapterAtom(parser, childSize, chapter, depth + 1);
                break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r;
    });
}

// Adds one chapter under parent and fills it in place. depth is the chapter's own level: an
// edition is 0, and its direct chapters are 1.
int MkvParseChapterAtom(MatroskaParser* parser, uint64_t size, MatroskaChapter* parent, int depth) {
    MatroskaChapter* chapter;
    // Unlike an edition, a chapter is linked before it is parsed. If its walk fails it stays
    // counted in parent->Children, and freeing the edition releases it, so the record must be
    // zeroed before anything else can fail.
    int r = MatroskaArrayAppend(parser, &parent->Children, &chapter);
    if (r < 0)
        return r;
    *chapter = {};
    chapter->ChapterFlags = MATROSKA_CHAPTER_ENABLED;
    // The pointer into parent->Children stays valid during this walk: nested chapters are appended
    // to chapter->Children, and the parent's array does not grow until this call has returned.
    r = MkvParseChapterChildren(parser, size, chapter, depth);
    if (r < 0)
        return r;
    // Spare capacity is given back only now, when the walk is over and nothing more will be
    // appended to these arrays.
    MatroskaArrayFit(parser, &chapter->Tracks);
    MatroskaArrayFit(parser, &chapter->Displays);
    MatroskaArrayFit(parser, &chapter->Children);
    return 0;
}

// Flattens the typed UID elements into one list of (uid, kind) pairs. A tag naming two tracks and
// one chapter gets three targets, in file order; other children are skipped.
int MkvParseTargets(MatroskaParser* parser, uint64_t size, MatroskaTag* tag) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        uint32_t kind;
        switch (id) {
            case MKV_ID_TAG_TRACK_UID: kind = MATROSKA_TARGET_TRACK; break;
            case MKV_ID_TAG_CHAPTER_UID: kind = MATROSKA_TARGET_CHAPTER; break;
            case MKV_ID_TAG_ATTACHMENT_UID: kind = MATROSKA_TARGET_ATTACHMENT; break;
            case MKV_ID_TAG_EDITION_UID: kind = MATROSKA_TARGET_EDITION; break;
            default: EbmlSkip(parser, childSize); return 0;
        }
        uint64_t uid;
        int r = EbmlReadUInt(parser, childSize, &uid);
        MatroskaTagTarget* target = nullptr;
        if (r == 0)
            r = MatroskaArrayAppend(parser, &tag->Targets, &target);
        if (r < 0)
            return r;
        *target = {uid, kind};
        return 0;
    });
}

// Reads one name and value pair and appends it to the tag. A simple tag nested inside this one is
// not descended into: its ID falls to the default case and is skipped.
int MkvParseSimpleTag(MatroskaParser* parser, uint64_t size, MatroskaTag* tag) {
    enum { NAME, VALUE };
    MkvTexts texts(parser);
    MatroskaSimpleTag simple{};
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        switch (id) {
            case MKV_ID_TAG_NAME: return MkvReadFirstText(parser, childSize, &texts.items[NAME]);
            case MKV_ID_TAG_STRING: return MkvReadFirstText(parser, childSize, &texts.items[VALUE]);
            case MKV_ID_TAG_LANGUAGE: return EbmlReadCode(parser, childSize, simple.Language);
            case MKV_ID_TAG_DEFAULT: return MkvReadFlag(parser, childSize, &simple.TagFlags, MATROSKA_TAG_DEFAULT);
            default: EbmlSkip(parser, childSize); return 0;
        }
    });
    // Both texts are required. If either is missing, the pair is dropped without an error and the
    // destructor frees the other.
    if (r < 0 || !texts.items[NAME] || !texts.items[VALUE])
        return r;
    MatroskaSimpleTag* kept;
    r = MatroskaArrayAppend(parser, &tag->SimpleTags, &kept);
    if (r < 0)
        return r;
    *kept = simple;
    kept->Name = texts.Take(NAME);
    kept->Value = texts.Take(VALUE);
    return 0;
}

// Gathers targets and simple tags into the caller's record, where several target elements add up
// to one list. After a failure the record may be half filled, and the caller frees it.
int MkvParseTag(MatroskaParser* parser, uint64_t size, MatroskaTag* tag) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_TARGETS)
            return MkvParseTargets(parser, childSize, tag);
        if (id == MKV_ID_SIMPLE_TAG)
            return MkvParseSimpleTag(parser, childSize, tag);
        EbmlSkip(parser, childSize);
        return 0;
    });
}

// Releases the texts before the array that points to them. The tag record itself belongs to the
// caller, on the stack or in parser->Tags.
void MkvFreeTag(MatroskaParser* parser, MatroskaTag* tag) {
    for (uint32_t i = 0; i < tag->SimpleTags.Count; ++i) {
        parser->Io->Free(parser->Io, tag->SimpleTags.Items[i].Name);
        parser->Io->Free(parser->Io, tag->SimpleTags.Items[i].Value);
    }
    MatroskaArrayFree(parser, &tag->SimpleTags);
    MatroskaArrayFree(parser, &tag->Targets);
}

}  // namespace

int MatroskaParseAttachments(MatroskaParser* parser, uint64_t size) {
    // Set before the walk, so the bit stays set even when the walk fails. Attachments appended by
    // then remain in the parser until MatroskaFreeMeta.
    parser->Parsed |= MKV_PARSED_ATTACHMENTS;
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_ATTACHED_FILE)
            return MkvParseAttachedFile(parser, childSize);
        EbmlSkip(parser, childSize);
        return 0;
    });
}

int MatroskaParseChapters(MatroskaParser* parser, uint64_t size) {
    parser->Parsed |= MKV_PARSED_CHAPTERS;
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id != MKV_ID_EDITION_ENTRY) {
            EbmlSkip(parser, childSize);
            return 0;
        }
        // An edition is linked only once whole; a damaged one is freed here.
        MatroskaChapter edition{};
        MatroskaChapter* kept = nullptr;
        // The edition is the root of the tree at depth 0 and starts with no flags set, whereas a
        // chapter starts enabled.
        int r = MkvParseChapterChildren(parser, childSize, &edition, 0);
        if (r == 0)
            r = MatroskaArrayAppend(parser, &parser->Chapters, &kept);
        if (r < 0) {
            MatroskaFreeChapter(parser, &edition, 0);
            return r;
        }
        *kept = edition;
        return 0;
    });
}

int MatroskaParseTags(MatroskaParser* parser, uint64_t size) {
    parser->Parsed |= MKV_PARSED_TAGS;
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id != MKV_ID_TAG) {
            EbmlSkip(parser, childSize);
            return 0;
        }
        // A tag is linked only once whole; a damaged one is freed here.
        MatroskaTag tag{};
        MatroskaTag* kept = nullptr;
        int r = MkvParseTag(parser, childSize, &tag);
        if (r == 0)
            r = MatroskaArrayAppend(parser, &parser->Tags, &kept);
        if (r < 0) {
            MkvFreeTag(parser, &tag);
            return r;
        }
        *kept = tag;
        return 0;
    });
}

// Moves a chapter and its descendants earlier by amount. Start 5000 and End 9000 with amount 2000
// become 3000 and 7000. A zero is left alone, since subtracting from it would wrap around to a
// huge unsigned value.
void MatroskaShiftChapter(MatroskaChapter* chapter, uint64_t amount, int depth) {
    if (chapter->Start)
        chapter->Start -= amount;
    if (chapter->End)
        chapter->End -= amount;
    if (depth >= MATROSKA_MAX_CHAPTER_DEPTH)
        return;
    for (uint32_t i = 0; i < chapter->Children.Count; ++i)
        MatroskaShiftChapter(&chapter->Children.Items[i], amount, depth + 1);
}

// Frees everything below a chapter or edition, but not the record itself. depth must be the
// record's real level (0 for an edition), because the descent stops at the same limit the parser
// used when building the tree.
void MatroskaFreeChapter(MatroskaParser* parser, MatroskaChapter* chapter, int depth) {
    for (uint32_t i = 0; i < chapter->Displays.Count; ++i)
        parser->Io->Free(parser->Io, chapter->Displays.Items[i].String);
    MatroskaArrayFree(parser, &chapter->Displays);
    MatroskaArrayFree(parser, &chapter->Tracks);
    for (uint32_t i = 0; i < chapter->Processes.Count; ++i)
        MkvFreeProcess(parser, &chapter->Processes.Items[i]);
    MatroskaArrayFree(parser, &chapter->Processes);
    if (depth < MATROSKA_MAX_CHAPTER_DEPTH)
        for (uint32_t i = 0; i < chapter->Children.Count; ++i)
            MatroskaFreeChapter(parser, &chapter->Children.Items[i], depth + 1);
    // The children's array goes last, after the loop has released what each child owns through it.
    MatroskaArrayFree(parser, &chapter->Children);
}

// Releases all attachments, chapters and tags. MatroskaArrayFree resets each array to empty, so a
// second call finds counts of zero and the getters report no items.
void MatroskaFreeMeta(MatroskaParser* parser) {
    MatroskaIo* io = parser->Io;
    for (uint32_t i = 0; i < parser->Attachments.Count; ++i) {
        MatroskaAttachment* a = &parser->Attachments.Items[i];
        io->Free(io, a->FileName);
        io->Free(io, a->FileDescription);
        io->Free(io, a->MimeType);
    }
    MatroskaArrayFree(parser, &parser->Attachments);
    for (uint32_t i = 0; i < parser->Chapters.Count; ++i)
        MatroskaFreeChapter(parser, &parser->Chapters.Items[i], 0);
    MatroskaArrayFree(parser, &parser->Chapters);
    for (uint32_t i = 0; i < parser->Tags.Count; ++i)
        MkvFreeTag(parser, &parser->Tags.Items[i]);
    MatroskaArrayFree(parser, &parser->Tags);
}

// Lends the parser's own array without copying. The caller must not free it, and the pointer is
// good only until the array grows or MatroskaFreeMeta runs.
void MatroskaGetAttachments(MatroskaParser* parser, const MatroskaAttachment** items,
                            uint32_t* count) {
    *items = parser->Attachments.Items;
    *count = parser->Attachments.Count;
}

// The items returned are the editions; the chapters themselves hang below them in Children. The
// array is lent on the same terms as the attachments.
void MatroskaGetChapters(MatroskaParser* parser, const MatroskaChapter** items, uint32_t* count) {
    *items = parser->Chapters.Items;
    *count = parser->Chapters.Count;
}

// Tags are listed in file order, including any that ended up with no targets or no simple tags.
// The array remains the parser's.
void MatroskaGetTags(MatroskaParser* parser, const MatroskaTag** items, uint32_t* count) {
    *items = parser->Tags.Items;
    *count = parser->Tags.Count;
}
