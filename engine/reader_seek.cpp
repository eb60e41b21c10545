// Seeking by byte position (estimate, parse, correct), the duration found from the file's
// tail or the byte rates, the read size for low-rate media and the cover picture stream.
#include <algorithm>
#include <cstring>

#include "engine/format_manager.h"
#include "engine/format_reader.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/os/heap.h"
#include "platform/file_stream.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "runtime/url.h"

namespace {

// Time seeks turn a time into a byte position in proportion to file size and duration, parse until
// the deciding stream has a time, then correct the position for a few rounds. The duration behind
// that proportion comes from ReaderScanDuration, which also sets read-ahead and read size and then
// looks for a cover. Tail scans and tag covers borrow the reader's own input, so they hold its
// input lock, switch it to blocking and put its file position back. Where the buffer lock is
// needed too, it is taken after the input lock.
constexpr Tick kSeekLead = FLOW_PACE_TICKS;
constexpr FilePos kSeekWindow = 262144;
constexpr int kSeekRounds = 4;
constexpr Tick kCloseEnough = 8192;
constexpr FilePos kKeepPointDistance = 65536;
constexpr int32_t kScanBlockBytes = 32768;
constexpr int kScanBlocks = 4;
constexpr Tick kEstimateMargin = 3 * TICKS_PER_SECOND;
constexpr int32_t kReadAheadStep = 32768;
constexpr int32_t kSmallFrameBytes = 5000;
constexpr int32_t kMinReadSize = 1024;
constexpr size_t kProbeBytes = 512;
constexpr uint32_t kCoverPixelFlags = PF_FOURCC | 0x4000 | 0x200000;

// Names of pictures beside an audio file, in the order they are tried.
const WChar* const kFolderPictures[] = {
    u"cover.jpg", u"folder.jpg", u"front.jpg", u"coverart.jpg", u"albumart.jpg",
    u"cover.png", u"folder.png", u"front.png", u"coverart.png", u"albumart.png",
};

// Moves every known time of the reader's streams and queues by `offset`.
void ShiftTimes(ReaderNode* reader, Tick offset) {
    for (int i = 0; i < reader->StreamCount; ++i) {
        ReaderStream* stream = reader->Streams[i];
        // Negative values mark an unknown time. Adding the offset could turn the mark into
        // something that passes for a real time.
        if (stream->LastTime >= 0)
            stream->LastTime += offset;
        for (ReaderPacket* p = stream->QueueHead; p; p = p->Next)
            if (p->RefTime >= 0)
                p->RefTime += offset;
    }
}

// Timed means the deciding stream got a time, Done that the window was used up without one, NoTime
// that the input ended or parsing failed. ReaderSeekGeneric corrects further only after Timed;
// otherwise it keeps the position it has.
enum class Landing { Timed, Done, NoTime };

// Parses from the new position until the deciding stream has a time.
Landing ParseToTime(ReaderNode* reader, FilePos windowEnd) {
    ByteReader* main = ReaderMain(reader);
    // If LastTime already holds a time the loop ends without parsing, so the deciding stream must
    // enter with READER_NO_TIME.
    while (reader->Deciding->LastTime == READER_NO_TIME) {
        if (ByteReaderIsEof(main))
            return Landing::NoTime;
        if (main->Position > windowEnd)
            return Landing::Done;
        ByteReaderFill(main, 0);
        const int result = reader->FillQueue(reader, main);
        if (result == ERR_ENDOFFILE)
            return Landing::NoTime;
        // ERR_DATANOTFOUND and ERR_NEEDMOREDATA only mean that nothing came out this time, so the
        // loop fills and tries again.
        if (result != 0 && result != ERR_DATANOTFOUND && result != ERR_NEEDMOREDATA)
            return Landing::NoTime;
    }
    return Landing::Timed;
}

// A position aligned to the data's packet grid.
FilePos Align(const ReaderNode* reader, FilePos position) {
    // Rounds down, and never to before DataStart. With DataStart 44 and packets of 4 bytes,
    // position 103 becomes 44 + 59 / 4 * 4 = 100.
    position = std::max(position, reader->DataStart);
    const int32_t n = reader->FixedPacketSize;
    if (n > 1)
        position = reader->DataStart + (position - reader->DataStart) / n * n;
    return position;
}

// The largest packet time parsed from the main ByteReader as it is set up now.
Tick LargestTime(ReaderNode* reader) {
    ByteReader* main = ReaderMain(reader);
    Tick largest = -1;
    while (!ByteReaderIsEof(main)) {
        ReaderPacket* packet = ReaderPacketAlloc(reader);
        if (!packet)
            break;
        const FilePos before = main->Position;
        const int result = reader->ReadPacket(reader, main, packet);
        if (result == 0 && packet->Stream)
            largest = std::max(largest, packet->RefTime);
        ReaderPacketFree(reader, packet);
        // A parser that reports success or ERR_DATANOTFOUND without moving would keep this loop
        // running forever, so an unchanged position ends it.
        if ((result != 0 && result != ERR_DATANOTFOUND) || main->Position == before)
            break;
    }
    return largest;
}

// Reads the file's last 128 KB block by block, from the end back, until a packet time is
// found in them. The caller holds both locks and has saved the main ByteReader.
Tick ScanTail(ReaderNode* reader) {
    ReaderBuffer* buffer = &reader->Buffer;
    ByteReader* main = ReaderMain(reader);
    ReaderBlock* blocks[kScanBlocks] = {};
    int count = 0;
    FilePos start = buffer->FileSize;
    Tick largest = -1;
    // A largest time of 0 counts as not found, and the scan goes one block further back. For a
    // file of 100000 bytes the starts are 67232, 34464, 1696 and 0, the last block holding just
    // 1696 bytes.
    while (count < kScanBlocks && start > 0 && largest <= 0) {
        const FilePos end = start;
        start = std::max<FilePos>(0, start - kScanBlockBytes);
        ReaderBlock* block = ReaderGetFreeBlock(buffer, READER_BLOCK_ANYWAY);
        if (!block)
            break;
        size_t got = 0;
        // The comma expression drops the read's result and judges by the byte count alone, so a
        // partial read is still used.
        if (StreamSeek(reader->Input, start, SEEK_FROM_START) != start ||
            (StreamReadBlock(reader->Input, &block->Memory, 0, size_t(end - start), &got), got == 0)) {
            ReaderBlockRelease(buffer, block);
            break;
        }
        block->Used = int32_t(got);
        // The blocks so far, in file order, each lent to the ByteReader with a reference.
        std::move_backward(blocks, blocks + count, blocks + count + 1);
        blocks[0] = block;
        ++count;
        // Each round starts the ByteReader afresh and parses from the new start through all blocks
        // gathered so far, so packets that cross a block border are seen whole.
        ByteReaderInit(main, buffer);
        main->EndOfInput = 1;
        main->Input = reader->Input;
        main->Position = start;
        for (int i = 0; i < count; ++i) {
            // The scan's own hold on each block lasts until the release loop at the end, because a
            // later round lends the same block again.
            ++blocks[i]->Refs;
            ByteReaderQueueAppend(main, blocks[i]);
        }
        if (reader->FixedPacketSize > 1) {
            // Adding size - 1 before Align rounds up to the next packet start. With DataStart 44,
            // packets of 100 bytes and start 1696, the boundary is 1744 and 48 bytes are skipped.
            // A start before DataStart gives DataStart itself.
            const FilePos boundary = Align(reader, start + reader->FixedPacketSize - 1);
            if (boundary > start)
                main->Skip(main, boundary - start);
        }
        if (reader->ScanState)
            reader->ScanState(reader, 1);
        largest = LargestTime(reader);
        if (reader->ScanState)
            reader->ScanState(reader, 0);
        ByteReaderEmpty(main);
    }
    for (int i = 0; i < count; ++i)
        ReaderBlockRelease(buffer, blocks[i]);
    return largest;
}

void ScanDurationFromTail(ReaderNode* reader) {
    ReaderBuffer* buffer = &reader->Buffer;
    LockHolder input(buffer->InputLock);
    const FilePos saved = StreamSeek(reader->Input, 0, SEEK_FROM_CURRENT);
    if (saved < 0 || StreamBlocking(reader->Input, 1) != 0)
        return;
    LockHolder buffers(buffer->BufferLock);
    // ScanTail initialises the live main ByteReader again, so its whole state is copied here and
    // put back before the locks are released.
    const ByteReader savedMain = *ReaderMain(reader);
    const Tick largest = ScanTail(reader);
    // Without a positive time Duration stays unknown, which lets ReaderScanDuration fall back on
    // the byte rates.
    if (largest > 0)
        reader->Duration = largest;
    *ReaderMain(reader) = savedMain;
    StreamSeek(reader->Input, saved, SEEK_FROM_START);
    StreamBlocking(reader->Input, 0);
}

FilePos FileSizeNow(ReaderNode* reader) {
    FilePos size = reader->Buffer.FileSize;
    if (size < 0 && NodeGet(reader->Input, STREAM_LENGTH, &size, sizeof(size)) != 0)
        size = -1;
    return size;
}

// Low-rate media are read in smaller pieces, so that a frame does not wait for a whole read.
void AdaptReadSize(ReaderNode* reader, int64_t rate) {
    // Without a video packet rate, a sixteenth of a second of data stands for a frame.
    int64_t frame = rate / 16;
    for (int i = 0; i < reader->StreamCount; ++i) {
        const PacketFormat& format = reader->Streams[i]->Format;
        if (format.Type == PACKET_VIDEO && format.PacketRate.Num > 0) {
            frame = rate * format.PacketRate.Den / format.PacketRate.Num;
            break;
        }
    }
    int32_t size = READER_READ_SIZE;
    // Each halving of the read size doubles the frame figure until it reaches 5000. At 40000 bytes
    // per second and 25 frames per second a frame is 1600 bytes, so 1600, 3200, 6400 gives two
    // halvings, unless the minimum size stops it earlier.
    while (frame < kSmallFrameBytes && size > kMinReadSize) {
        size /= 2;
        frame *= 2;
    }
    reader->Buffer.ReadSize = size;
}

// ":offset:length:type" of a cover tag; false unless all three parts are there.
bool ParseCoverTag(const WChar* text, int64_t* offset, int64_t* length, const WChar** type) {
    // ":1000:2500:image/png" gives offset 1000, length 2500 and type "image/png". The type points
    // into the caller's text and lives only as long as that buffer.
    int64_t numbers[2] = {0, 0};
    for (int64_t& number : numbers) {
        if (*text++ != u':')
            return false;
        // Twelve digits cannot overflow 64 bits. A thirteenth is left in the text, where a colon
        // is expected, and so the tag is rejected. A number without digits reads as 0.
        for (int digits = 0; CharIsDigit(*text) && digits < 12; ++digits)
            number = number * 10 + (*text++ - u'0');
    }
    if (*text != u':')
        return false;
    *offset = numbers[0];
    *length = numbers[1];
    *type = text + 1;
    return true;
}

// The owner that stores the tags of this reader's input: the Meta user when it is a graph
// manager (the metadata reader passes itself), else the player.
Node* TagOwner(ReaderNode* reader) {
    auto* user = static_cast<Node*>(reader->Meta.User);
    if (user && NodeIsA(user, CLASS_FMNG))
        return user;
    Node* player = NodeGetContext(&reader->Base)->Player;
    return player && NodeIsA(player, CLASS_FMNG) ? player : nullptr;
}

// 1 when the cover tag named a picture (whether or not it could be read).
int CoverFromTag(ReaderNode* reader) {
    Node* owner = TagOwner(reader);
    WChar text[STREAM_NAME_CHARS];
    if (!owner || !FormatManagerGetTag(owner, TAG_COVER, -1, text, STREAM_NAME_CHARS))
        return 0;
    int64_t offset = 0, length = 0;
    const WChar* type = nullptr;
    // A malformed tag or an empty picture also returns 1, which keeps ReaderFindCover from trying
    // the folder pictures.
    if (!ParseCoverTag(text, &offset, &length, &type) || length <= 0)
        return 1;
    LockHolder input(reader->Buffer.InputLock);
    const FilePos saved = StreamSeek(reader->Input, 0, SEEK_FROM_CURRENT);
    if (saved < 0 || StreamBlocking(reader->Input, 1) != 0)
        return 1;
    ReaderAddImageStream(reader, reader->Input, offset, length, *type ? type : nullptr, nullptr);
    StreamSeek(reader->Input, saved, SEEK_FROM_START);
    StreamBlocking(reader->Input, 0);
    return 1;
}

bool PictureFits(Node* stream, FilePos offset, int64_t length) {
    if (offset < 0 || length <= 0 || length > TAG_MAX_PICTURE_BYTES)
        return false;
    FilePos size = -1;
    // An input that cannot tell its length is accepted; a short read later just gives a shorter
    // picture.
    if (NodeGet(stream, STREAM_LENGTH, &size, sizeof(size)) != 0 || size < 0)
        return true;
    // Subtracting avoids the overflow that offset + length could cause, and the first test keeps
    // the difference from going negative. Size 1000, offset 900 and length 200 fails, as only 100
    // bytes remain.
    return offset <= size && length <= size - offset;
}

}  // namespace

