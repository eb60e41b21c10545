// The format reader object: its parameters, the reaction to a new input, the stream table and
// its pins, the choice of ByteReader per stream and the small queries of the player.
#include <algorithm>
#include <cstring>

#include "engine/format_reader.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "host/os/heap.h"
#include "platform/advanced.h"
#include "platform/stream.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "runtime/url.h"

namespace {

// Both tolerances are in ticks and hold when the context has no Advanced node or that node does
// not answer the query.
constexpr Tick kDefaultDropTol = 901;
constexpr Tick kDefaultSkipTol = 11468;
// One block takes at most this many probe bytes: 70000 bytes are queued as blocks of 32768, 32768
// and 4464.
constexpr int32_t kPreloadBlockBytes = 32768;
constexpr uint32_t PFLAG_READER_INFO = PFLAG_SETTINGS;
// A stream whose data lies in the given range, read through a second input when far apart.
constexpr uint32_t PIXEL_SECOND_INPUT = 0x100000;
// Limits for ReaderStreamAssignInput: how far, in bytes, a stream's data may lie from what a
// ByteReader already covers and still be read through it.
constexpr Tick kAssignWindowTicks = 3 * TICKS_PER_SECOND;
constexpr FilePos kAssignMinWindow = 524288;
constexpr FilePos kAssignMinTolerance = 131072;

// A missing node and a failed query both give the fallback, so whatever a failed query left in
// value is not used.
int ReadAdvanced(Node* advanced, int id, Tick fallback) {
    int value = fallback;
    if (!advanced || NodeGet(advanced, id, &value, sizeof(value)) != 0)
        return fallback;
    return value;
}

// Runs as the ADVP_CHANGED callback, and directly from ReaderCreate when there is no Advanced
// node, where it just sets the defaults. The user pointer has to be the reader itself.
int TolerancesChanged(void* user) {
    ReaderNode* reader = static_cast<ReaderNode*>(user);
    Node* advanced = NodeGetContext(&reader->Base)->Advanced;
    reader->DropTol = ReadAdvanced(advanced, ADVP_DROPTOL, kDefaultDropTol);
    reader->SkipTol = ReadAdvanced(advanced, ADVP_SKIPTOL, kDefaultSkipTol);
    reader->AVOfs = ReadAdvanced(advanced, ADVP_AVOFS, 0);
    return 0;
}

int ReaderReadOp(ReaderNode* reader, int32_t target, int32_t* blocksInUse) {
    return ReaderRead(&reader->Buffer, target, blocksInUse);
}

// The buffer's hook for getting memory back. It receives only the buffer and finds the reader by
// the member's offset, so it works only for a buffer embedded in a ReaderNode. Each call takes at
// most one packet from each stream and returns 1 if any was freed.
int DropOldest(ReaderBuffer* buffer) {
    ReaderNode* reader = reinterpret_cast<ReaderNode*>(reinterpret_cast<uint8_t*>(buffer) -
                                                       offsetof(ReaderNode, Buffer));
    int dropped = 0;
    for (int i = 0; i < reader->StreamCount; ++i) {
        ReaderStream* stream = reader->Streams[i];
        // The head packet may be on offer; the one behind it is the oldest that can go.
        ReaderPacket* head = stream->QueueHead;
        // With packets A and B queued, an idle stream loses A and any other loses B. If A is alone
        // and the stream is not idle, nothing can go.
        ReaderPacket* victim = head && stream->State != STREAM_IDLE ? head->Next : head;
        if (!victim)
            continue;
        if (victim == head) {
            stream->QueueHead = head->Next;
            stream->Announcing = 0;
        }
        else
            head->Next = victim->Next;
        // The tail must not point at the freed packet. It moves back to the head when the second
        // packet was the last, and to null when the queue held one packet.
        if (stream->QueueTail == victim)
            stream->QueueTail = victim == head ? nullptr : head;
        ReaderPacketFree(reader, victim);
        dropped = 1;
    }
    return dropped;
}

void InitByteReaders(ReaderNode* reader) {
    for (ByteReader& br : reader->Buffer.Readers)
        ByteReaderInit(&br, &reader->Buffer);
}

int ReaderCreate(Node* node) {
    ReaderNode* reader = AsReader(node);
    // Made before anything else, since the stream table and the published formats are guarded by
    // it.
    reader->FormatLock = LockCreate();
    if (!reader->FormatLock)
        return ERR_OUTOFMEMORY;
    reader->Seek = ReaderSeek;
    reader->Read = ReaderReadOp;
    reader->Process = ReaderProcess;
    InitByteReaders(reader);
    reader->Buffer.Alignment = 1;
    // Minus one means unknown, here and for Duration; ReaderGetParam then answers with the
    // inherited result.
    reader->Buffer.FileSize = -1;
    reader->Duration = -1;
    reader->SeekThreshold = READER_SEEK_THRESHOLD;
    reader->Timeline = 1;
    Node* advanced = NodeGetContext(node)->Advanced;
    const int result = advanced ? NodeSubscribeAndCall(advanced, ADVP_CHANGED, TolerancesChanged, reader)
                                : TolerancesChanged(reader);
    if (result != 0) {
        LockDestroy(reader->FormatLock);
        reader->FormatLock = nullptr;
    }
    return result;
}

void ReaderDelete(Node* node) {
    ByteBufferFree(&AsReader(node)->Probe);
    // The subscription carries this node as its user pointer, so it must end before the node's
    // memory goes, or a later change would call TolerancesChanged on a dead reader.
    if (Node* advanced = NodeGetContext(node)->Advanced)
        NodeUnsubscribe(advanced, ADVP_CHANGED, TolerancesChanged, node);
    LockDestroy(AsReader(node)->FormatLock);
    AsReader(node)->FormatLock = nullptr;
}

// Meant for the second ByteReader, whose input OpenSecondInput created. The first one's Input is
// the reader's own Input and must not be released here. Clearing the pointer makes a repeated call
// harmless.
void CloseSecondInput(ByteReader* br) {
    if (br->Input) {
        StreamRelease(br->Input);
        br->Input = nullptr;
    }
}

// The probe bytes the player read already, queued on the main ByteReader.
void Preload(ReaderNode* reader, const uint8_t* data, size_t size) {
    ByteReader* br = ReaderMain(reader);
    while (size > 0) {
        ReaderBlock* block = ReaderGetFreeBlock(&reader->Buffer, READER_BLOCK_ANYWAY);
        // Without a block the rest of the bytes is dropped; what was queued before stays queued.
        if (!block)
            return;
        const size_t n = std::min(size, size_t(kPreloadBlockBytes));
        memcpy(ReaderBlockData(block), data, n);
        block->Used = int32_t(n);
        ByteReaderQueueAppend(br, block);
        data += n;
        size -= n;
    }
}

// The bytes given before an input replace any given earlier; they wait for the input's open.
void KeepProbe(ReaderNode* reader, const uint8_t* data, size_t size) {
    ByteBufferReset(&reader->Probe);
    ByteBufferWrite(&reader->Probe, data, size, 4096);
}

// Steps 1-5 of a new input: everything of the old one goes.
void CloseInput(ReaderNode* reader) {
    // Only an open reader has an initialised buffer, so the queues and ByteReaders are emptied
    // only then. This also lets the function run on a reader that never had an input.
    if (reader->Open) {
        ReaderFlushQueues(reader);
        for (ByteReader& br : reader->Buffer.Readers)
            ByteReaderEmpty(&br);
    }
    // The callback and the format's Done run while the stream table still exists, so both can
    // still look at the streams.
    if (reader->ResetCallback.Fn)
        reader->ResetCallback.Fn(reader->ResetCallback.User, 0, 0);
    if (reader->Done)
        reader->Done(reader);
    // Removal from the end keeps the table dense and the remaining indices unchanged.
    while (reader->StreamCount > 0)
        ReaderStreamRemoveLast(reader);
    while (ReaderPacket* packet = reader->FreePackets) {
        reader->FreePackets = packet->Next;
        NodePoolFree(&reader->Base, packet, sizeof(ReaderPacket));
    }
    ReaderStream* picture = reader->Picture;
    {
        // The picture is unpublished under the lock and freed after it. A thread in GetStreamParam
        // either finishes with it first or no longer finds it.
        LockHolder lock(reader->FormatLock);
        reader->Picture = nullptr;
        reader->PublishedCount = 0;
    }
    if (picture)
        ReaderStreamFree(reader, picture);
    reader->ConnectedCount = 0;
    reader->Deciding = nullptr;
    CloseSecondInput(&reader->Buffer.Readers[1]);
    // Open drops to 0 together with the buffer; the code that touches blocks or queues tests it
    // first.
    if (reader->Open) {
        ReaderBufferDone(&reader->Buffer);
        reader->Open = 0;
    }
    // Puts the ByteReaders back into the state ReaderCreate gave them, ready for the next
    // StartInput.
    InitByteReaders(reader);
    reader->Buffer.LastFilled = nullptr;
}

// The reader's state for a freshly opened input; 0 or ERR_OUTOFMEMORY.
int StartInput(ReaderNode* reader) {
    ReaderBuffer* buffer = &reader->Buffer;
    // These three are settings of the reader, not of one input, and may be set before an input
    // arrives. They are saved because the buffer is initialised anew below.
    const int32_t blockLimit = buffer->BlockLimit;
    const int32_t alignment = buffer->Alignment;
    const int32_t alwaysSeek = buffer->AlwaysSeek;
    // Open is still 0 here, so after a failure CloseInput will not tear down a buffer that was
    // never set up.
    if (ReaderBufferInit(buffer) != 0)
        return ERR_OUTOFMEMORY;
    buffer->BlockLimit = blockLimit;
    buffer->Alignment = alignment;
    buffer->AlwaysSeek = alwaysSeek;
    buffer->DropOldest = DropOldest;
    buffer->Readers[0].Input = reader->Input;
    // An input that cannot tell its length leaves -1, which makes READER_FILESIZE fall back to the
    // inherited answer.
    FilePos length = -1;
    if (NodeGet(reader->Input, STREAM_LENGTH, &length, sizeof(length)) != 0)
        length = -1;
    buffer->FileSize = length;
    buffer->ReadAhead = READER_READ_AHEAD;
    buffer->ReadSize = READER_READ_SIZE;
    reader->Open = 1;
    // A new input begins as if in the middle of a seek: no time is reached yet and the first seek
    // is still to come.
    reader->FirstSeekPending = 1;
    reader->Seeking = 1;
    reader->Duration = -1;
    reader->TimeReached = READER_SEEK_INPROGRESS;
    reader->Deciding = nullptr;
    reader->SeekAllowed = 0;
    reader->Damaged.store(0);
    reader->TimeOffset = 0;
    reader->ByteRateSum = 0;
    reader->DataStart = 0;
    reader->FixedPacketSize = 1;
    reader->ProcessTime = READER_SEEK_INPROGRESS;
    return 0;
}

// Runs after READER_INPUT has been stored. The order is fixed: close the old input, initialise the
// buffer, queue the probe bytes, let the format's Init run, publish the streams it found.
int ReaderOpenInput(Node* node) {
    ReaderNode* reader = AsReader(node);
    CloseInput(reader);
    // Setting a null input is just a close; probe bytes kept for an input that never came are
    // dropped as well.
    if (!reader->Input) {
        ByteBufferReset(&reader->Probe);
        return 0;
    }
    if (!NodeIsA(reader->Input, CLASS_STRM) && !NodeIsA(reader->Input, CLASS_STRP))
        return ERR_INVALIDPARAM;
    if (StartInput(reader) != 0) {
        reader->Input = nullptr;
        return ERR_OUTOFMEMORY;
    }
    // Has to follow StartInput, which sets up the blocks, and precede Init, so that the format
    // finds the bytes already read at the front of the main ByteReader.
    Preload(reader, reader->Probe.Read, size_t(reader->Probe.Write - reader->Probe.Read));
    ByteBufferReset(&reader->Probe);
    const int result = reader->Init ? reader->Init(reader) : 0;
    // When the format refuses the input, CloseInput undoes what StartInput, Preload and Init
    // built, and the reader is left without an input.
    if (result != 0) {
        reader->Input = nullptr;
        CloseInput(reader);
        return result;
    }
    reader->Buffer.SeekCountdown = 6;
    ReaderPublishFormats(reader, 1);
    return 0;
}

// Other threads call it with the format lock held.
ReaderStream* PublishedStream(ReaderNode* reader, int index) {
    // Table streams come first and the picture takes the index after them. With two streams and a
    // picture PublishedCount is 3: index 2 gives the picture, index 3 gives null.
    if (index < 0 || index >= reader->PublishedCount)
        return nullptr;
    if (index < reader->StreamCount)
        return reader->Streams[index];
    return reader->Picture;
}

// A null consumer disconnects the stream. The picture is connected the same way but is not counted
// in ConnectedCount.
void ConnectStream(ReaderNode* reader, int index, const Pin* consumer) {
    ReaderStream* stream = PublishedStream(reader, index);
    if (!stream)
        return;
    const bool tableStream = index < reader->StreamCount;
    // The old consumer is taken off the count here and the new one added below, so replacing one
    // consumer by another leaves the count as it was.
    if (tableStream && stream->Consumer.Target)
        --reader->ConnectedCount;
    // Kept so that the end of the function can tell a new consumer from the same one being set
    // again; only a new one gets the picture shown once more.
    const Pin previous = stream->Consumer;
    {
        // GetStreamParam copies the pin from other threads; the lock keeps it from seeing half of
        // the old and half of the new.
        LockHolder lock(reader->FormatLock);
        stream->Consumer = consumer ? *consumer : Pin{nullptr, 0};
    }
    // The packet that announced the stream outlasts the graph's trials of classes that refuse
    // it; a seek's flush frees it.
    if (!stream->Consumer.Target && reader->Open && !stream->Announcing)
        ReaderStreamFlush(reader, stream);
    if (tableStream && stream->Consumer.Target)
        ++reader->ConnectedCount;
    // A seek shows the picture when it settles, which may come before its consumer is
    // connected: a new consumer gets the picture at the reader's next step.
    if (!tableStream && stream == reader->Picture && stream->Consumer.Target &&
        (stream->Consumer.Target != previous.Target || stream->Consumer.Id != previous.Id))
        stream->State = STREAM_PACKET_WAITS;
    // A new consumer may know format fields that the stream lacks, so the formats are completed
    // and published again.
    ReaderPublishFormats(reader, 1);
}

// Any thread: what it reads was published under the format lock.
int GetStreamParam(ReaderNode* reader, int id, void* out, size_t size, int inherited) {
    // The low 12 bits are the stream index and the rest names the parameter: READER_FORMAT + 2
    // asks for the format of stream 2.
    const int index = id & 0xFFF;
    LockHolder lock(reader->FormatLock);
    ReaderStream* stream = PublishedStream(reader, index);
    if (!stream)
        return inherited;
    switch (id & ~0xFFF) {
    case READER_PIN:
        return ParamCopyOut(out, size, stream->Consumer);
    case READER_FORMAT:
        // The format is copied whole, so a caller with any other size is turned away before the
        // copy.
        if (size != sizeof(PacketFormat))
            return ERR_INVALIDDATA;
        memcpy(out, &stream->Published, sizeof(PacketFormat));
        return 0;
    case READER_PROCESS:
        return ParamCopyOut(out, size, stream->Process);
    case READER_STREAMWORD:
        return ParamCopyOut(out, size, stream->Word);
    }
    return inherited;
}

int ReaderGetParam(Node* node, int id, void* out, size_t size) {
    ReaderNode* reader = AsReader(node);
    // The parent class is asked first for each id; its result stands wherever the reader has no
    // value of its own.
    const int inherited = NodeGetSuper(node, CLASS_FMTB)->Get(node, id, out, size);
    switch (id) {
    case READER_DURATION: {
        const Tick duration = reader->Duration;
        return duration < 0 ? inherited : ParamCopyOut(out, size, duration);
    }
    case READER_FILESIZE:
        return reader->Buffer.FileSize < 0 ? inherited : ParamCopyOut(out, size, reader->Buffer.FileSize);
    case READER_FILEPOS: {
        // The position is negative while unknown, for example during ReaderInputRestart.
        const FilePos position = ReaderMain(reader)->Position;
        return position < 0 || !reader->Timeline ? inherited : ParamCopyOut(out, size, position);
    }
    case READER_STREAMCOUNT: {
        LockHolder lock(reader->FormatLock);
        return ParamCopyOut(out, size, reader->PublishedCount);
    }
    case READER_BLOCKLIMIT:
        return ParamCopyOut(out, size, reader->Buffer.BlockLimit);
    case READER_COVERPIN:
        // The picture's pin index equals the number of table streams, so it shifts when a stream
        // is added or removed.
        return reader->Picture ? ParamCopyOut(out, size, reader->StreamCount) : inherited;
    case READER_ALIGNMENT:
        return ParamCopyOut(out, size, reader->Buffer.Alignment);
    case READER_TIMELINE:
        return ParamCopyOut(out, size, reader->Timeline);
    case READER_READAHEADBLOCKS:
        return ParamCopyOut(out, size, reader->Buffer.ReadAhead / READER_BLOCK_BYTES);
    }
    // Ids with an index beyond the table and its spare places are left to the parent.
    if (id >= READER_PIN && (id & 0xFFF) < READER_MAX_STREAMS + 2)
        return GetStreamParam(reader, id, out, size, inherited);
    return inherited;
}

int SetStreamParam(ReaderNode* reader, int id, const void* value, size_t size, int inherited) {
    const int index = id & 0xFFF;
    switch (id & ~0xFFF) {
    case READER_PIN: {
        // A null value leaves this pin empty and disconnects the stream; a value of the wrong size
        // is an error and changes nothing.
        Pin consumer{};
        if (value && ParamCopyIn(&consumer, value, size) != 0)
            return ERR_INVALIDDATA;
        if (!PublishedStream(reader, index))
            return inherited;
        ConnectStream(reader, index, value ? &consumer : nullptr);
        return 0;
    }
    case READER_PROCESS: {
        ReaderStream* stream = PublishedStream(reader, index);
        PinProcessFn process = nullptr;
        if (!stream || (value && ParamCopyIn(&process, value, size) != 0))
            return inherited;
        // A null value stores a null function. The lock pairs with the one in GetStreamParam,
        // which hands this pointer to other threads.
        LockHolder lock(reader->FormatLock);
        stream->Process = process;
        return 0;
    }
    }
    return inherited;
}

int ReaderSetParam(Node* node, int id, const void* value, size_t size) {
    ReaderNode* reader = AsReader(node);
    const int inherited = NodeGetSuper(node, CLASS_FMTB)->Set(node, id, value, size);
    switch (id) {
    case NODE_RELEASE_MEMORY: {
        // A missing or malformed value leaves the level at 0.
        int level = 0;
        ParamCopyIn(&level, value, size);
        // Without an open input there are no blocks to give back, which is reported as
        // ERR_OUTOFMEMORY.
        return reader->Open ? ReaderReleaseMemory(&reader->Buffer, level) : ERR_OUTOFMEMORY;
    }
    case READER_BLOCKLIMIT:
        return ParamCopyIn(&reader->Buffer.BlockLimit, value, size);
    case READER_STREAMREADY:
        return ParamCopyIn(&reader->StreamReady, value, size);
    case READER_RESET:
        return ParamCopyIn(&reader->ResetCallback, value, size);
    case READER_PRELOAD:
        // With an input open the bytes go straight to the main ByteReader; before that they are
        // kept for ReaderOpenInput to queue.
        if (reader->Open && value)
            Preload(reader, static_cast<const uint8_t*>(value), size);
        else if (value)
            KeepProbe(reader, static_cast<const uint8_t*>(value), size);
        return inherited;
    case READER_ALIGNMENT: {
        int32_t alignment = 0;
        // Accepts only powers of two: 4096 & 4095 is 0 and passes, 6 & 5 is 4 and is refused.
        if (ParamCopyIn(&alignment, value, size) != 0 || alignment <= 0 ||
            (alignment & (alignment - 1)))
            return ERR_INVALIDDATA;
        reader->Buffer.Alignment = alignment;
        return 0;
    }
    }
    if (id >= READER_PIN && (id & 0xFFF) < READER_MAX_STREAMS + 2)
        return SetStreamParam(reader, id, value, size, inherited);
    return inherited;
}

uintptr_t ReaderGetMeta(Node* node, int id, int kind) {
    // Only the pin ids themselves are described here, whether or not a stream exists behind them;
    // kinds other than META_PARAM answer 0.
    if (id >= READER_PIN && id < READER_PIN + READER_MAX_STREAMS + 2) {
        return kind == META_PARAM ? uintptr_t(TYPE_PIN | PFLAG_OUTPUT) : 0;
    }
    return NodeGetSuper(node, CLASS_FMTB)->GetMeta(node, id, kind);
}

void ReaderEnumParams(Node* node, Array* ids) {
    NodeGetSuper(node, CLASS_FMTB)->Enum(node, ids);
    int count = 0;
    {
        // The count is copied under the lock so that the array can grow without holding it. It
        // includes the picture, which thus gets a pin id too.
        LockHolder lock(AsReader(node)->FormatLock);
        count = AsReader(node)->PublishedCount;
    }
    for (int i = 0; i < count; ++i) {
        const int id = READER_PIN + i;
        ArrayAppend(ids, &id, sizeof(id), 64);
    }
}

// Which ByteReader a stream's data at [start, end) should be read through.
int PreferredReader(ReaderNode* reader, const ReaderStream* stream) {
    // Returns a ByteReader index, or -1 for no preference. With audio and a flagged video, that
    // video and subtitles go to 1, audio to 0 and the rest to either. Otherwise only subtitles
    // have a preference, for 0.
    const ReaderStream* video = nullptr;
    bool audio = false;
    for (int i = 0; i < reader->StreamCount; ++i) {
        const PacketFormat& f = reader->Streams[i]->Format;
        audio |= f.Type == PACKET_AUDIO;
        if (f.Type == PACKET_VIDEO && (f.Video.PixelFormat.Flags & PIXEL_SECOND_INPUT))
            video = reader->Streams[i];
    }
    const int type = stream->Format.Type;
    if (audio && video) {
        if (stream == video || type == PACKET_SUBTITLE)
            return 1;
        if (type == PACKET_AUDIO)
            return 0;
        return -1;
    }
    return type == PACKET_SUBTITLE ? 0 : -1;
}

bool TakesRange(const ByteReader* br, int index, int preference, FilePos start, FilePos end,
                FilePos window) {
    if (preference != -1 && preference != index)
        return false;
    // A ByteReader that covers nothing yet takes any range, and a preferred one takes the stream
    // however far away its data is.
    if (br->RangeEnd <= br->RangeStart || preference != -1)
        return true;
    // The tolerance is a quarter of the covered range, at least 131072, but never more than the
    // window. For a range of 0 to 4000000 and a window of 524288 the quarter is 1000000, so the
    // tolerance is 524288 and data ending at 4500000 still fits.
    const FilePos tolerance =
        std::min(window, std::max((br->RangeEnd - br->RangeStart) / 4, kAssignMinTolerance));
    return start >= br->RangeStart - tolerance && end <= br->RangeEnd + tolerance;
}

// A second input of the main one's class and URL; 0 when it cannot be had.
int OpenSecondInput(ReaderNode* reader, ByteReader* br) {
    WChar url[STREAM_NAME_CHARS];
    {
        // The main input is queried under its lock; the lock is released before the second stream
        // is opened, which may take long.
        LockHolder input(reader->Buffer.InputLock);
        if (NodeGet(reader->Input, STREAM_URL, url, sizeof(url)) != 0 || !url[0])
            return 0;
    }
    Node* stream = NodeCreate(NodeGetClassId(reader->Input));
    if (!stream)
        return 0;
    StreamBlocking(stream, 0);
    if (StreamOpen(stream, url, STREAM_READ | STREAM_SILENT) != 0) {
        NodeDelete(stream);
        return 0;
    }
    // Set only after a successful open, so a failure leaves the ByteReader without an input. From
    // here on CloseSecondInput releases the stream.
    br->Input = stream;
    br->Offset = 0;
    br->Position = 0;
    return 1;
}

}  // namespace

