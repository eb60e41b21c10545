// MTRD: opening a URL (stream filters, then format readers by probe), the owner's processing
// step, reading and the facts table. The graph lives in meta_reader_graph.cpp.
#include "engine/meta_reader.h"

#include <cstring>
#include <vector>

#include "engine/format_reader.h"
#include "engine/meta_facts.h"
#include "engine/null_outputs.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "platform/large_block.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/small_heap.h"
#include "runtime/url.h"

namespace {

constexpr size_t kMtrdProbeBytes = 4096;
// A reader that read past the probe leaves the input here for the next candidate.
constexpr FilePos kMtrdProbeEnd = FilePos(kMtrdProbeBytes);
constexpr int kMtrdBlockLimit = 16;
constexpr int kMtrdNetworkAlignment = 1;
constexpr int kMtrdFileAlignment = 4096;
constexpr int kMtrdReadErrorLimit = 20;
constexpr size_t kMtrdContentTypeChars = 260;
constexpr size_t kMtrdFactsBytes = 1024;
// The URL lives in the data list, whose entries fit one pool page: read back whole, never cut
// (a cut URL could name another file).
constexpr size_t kMtrdUrlChars = SMALLHEAP_MAX_BYTES / sizeof(WChar);
constexpr int kMtrdOpenFlags = STREAM_READ | STREAM_SILENT;

// The probe block, freed on every way out.
struct MtrdProbe {
    LargeBlock Block{};
    size_t Length = 0;
    WChar ContentType[kMtrdContentTypeChars] = {};
    MtrdProbe() = default;
    MtrdProbe(const MtrdProbe&) = delete;
    MtrdProbe& operator=(const MtrdProbe&) = delete;
    ~MtrdProbe() { LargeBlockFree(&Block); }
    const uint8_t* Data() const { return static_cast<const uint8_t*>(Block.Ptr); }
};

void MtrdSetNode(Node* node, int id, Node* value) { NodeSet(node, id, &value, sizeof(value)); }

void MtrdClearMeta(Node* node, int id) {
    const MetadataRecord none{};
    NodeSet(node, id, &none, sizeof(none));
}

MetadataRecord MtrdFactCallback(MetaReaderNode* m) {
    return MetadataRecord{MetaReaderAddFact, m, 0};
}

ReaderNode* MtrdReader(MetaReaderNode* m) { return AsReader(m->Reader); }

int MtrdIsNetwork(const WChar* url) {
    int network = 0;
    UrlSplitScheme(url, nullptr, 0, &network);
    return network;
}

int MtrdIsSharePath(const WChar* url) { return url[0] == '\\' && url[1] == '\\'; }

void MtrdUpdateState(MetaReaderNode* m) {
    const int connected = m->Reader && m->Input;
    m->CanProcess = connected && m->GraphBuilt;
    m->CanRead = connected && !m->EndOfFile;
    if (!m->LoopNotified && (m->CanProcess || (m->CanRead && !m->BufferFull))) {
        m->LoopNotified = 1;
        NodeNotify(&m->Base, FMNG_PROCESSLOOP);
    }
}

void MtrdFreeReader(MetaReaderNode* m) {
    MtrdClearMeta(m->Reader, READER_META);
    MtrdSetNode(m->Reader, READER_INPUT, nullptr);
    NodeDelete(m->Reader);
    m->Reader = nullptr;
}

void MtrdClose(MetaReaderNode* m) {
    m->GraphBuilt = 0;
    if (m->Reader)
        MtrdFreeReader(m);
    StreamRelease(m->Input);
    StreamRelease(m->RawInput);
    m->Input = nullptr;
    m->RawInput = nullptr;
    MetaReaderFreeGraph(m);
    TextTableClear(&m->Facts);
    m->EndOfFile = 0;
    ArrayFree(&m->ExcludedCodecs);
    MtrdUpdateState(m);
}

// Fills the probe from the input in one blocking read; 0 or ERR_OUTOFMEMORY.
int MtrdReadProbe(MetaReaderNode* m, MtrdProbe* probe) {
    if (!probe->Block.Ptr && !LargeBlockAlloc(kMtrdProbeBytes, &probe->Block, 0))
        return ERR_OUTOFMEMORY;
    probe->Length = 0;
    StreamBlocking(m->Input, 1);
    StreamReadBlock(m->Input, &probe->Block, 0, kMtrdProbeBytes, &probe->Length);
    StreamBlocking(m->Input, 0);
    if (NodeGet(m->Input, STREAM_CONTENTTYPE, probe->ContentType, sizeof(probe->ContentType)) != 0)
        probe->ContentType[0] = 0;
    return 0;
}

// Offers the input to the stream filters that match it; 1 when one took it and became Input.
int MtrdPlaceFilter(MetaReaderNode* m, const MtrdProbe& probe, const WChar* url) {
    ClassIdList filters;
    ClassFindMatch(&m->Base, &filters.Ids, CLASS_STRP, probe.ContentType, nullptr, url,
                   probe.Data(), probe.Length);
    for (size_t i = 0; i < filters.Count(); ++i) {
        Node* filter = NodeCreate(filters.At(i));
        if (!filter)
            continue;
        NodeSetInt(filter, STREAM_SCOUTING, 1);
        const MetadataRecord meta = MtrdFactCallback(m);
        NodeSet(filter, STREAM_META, &meta, sizeof(meta));
        NodeSet(filter, STREAM_PROBE, probe.Data(), probe.Length);
        if (NodeSet(filter, STREAM_INPUT, &m->Input, sizeof(m->Input)) == 0) {
            m->RawInput = m->Input;
            m->Input = filter;
            return 1;
        }
        NodeDelete(filter);
    }
    return 0;
}

// Hands the input to one reader candidate, which stays Reader when it accepts.
void MtrdTryReader(MetaReaderNode* m, Node* reader, const MtrdProbe& probe, int remote,
                   int network) {
    NodeSetInt(reader, READER_BLOCKLIMIT, kMtrdBlockLimit);
    NodeSetInt(reader, READER_AUTOREADSIZE, remote);
    NodeSetInt(reader, READER_ALIGNMENT, network ? kMtrdNetworkAlignment : kMtrdFileAlignment);
    NodeSet(reader, READER_PRELOAD, probe.Data(), probe.Length);
    NodeSetInt(reader, READER_FINDSUBTITLES, !network);
    const MetadataRecord meta = MtrdFactCallback(m);
    NodeSet(reader, READER_META, &meta, sizeof(meta));
    const ReaderCallback added{MetaReaderOnStreamAdded, m};
    NodeSet(reader, READER_STREAMREADY, &added, sizeof(added));
    const ReaderCallback reset{MetaReaderOnReset, m};
    NodeSet(reader, READER_RESET, &reset, sizeof(reset));
    m->Reader = reader;
    if (NodeSet(reader, READER_INPUT, &m->Input, sizeof(m->Input)) == 0)
        return;
    MtrdFreeReader(m);
    if (StreamSeek(m->Input, 0, SEEK_FROM_CURRENT) > kMtrdProbeEnd)
        StreamSeek(m->Input, kMtrdProbeEnd, SEEK_FROM_START);
}

void MtrdFindReader(MetaReaderNode* m, const MtrdProbe& probe, const WChar* url, int remote) {
    const int network = MtrdIsNetwork(url);
    ClassIdList readers;
    ClassFindMatch(&m->Base, &readers.Ids, CLASS_FMTB, probe.ContentType, nullptr, url,
                   probe.Data(), probe.Length);
    for (size_t i = 0; i < readers.Count() && !m->Reader; ++i) {
        if (Node* reader = NodeCreate(readers.At(i)))
            MtrdTryReader(m, reader, probe, remote, network);
    }
}

// The stream, its filter and its reader; 0 or the error that closed everything.
int MtrdOpenUrl(MetaReaderNode* m, const WChar* url) {
    const int remote = MtrdIsNetwork(url) || MtrdIsSharePath(url);
    Node* stream = StreamCreateForUrl(url, kMtrdOpenFlags);
    if (!stream)
        return ERR_NOTSUPPORTED;
    memset(m->StreamFailed, 0, sizeof(m->StreamFailed));
    m->Input = stream;
    m->ReadErrors = 0;
    const MetadataRecord meta = MtrdFactCallback(m);
    NodeSet(stream, STREAM_META, &meta, sizeof(meta));
    if (const int result = StreamOpen(stream, url, kMtrdOpenFlags))
        return result;
    MtrdProbe probe;
    for (;;) {
        if (MtrdReadProbe(m, &probe) != 0)
            return ERR_OUTOFMEMORY;
        if (probe.Length == 0 || m->RawInput || !MtrdPlaceFilter(m, probe, url))
            break;
    }
    if (probe.Length > 0)
        MtrdFindReader(m, probe, url, remote);
    return m->Reader ? 0 : ERR_NOTSUPPORTED;
}

// Network input that has nothing yet is waited for briefly, when the network layer is there.
void MtrdWaitForInput(MetaReaderNode* m) {
    if (const InputWaitFn wait = NodeGetContext(&m->Base)->InputWait)
        wait(m->Reader);
}

// A read of the input into the reader's blocks. Twenty device errors in a row count as the
// end of the file, so a failing card cannot keep the owner busy for ever.
int MtrdRead(MetaReaderNode* m, int wait) {
    if (m->BufferFull || !m->CanRead)
        return 0;
    ReaderNode* reader = MtrdReader(m);
    int32_t blocks = 0;
    int r = reader->Read(reader, kMtrdBlockLimit, &blocks);
    if (r == ERR_DEVICEERROR) {
        if (++m->ReadErrors < kMtrdReadErrorLimit)
            return ERR_DEVICEERROR;
        r = ERR_ENDOFFILE;
    } else {
        m->ReadErrors = 0;
    }
    switch (r) {
    case ERR_NEEDMOREDATA:
        if (wait)
            MtrdWaitForInput(m);
        return ERR_NEEDMOREDATA;
    case ERR_ENDOFFILE:
        m->EndOfFile = 1;
        MtrdUpdateState(m);
        return 0;
    case ERR_BUFFERFULL:
        m->BufferFull = 1;
        return ERR_BUFFERFULL;
    default:
        return r;
    }
}

void MtrdReport(MetaReaderNode* m) {
    m->GraphBuilt = 0;
    MtrdUpdateState(m);
    MetaReaderReportFacts(m, MetaReaderAddFact, m->Reader);
    if (m->Reader)
        NodeNotify(&m->Base, FMNG_LOADED);
}

// A graph rebuilt after a codec asked to be replaced starts the file again.
void MtrdRebuild(MetaReaderNode* m) {
    MetaReaderConnectStreams(m);
    ReaderNode* reader = MtrdReader(m);
    if (!reader || !m->Input || reader->Seek(reader, 0, 0, 1) != 0)
        return;
    MetaReaderFlushAll(m);
    m->GraphBuilt = 1;
    m->EndOfFile = 0;
    m->BufferFull = 0;
    MtrdUpdateState(m);
}

int MtrdStep(MetaReaderNode* m) {
    ReaderNode* reader = MtrdReader(m);
    ReaderProcessState state{};
    int r = reader->Process(reader, &state);
    if (r == ERR_NEEDMOREDATA && m->EndOfFile)
        r = ERR_ENDOFFILE;
    if (m->Rebuild) {
        MtrdRebuild(m);
        r = 0;
    }
    if (r == ERR_NEEDMOREDATA) {
        m->BufferFull = 0;
        MtrdRead(m, 1);
        if (!m->BufferFull)
            return 0;
        r = 0;
    }
    switch (r) {
    case ERR_ENDOFFILE:
    case ERR_SYNCHRONIZED:
        MtrdReport(m);
        return r;
    case ERR_BUFFERFULL:
        return m->BufferFull ? ERR_BUFFERFULL : MtrdRead(m, 1);
    default:
        break;
    }
    if (m->BufferFull && state.BlocksAtEnd >= state.BlocksAtStart)
        return r;
    m->BufferFull = 0;
    if (r == ERR_DROPPING || m->GraphBuilt)
        return r;
    MtrdRead(m, 0);
    return r;
}

}  // namespace

