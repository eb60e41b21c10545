// Packet queues and delivery: parsed packets queued per stream with the time offsets applied,
// their data gathered where it spans blocks, offered to the consumers against the clock with
// a drop level for late ones, and the end of a seek found and reported.
#include <algorithm>
#include <cstring>

#include "engine/format_reader.h"
#include "engine/codec.h"
#include "engine/video_output.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "runtime/sync.h"

namespace {

constexpr Tick kTimeJump = TICKS_PER_SECOND;
constexpr Tick kChunkSeekSlack = 8192;
constexpr Tick kRunningDry = 2048;
constexpr FilePos kSeekAllowedBytes = 0x100000;
constexpr int kMaxPacketsAtDropLevel2 = 10;
constexpr int kMaxGraphDepth = 16;
constexpr int kUndecided = 1;

PinProcessFn ConsumerFn(const ReaderStream* stream) {
    return stream->Process ? stream->Process : PinDiscardPacket;
}

// What the reader thread changes of a ByteReader, read under the buffer lock.
struct QueueFacts {
    FilePos Queued;
    bool Ended;
};

QueueFacts FactsOf(ByteReader* br) {
    LockHolder hold(br->Owner->BufferLock);
    return {br->Queued, br->EndOfInput != 0};
}

int32_t BlocksInUse(ReaderBuffer* buffer) {
    LockHolder hold(buffer->BufferLock);
    return buffer->BlocksInUse;
}

void Append(ReaderStream* stream, ReaderPacket* packet) {
    packet->Next = nullptr;
    if (stream->QueueTail)
        stream->QueueTail->Next = packet;
    else
        stream->QueueHead = packet;
    stream->QueueTail = packet;
}

ReaderPacket* PopHead(ReaderStream* stream) {
    ReaderPacket* head = stream->QueueHead;
    if (head) {
        stream->QueueHead = head->Next;
        if (!stream->QueueHead)
            stream->QueueTail = nullptr;
    }
    return head;
}

bool IsTableStream(const ReaderNode* reader, const ReaderStream* stream) {
    return stream->Index < reader->StreamCount && reader->Streams[stream->Index] == stream;
}

// A queued packet's time with the time offset and, for audio, the audio offset; a sum past
// the tick range stays at its end.
Tick QueueTime(const ReaderNode* reader, const ReaderStream* stream, Tick time) {
    if (time < 0)
        return time;
    int64_t sum = int64_t(time) + reader->TimeOffset;
    if (stream->Format.Type == PACKET_AUDIO)
        sum = std::max<int64_t>(0, sum + reader->AVOfs);
    return Tick(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

int QueuePacket(ReaderNode* reader, ReaderPacket* packet) {
    ReaderStream* stream = packet->Stream;
    const Tick parsed = packet->RefTime;
    Tick time = QueueTime(reader, stream, parsed);
    if (stream->LastTime == READER_NO_TIME) {
        // After every flush a stream's queue begins with a timed packet.
        if (time < 0) {
            ReaderPacketFree(reader, packet);
            return 0;
        }
        stream->LastTime = time;
    } else if (time >= 0 && time < stream->LastTime - kTimeJump && parsed < kTimeJump) {
        ReaderFixTimeJump(reader, stream, &time);
    }
    packet->RefTime = time;
    Append(stream, packet);
    if (stream->Format.Type == PACKET_SUBTITLE && packet->EndTime >= 0) {
        // An empty packet at the end time clears the text.
        if (ReaderPacket* clear = ReaderPacketAlloc(reader)) {
            clear->Stream = stream;
            clear->RefTime = QueueTime(reader, stream, packet->EndTime);
            Append(stream, clear);
        }
    }
    return 0;
}

// The head packet becomes the stream's offer.
void TakeHead(ReaderStream* stream) {
    const ReaderPacket* head = stream->QueueHead;
    Packet* packet = &stream->Offer;
    memset(packet, 0, sizeof(*packet));
    if (head->RefTime >= 0)
        stream->LastTime = head->RefTime;
    packet->RefTime = head->RefTime;
    packet->Key = head->Key;
    stream->State = STREAM_PACKET_WAITS;
    stream->Announcing = 0;
    const BlockRef* ref = head->Data;
    if (!ref)
        return;
    if (stream->ChunkMode) {
        packet->Data[0] = ref->Data;
        packet->Length = ref->Length;
        stream->State = STREAM_CHUNK_WAITS;
        return;
    }
    if (!ref->Next && ref->Space >= ref->Length + READER_PACKET_SLACK && !stream->AlwaysCopy) {
        packet->Data[0] = ref->Data;
        packet->Length = ref->Length;
        return;
    }
    // The assembly buffer keeps its slack readable past the end.
    ByteBufferReset(&stream->Assembly);
    int32_t length = 0;
    for (; ref; ref = ref->Next) {
        if (!ByteBufferWrite(&stream->Assembly, ref->Data, size_t(ref->Length), 4096))
            return;
        length += ref->Length;
    }
    packet->Data[0] = stream->Assembly.Read;
    packet->Length = length;
}

// The input of the stream has ended and nothing more can be parsed.
bool InputEnded(ByteReader* br) { return FactsOf(br).Ended && !ByteReaderHasQueued(br); }

// Drops a waiting stream's packets that lie before the deciding stream's position.
void DropBeforeDecidingStream(ReaderNode* reader, ReaderStream* stream) {
    const ReaderStream* deciding = reader->Deciding;
    const Tick limit = deciding->LastTime - (deciding->ChunkMode ? kChunkSeekSlack : 0);
    while (stream->QueueHead && stream->QueueHead->RefTime < limit)
        ReaderPacketFree(reader, PopHead(stream));
}

void FinishFirstSeek(ReaderNode* reader) {
    if (reader->FirstSeekPending) {
        reader->FirstSeekPending = 0;
        ReaderScanDuration(reader);
    }
    if (reader->Picture)
        ReaderResendImage(reader, reader->Picture);
}

// Gives every block queued in the ByteReader back; its position moves past them.
void DiscardQueued(ByteReader* br) {
    FilePos dropped = 0;
    while (ReaderBlock* block = ByteReaderTakeBlock(br)) {
        dropped += block->Used;
        ReaderBlockRelease(br->Owner, block);
    }
    if (br->Position >= 0)
        br->Position += dropped;
}

// One delivery with a process time of 0, outside of the lateness rules' clock.
int ProcessAtTimeZero(ReaderNode* reader, ReaderStream* stream) {
    const Tick saved = reader->ProcessTime;
    reader->ProcessTime = 0;
    const int result = reader->StreamProcess(reader, stream);
    reader->ProcessTime = saved;
    return result;
}

// The stream's byte rate as its format completed from its consumer gives it (a decoder learns
// the rate from its first packets).
int ReadByteRate(ReaderNode* reader, int index) {
    ReaderPublishFormats(reader, 1);
    return reader->Streams[index]->Format.ByteRate;
}

// Calls fn(node) for every node connected downstream of `node` through its output pins
// (PFLAG_OUTPUT, node or pin values); a non-zero answer of fn stops the walk and is returned.
template <class Fn>
int WalkDownstream(Node* node, int depth, Fn fn) {
    if (!node || depth > kMaxGraphDepth)
        return 0;
    Array ids{};
    NodeEnum(node, &ids);
    const int* begin = ArrayBegin<int>(&ids);
    const size_t count = ArraySize(&ids) / sizeof(int);
    int stopped = 0;
    for (size_t i = 0; i < count && !stopped; ++i) {
        const uint32_t type = uint32_t(NodeGetMeta(node, begin[i], META_PARAM));
        if (!(type & PFLAG_OUTPUT))
            continue;
        Node* target = nullptr;
        if ((type & TYPE_MASK) == TYPE_PIN) {
            Pin pin{};
            if (NodeGet(node, begin[i], &pin, sizeof(pin)) == 0)
                target = pin.Target;
        } else if ((type & TYPE_MASK) == TYPE_NODE) {
            NodeGet(node, begin[i], &target, sizeof(target));
        }
        if (target)
            stopped = fn(target, depth + 1);
    }
    ArrayFree(&ids);
    return stopped;
}

int RepaintFrom(Node* node, int depth) {
    return WalkDownstream(node, depth, [](Node* target, int next) {
        if (NodeIsA(target, CLASS_VOUT)) {
            NodeSet(target, VOUT_REPAINT, nullptr, 0);
            return 0;
        }
        if (NodeIsA(target, CLASS_OUTP))
            return 0;
        return RepaintFrom(target, next);
    });
}

enum { kNoneBuffered = 0, kResent = 1, kResendRefused = -1 };

// Asks the first buffered node at or below `node` to deliver its last output again. Only that
// one is asked: a refusal means the reader must deliver the packet itself.
int ResendFrom(Node* node, int depth) {
    if (NodeIsA(node, CLASS_OUTP))
        return kNoneBuffered;
    int buffered = 0;
    if (NodeGet(node, FLOW_BUFFERED, &buffered, sizeof(buffered)) == 0 && buffered == 1)
        return NodeSet(node, CODEC_RESEND, nullptr, 0) == 0 ? kResent : kResendRefused;
    return WalkDownstream(node, depth, [](Node* target, int next) { return ResendFrom(target, next); });
}

}  // namespace

ReaderPacket* ReaderPacketAlloc(ReaderNode* reader) {
    ReaderPacket* packet = reader->FreePackets;
    if (packet)
        reader->FreePackets = packet->Next;
    else if (!(packet = static_cast<ReaderPacket*>(NodePoolAlloc(&reader->Base, sizeof(ReaderPacket)))))
        return nullptr;
    *packet = ReaderPacket{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
    return packet;
}

void ReaderPacketFree(ReaderNode* reader, ReaderPacket* packet) {
    ReaderRefsRelease(&reader->Buffer, packet->Data);
    packet->Data = nullptr;
    packet->Next = reader->FreePackets;
    reader->FreePackets = packet;
}

int ReaderFillQueueDefault(ReaderNode* reader, ByteReader* br) {
    if (!ByteReaderHasQueued(br) && reader->Buffer.ReadAhead &&
        (!reader->Seeking || reader->Buffer.SeekCountdown <= 0 || FactsOf(br).Ended))
        return ERR_NEEDMOREDATA;
    ReaderPacket* packet = ReaderPacketAlloc(reader);
    if (!packet)
        return ERR_OUTOFMEMORY;
    const int streamsBefore = reader->StreamCount;
    const int result = reader->ReadPacket ? reader->ReadPacket(reader, br, packet) : ERR_NOTSUPPORTED;
    ReaderStream* stream = packet->Stream;
    // A stream found with this very packet is connected by the graph only after this step:
    // that first packet waits for the consumer (a program stream's first video packet holds
    // the sequence header). Other packets of a stream without consumer are dropped.
    const bool announces = stream && !stream->Consumer.Target && stream->Index >= streamsBefore &&
                           IsTableStream(reader, stream) && !stream->QueueHead;
    if (result == 0 && stream && (stream->Consumer.Target || announces)) {
        const int queued = QueuePacket(reader, packet);
        stream->Announcing = announces && stream->QueueHead;
        return queued;
    }
    ReaderPacketFree(reader, packet);
    return result;
}

void ReaderFixTimeJump(ReaderNode* reader, ReaderStream* stream, Tick* time) {
    if (reader->SeekInProgress)
        return;
    // In 64 bits: queued times may stand at the end of the tick range, where they were clamped.
    const int64_t parsed = int64_t(*time) - reader->TimeOffset;
    reader->TimeOffset = stream->LastTime;
    for (const ReaderPacket* p = stream->QueueHead; p; p = p->Next)
        if (p->RefTime >= 0)
            reader->TimeOffset = p->RefTime;
    *time = Tick(std::clamp<int64_t>(parsed + reader->TimeOffset, INT32_MIN, INT32_MAX));
    reader->TimesAbsolute = 0;
}

int ReaderStreamProcessDefault(ReaderNode* reader, ReaderStream* stream) {
    if (stream->State != STREAM_IDLE) {
        // A packet refused again tells the caller that the consumer is full.
        const int answer = ReaderStreamSendPacket(reader, stream);
        if (answer == ERR_BUFFERFULL || answer == ERR_SYNCHRONIZED)
            return answer;
    }
    int last = 0;
    int n = stream->PacketsPerCall > 0 ? stream->PacketsPerCall : 1;
    for (int k = 0; k < n; ++k) {
        while (!stream->QueueHead) {
            ByteReader* br = stream->Reader;
            const bool mayFill = reader->Seeking && reader->Buffer.SeekCountdown > 0 &&
                                 stream == reader->Deciding;
            const QueueFacts facts = FactsOf(br);
            if (facts.Queued < reader->Buffer.ReadAhead && !facts.Ended && !mayFill)
                return ERR_NEEDMOREDATA;
            const int filled = reader->FillQueue(reader, br);
            if (FactsOf(br).Ended && (filled == ERR_ENDOFFILE || filled == ERR_NEEDMOREDATA))
                return ReaderStreamSendEnd(reader, stream);
            if (filled != 0)
                return filled;
            if (reader->NegativeTime && (k > 0 || !stream->QueueHead))
                return 0;
        }
        if (reader->Seeking && reader->Deciding && stream != reader->Deciding) {
            DropBeforeDecidingStream(reader, stream);
            return ERR_NEEDMOREDATA;
        }
        TakeHead(stream);
        last = ReaderStreamSendPacket(reader, stream);
        if (last == ERR_BUFFERFULL)
            return 0;
        if (last == ERR_SYNCHRONIZED)
            break;
        // A stream skipping to its next key frame catches up faster.
        if (stream->Flow.DropLevel == FLOW_DROP_TOKEY && stream->QueueHead && k == n - 1 &&
            n < kMaxPacketsAtDropLevel2)
            ++n;
    }
    return last == ERR_NEEDMOREDATA ? 0 : last;
}

int ReaderStreamSendPacket(ReaderNode* reader, ReaderStream* stream) {
    FlowState* flow = &stream->Flow;
    flow->CurrTime = reader->ProcessTime;
    const Tick time = stream->Offer.RefTime;
    if (time >= 0 && !stream->NoDrop) {
        flow->DropLevel = FLOW_DROP_NONE;
        if (reader->ProcessTime >= 0) {
            const Tick late = reader->ProcessTime - time;
            if (late < -READER_EARLY_HOLD && stream->Format.Type == PACKET_VIDEO) {
                // Nothing to show yet: the consumer offers what it holds, and is told that this
                // is not the end of the data (a decoder would give out its held pictures).
                FlowState wait = *flow;
                wait.SkipHint = FLOW_HINT_WAIT;
                ConsumerFn(stream)(stream->Consumer.Target, nullptr, &wait);
                return ERR_BUFFERFULL;
            }
            if (late > reader->DropTol + reader->SkipTol) {
                flow->DropLevel = FLOW_DROP_TOKEY;
                flow->SkipHint = FLOW_HINT_TOKEY;
            } else if (late > reader->DropTol) {
                flow->DropLevel = FLOW_DROP_LATE;
                flow->SkipHint = FLOW_HINT_LATE;
            }
        }
    }
    const int answer = ConsumerFn(stream)(stream->Consumer.Target, &stream->Offer, flow);
    if (answer == ERR_BUFFERFULL)
        return ERR_BUFFERFULL;
    // A packet with data that its consumer refused as invalid, outside a seek and dropping:
    // damaged data (an empty packet, as writers leave for a skipped picture, is none).
    if (answer == ERR_INVALIDDATA && stream->Offer.Length > 0 && !reader->Seeking &&
        flow->DropLevel == FLOW_DROP_NONE)
        reader->Damaged.store(1);
    if (reader->StreamSent)
        reader->StreamSent(reader, stream);
    stream->State = STREAM_IDLE;
    if (reader->Seeking && (answer == 0 || answer == ERR_NOTSUPPORTED))
        return ReaderSeekDone(reader, stream);
    return answer;
}

void ReaderStreamSentDefault(ReaderNode* reader, ReaderStream* stream) {
    ReaderPacket* head = stream->QueueHead;
    if (!head)
        return;
    if (stream->ChunkMode && head->Data) {
        BlockRef* sent = head->Data;
        head->Data = sent->Next;
        sent->Next = nullptr;
        ReaderRefsRelease(&reader->Buffer, sent);
        if (head->Data) {
            // The later chunks carry no time.
            head->RefTime = TIME_UNKNOWN;
            return;
        }
    }
    ReaderPacketFree(reader, PopHead(stream));
}

int ReaderStreamSendEnd(ReaderNode* reader, ReaderStream* stream) {
    // A still picture stays up for its first seconds.
    if (!reader->Timeline && reader->ProcessTime >= 0 && reader->ProcessTime < READER_IMAGE_HOLD)
        return ERR_BUFFERFULL;
    stream->Flow.DropLevel = FLOW_DROP_NONE;
    stream->Flow.CurrTime = reader->ProcessTime;
    const int answer = ConsumerFn(stream)(stream->Consumer.Target, nullptr, &stream->Flow);
    return answer == ERR_BUFFERFULL ? ERR_BUFFERFULL : ERR_ENDOFFILE;
}

int ReaderSeekDone(ReaderNode* reader, ReaderStream* stream) {
    reader->Seeking = 0;
    if (reader->TimeReached == READER_SEEK_INPROGRESS)
        reader->TimeReached = stream->Offer.RefTime >= 0 ? stream->Offer.RefTime : stream->LastTime;
    if (reader->FirstSeekPending) {
        // The first pictures appear at once.
        for (int i = 0; i < reader->StreamCount; ++i) {
            ReaderStream* other = reader->Streams[i];
            if (other->Consumer.Target && other->QueueHead)
                ProcessAtTimeZero(reader, other);
        }
        reader->ProcessTime = READER_SEEK_INPROGRESS;
    }
    return ERR_SYNCHRONIZED;
}

void ReaderStreamFlush(ReaderNode* reader, ReaderStream* stream) {
    stream->Flow.DropLevel = FLOW_DROP_NONE;
    stream->Flow.SkipHint = 0;
    stream->State = STREAM_IDLE;
    stream->LastTime = READER_NO_TIME;
    stream->Announcing = 0;
    while (ReaderPacket* packet = PopHead(stream))
        ReaderPacketFree(reader, packet);
    if (IsTableStream(reader, stream) && reader->QueueFlushed)
        reader->QueueFlushed(reader, stream);
}

void ReaderFlushQueues(ReaderNode* reader) {
    for (int i = 0; i < reader->StreamCount; ++i)
        ReaderStreamFlush(reader, reader->Streams[i]);
    if (reader->Reset)
        reader->Reset(reader);
    reader->Buffer.LastFilled = nullptr;
}

int32_t ReaderByteRateSum(ReaderNode* reader) {
    if (reader->ByteRateSum < 0)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < reader->StreamCount; ++i) {
        ReaderStream* stream = reader->Streams[i];
        int rate = ReadByteRate(reader, i);
        if (rate <= 0 && stream->Consumer.Target && reader->ProcessTime == READER_SEEK_INPROGRESS) {
            // A decoder learns the rate from its first packet.
            ProcessAtTimeZero(reader, stream);
            rate = ReadByteRate(reader, i);
        }
        if (rate <= 0)
            return reader->ByteRateSum;
        sum += rate;
    }
    reader->ByteRateSum = int32_t(std::min<int64_t>(sum, INT32_MAX));
    return reader->ByteRateSum;
}

namespace {

// Before seeking is allowed the queue is only filled; seeking becomes allowed past the first
// bytes, the stream's threshold or the end.
int FillBeforeSeeking(ReaderNode* reader, ReaderProcessState* state) {
    ReaderBuffer* buffer = &reader->Buffer;
    ByteReader* main = ReaderMain(reader);
    const int filled = reader->FillQueue(reader, main);
    const bool atEnd = ByteReaderIsEof(main);
    if (main->Position > kSeekAllowedBytes ||
        (reader->StreamCount > 0 && reader->SeekThreshold > 0 &&
         main->Position >= reader->SeekThreshold) ||
        atEnd)
        reader->SeekAllowed = 1;
    state->BlocksAtEnd = BlocksInUse(buffer);
    // Nothing was delivered yet: a short input parsed whole before its end was seen still
    // has its packets queued, and the first seek hands them out before the end comes.
    if (atEnd && (filled == ERR_ENDOFFILE || filled == ERR_NEEDMOREDATA))
        return 0;
    return filled;
}

// The step's result when no stream decided it: from what the weighed streams answered, or the
// inputs and the buffer.
int UndecidedResult(ReaderNode* reader, ReaderProcessState* state, bool weighed, bool allEnded,
                    bool allNeedData) {
    ReaderBuffer* buffer = &reader->Buffer;
    ByteReader* main = ReaderMain(reader);
    if (reader->ConnectedCount == 0) {
        bool goesOn = false;
        for (ByteReader& br : buffer->Readers) {
            DiscardQueued(&br);
            goesOn |= br.Input && !FactsOf(&br).Ended;
        }
        const int result = goesOn && state->Time >= 0 ? ERR_BUFFERFULL : ERR_ENDOFFILE;
        state->Time = TIME_UNKNOWN;
        return result;
    }
    if (weighed && allEnded)
        return ERR_ENDOFFILE;
    if (weighed && allNeedData) {
        bool goesOn = false;
        for (ByteReader& br : buffer->Readers)
            goesOn |= br.Input && !InputEnded(&br);
        return goesOn ? ERR_NEEDMOREDATA : ERR_ENDOFFILE;
    }
    if (state->Buffering && FactsOf(main).Queued < buffer->ReadAhead + 32768 && !FactsOf(main).Ended)
        return ERR_NEEDMOREDATA;
    return ERR_BUFFERFULL;
}

int ReaderProcessStep(ReaderNode* reader, ReaderProcessState* state) {
    ReaderBuffer* buffer = &reader->Buffer;
    state->BlocksAtStart = BlocksInUse(buffer);
    reader->ProcessTime = state->Time;
    reader->NegativeTime = state->Time < 0;

    if (!reader->SeekAllowed)
        return FillBeforeSeeking(reader, state);

    // A picture stream connected since it was last shown (the player connects the streams a
    // step makes ready only after that step) is shown now; during a seek, when it settles.
    ReaderStream* picture = reader->Picture;
    if (!reader->Seeking && picture && picture->State != STREAM_IDLE && picture->Consumer.Target)
        ReaderResendImage(reader, picture);

    if (reader->Seeking) {
        reader->ProcessTime = READER_SEEK_INPROGRESS;
        if (!reader->Deciding)
            reader->Deciding = ReaderFindMainStream(reader, nullptr);
        if (!reader->Deciding) {
            reader->Seeking = 0;
            FinishFirstSeek(reader);
            state->BlocksAtEnd = BlocksInUse(buffer);
            return ERR_SYNCHRONIZED;
        }
    }

    int result = kUndecided;
    bool weighed = false, allEnded = true, allNeedData = true;
    for (int i = 0; i < reader->StreamCount; ++i) {
        ReaderStream* stream = reader->Streams[i];
        if (!stream->Consumer.Target)
            continue;
        const int rc = reader->StreamProcess(reader, stream);
        if (rc == ERR_SYNCHRONIZED) {
            FinishFirstSeek(reader);
            state->Time = reader->TimeReached;
            state->BlocksAtEnd = BlocksInUse(buffer);
            return ERR_SYNCHRONIZED;
        }
        if (!reader->Seeking || stream == reader->Deciding) {
            weighed = true;
            allEnded &= rc == ERR_ENDOFFILE;
            allNeedData &= rc == ERR_NEEDMOREDATA;
            // In 64 bits: the clock may stand at the end of the tick range.
            const bool runningDry =
                state->Buffering || (stream->LastTime >= 0 && reader->ProcessTime >= 0 &&
                                     stream->LastTime < int64_t(reader->ProcessTime) + kRunningDry);
            if (rc == ERR_NEEDMOREDATA && !FactsOf(stream->Reader).Ended &&
                stream->Format.Type != PACKET_SUBTITLE && runningDry)
                result = ERR_NEEDMOREDATA;
        }
        if (result == kUndecided && rc != ERR_BUFFERFULL && rc != ERR_ENDOFFILE && rc != ERR_NEEDMOREDATA)
            result = 0;
        if ((result == 0 || result == ERR_DROPPING) && stream->Flow.DropLevel != FLOW_DROP_NONE)
            result = ERR_DROPPING;
    }

    if (result == kUndecided)
        result = UndecidedResult(reader, state, weighed, allEnded, allNeedData);

    if (reader->Seeking && result == ERR_ENDOFFILE) {
        // The seek ran into the end: nothing will come, so the position is the end.
        GraphRepaintVideo(&reader->Base);
        reader->Seeking = 0;
        const Tick duration = reader->Duration;
        state->Time = duration >= 0            ? duration
                      : reader->Deciding       ? reader->Deciding->LastTime
                                               : state->Time;
        result = ERR_SYNCHRONIZED;
    }
    state->BlocksAtEnd = BlocksInUse(buffer);
    return result;
}

}  // namespace

int ReaderProcess(ReaderNode* reader, ReaderProcessState* state) {
    const int result = ReaderProcessStep(reader, state);
    // What the step learnt of its streams is published; a settled seek gave the decoders their
    // first packets, from which they complete the formats.
    ReaderPublishFormats(reader, result == ERR_SYNCHRONIZED);
    return result;
}

Tick ReaderHeldPacketTime(const ReaderNode* reader) {
    Tick earliest = TIME_UNKNOWN;
    for (int i = 0; i < reader->StreamCount; ++i) {
        const ReaderStream* stream = reader->Streams[i];
        if (!stream->Consumer.Target)
            continue;
        const Tick time = stream->State != STREAM_IDLE ? stream->Offer.RefTime
                          : stream->QueueHead          ? stream->QueueHead->RefTime
                                                       : TIME_UNKNOWN;
        if (time >= 0 && (earliest < 0 || time < earliest))
            earliest = time;
    }
    return earliest;
}

int ReaderWait(ReaderNode* reader, StreamWaitSet* set) {
    LockHolder input(reader->Buffer.InputLock);
    for (ByteReader& br : reader->Buffer.Readers)
        if (br.Input)
            StreamWait(br.Input, 1, set);
    return 0;
}

void GraphRepaintVideo(Node* node) { RepaintFrom(node, 0); }

int GraphResend(Node* node) { return ResendFrom(node, 0) == kResent; }

void ReaderResendImage(ReaderNode*, ReaderStream* stream) {
    if (!stream->Consumer.Target)
        return;
    stream->State = STREAM_IDLE;
    if (GraphResend(stream->Consumer.Target))
        return;
    // This delivery's failures are nobody's business; other threads' reports still show.
    ErrorSilenceScope silence;
    stream->Flow.DropLevel = FLOW_DROP_NONE;
    stream->Flow.CurrTime = FLOW_TIME_FLUSH;
    ConsumerFn(stream)(stream->Consumer.Target, &stream->Offer, &stream->Flow);
}