// A format may pass a larger record that begins with a ReaderStream; smaller sizes are raised to
// that. Returns null when the table is full or memory runs out.
ReaderStream* ReaderStreamAdd(ReaderNode* reader, size_t recordSize) {
    if (reader->StreamCount >= READER_MAX_STREAMS)
        return nullptr;
    recordSize = std::max(recordSize, sizeof(ReaderStream));
    auto* stream = static_cast<ReaderStream*>(host::HeapAlloc(recordSize));
    if (!stream)
        return nullptr;
    // Zeroing the whole record gives the format's own part a defined start and leaves the buffers
    // empty for ReaderStreamFree.
    memset(stream, 0, recordSize);
    stream->Index = reader->StreamCount;
    stream->Reader = ReaderMain(reader);
    stream->LastTime = READER_NO_TIME;
    stream->Offer.RefTime = TIME_UNKNOWN;
    // Held until the return, so the new entry and the new count appear together.
    // ReaderStreamsPublish takes the same lock again, so the lock must allow nested entry by its
    // owner.
    LockHolder lock(reader->FormatLock);
    reader->Streams[reader->StreamCount++] = stream;
    ReaderStreamsPublish(reader);
    return stream;
}

void ReaderStreamRemoveLast(ReaderNode* reader) {
    if (reader->StreamCount == 0)
        return;
    ReaderStream* stream = reader->Streams[reader->StreamCount - 1];
    {
        // The stream leaves the table and the published count before anything of it is freed, so
        // no other thread can still find it through an index.
        LockHolder lock(reader->FormatLock);
        reader->Streams[--reader->StreamCount] = nullptr;
        ReaderStreamsPublish(reader);
    }
    if (stream->Consumer.Target)
        --reader->ConnectedCount;
    if (reader->Deciding == stream)
        reader->Deciding = nullptr;
    if (reader->Open)
        ReaderStreamFlush(reader, stream);
    // The format's hook comes before the record is freed, as its own part lies in the same
    // allocation.
    if (reader->ReleaseStream)
        reader->ReleaseStream(reader, stream);
    ReaderStreamFree(reader, stream);
}