int ReaderSeek(ReaderNode* reader, Tick time, FilePos position, int precise) {
    if (!reader->SeekPos || !reader->Input)
        return ERR_NOTSUPPORTED;
    if (!reader->SeekAllowed)
        return ERR_NOTNOW;
    reader->Seeking = 1;
    reader->Buffer.SeekCountdown = 6;
    reader->TimeReached = READER_SEEK_INPROGRESS;
    reader->Deciding = nullptr;
    // With neither a time nor a position the reader is only marked as seeking; the input does not
    // move and Seeking stays set.
    if (time < 0 && position < 0)
        return 0;
    const int result = reader->SeekPos(reader, time, position, precise);
    if (result != 0)
        reader->Seeking = 0;
    return result;
}

int ReaderSeekGeneric(ReaderNode* reader, Tick time, FilePos position, int) {
    ByteReader* main = ReaderMain(reader);
    const FilePos fileSize = reader->Buffer.FileSize;
    Tick target = time;
    if (position < 0) {
        // Aiming kSeekLead before the requested time. A target at or below 0 means the start of
        // the file, which needs neither size nor duration.
        target = time - kSeekLead;
        if (target > 0 && (fileSize < 0 || reader->Duration < 0))
            return ERR_NOTSUPPORTED;
        position = target > 0 ? MulDiv64(fileSize, target, reader->Duration) : 0;
    }
    // A null deciding stream turns the loop below into a single jump with no parsing or
    // correction.
    reader->Deciding = target > 0 ? ReaderFindMainStream(reader, main) : nullptr;
    reader->SeekInProgress = 1;
    reader->TimeOffset = 0;
    FilePos previousPosition = -1;
    Tick previousTime = 0;
    for (int round = 0; round < kSeekRounds; ++round) {
        position = Align(reader, position);
        if (ReaderInputSeek(reader, position, SEEK_FROM_START) != 0) {
            reader->SeekInProgress = 0;
            return ERR_NOTSUPPORTED;
        }
        if (!reader->Deciding)
            break;
        const FilePos windowEnd = position + kSeekWindow;
        if (ParseToTime(reader, windowEnd) != Landing::Timed)
            break;
        const Tick reached = reader->Deciding->LastTime;
        // Times that do not count from the file's start cannot show how far off the landing is.
        // They are moved up to the target instead: a first time of 0 with target 50000 shifts the
        // queued packets by 50000.
        if (!reader->TimesAbsolute) {
            if (target - reached > 0) {
                reader->TimeOffset = target - reached;
                ShiftTimes(reader, reader->TimeOffset);
            }
            break;
        }
        // Landing up to kCloseEnough early is accepted, landing late is not.
        if (reached >= target - kCloseEnough && reached <= target)
            break;
        int64_t step;
        // Two known points give the local byte rate: 1000000 at time 20000 and 1600000 at 50000,
        // with target 70000, give a step of 400000, cut to 375000 below. Equal times would divide
        // by zero; their step of 0 drops the saved point, so the next round uses the whole file's
        // average.
        if (previousPosition >= 0)
            step = reached == previousTime ? 0
                                           : MulDiv64(target - reached, position - previousPosition,
                                                    reached - previousTime);
        else
            step = MulDiv64(target - reached, fileSize, reader->Duration);
        // Aim a little short going forward and a little far going back.
        step = step > 0 ? step * 15 / 16 : step * 9 / 8;
        // Points this close together would give an unreliable slope, so the next round starts from
        // the average again.
        if (std::llabs(step) <= kKeepPointDistance) {
            previousPosition = -1;
        } else {
            previousPosition = position;
            previousTime = reached;
        }
        position += step;
        // Leaving here keeps the place just parsed, since the input has not yet been moved to the
        // new position.
        if (position < 0 || position >= fileSize || main->Position >= windowEnd)
            break;
    }
    reader->SeekInProgress = 0;
    return 0;
}

