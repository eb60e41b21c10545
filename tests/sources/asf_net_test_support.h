// A scripted network input for the ASF network readers ("TASN"): it serves one answer per
// open (the first, then one more at every reopen at byte 0), answers ContentType and
// PragmaGet, records every PragmaSet and the request in force at each reopen, and for RASM
// tells the header and packet sizes and records the start times it is given.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "sources/asf_reader.h"

inline constexpr FourCC CLASS_TASN = FCC("TASN");

struct AsfNetScript {
    std::vector<std::vector<uint8_t>> Answers;   // a reopen past the last serves it again
    std::u16string ContentType = u"application/x-mms-framed";
    std::u16string PragmaGet = u"client-id=3344212";   // empty: the server sent none
    bool RefusePragmaSet = false;
    int32_t HeaderBytes = -1;                    // -1: the parameter is refused
    int32_t PacketBytes = -1;
    bool RefuseStartTime = false;

    std::vector<std::u16string> PragmaSets;      // every one set, in order
    std::vector<std::u16string> Requests;        // the PragmaSet in force at each reopen
    std::vector<int32_t> StartTimes;             // RASM's start times, in order
    size_t Answer = 0;
    size_t Position = 0;
};

struct AsfNetStream {
    Node Base;
    AsfNetScript* Script;
};

inline AsfNetScript* AsfNetScriptOf(Node* node) { return reinterpret_cast<AsfNetStream*>(node)->Script; }

inline int AsfNetRead(Node* node, void* buffer, size_t count, size_t* read) {
    AsfNetScript* s = AsfNetScriptOf(node);
    const std::vector<uint8_t>& answer = s->Answers[s->Answer];
    const size_t n = std::min(count, answer.size() - s->Position);
    if (n)
        memcpy(buffer, answer.data() + s->Position, n);
    s->Position += n;
    if (read)
        *read = n;
    return n < count ? ERR_ENDOFFILE : 0;
}

// Only a reopen at byte 0 is possible, as over HTTP without ranges.
inline FilePos AsfNetSeek(Node* node, FilePos position, int origin) {
    AsfNetScript* s = AsfNetScriptOf(node);
    if (position != 0 || origin != SEEK_FROM_START)
        return -1;
    s->Answer = std::min(s->Answer + 1, s->Answers.size() - 1);
    s->Position = 0;
    s->Requests.push_back(s->PragmaSets.empty() ? u"" : s->PragmaSets.back());
    return 0;
}

inline int AsfNetText(const std::u16string& text, void* out, size_t size) {
    const size_t units = size / sizeof(char16_t);
    if (units == 0)
        return ERR_INVALIDDATA;
    const size_t n = std::min(text.size(), units - 1);
    auto* to = static_cast<char16_t*>(out);
    std::copy_n(text.data(), n, to);
    to[n] = 0;
    return 0;
}

inline int AsfNetGetContentType(Node* node, int, void* out, size_t size) {
    return AsfNetText(AsfNetScriptOf(node)->ContentType, out, size);
}

inline int AsfNetGetPragma(Node* node, int, void* out, size_t size) {
    return AsfNetText(AsfNetScriptOf(node)->PragmaGet, out, size);
}

inline int AsfNetSetPragma(Node* node, int, const void* value, size_t size) {
    AsfNetScript* s = AsfNetScriptOf(node);
    if (s->RefusePragmaSet || !value)
        return ERR_INVALIDPARAM;
    const auto* text = static_cast<const char16_t*>(value);
    s->PragmaSets.emplace_back(text, std::find(text, text + size / sizeof(char16_t), u'\0'));
    return 0;
}

inline int AsfNetGetInt(int32_t value, void* out, size_t size) {
    if (value < 0 || size != sizeof(value))
        return ERR_INVALIDPARAM;
    memcpy(out, &value, sizeof(value));
    return 0;
}

inline int AsfNetGetHeaderBytes(Node* node, int, void* out, size_t size) {
    return AsfNetGetInt(AsfNetScriptOf(node)->HeaderBytes, out, size);
}

inline int AsfNetGetPacketBytes(Node* node, int, void* out, size_t size) {
    return AsfNetGetInt(AsfNetScriptOf(node)->PacketBytes, out, size);
}

inline int AsfNetSetStartTime(Node* node, int, const void* value, size_t size) {
    AsfNetScript* s = AsfNetScriptOf(node);
    int32_t time = 0;
    if (s->RefuseStartTime || !value || size != sizeof(time))
        return ERR_INVALIDPARAM;
    memcpy(&time, value, sizeof(time));
    s->StartTimes.push_back(time);
    return 0;
}

inline const NodeMeta AsfNetStreamTable[] = {
    NM_CLASS(CLASS_TASN),
    NM_SIZE(sizeof(AsfNetStream)),
    NM_SLOT(StreamVtable, Read, AsfNetRead),
    NM_SLOT(StreamVtable, Seek, AsfNetSeek),
    NM_GET(STREAM_CONTENTTYPE, AsfNetGetContentType),
    NM_GET(STREAM_PRAGMAGET, AsfNetGetPragma),
    NM_SET(STREAM_PRAGMASET, AsfNetSetPragma),
    NM_GET(ASF_MMS_HEADER_BYTES, AsfNetGetHeaderBytes),
    NM_GET(ASF_MMS_PACKET_BYTES, AsfNetGetPacketBytes),
    NM_SET(ASF_MMS_START_TIME, AsfNetSetStartTime),
    NM_END(CLASS_STRM),
};

// A TASN node over the script (which must outlive it and have an answer), or null.
inline Node* AsfNetOpen(AsfNetScript* script) {
    Node* node = NodeCreate(CLASS_TASN);
    if (node)
        reinterpret_cast<AsfNetStream*>(node)->Script = script;
    return node;
}

// A chunk of the framing: type, length, 8 bytes of packet header, payload.
inline std::vector<uint8_t> AsfNetChunk(uint16_t type, const std::vector<uint8_t>& payload,
                                        int length = -1) {
    const auto l = uint16_t(length >= 0 ? length : int(payload.size()) + 8);
    std::vector<uint8_t> out = {uint8_t(type), uint8_t(type >> 8), uint8_t(l), uint8_t(l >> 8)};
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline constexpr uint16_t ASF_NET_HEADER_CHUNK = 0x4824;
inline constexpr uint16_t ASF_NET_DATA_CHUNK = 0x4424;
inline constexpr uint16_t ASF_NET_END_CHUNK = 0x4524;
inline constexpr uint16_t ASF_NET_META_CHUNK = 0x4D24;