// Needed after each change of StreamCount or Picture; other threads go by this count.
void ReaderStreamsPublish(ReaderNode* reader) {
    LockHolder lock(reader->FormatLock);
    reader->PublishedCount = reader->StreamCount + (reader->Picture ? 1 : 0);
}

void ReaderPublishFormats(ReaderNode* reader, int complete) {
    const int count = reader->StreamCount + (reader->Picture ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        ReaderStream* stream = i < reader->StreamCount ? reader->Streams[i] : reader->Picture;
        PacketFormat consumer{};
        // With complete set, fields missing from the stream's format are filled from what the
        // connected consumer reports. A consumer that does not answer changes nothing.
        if (complete && stream->Consumer.Target &&
            NodeGet(stream->Consumer.Target, stream->Consumer.Id | PIN_FORMAT, &consumer,
                    sizeof(consumer)) == 0)
            PacketFormatFillMissing(&stream->Format, &consumer);
        // Copied whole, padding too, so that an unchanged format compares equal.
        if (memcmp(&stream->Published, &stream->Format, sizeof(PacketFormat)) != 0) {
            // The lock covers only the copy, as GetStreamParam may be reading Published. The copy
            // is plain bytes: anything the format points to still belongs to Format, the one
            // ReaderStreamFree clears.
            LockHolder lock(reader->FormatLock);
            memcpy(&stream->Published, &stream->Format, sizeof(PacketFormat));
        }
    }
}

