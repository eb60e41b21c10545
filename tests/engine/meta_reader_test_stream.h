// A stream class ("TMRS") with its own URL scheme that serves files kept in memory by name,
// for the metadata reader's tests and fuzz target: the scheme is a network one, and reads
// from a chosen offset on can fail as a broken device does or wait as a slow network does.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "platform/stream.h"
#include "runtime/errors.h"

inline constexpr FourCC CLASS_TMRS = FCC("TMRS");
inline constexpr const char16_t* MTRD_TEST_SCHEME = u"mtrdtest://";

struct MetaTestFile {
    std::vector<uint8_t> Data;
    FilePos FailFrom = -1;   // reads starting here or later answer FailWith
    int FailWith = ERR_DEVICEERROR;
    int FailedReads = 0;
    std::vector<FilePos> Seeks;   // targets of the seeks from the start
};

// The files by URL; a test fills it and clears it.
inline std::map<std::u16string, MetaTestFile>& MetaTestFiles() {
    static std::map<std::u16string, MetaTestFile> files;
    return files;
}

struct MetaTestStream {
    Node Base;
    MetaTestFile* File;
    FilePos Position;
};

inline MetaTestStream* AsMetaTestStream(Node* node) {
    return reinterpret_cast<MetaTestStream*>(node);
}

inline int MetaTestOpen(Node* node, const WChar* url, int) {
    MetaTestStream* s = AsMetaTestStream(node);
    s->File = nullptr;
    s->Position = 0;
    if (!url)
        return 0;
    auto found = MetaTestFiles().find(url);
    if (found == MetaTestFiles().end())
        return ERR_FILENOTFOUND;
    s->File = &found->second;
    return 0;
}

inline int MetaTestRead(Node* node, void* buffer, size_t count, size_t* read) {
    MetaTestStream* s = AsMetaTestStream(node);
    if (read)
        *read = 0;
    if (!s->File)
        return ERR_INVALIDPARAM;
    if (s->File->FailFrom >= 0 && s->Position >= s->File->FailFrom) {
        ++s->File->FailedReads;
        return s->File->FailWith;
    }
    const FilePos size = FilePos(s->File->Data.size());
    const size_t n = s->Position < size ? size_t(std::min<FilePos>(size - s->Position, FilePos(count))) : 0;
    if (n)
        memcpy(buffer, s->File->Data.data() + s->Position, n);
    s->Position += FilePos(n);
    if (read)
        *read = n;
    return n < count ? ERR_ENDOFFILE : 0;
}

inline FilePos MetaTestSeek(Node* node, FilePos position, int origin) {
    MetaTestStream* s = AsMetaTestStream(node);
    if (!s->File)
        return -1;
    const FilePos size = FilePos(s->File->Data.size());
    const FilePos base = origin == 1 ? s->Position : origin == 2 ? size : 0;
    const FilePos target = base + position;
    if (target < 0 || target > size)
        return -1;
    s->Position = target;
    if (origin == 0)
        s->File->Seeks.push_back(target);
    return target;
}

inline int MetaTestLength(Node* node, int, void* out, size_t size) {
    MetaTestStream* s = AsMetaTestStream(node);
    if (size != sizeof(FilePos) || !s->File)
        return ERR_INVALIDDATA;
    const FilePos length = FilePos(s->File->Data.size());
    memcpy(out, &length, sizeof(length));
    return 0;
}

inline const NodeMeta MetaTestStreamTable[] = {
    NM_CLASS(CLASS_TMRS),
    NM_SIZE(sizeof(MetaTestStream)),
    NM_STRING(CLASS_STRING_SCHEMES, u"mtrdtest"),
    NM_SLOT(StreamVtable, Open, MetaTestOpen),
    NM_SLOT(StreamVtable, Read, MetaTestRead),
    NM_SLOT(StreamVtable, Seek, MetaTestSeek),
    NM_GET(STREAM_LENGTH, MetaTestLength),
    NM_END(CLASS_STRM),
};