int MetaReaderCreate(Node* node) {
    MetaReaderNode* m = AsMetaReader(node);
    TextTableInit(&m->Facts, kMtrdFactsBytes, 1);
    m->VideoOutClass = CLASS_NULV;
    m->AudioOutClass = CLASS_NULA;
    MtrdUpdateState(m);
    return 0;
}

void MetaReaderDelete(Node* node) {
    MetaReaderNode* m = AsMetaReader(node);
    MtrdClose(m);
    TextTableDone(&m->Facts);
}

int MetaReaderOpen(Node* node) {
    MetaReaderNode* m = AsMetaReader(node);
    MtrdClose(m);
    std::vector<WChar> url(kMtrdUrlChars);
    if (NodeGet(node, FMNG_URL, url.data(), url.size() * sizeof(WChar)) != 0 || !url[0])
        return 0;
    if (const int result = MtrdOpenUrl(m, url.data())) {
        MtrdClose(m);
        return result;
    }
    m->EndOfFile = 0;
    m->GraphBuilt = 1;
    MetaReaderFlushAll(m);
    m->BufferFull = 0;
    MtrdUpdateState(m);
    return 0;
}

int MetaReaderProcess(Node* node) {
    MetaReaderNode* m = AsMetaReader(node);
    if (m->CanProcess)
        return MtrdStep(m);
    if (m->CanRead && !m->BufferFull)
        return MtrdRead(m, 1);
    m->LoopNotified = 0;
    return ERR_UNHANDLED;
}

int MetaReaderGetText(Node* node, FourCC tag, int index, WChar* text, size_t capacity) {
    MetaReaderNode* m = AsMetaReader(node);
    // File facts are kept under -1, which is also what the enumeration answers past the end:
    // the copy tells whether an entry exists.
    if (index < 0)
        index = TextTableEnumId(&m->Facts, tag, 0);
    return TextTableCopy(&m->Facts, tag, index, text, capacity);
}

void MetaReaderAddFact(void* user, FourCC tag, int index, const WChar* text) {
    TextTableSet(&static_cast<MetaReaderNode*>(user)->Facts, 0, tag, index, text);
}