// Queued packets are not freed here, and the stream must already be out of the published table.
void ReaderStreamFree(ReaderNode*, ReaderStream* stream) {
    PacketFormatClear(&stream->Format);
    ByteBufferFree(&stream->Assembly);
    LargeBlockFree(&stream->OwnBuffer);
    host::HeapFree(stream);
}

int ReaderStreamReady(ReaderNode* reader, ReaderStream* stream) {
    const int type = stream->Format.Type;
    stream->PacketsPerCall = type == PACKET_AUDIO ? 6 : 1;
    // A read-ahead of 0 stays 0. Otherwise one video stream in the table is enough to select the
    // general amount over the audio one.
    if (reader->Buffer.ReadAhead) {
        bool video = false;
        for (int i = 0; i < reader->StreamCount; ++i)
            video |= reader->Streams[i]->Format.Type == PACKET_VIDEO;
        // The reader thread reads it in ReaderRead under the buffer lock.
        LockHolder buffer(reader->Buffer.BufferLock);
        reader->Buffer.ReadAhead = video ? READER_READ_AHEAD : READER_READ_AHEAD_AUDIO;
    }
    if (type == PACKET_AUDIO && stream->Format.Audio.FormatTag == WAVE_FORMAT_PCM) {
        stream->ChunkMode = 0;
        stream->AlwaysCopy = 1;
    }
    if (type == PACKET_VIDEO)
        reader->FindSubTitles = 0;
    ReaderPublishFormats(reader, 1);
    // The callback's answer is passed on as the result; without a callback it is 1.
    if (reader->StreamReady.Fn)
        return reader->StreamReady.Fn(reader->StreamReady.User, 0, 0);
    return 1;
}