void ReaderScanDuration(ReaderNode* reader) {
    const FilePos fileSize = reader->Buffer.FileSize;
    if (reader->Duration < 0 && fileSize >= 0) {
        if (reader->TimesAbsolute && reader->ReadPacket)
            ScanDurationFromTail(reader);
        if (reader->StreamCount == 0) {
            ReaderFindCover(reader);
            return;
        }
        const int32_t rate = ReaderByteRateSum(reader);
        if (rate > 0) {
            const int64_t estimate = MulDiv64(fileSize, TICKS_PER_SECOND, rate);
            // A time found in the tail gives way only to an estimate more than 3 seconds longer:
            // with 5 seconds found, 7 changes nothing and 9 replaces it. Clearing TimesAbsolute
            // then makes seeks shift packet times instead of correcting by them.
            if (estimate <= INT32_MAX &&
                (reader->Duration < 0 || estimate > int64_t(reader->Duration) + kEstimateMargin)) {
                reader->Duration = Tick(estimate);
                reader->TimesAbsolute = 0;
            }
        }
    }
    if (reader->StreamCount > 0 && reader->Buffer.ReadAhead) {
        int64_t rate = ReaderByteRateSum(reader);
        // With no stream rates, the file's average rate is used. An unknown size of -1 gives a
        // rate below 1 and leaves the buffering alone.
        if (rate < 1 && reader->Duration > 0)
            rate = MulDiv64(FileSizeNow(reader), TICKS_PER_SECOND, reader->Duration);
        if (rate >= 1) {
            ReaderBuffer* buffer = &reader->Buffer;
            // The reader thread reads it in ReaderRead under the buffer lock.
            LockHolder lock(buffer->BufferLock);
            // Read-ahead grows until it covers half a second or reaches the block limit. At 200000
            // bytes per second, 32768 grows to 131072, because twice 98304 is still too little.
            while (2 * int64_t(buffer->ReadAhead) < rate &&
                   int64_t(buffer->ReadAhead) < int64_t(buffer->BlockLimit) * 8192)
                buffer->ReadAhead += kReadAheadStep;
            if (reader->AutoReadSize)
                AdaptReadSize(reader, rate);
        }
    }
    ReaderFindCover(reader);
}

