// What the decoding readers share: gating, sending blocks, seeking by sample, ID3 tags.
#include "sources/decoded_audio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/id3.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "runtime/sync.h"

namespace {

// Turns decoded PCM blocks into timed packets and gives readers that own a decoder their common
// seek and tag handling. A reader calls DecodedInit, DecodedAddStream and DecodedStreamReady in
// that order; afterwards DecodedStreamProcess takes blocks from the Decode hook and passes them to
// SendBlock. SamplePos ties this together: it times the packets, grows by the frames handed over,
// and has to be set anew by the reader's own seek.
constexpr uint8_t kId3V1Magic[] = {'T', 'A', 'G'};

// The result is held within 0..INT32_MAX before it narrows to Tick, so a huge count gives the
// largest time instead of wrapping.
Tick SampleTime(int64_t samples, int32_t rate) {
    if (rate <= 0)
        return TIME_UNKNOWN;
    return Tick(std::clamp<int64_t>(MulDiv128(samples, TICKS_PER_SECOND, rate), 0, INT32_MAX));
}

// Less than the gate is queued and more can come.
bool InputGated(ReaderNode* reader) {
    ByteReader* br = ReaderMain(reader);
    // Both fields are read under one hold of the lock, so the answer comes from a single state of
    // the queue.
    LockHolder hold(br->Owner->BufferLock);
    // The end of input opens the gate whatever is queued; otherwise the last stretch of a file,
    // shorter than the gate, would never be decoded.
    return br->Queued < DECODED_INPUT_GATE && !br->EndOfInput;
}

bool InputEnded(ReaderNode* reader) {
    ByteReader* br = ReaderMain(reader);
    return br->IsEof(br) != 0;
}

void ReportId3Tag(Node* user, FourCC tag, intptr_t, const WChar* text) {
    ReaderReportTag(AsReader(user), tag, nullptr, text);
}

TagReport Id3Report(DecodedReader* reader) { return TagReport{ReportId3Tag, &reader->Base.Base, 0}; }

// Offers `frames` decoded sample frames of the stream's buffer.
int SendBlock(DecodedReader* reader, ReaderStream* stream, int frames) {
    Packet* packet = &stream->Offer;
    memset(packet, 0, sizeof(*packet));
    packet->Data[0] = static_cast<uint8_t*>(stream->OwnBuffer.Ptr);
    packet->Length = int32_t(std::min<int64_t>(int64_t(frames) * reader->FrameBytes, stream->OwnBufferSize));
    packet->RefTime = SampleTime(reader->SamplePos, reader->SampleRate);
    packet->Key = 1;
    stream->State = STREAM_PACKET_WAITS;
    stream->LastTime = packet->RefTime;
    // Moves on even if the packet is refused: its RefTime is already set, and the retry sends the
    // same Offer without decoding again.
    reader->SamplePos += frames;
    return ReaderStreamSendPacket(&reader->Base, stream);
}

}  // namespace

int32_t DecodedByteRate(FilePos fileSize, int64_t totalSamples, int32_t channels, int32_t bits,
                        int32_t rate) {
    if (fileSize <= 0 || totalSamples <= 0)
        return 0;
    const float frameBits = float(channels) * float(bits);
    const float perSample = float(fileSize) / float(totalSamples);
    const float byteRate = perSample * frameBits * 0.125f * float(rate) * frameBits / 128.0f;
    // Converting an out-of-range float to an integer is undefined, so such a rate becomes 0.
    // float(INT32_MAX) rounds up to 2^31, hence the strict comparison.
    return byteRate >= 0.0f && byteRate < float(INT32_MAX) ? int32_t(byteRate) : 0;
}

void DecodedInit(DecodedReader* reader, DecodedBlockFn decode) {
    reader->Decode = decode;
    reader->SampleRate = 0;
    reader->FrameBytes = 0;
    reader->SamplePos = 0;
    reader->Broken = 0;
    // Seeks go by sample at once, and the length comes from the decoder, never from a scan
    // of the file's end.
    reader->Base.SeekAllowed = 1;
    reader->Base.TimesAbsolute = 0;
    reader->Base.FirstSeekPending = 0;
}

int DecodedAddStream(DecodedReader* reader, int32_t channels, int32_t bits, int32_t rate,
                     int32_t bufferBytes, ReaderStream** out) {
    *out = nullptr;
    ReaderStream* stream = ReaderStreamAdd(&reader->Base, sizeof(ReaderStream));
    if (!stream)
        return 0;
    PacketFormat* format = &stream->Format;
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = WAVE_FORMAT_PCM;
    format->Audio.Channels = channels;
    format->Audio.SampleRate = rate;
    format->Audio.Bits = bits;
    // BlockAlign is not filled in above, so FrameBytes must be taken from the format after this
    // call.
    PacketFormatNormalize(format);
    stream->NoDrop = 1;
    if (!ReaderStreamAllocBuffer(&reader->Base, stream, bufferBytes))
        return ERR_OUTOFMEMORY;
    // Set only once the buffer exists; while the rate is 0, DecodedSeekSample refuses.
    reader->SampleRate = rate;
    reader->FrameBytes = format->Audio.BlockAlign;
    *out = stream;
    return 0;
}