int ReaderStreamAllocBuffer(ReaderNode*, ReaderStream* stream, int32_t n) {
    // The old buffer goes first, so its contents are lost even when the new allocation fails. A
    // size of 0 or less only frees it and returns 0.
    LargeBlockFree(&stream->OwnBuffer);
    stream->OwnBufferSize = 0;
    if (n <= 0)
        return 0;
    // Rounded up to a multiple of 32768: if n and the slack come to 40000, 65536 bytes are
    // allocated. OwnBufferSize leaves the slack out, so it can be larger than n.
    const size_t size = (size_t(n) + READER_PACKET_SLACK + 32767) / 32768 * 32768;
    if (!LargeBlockAlloc(size, &stream->OwnBuffer, 0))
        return 0;
    stream->OwnBufferSize = int32_t(size) - READER_PACKET_SLACK;
    return 1;
}

void ReaderStreamAssignInput(ReaderNode* reader, int index, FilePos start, FilePos end) {
    if (index < 0 || index >= reader->StreamCount)
        return;
    ReaderStream* stream = reader->Streams[index];
    const int preference = PreferredReader(reader, stream);
    // Keeps the range from being empty or reversed: it spans at least 16 bytes.
    end = std::max(end, start + 16);
    // The window is the stream's share of bytes for three seconds. 600000000 bytes over 600
    // seconds give 3000000; a tenth of that gives 300000, which is raised to 524288. Without a
    // known duration it follows from the block limit.
    const FilePos window =
        reader->Duration > 0
            ? std::max(FilePos((end - start) * kAssignWindowTicks / reader->Duration), kAssignMinWindow)
            : FilePos(reader->Buffer.BlockLimit) * 16384;
    ByteReader* taken = nullptr;
    // The main ByteReader is tried first, so the second is used only when the first refuses.
    for (int i = 0; i < 2 && !taken; ++i)
        if (TakesRange(&reader->Buffer.Readers[i], i, preference, start, end, window))
            taken = &reader->Buffer.Readers[i];
    if (!taken)
        return;
    // The covered range grows to include the new stream; an empty one is replaced, since its
    // bounds mean nothing.
    const FilePos from = taken->RangeEnd > taken->RangeStart ? std::min(taken->RangeStart, start) : start;
    const FilePos to = taken->RangeEnd > taken->RangeStart ? std::max(taken->RangeEnd, end) : end;
    ByteReaderSetRange(taken, from, to);
    // If the second input cannot be opened, the stream keeps the ByteReader it had, which is the
    // main one after ReaderStreamAdd.
    if (!taken->Input && !OpenSecondInput(reader, taken))
        return;
    stream->Reader = taken;
}

