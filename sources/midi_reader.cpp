// MELO, Standard MIDI files played through the synthesizer kit.
#include "sources/midi_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/byte_reader.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "host/device/synth_kit.h"
#include "host/os/heap.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"

namespace {

// LoadBank, GetBlockSize and Render all rely on one agreed layout. A sample frame is two 16-bit
// samples, hence the four bytes in kMidiFrameBytes; changing bits or channels means changing that
// value too.
constexpr int32_t kMidiRate = 44100;
constexpr int32_t kMidiBits = 16;
constexpr int32_t kMidiChannels = 2;
constexpr int32_t kMidiFrameBytes = 4;
// The two further values of the kit's configuration; the kit decides what they mean.
constexpr int32_t kMidiKitValue1 = 100;
constexpr int32_t kMidiKitValue2 = 56;
constexpr int64_t kMidiMsPerSecond = 1000;

// Indexed directly by the kit's result code, so the order of the entries is the mapping: code 0
// gives 0 and code 3 gives ERR_OUTOFMEMORY. MidiKitResult bounds the index by the table's size.
constexpr int kMidiKitResults[] = {
    0,                ERR_INVALIDDATA, ERR_FILENOTFOUND, ERR_OUTOFMEMORY, ERR_BUFFERFULL,
    ERR_INVALIDPARAM, ERR_NOTSUPPORTED, ERR_INVALIDPARAM, ERR_INVALIDDATA, ERR_UNHANDLED,
    ERR_ENDOFFILE,    ERR_INVALIDDATA, ERR_OPENURLFAILED, ERR_UNHANDLED,   ERR_INVALIDPARAM,
    ERR_UNHANDLED,    ERR_FILENOTFOUND, ERR_BUFFERFULL,   ERR_INVALIDPARAM, MIDI_KIT_UNKNOWN_RESULT,
};

// Base must stay the first member, because AsMidi casts a ReaderNode pointer straight to this
// type. MidiInit fills the rest, MidiStreamProcess renders one block at a time into RenderBuffer,
// and MidiDone releases the synth and the three buffers.
struct MidiReader {
    ReaderNode Base;
    host::SynthHandle Synth;
    host::SynthOps Kit;
    int64_t RenderPos;      // sample frames rendered: the time of the next block
    int32_t SynthRate;
    int32_t SynthFrameBytes;
    int32_t BlockFrames;
    uint8_t* RenderBuffer;
    uint8_t* SongData;
    uint8_t* BankData;
    ReaderStream* Stream;
};

MidiReader* AsMidi(ReaderNode* reader) { return reinterpret_cast<MidiReader*>(reader); }

// Converts a frame count to ticks, held within 0 to INT32_MAX so that it fits a Tick. At 44100 Hz,
// frame 22050 becomes TICKS_PER_SECOND / 2.
Tick FrameTime(int64_t frames, int32_t rate) {
    return Tick(std::clamp<int64_t>(MulDiv128(frames, TICKS_PER_SECOND, rate), 0, INT32_MAX));
}

int MidiCreate(Node* node) {
    // Fills the table of kit functions, which has to happen before MidiInit makes its first call
    // through Kit.
    host::SynthKitEntry(&AsMidi(AsReader(node))->Kit);
    return 0;
}

int AddPcmStream(MidiReader* midi) {
    ReaderStream* stream = ReaderStreamAdd(&midi->Base, sizeof(ReaderStream));
    if (!stream)
        return ERR_OUTOFMEMORY;
    PacketFormat* format = &stream->Format;
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = WAVE_FORMAT_PCM;
    format->Audio.Channels = kMidiChannels;
    format->Audio.SampleRate = kMidiRate;
    format->Audio.Bits = kMidiBits;
    PacketFormatNormalize(format);
    // Has to follow PacketFormatNormalize, so that the byte rate ends up zero whatever that call
    // stores.
    format->ByteRate = 0;
    stream->NoDrop = 1;
    ReaderStreamReady(&midi->Base, stream);
    midi->Stream = stream;
    return 0;
}

// The sound bank's bytes handed to the kit; without the bank the user is told which file is
// missing.
int LoadBank(MidiReader* midi) {
    Node* bank = StreamOpenProgramFile(&midi->Base.Base, MIDI_BANK_FILE);
    if (!bank) {
        ErrorReport(nullptr, CLASS_ERR, ERR_FILENOTFOUND, MIDI_BANK_FILE);
        return ERR_NOTSUPPORTED;
    }
    FilePos length = -1;
    // A failed query, a negative length and a bank above the size limit all end the same way,
    // before any memory is taken.
    if (NodeGet(bank, STREAM_LENGTH, &length, sizeof(length)) != 0 || length < 0 ||
        length > MIDI_MAX_BANK_BYTES) {
        StreamRelease(bank);
        return ERR_NOTSUPPORTED;
    }
    midi->BankData = static_cast<uint8_t*>(host::HeapAlloc(size_t(length)));
    if (!midi->BankData) {
        StreamRelease(bank);
        return ERR_OUTOFMEMORY;
    }
    size_t got = 0;
    // The kit is told the count actually read, not the length asked for, so a short read does not
    // expose uninitialized bytes.
    StreamRead(bank, midi->BankData, size_t(length), &got);
    StreamRelease(bank);
    return MidiKitResult(midi->Kit.LoadBank(midi->Synth, midi->BankData, got));
}

int LoadSong(MidiReader* midi) {
    const FilePos fileSize = midi->Base.Buffer.FileSize;
    if (fileSize > MIDI_MAX_SONG_BYTES)
        return ERR_INVALIDDATA;
    // An empty or unknown size falls back to the fixed buffer, so a longer song of unknown size is
    // cut at that many bytes.
    const size_t size = size_t(fileSize > 0 ? fileSize : MIDI_UNKNOWN_SONG_BYTES);
    midi->SongData = static_cast<uint8_t*>(host::HeapAlloc(size));
    if (!midi->SongData)
        return ERR_OUTOFMEMORY;
    const size_t got = ByteReaderRead(ReaderMain(&midi->Base), midi->SongData, size);
    // Any refusal by the kit counts as bad input here, so its own code does not go through
    // MidiKitResult.
    return midi->Kit.LoadSong(midi->Synth, midi->SongData, got) == host::SYNTH_OK ? 0 : ERR_INVALIDDATA;
}

void ReadDuration(MidiReader* midi) {
    uint32_t ms = 0;
    int64_t duration = -1;
    if (midi->Kit.GetDuration(midi->Synth, &ms) == host::SYNTH_OK)
        duration = int64_t(ms) * TICKS_PER_SECOND / kMidiMsPerSecond;
    // A length that does not fit a Tick is reported as -1, the same value used when the kit gives
    // no duration.
    midi->Base.Duration = duration <= INT32_MAX ? Tick(duration) : -1;
}

// The steps depend on each other: the synth must exist before the bank, block size and song are
// asked of it, and the block size must be known before RenderBuffer is allocated. The early
// returns free nothing, as that work sits in MidiDone.
int MidiInit(ReaderNode* reader) {
    MidiReader* midi = AsMidi(reader);
    // Nothing is parsed from the input: seeking goes to the kit at once and no scan of the
    // file's end can tell the length.
    reader->SeekAllowed = 1;
    reader->FirstSeekPending = 0;
    int result = AddPcmStream(midi);
    if (result != 0)
        return result;
    const host::SynthConfig config{kMidiRate, kMidiBits, kMidiChannels, kMidiKitValue1, kMidiKitValue2};
    result = MidiKitResult(midi->Kit.Create(&midi->Synth, &config));
    if (result != 0)
        return result;
    result = LoadBank(midi);
    if (result != 0)
        return result;
    midi->SynthRate = kMidiRate;
    midi->SynthFrameBytes = kMidiFrameBytes;
    result = MidiKitResult(midi->Kit.GetBlockSize(midi->Synth, &midi->BlockFrames));
    if (result != 0)
        return result;
    // Keeps BlockFrames times the frame size within int32_t, which the packet length in
    // MidiStreamProcess depends on.
    if (midi->BlockFrames <= 0 || midi->BlockFrames > INT32_MAX / midi->SynthFrameBytes)
        return ERR_INVALIDDATA;
    midi->RenderPos = 0;
    midi->RenderBuffer = static_cast<uint8_t*>(host::HeapAlloc(size_t(midi->BlockFrames) * size_t(midi->SynthFrameBytes)));
    if (!midi->RenderBuffer)
        return ERR_OUTOFMEMORY;
    result = LoadSong(midi);
    if (result != 0)
        return result;
    ReadDuration(midi);
    return 0;
}

void MidiDone(ReaderNode* reader) {
    MidiReader* midi = AsMidi(reader);
    // The synth goes first because the kit was given pointers into SongData and BankData, which
    // are freed just below.
    if (midi->Synth)
        midi->Kit.Destroy(midi->Synth);
    midi->Synth = nullptr;
    host::HeapFree(midi->RenderBuffer);
    host::HeapFree(midi->SongData);
    host::HeapFree(midi->BankData);
    midi->RenderBuffer = nullptr;
    midi->SongData = nullptr;
    midi->BankData = nullptr;
    midi->Stream = nullptr;
}

// A time of zero or more is used as it is. A negative time means that position is a byte offset,
// turned into a share of the duration: offset 5000 in a 20000-byte file lands at a quarter of the
// song.
int MidiSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    MidiReader* midi = AsMidi(reader);
    if (!midi->Synth)
        return ERR_NOTSUPPORTED;
    int64_t target = time;
    if (time < 0) {
        const FilePos fileSize = reader->Buffer.FileSize;
        const Tick duration = reader->Duration;
        if (position < 0 || fileSize < 0 || duration < 0)
            return ERR_NOTSUPPORTED;
        // A position past the end goes to the end.
        target = fileSize ? MulDiv128(duration, std::min(position, fileSize), fileSize) : 0;
    }
    // Rounds to the nearest frame, so the packet times after the seek continue from the requested
    // time.
    const int64_t frame = (target * midi->SynthRate + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
    // Once the song has played out, IsPlaying is false and MidiStreamProcess would send the end
    // again; rewinding comes before the seek.
    if (!midi->Kit.IsPlaying(midi->Synth))
        midi->Kit.Rewind(midi->Synth);
    const int64_t ms = std::min<int64_t>(target * kMidiMsPerSecond / TICKS_PER_SECOND, UINT32_MAX);
    if (MidiKitResult(midi->Kit.Seek(midi->Synth, uint32_t(ms))) != 0)
        return ERR_NOTSUPPORTED;
    // Queued packets and RenderPos change only after the kit has accepted the seek, so a refused
    // seek leaves both as they were.
    ReaderFlushQueues(reader);
    midi->RenderPos = frame;
    return 0;
}

int MidiStreamProcess(ReaderNode* reader, ReaderStream* stream) {
    MidiReader* midi = AsMidi(reader);
    // A packet still waiting points into RenderBuffer, so it has to be offered again before the
    // next Render overwrites its samples.
    if (stream->State != STREAM_IDLE) {
        const int answer = ReaderStreamSendPacket(reader, stream);
        if (answer == ERR_BUFFERFULL || answer == ERR_SYNCHRONIZED)
            return answer;
    }
    if (!midi->Kit.IsPlaying(midi->Synth))
        return ReaderStreamSendEnd(reader, stream);
    if (MidiKitResult(midi->Kit.Render(midi->Synth, reinterpret_cast<int16_t*>(midi->RenderBuffer))) != 0)
        return ERR_INVALIDDATA;
    Packet* packet = &stream->Offer;
    memset(packet, 0, sizeof(*packet));
    packet->Data[0] = midi->RenderBuffer;
    // A 512-frame block gives 2048 bytes, and the packet after it is stamped with the time of
    // frame 512.
    packet->Length = midi->BlockFrames * midi->SynthFrameBytes;
    packet->RefTime = FrameTime(midi->RenderPos, midi->SynthRate);
    packet->Key = 1;
    stream->State = STREAM_PACKET_WAITS;
    stream->LastTime = packet->RefTime;
    midi->RenderPos += midi->BlockFrames;
    const int answer = ReaderStreamSendPacket(reader, stream);
    // A packet that could not be delivered yet is no failure: the stream state keeps it waiting,
    // and the next call offers it again.
    return answer == ERR_BUFFERFULL || answer == ERR_NEEDMOREDATA ? 0 : answer;
}

// No packets are parsed from the input.
int MidiFillQueue(ReaderNode*, ByteReader*) { return 0; }
int MidiReadPacket(ReaderNode*, ByteReader*, ReaderPacket*) { return ERR_ENDOFFILE; }
// Packets borrow RenderBuffer, which is reused for the next block and freed in MidiDone, so
// nothing is released per packet.
void MidiStreamSent(ReaderNode*, ReaderStream*) {}

}  // namespace

int MidiKitResult(int kit) {
    // Negative codes and codes past the table's last entry share one answer, which keeps the
    // lookup within bounds.
    if (kit < 0 || size_t(kit) >= std::size(kMidiKitResults))
        return MIDI_KIT_UNKNOWN_RESULT;
    return kMidiKitResults[kit];
}

const NodeMeta MidiReaderClassTable[] = {
    NM_CLASS(CLASS_MELO),
    NM_SIZE(sizeof(MidiReader)),
    NM_CREATE(MidiCreate),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/midi"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mid:A"),
    NM_DEFAULT_FN(ReaderNode, Init, MidiInit),
    NM_DEFAULT_FN(ReaderNode, Done, MidiDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, MidiSeek),
    NM_DEFAULT_FN(ReaderNode, FillQueue, MidiFillQueue),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, MidiReadPacket),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, MidiStreamProcess),
    NM_DEFAULT_FN(ReaderNode, StreamSent, MidiStreamSent),
    NM_END(CLASS_FMTB),
};