void DecodedStreamReady(DecodedReader* reader, ReaderStream* stream, int64_t totalSamples) {
    if (totalSamples >= 0 && reader->SampleRate > 0)
        reader->Base.Duration = SampleTime(totalSamples, reader->SampleRate);
    ReaderStreamReady(&reader->Base, stream);
}

int DecodedStreamProcess(ReaderNode* node, ReaderStream* stream) {
    DecodedReader* reader = AsDecoded(node);
    // A packet left from an earlier call goes first, because the next decode would overwrite the
    // buffer it points into.
    if (stream->State != STREAM_IDLE) {
        const int answer = ReaderStreamSendPacket(node, stream);
        if (answer == ERR_BUFFERFULL || answer == ERR_SYNCHRONIZED)
            return answer;
    }
    if (reader->Broken)
        return ReaderStreamSendEnd(node, stream);
    int last = 0;
    const int n = std::max(1, stream->PacketsPerCall);
    for (int k = 0; k < n; ++k) {
        if (InputGated(node))
            return ERR_NEEDMOREDATA;
        const int frames = reader->Decode(reader, stream);
        // Waiting for data that can no longer come counts as the end of the stream.
        if (frames == 0 || (frames == ERR_NEEDMOREDATA && InputEnded(node)))
            return ReaderStreamSendEnd(node, stream);
        if (frames < 0) {
            // A real error is returned once, and the Broken flag makes the next call end the
            // stream. A mere lack of data leaves decoding open.
            reader->Broken = frames != ERR_NEEDMOREDATA;
            return frames;
        }
        last = SendBlock(reader, stream, frames);
        // The block is kept as the waiting packet, so this counts as success and the next call
        // starts by sending it again.
        if (last == ERR_BUFFERFULL)
            return 0;
        if (last == ERR_SYNCHRONIZED)
            break;
    }
    // Lack of input has returned earlier, so here the code can only be the answer to a sent packet
    // and is passed on as success.
    return last == ERR_NEEDMOREDATA ? 0 : last;
}

// A negative time selects the seek by position: byte 250000 of 1000000 with a Duration of 8000
// gives tick 2000. The half second's worth of ticks added before the last division rounds to the
// nearest sample frame.
int DecodedSeekSample(DecodedReader* reader, Tick time, FilePos position, int64_t* sample) {
    int64_t target = time;
    if (time < 0) {
        const FilePos fileSize = reader->Base.Buffer.FileSize;
        if (position < 0 || fileSize < 0)
            return ERR_NOTSUPPORTED;
        // An empty file maps to 0, which avoids dividing by its size.
        target = fileSize ? MulDiv128(position, reader->Base.Duration, fileSize) : 0;
    }
    if (target < 0 || reader->SampleRate <= 0)
        return ERR_NOTSUPPORTED;
    *sample = (target * reader->SampleRate + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
    return 0;
}

void DecodedReadId3V1(DecodedReader* reader) {
    ReaderNode* node = &reader->Base;
    ByteReader* br = ReaderMain(node);
    const FilePos fileSize = node->Buffer.FileSize;
    const FilePos back = br->Position;
    if (!node->Meta.Fn || fileSize < ID3V1_BYTES || back < 0)
        return;
    uint8_t tag[ID3V1_BYTES];
    if (br->Seek(br, fileSize - ID3V1_BYTES, SEEK_FROM_START) != 0)
        return;
    const bool whole = br->Read(br, tag, sizeof(tag)) == sizeof(tag);
    // Goes back even after a short read, since the decoder continues from the old position.
    br->Seek(br, back, SEEK_FROM_START);
    if (whole && !memcmp(tag, kId3V1Magic, sizeof(kId3V1Magic))) {
        const TagReport report = Id3Report(reader);
        Id3ReadV1(tag, &report);
    }
}

// Expects the parse position at 0, because the seeks below are absolute. The size includes the
// header.
FilePos DecodedReadId3V2(DecodedReader* reader) {
    ReaderNode* node = &reader->Base;
    ByteReader* br = ReaderMain(node);
    uint8_t header[ID3V2_HEADER_BYTES];
    const size_t got = br->Read(br, header, sizeof(header));
    const int32_t size = Id3V2Size(header, got);
    const FilePos fileSize = node->Buffer.FileSize;
    // No tag, or one claiming more than a known file size: the header bytes just read belong to
    // the stream, so the input is rewound.
    if (size <= 0 || (fileSize >= 0 && size > fileSize)) {
        br->Seek(br, 0, SEEK_FROM_START);
        return 0;
    }
    if (size > DECODED_ID3V2_LIMIT || !node->Meta.Fn) {
        br->Seek(br, size, SEEK_FROM_START);
        return size;
    }
    std::vector<uint8_t> tag(size_t(size), 0);
    memcpy(tag.data(), header, sizeof(header));
    const size_t body = br->Read(br, tag.data() + sizeof(header), tag.size() - sizeof(header));
    const TagReport report = Id3Report(reader);
    // Passes the count of bytes really read, so a tag cut short is not parsed into the zero
    // filling.
    Id3ReadV2(tag.data(), sizeof(header) + body, &report, 0);
    return size;
}