// Among connected streams with a known type the lowest type value wins, and the earlier stream on
// a tie. A null ByteReader admits streams of either one; null comes back when none qualifies.
ReaderStream* ReaderFindMainStream(ReaderNode* reader, const ByteReader* br) {
    ReaderStream* best = nullptr;
    for (int i = 0; i < reader->StreamCount; ++i) {
        ReaderStream* stream = reader->Streams[i];
        if (!stream->Consumer.Target || stream->Format.Type == 0 || (br && stream->Reader != br))
            continue;
        if (!best || stream->Format.Type < best->Format.Type)
            best = stream;
    }
    return best;
}

int ReaderInputSeek(ReaderNode* reader, FilePos position, int origin) {
    const int result = ByteReaderSeek(ReaderMain(reader), position, origin);
    // Queued packets belong to the old position, so they go only once the seek has succeeded.
    if (result == 0)
        ReaderFlushQueues(reader);
    return result;
}

int ReaderInputRestart(ReaderNode* reader, FilePos position, int origin) {
    ByteReader* br = ReaderMain(reader);
    const FilePos old = br->Position;
    // The cursor's position is about to be forgotten: a move from it is made from the start.
    if (origin == SEEK_FROM_CURRENT) {
        // From position 1000 a move of 500 becomes 1500 from the start. An unknown position or an
        // overflowing sum is refused before any state changes.
        if (old < 0 || __builtin_add_overflow(old, position, &position))
            return ERR_NOTSUPPORTED;
        origin = SEEK_FROM_START;
    }
    br->Position = -1;
    const int result = ReaderInputSeek(reader, position, origin);
    // After a failed seek the old position is put back, so that reading can go on from there.
    if (result != 0)
        br->Position = old;
    return result;
}

