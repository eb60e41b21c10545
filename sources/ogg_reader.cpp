// The Ogg page pump, the per-serial streams with their header phase, packet delivery with
// granule times, the chained-stream reuse and the duration scan over the file's tail.
#include "sources/ogg_reader.h"

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <algorithm>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "runtime/sync.h"

namespace {

constexpr int kVorbisHeaders = 3;
constexpr int kCommentsDone = 4;           // HeaderCount once a Speex or OGM comment was read
constexpr int64_t kMaxTimeDen = 0x40000000;
constexpr int32_t kMaxPacketBytes = 16 << 20;
constexpr size_t kVorbisMarkAt = 7;        // "\x03vorbis" in front of an OGM comment block
constexpr int kOgmHeaderBit = 1;
constexpr int kOgmKeyBit = 8;

struct OggStreamRec {
    ReaderStream Base;
    int Failed;
    int IsVorbis;
    int IsSpeex;
    int HeaderCount;
    int NeedPage;
    int HasState;
    int64_t LastGranule;
    OggTiming Timing;
    ogg_stream_state State;
    ogg_packet Record;      // the Vorbis packet handed on; its bytes are in Base.OwnBuffer
    vorbis_info Info;
    vorbis_comment Comment;
};

struct OggReader {
    ReaderNode Base;
    ogg_sync_state Sync;
    int HasSync;
    ogg_page Page;
    int JumpTold;           // a granule position beyond any time was reported
    int AfterPage;          // the sync's last find was a whole page: bytes skipped next are a
                            // page that failed its check (after a reset they are the way in)
};

OggReader* AsOgg(ReaderNode* reader) { return reinterpret_cast<OggReader*>(reader); }
OggStreamRec* AsRec(ReaderStream* stream) { return reinterpret_cast<OggStreamRec*>(stream); }

FilePos QueuedBytes(ByteReader* br) {
    LockHolder hold(br->Owner->BufferLock);
    return br->Queued;
}

bool InputEnded(ByteReader* br) {
    LockHolder hold(br->Owner->BufferLock);
    return br->EndOfInput && br->Queued == 0;
}

// Copies a taken block into the sync buffer and gives it back at once.
int Attach(ReaderNode* reader, ogg_sync_state* sync, ReaderBlock* block) {
    const int32_t used = block->Used;
    int result = 0;
    if (used > 0) {
        char* space = ogg_sync_buffer(sync, used);
        if (space) {
            memcpy(space, ReaderBlockData(block), size_t(used));
            ogg_sync_wrote(sync, used);
        } else {
            result = ERR_OUTOFMEMORY;
        }
    }
    ReaderBlockRelease(&reader->Buffer, block);
    return result;
}

// The granule position's time; -1 when it lies outside of the tick range (a damaged page: a
// time that far is a jump, not a time to wait for).
Tick GranuleTime(const OggStreamRec* rec, int64_t granule) {
    const int64_t ticks = MulDiv128(granule, rec->Timing.Num, rec->Timing.Den);
    return ticks >= 0 && ticks <= INT32_MAX ? Tick(ticks) : TIME_UNKNOWN;
}

// The stream's time with the reader's offsets; audio never goes below 0.
Tick OffsetTime(const ReaderNode* reader, const OggStreamRec* rec, Tick time) {
    int64_t sum = int64_t(time) + reader->TimeOffset;
    if (rec->Base.Format.Type == PACKET_AUDIO)
        sum = std::max<int64_t>(0, sum + reader->AVOfs);
    return Tick(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

void ReleaseState(OggStreamRec* rec) {
    vorbis_comment_clear(&rec->Comment);
    vorbis_info_clear(&rec->Info);
    if (rec->HasState)
        ogg_stream_clear(&rec->State);
    rec->HasState = 0;
}

int StartState(OggStreamRec* rec, int serial) {
    rec->Base.Word = serial;
    rec->NeedPage = 1;
    rec->LastGranule = 0;
    rec->Failed = rec->IsVorbis = rec->IsSpeex = rec->HeaderCount = 0;
    rec->Timing = OggTiming{};
    vorbis_info_init(&rec->Info);
    vorbis_comment_init(&rec->Comment);
    rec->HasState = ogg_stream_init(&rec->State, serial) == 0;
    return rec->HasState ? 0 : ERR_OUTOFMEMORY;
}

// The consumer receives the stream's changed format, and the owner hears of the change (an
// owner that connects by hand connects again).
void Reconnect(ReaderNode* reader, ReaderStream* stream) {
    // The consumer reads the format it is connected with: the changed one is published first.
    ReaderPublishFormats(reader, 0);
    if (stream->Consumer.Target)
        PinConnect(&reader->Base, READER_PIN + stream->Index, stream->Consumer.Target,
                   stream->Consumer.Id);
    ReaderStreamReady(reader, stream);
}

OggStreamRec* FindSerial(ReaderNode* reader, int serial) {
    for (int i = 0; i < reader->StreamCount; ++i)
        if (reader->Streams[i]->Word == serial)
            return AsRec(reader->Streams[i]);
    return nullptr;
}

// A new serial: the one audio stream of a chained file is reused, else a record is added.
OggStreamRec* StreamForSerial(ReaderNode* reader, int serial) {
    OggStreamRec* rec = nullptr;
    if (reader->StreamCount == 1 && reader->Streams[0]->Format.Type == PACKET_AUDIO &&
        reader->Streams[0]->LastTime > 0) {
        rec = AsRec(reader->Streams[0]);
        if (rec->IsVorbis) {
            PacketFormatClear(&rec->Base.Format);
            rec->Base.Format.Type = PACKET_AUDIO;
            Reconnect(reader, &rec->Base);
        }
        ReleaseState(rec);
    } else {
        rec = AsRec(ReaderStreamAdd(reader, sizeof(OggStreamRec)));
        if (!rec)
            return nullptr;
    }
    if (StartState(rec, serial) != 0)
        rec->Failed = 1;
    return rec;
}

void ReportComment(ReaderNode* reader, OggStreamRec* rec, const char* text, size_t length) {
    ReaderReportComment(reader, 0, &rec->Base, text, length);
}

void ReportVorbisComments(ReaderNode* reader, OggStreamRec* rec) {
    const vorbis_comment& vc = rec->Comment;
    for (int i = 0; i < vc.comments; ++i)
        if (vc.user_comments[i] && vc.comment_lengths[i] > 0)
            ReportComment(reader, rec, vc.user_comments[i], size_t(vc.comment_lengths[i]));
}

struct CommentTarget {
    ReaderNode* Reader;
    OggStreamRec* Rec;
};

void ReportOneComment(void* user, const char* text, size_t length) {
    auto* target = static_cast<CommentTarget*>(user);
    ReportComment(target->Reader, target->Rec, text, length);
}

// Keeps the timing when its denominator can time anything, else fails the stream.
void TakeTiming(OggStreamRec* rec, const OggTiming& timing) {
    rec->Timing = timing;
    if (rec->Timing.Den <= 0 || rec->Timing.Num <= 0) {
        rec->Failed = 1;
        return;
    }
    while (rec->Timing.Den > kMaxTimeDen) {
        rec->Timing.Num >>= 1;
        rec->Timing.Den >>= 1;
    }
    if (rec->Timing.Num <= 0)
        rec->Failed = 1;
}

// First packets of codecs this reader does not carry. Such a stream still gets a format that
// names its codec, so that the player reports what it cannot play; it delivers nothing.
struct OggForeignCodec {
    const char* Magic;
    size_t Length;
    int Type;
    uint32_t Code;   // the audio format tag or the video FourCC
};

const OggForeignCodec kOggForeignCodecs[] = {
    {"\x7F" "FLAC", 5, PACKET_AUDIO, 0xF1AC},
    {"OpusHead", 8, PACKET_AUDIO, 0x704F},
    {"\x80" "theora", 7, PACKET_VIDEO, FCC("THEO")},
};

bool OggNameForeignCodec(const uint8_t* data, int32_t length, PacketFormat* format) {
    for (const OggForeignCodec& codec : kOggForeignCodecs) {
        if (length < int32_t(codec.Length) || memcmp(data, codec.Magic, codec.Length) != 0)
            continue;
        PacketFormatClear(format);
        format->Type = codec.Type;
        if (codec.Type == PACKET_AUDIO) {
            format->Audio.FormatTag = int32_t(codec.Code);
        } else {
            format->Video.PixelFormat.Flags = PF_FOURCC;
            format->Video.PixelFormat.FourCC = codec.Code;
        }
        return true;
    }
    return false;
}

// The first packet of a stream decides what it carries.
void FirstHeader(ReaderNode* reader, OggStreamRec* rec, ogg_packet* op) {
    ReaderStream* stream = &rec->Base;
    const auto* data = static_cast<const uint8_t*>(op->packet);
    const auto length = int32_t(std::min<long>(op->bytes, INT32_MAX));
    OggTiming timing{};
    if (OggParseOgmHeader(data, length, stream, &timing)) {
        PacketFormatNormalize(&stream->Format);
        rec->HeaderCount = kVorbisHeaders;
    } else if (OggParseSpeexHeader(data, length, stream, &timing)) {
        PacketFormatNormalize(&stream->Format);
        rec->IsSpeex = 1;
        rec->HeaderCount = kVorbisHeaders;
    } else if (vorbis_synthesis_headerin(&rec->Info, &rec->Comment, op) == 0) {
        PacketFormat* format = &stream->Format;
        PacketFormatClear(format);
        format->Type = PACKET_AUDIO;
        format->ByteRate = int32_t(std::clamp<long>(rec->Info.bitrate_nominal / 8, 0, INT32_MAX));
        format->Audio.FormatTag = OGG_VORBIS_RECORD_TAG;
        format->Audio.Channels = rec->Info.channels;
        format->Audio.SampleRate = int32_t(rec->Info.rate);
        rec->IsVorbis = 1;
        rec->HeaderCount = 1;
        timing = {TICKS_PER_SECOND, rec->Info.rate, 0};
    } else {
        rec->Failed = 1;
        if (OggNameForeignCodec(data, length, &stream->Format))
            ReaderStreamReady(reader, stream);
        return;
    }
    TakeTiming(rec, timing);
    if (rec->Failed)
        PacketFormatClear(&stream->Format);
    else
        ReaderStreamReady(reader, stream);
}

// Header packets of a stream still in its header phase.
void TakeHeaders(ReaderNode* reader, OggStreamRec* rec) {
    ogg_packet op;
    while (!rec->Failed && rec->HeaderCount < kVorbisHeaders) {
        const int got = ogg_stream_packetout(&rec->State, &op);
        if (got == 0)
            return;
        if (got < 0) {
            if (rec->HeaderCount == 0)
                rec->Failed = 1;
            continue;
        }
        if (rec->HeaderCount == 0) {
            FirstHeader(reader, rec, &op);
            continue;
        }
        if (vorbis_synthesis_headerin(&rec->Info, &rec->Comment, &op) != 0) {
            rec->Failed = 1;
            return;
        }
        if (++rec->HeaderCount == kVorbisHeaders) {
            rec->Base.Format.Extra = &rec->Info;
            rec->Base.Format.ExtraLength = -1;
            Reconnect(reader, &rec->Base);
            ReportVorbisComments(reader, rec);
        }
    }
}

// During a seek a ready stream learns its time from the page's granule position.
void TimeFromPage(ReaderNode* reader, OggStreamRec* rec, const ogg_page* page) {
    rec->LastGranule = ogg_page_granulepos(page);
    if (rec->LastGranule == -1)
        return;
    const Tick time = GranuleTime(rec, rec->LastGranule);
    if (time >= 0)
        rec->Base.LastTime = OffsetTime(reader, rec, time);
    else
        rec->LastGranule = -1;
}

// Next input for the sync state: 0, or ERR_NEEDMOREDATA when none can be had now.
int FeedSync(ReaderNode* reader, ByteReader* br) {
    const bool mayRead = reader->Seeking && reader->Buffer.SeekCountdown > 0;
    if (QueuedBytes(br) == 0) {
        if (!mayRead || !ByteReaderFill(br, 0))
            return ERR_NEEDMOREDATA;
    }
    ReaderBlock* block = ByteReaderTakeBlock(br);
    if (!block)
        return ERR_NEEDMOREDATA;
    return Attach(reader, &AsOgg(reader)->Sync, block);
}

// Pumps pages until one was given to a stream whose headers are done.
int OggFillQueue(ReaderNode* reader, ByteReader* br) {
    OggReader* ogg = AsOgg(reader);
    for (;;) {
        const long seek = ogg_sync_pageseek(&ogg->Sync, &ogg->Page);
        if (seek == 0) {
            if (const int fed = FeedSync(reader, br))
                return fed;
            continue;
        }
        if (br->Position >= 0)
            br->Position += seek < 0 ? -seek : seek;
        if (seek < 0 && ogg->AfterPage)
            reader->Damaged.store(1);
        ogg->AfterPage = seek > 0;
        if (seek < 0)
            continue;
        const int serial = ogg_page_serialno(&ogg->Page);
        OggStreamRec* rec = FindSerial(reader, serial);
        if (!rec && !(rec = StreamForSerial(reader, serial)))
            continue;
        const bool ready = rec->HeaderCount >= kVorbisHeaders;
        // Until the reader has opened, nobody could connect: the first data page stays with
        // its stream for the consumer to come.
        if (rec->Failed || (ready && !rec->Base.Consumer.Target && reader->SeekAllowed))
            continue;
        if (ready && reader->SeekInProgress)
            TimeFromPage(reader, rec, &ogg->Page);
        if (ogg_stream_pagein(&rec->State, &ogg->Page) != 0)
            continue;
        if (ready) {
            rec->NeedPage = 0;
            reader->SeekAllowed = 1;
            // Seeks to the start land on the first data page, past the headers.
            if (reader->DataStart == 0 && br->Position > 0)
                reader->DataStart = br->Position - seek;
            return 0;
        }
        TakeHeaders(reader, rec);
    }
}

// Copies the packet into the stream's own buffer; null when it cannot be kept.
uint8_t* KeepPacket(ReaderNode* reader, OggStreamRec* rec, const ogg_packet* op) {
    ReaderStream* stream = &rec->Base;
    if (op->bytes > kMaxPacketBytes)
        return nullptr;
    const auto n = int32_t(op->bytes);
    // An empty packet still gets a buffer to point at.
    if (stream->OwnBufferSize < std::max(n, 1) && !ReaderStreamAllocBuffer(reader, stream, std::max(n, 1)))
        return nullptr;
    auto* copy = static_cast<uint8_t*>(stream->OwnBuffer.Ptr);
    memcpy(copy, op->packet, size_t(n));
    return copy;
}

// The comment packet that follows a Speex or OGM header; it is not delivered.
void TakeComments(ReaderNode* reader, OggStreamRec* rec, const ogg_packet* op) {
    rec->HeaderCount = kCommentsDone;
    CommentTarget target{reader, rec};
    const auto* data = static_cast<const uint8_t*>(op->packet);
    const auto length = size_t(op->bytes);
    if (rec->IsSpeex) {
        OggParseComments(data, length, 0, 0, ReportOneComment, &target);
    } else if (length > kVorbisMarkAt && data[0] == 3 && memcmp(data + 1, "vorbis", 6) == 0) {
        OggParseComments(data, length, kVorbisMarkAt, 1, ReportOneComment, &target);
    }
}

// The packet's time; false when it is to be skipped.
bool PacketTime(ReaderNode* reader, OggStreamRec* rec, const ogg_packet* op, Tick* time) {
    if (op->granulepos >= 0)
        rec->LastGranule = op->granulepos;
    const Tick granuleTime = rec->LastGranule >= 0 ? GranuleTime(rec, rec->LastGranule) : TIME_UNKNOWN;
    if (rec->LastGranule >= 0 && granuleTime < 0) {
        // A granule position beyond any time: the packet goes on untimed, after the one before.
        OggReader* ogg = AsOgg(reader);
        if (!ogg->JumpTold) {
            ogg->JumpTold = 1;
            ErrorReport(&reader->Base, CLASS_ERR, ERR_INVALIDDATA);
        }
        rec->LastGranule = -1;
    }
    if (rec->LastGranule < 0) {
        *time = TIME_UNKNOWN;
        return rec->Base.LastTime != READER_NO_TIME;
    }
    Tick t = OffsetTime(reader, rec, granuleTime);
    ReaderStream* stream = &rec->Base;
    if (stream->LastTime >= 0 && t < stream->LastTime && t - reader->TimeOffset < TICKS_PER_SECOND)
        ReaderFixTimeJump(reader, stream, &t);
    stream->LastTime = t;
    *time = t;
    return true;
}

// OGM packets: a flag byte, length bytes giving the duration, then the payload. False for
// header packets and packets too short for their length bytes.
bool OgmPayload(OggStreamRec* rec, uint8_t* data, int32_t length, Packet* offer) {
    if (length < 1 || (data[0] & kOgmHeaderBit))
        return false;
    const int lengthBytes = ((data[0] & 2) << 1) | (data[0] >> 6);
    if (length < 1 + lengthBytes)
        return false;
    int64_t duration = int64_t(LoadLeN(data + 1, lengthBytes));
    if (lengthBytes == 0)
        duration = rec->Timing.DefaultDuration;
    offer->Key = (data[0] & kOgmKeyBit) != 0;
    offer->Data[0] = data + 1 + lengthBytes;
    offer->Length = length - 1 - lengthBytes;
    if (rec->LastGranule >= 0)
        rec->LastGranule += duration;
    return true;
}

// Fills the stream's offer from a packet; false when the packet is skipped.
bool MakeOffer(ReaderNode* reader, OggStreamRec* rec, ogg_packet* op, Tick time) {
    Packet* offer = &rec->Base.Offer;
    memset(offer, 0, sizeof(*offer));
    offer->RefTime = time;
    offer->Key = 1;
    if (rec->IsVorbis && op->bytes <= 0)
        return false;
    uint8_t* copy = KeepPacket(reader, rec, op);
    if (!copy)
        return false;
    if (rec->IsVorbis) {
        rec->Record = *op;
        rec->Record.packet = copy;
        offer->Data[0] = reinterpret_cast<uint8_t*>(&rec->Record);
        offer->Length = int32_t(sizeof(rec->Record));
        rec->LastGranule = -1;
        return true;
    }
    if (rec->IsSpeex) {
        offer->Data[0] = copy;
        offer->Length = int32_t(op->bytes);
        rec->LastGranule = -1;
        return true;
    }
    return OgmPayload(rec, copy, int32_t(op->bytes), offer);
}

// The next packet of the stream from its pages: 1 with a packet, 0 when the call is to end
// with `*result`, -1 when it is to answer `*result` as it stands (the end of the stream).
int NextPacket(ReaderNode* reader, OggStreamRec* rec, ogg_packet* op, int* result) {
    ByteReader* br = rec->Base.Reader;
    for (;;) {
        while (rec->NeedPage) {
            const int filled = reader->FillQueue(reader, br);
            if (filled == ERR_NEEDMOREDATA && InputEnded(br)) {
                *result = ReaderStreamSendEnd(reader, &rec->Base);
                return -1;
            }
            if (filled != 0 || (reader->NegativeTime && rec->NeedPage)) {
                *result = filled;
                return 0;
            }
        }
        if (reader->Seeking && reader->Deciding && &rec->Base != reader->Deciding) {
            *result = ERR_NEEDMOREDATA;
            return 0;
        }
        const int got = ogg_stream_packetout(&rec->State, op);
        if (got > 0)
            return 1;
        if (got == 0) {
            rec->NeedPage = 1;
            if (reader->NegativeTime) {
                *result = 0;
                return 0;
            }
        }
    }
}

// The stream a seek waits for, among those that deliver: the connected one of the lowest
// type, as the base chooses it.
ReaderStream* OggDecidingStream(ReaderNode* reader) {
    ReaderStream* best = nullptr;
    for (int i = 0; i < reader->StreamCount; ++i) {
        ReaderStream* stream = reader->Streams[i];
        if (!stream->Consumer.Target || stream->Format.Type == PACKET_NONE || AsRec(stream)->Failed)
            continue;
        if (!best || stream->Format.Type < best->Format.Type)
            best = stream;
    }
    return best;
}

int OggStreamProcess(ReaderNode* reader, ReaderStream* stream) {
    OggStreamRec* rec = AsRec(stream);
    // Nothing will come from it; answering its end lets a file of such streams end. A stream of
    // a codec this reader does not carry keeps its format, so a consumer may have taken it:
    // a seek cannot wait for it to be timed.
    if (rec->Failed) {
        if (reader->Deciding == stream)
            reader->Deciding = OggDecidingStream(reader);
        return ERR_ENDOFFILE;
    }
    if (stream->State != STREAM_IDLE) {
        const int answer = ReaderStreamSendPacket(reader, stream);
        if (answer == ERR_BUFFERFULL || answer == ERR_SYNCHRONIZED)
            return answer;
    }
    int last = 0;
    const int n = std::max(1, stream->PacketsPerCall) * (stream->Flow.DropLevel == FLOW_DROP_TOKEY ? 2 : 1);
    for (int k = 0; k < n; ++k) {
        ogg_packet op;
        int result = 0;
        const int next = NextPacket(reader, rec, &op, &result);
        // The end's answer stands: an output still playing its last sound (-1) has taken
        // nothing, and the caller must not take it for a delivery.
        if (next < 0)
            return result;
        if (next == 0) {
            last = result;
            break;
        }
        if (rec->HeaderCount == kVorbisHeaders && !rec->IsVorbis) {
            TakeComments(reader, rec, &op);
            continue;
        }
        Tick time = TIME_UNKNOWN;
        if (!PacketTime(reader, rec, &op, &time) || !MakeOffer(reader, rec, &op, time))
            continue;
        stream->State = STREAM_PACKET_WAITS;
        last = ReaderStreamSendPacket(reader, stream);
        if (last == ERR_BUFFERFULL)
            return 0;
        if (last == ERR_SYNCHRONIZED)
            break;
    }
    return last == ERR_BUFFERFULL || last == ERR_NEEDMOREDATA ? 0 : last;
}

int OggInit(ReaderNode* reader) {
    OggReader* ogg = AsOgg(reader);
    memset(&ogg->Page, 0, sizeof(ogg->Page));
    ogg->JumpTold = 0;
    ogg->AfterPage = 0;
    reader->Buffer.AlwaysSeek = 1;
    reader->TimesAbsolute = 1;
    if (ogg_sync_init(&ogg->Sync) != 0)
        return ERR_OUTOFMEMORY;
    ogg->HasSync = 1;
    ByteReader* main = ReaderMain(reader);
    ByteReaderFill(main, 0);
    ReaderBlock* block = ByteReaderTakeBlock(main);
    if (!block)
        return ERR_INVALIDDATA;
    const uint8_t* data = ReaderBlockData(block);
    const auto* end = data + block->Used;
    static constexpr uint8_t kCapture[] = {'O', 'g', 'g', 'S'};
    if (std::search(data, end, kCapture, kCapture + 4) == end) {
        ReaderBlockRelease(&reader->Buffer, block);
        return ERR_INVALIDDATA;
    }
    return Attach(reader, &ogg->Sync, block);
}

void OggDone(ReaderNode* reader) {
    OggReader* ogg = AsOgg(reader);
    if (ogg->HasSync)
        ogg_sync_clear(&ogg->Sync);
    ogg->HasSync = 0;
}

void OggReleaseStream(ReaderNode*, ReaderStream* stream) { ReleaseState(AsRec(stream)); }

void OggStreamFlushed(ReaderNode* reader, ReaderStream* stream) {
    OggStreamRec* rec = AsRec(stream);
    // A pin disconnected while the input stays where it is (the player does so while it
    // builds its graph): reading goes on from here, so the packets held are kept.
    if (!stream->Consumer.Target && !reader->SeekInProgress)
        return;
    if (rec->HasState)
        ogg_stream_reset_serialno(&rec->State, stream->Word);
    rec->NeedPage = 1;
    rec->LastGranule = stream->Reader->Position <= 0 || rec->HeaderCount <= kVorbisHeaders ? 0 : -1;
}

void OggReset(ReaderNode* reader) {
    OggReader* ogg = AsOgg(reader);
    if (ogg->HasSync)
        ogg_sync_reset(&ogg->Sync);
    ogg->AfterPage = 0;
}

// Duration scan: the largest granule time among the pages of the blocks queued.
int OggScanTime(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    ogg_sync_state sync;
    if (ogg_sync_init(&sync) != 0)
        return ERR_OUTOFMEMORY;
    int result = 0;
    while (ReaderBlock* block = ByteReaderTakeBlock(br)) {
        if (br->Position >= 0)
            br->Position += block->Used;
        if (result == 0)
            result = Attach(reader, &sync, block);
        else
            ReaderBlockRelease(&reader->Buffer, block);
    }
    ogg_page page;
    long seek = 0;
    while ((seek = ogg_sync_pageseek(&sync, &page)) != 0) {
        if (seek < 0)
            continue;
        const int64_t granule = ogg_page_granulepos(&page);
        OggStreamRec* rec = FindSerial(reader, ogg_page_serialno(&page));
        if (granule < 0 || !rec || rec->Timing.Den == 0)
            continue;
        // A page whose granule position lies beyond any time says nothing of the length.
        const Tick time = GranuleTime(rec, granule);
        if (time >= 0 && time >= packet->RefTime) {
            packet->RefTime = time;
            packet->Stream = &rec->Base;
        }
    }
    ogg_sync_clear(&sync);
    return result;
}

}  // namespace

const NodeMeta OggReaderClassTable[] = {
    NM_CLASS(CLASS_OGGV),
    NM_SIZE(sizeof(OggReader)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"application/ogg"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ogg:A;ogm:V"),
    NM_STRING(CLASS_STRING_PROBE, u"eq(le32,'OggS')"),
    NM_DEFAULT_FN(ReaderNode, Init, OggInit),
    NM_DEFAULT_FN(ReaderNode, Done, OggDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ReaderSeekGeneric),
    NM_DEFAULT_FN(ReaderNode, FillQueue, OggFillQueue),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, OggScanTime),
    NM_DEFAULT_FN(ReaderNode, ReleaseStream, OggReleaseStream),
    NM_DEFAULT_FN(ReaderNode, QueueFlushed, OggStreamFlushed),
    NM_DEFAULT_FN(ReaderNode, Reset, OggReset),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, OggStreamProcess),
    NM_END(CLASS_FMTB),
};

const NodeMeta SpeexFileClassTable[] = {
    NM_CLASS(CLASS_SPXL),
    NM_SIZE(sizeof(OggReader)),
    NM_STRING(CLASS_STRING_EXTENSIONS, SPEEX_FILE_EXTENSIONS),
    NM_END(CLASS_OGGV),
};