void ReaderFindCover(ReaderNode* reader) {
    if (reader->Picture || CoverFromTag(reader))
        return;
    // Video rules out only the folder pictures; a cover named by a tag has been tried by now.
    for (int i = 0; i < reader->StreamCount; ++i)
        if (reader->Streams[i]->Format.Type == PACKET_VIDEO)
            return;
    WChar url[STREAM_NAME_CHARS];
    if (!ReaderInputUrl(reader, url, STREAM_NAME_CHARS, 1))
        return;
    WChar folder[STREAM_NAME_CHARS];
    PathSplit(url, folder, STREAM_NAME_CHARS, nullptr, 0, nullptr, 0);
    for (const WChar* name : kFolderPictures)
        if (ReaderAddImageFromUrl(reader, folder, name))
            return;
}

// Publishes the picture as a stream with one packet that holds all its bytes. The stream's
// position is left moved, so a caller that shares the input must restore it, as CoverFromTag does.
void ReaderAddImageStream(ReaderNode* reader, Node* stream, FilePos offset, int64_t length,
                          const WChar* contentType, const WChar* url) {
    // A length from a tag or a file sizes the buffer: it must lie within the input.
    if (!PictureFits(stream, offset, length))
        return;
    uint8_t probe[kProbeBytes];
    size_t got = 0;
    if (StreamSeek(stream, offset, SEEK_FROM_START) != offset)
        return;
    StreamRead(stream, probe, std::min<size_t>(size_t(length), kProbeBytes), &got);
    if (got == 0)
        return;
    const FourCC imageClass = ClassFindMatch(&reader->Base, nullptr, CLASS_RAWI, contentType,
                                             nullptr, url, probe, got);
    // The node exists only to read its class's codec constant and is deleted at once.
    Node* image = imageClass ? NodeCreate(imageClass) : nullptr;
    if (!image)
        return;
    const auto codec = FourCC(NodeGetMeta(image, RAWI_CODEC_CONST, META_CONST));
    NodeDelete(image);
    auto* picture = static_cast<ReaderStream*>(host::HeapAlloc(sizeof(ReaderStream)));
    if (!picture)
        return;
    memset(picture, 0, sizeof(*picture));
    picture->Reader = ReaderMain(reader);
    picture->LastTime = READER_NO_TIME;
    picture->Format.Type = PACKET_VIDEO;
    picture->Format.Video.PixelFormat.Flags = kCoverPixelFlags;
    picture->Format.Video.PixelFormat.FourCC = FourCCUpper(codec);
    if (ReaderStreamAllocBuffer(reader, picture, int32_t(length))) {
        auto* data = static_cast<uint8_t*>(picture->OwnBuffer.Ptr);
        memcpy(data, probe, got);
        size_t rest = 0;
        // Continues where the probe stopped, so nothing may move the stream in between. A picture
        // of 2000 bytes with a full probe has 1488 left to read.
        if (size_t(length) > got)
            StreamReadBlock(stream, &picture->OwnBuffer, got, size_t(length) - got, &rest);
        picture->Offer = Packet{{data, nullptr, nullptr, nullptr}, {}, int32_t(got + rest), 0, 1};
    }
    // If the buffer could not be allocated, Offer is still zero from the memset, and the
    // unpublished stream is freed here.
    if (picture->Offer.Length <= 0) {
        ReaderStreamFree(reader, picture);
        return;
    }
    picture->Index = reader->StreamCount;
    {
        LockHolder lock(reader->FormatLock);
        reader->Picture = picture;
        ReaderStreamsPublish(reader);
    }
    ReaderStreamReady(reader, picture);
}

// The result tells whether the reader has a picture now, even if an earlier call supplied it.
int ReaderAddImageFromUrl(ReaderNode* reader, const WChar* folder, const WChar* name) {
    WChar path[STREAM_NAME_CHARS];
    UrlResolve(path, STREAM_NAME_CHARS, name, folder);
    if (!FileExists(path))
        return reader->Picture != nullptr;
    Node* file = StreamOpenUrl(path, STREAM_READ | STREAM_SILENT);
    if (!file)
        return reader->Picture != nullptr;
    FilePos length = -1;
    if (NodeGet(file, STREAM_LENGTH, &length, sizeof(length)) == 0 && length > 0)
        ReaderAddImageStream(reader, file, 0, length, nullptr, path);
    // The picture's bytes are in its own buffer by now, so the file is no longer needed.
    StreamRelease(file);
    return reader->Picture != nullptr;
}