// The capacity counts characters and must be at least 1, as the text is emptied first. Returns 1
// for a URL without a network scheme; for the rest, only when localOnly is 0 and the input knows
// its length.
int ReaderInputUrl(ReaderNode* reader, WChar* url, size_t capacity, int localOnly) {
    FilePos length = -1;
    url[0] = 0;
    {
        LockHolder input(reader->Buffer.InputLock);
        if (NodeGet(reader->Input, STREAM_URL, url, capacity * sizeof(WChar)) != 0)
            url[0] = 0;
        if (NodeGet(reader->Input, STREAM_LENGTH, &length, sizeof(length)) != 0)
            length = -1;
    }
    int network = 0;
    UrlSplitScheme(url, nullptr, 0, &network);
    if (url[0] && !network)
        return 1;
    return !localOnly && length >= 0;
}

// The joined list holds entries of extension, colon and kind letter, parted by semicolons. In
// "mp3:A;ogg:V" the extension "ogg" gives 'V'. The comparison is exact, case included, and 0 means
// not found.
int FormatExtensionKind(const WChar* extension) {
    Array list{};
    if (!ClassJoinExtensions(&list, CLASS_FMTM))
        return 0;
    int kind = 0;
    const WChar* text = ArrayBegin<const WChar>(&list);
    const size_t length = StrLen(extension);
    for (const WChar* entry = text; entry && *entry;) {
        const WChar* end = entry;
        while (*end && *end != u';')
            ++end;
        // The length test comes first, so that the colon is looked for inside this entry and not
        // in the next one.
        if (size_t(end - entry) > length && entry[length] == u':' &&
            std::equal(extension, extension + length, entry)) {
            kind = entry[length + 1];
            break;
        }
        entry = *end ? end + 1 : end;
    }
    ArrayFree(&list);
    return kind;
}

int ReaderReportTag(ReaderNode* reader, FourCC tag, const ReaderStream* stream, const WChar* text) {
    if (!reader->Meta.Fn || !text)
        return 0;
    // Streams are reported counting from 1: the stream at index 2 is sent as 3. 0 stands for no
    // stream, or one that is not published.
    int number = 0;
    for (int i = 0; stream && i < reader->PublishedCount; ++i)
        if (PublishedStream(reader, i) == stream)
            number = i + 1;
    reader->Meta.Fn(reader->Meta.User, tag, number, text);
    return 0;
}

int ReaderReportComment(ReaderNode* reader, FourCC tag, const ReaderStream* stream,
                        const char* comment, size_t length) {
    constexpr size_t kCommentChars = 520;
    WChar text[kCommentChars];
    // The parser may replace the tag passed in; when it returns 0 nothing is reported.
    tag = TagParseComment(&reader->Base, text, kCommentChars, comment, length, tag);
    return tag ? ReaderReportTag(reader, tag, stream, text) : 0;
}

// Get, Set, GetMeta and Enum take the parent's slots, which is why each of them calls NodeGetSuper
// itself. The hooks Init, Done and ReleaseStream get no default here, so the code above tests them
// for null before calling.
const NodeMeta ReaderClassTable[] = {
    NM_CLASS(CLASS_FMTB),
    NM_SIZE(sizeof(ReaderNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_CREATE(ReaderCreate),
    NM_DELETE(ReaderDelete),
    NM_SLOT(NodeVtable, Enum, ReaderEnumParams),
    NM_SLOT(NodeVtable, Get, ReaderGetParam),
    NM_SLOT(NodeVtable, Set, ReaderSetParam),
    NM_SLOT(NodeVtable, GetMeta, ReaderGetMeta),
    NM_DEFAULT_FN(ReaderNode, Wait, ReaderWait),
    NM_DEFAULT_FN(ReaderNode, FillQueue, ReaderFillQueueDefault),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, ReaderStreamProcessDefault),
    NM_DEFAULT_FN(ReaderNode, StreamSent, ReaderStreamSentDefault),
    NM_PARAM(READER_INPUT, TYPE_NODE | PFLAG_INPUT),
    NM_NAME(READER_INPUT, u"Input"),
    NM_CLASSFILTER(READER_INPUT, CLASS_STRM),
    NM_STORE(READER_INPUT, TYPE_NODE, ReaderNode, Input),
    NM_AFTERSET(READER_INPUT, ReaderOpenInput),
    NM_PARAM(READER_DURATION, TYPE_TICK | PFLAG_READER_INFO),
    NM_NAME(READER_DURATION, u"Duration"),
    NM_PARAM(READER_FILEPOS, TYPE_FILEPOS),
    NM_NAME(READER_FILEPOS, u"FilePos"),
    NM_PARAM(READER_FILESIZE, TYPE_FILEPOS | PFLAG_READER_INFO),
    NM_NAME(READER_FILESIZE, u"FileSize"),
    NM_PARAM(READER_AUTOREADSIZE, TYPE_BOOL),
    NM_NAME(READER_AUTOREADSIZE, u"AutoReadSize"),
    NM_STORE(READER_AUTOREADSIZE, TYPE_BOOL, ReaderNode, AutoReadSize),
    NM_PARAM(READER_META, TYPE_METADATA),
    NM_NAME(READER_META, u"Meta"),
    NM_STORE(READER_META, TYPE_METADATA, ReaderNode, Meta),
    NM_PARAM(READER_FINDSUBTITLES, TYPE_BOOL),
    NM_NAME(READER_FINDSUBTITLES, u"FindSubTitles"),
    NM_STORE(READER_FINDSUBTITLES, TYPE_BOOL, ReaderNode, FindSubTitles),
    NM_PARAM(READER_STREAMCOUNT, TYPE_INT),
    NM_NAME(READER_STREAMCOUNT, u"StreamCount"),
    NM_END(CLASS_FMTM),
};
