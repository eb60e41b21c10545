/*
 * Supplies the streams, readers, playlist, decoders, outputs and clock from which a player graph
 * can be built without real media or devices. The shared state is gWorld: a test puts files,
 * scripts and refusals into it, and the classes write back what happened to them, such as opens,
 * seeks and reader starts. The stream serves a file's bytes, a reader takes a script index from
 * them, and the script says which streams are published; their codec ids then correspond to the
 * content types of the decoders below. The readers report the end of file at the first packet
 * read, so graphs are built and formats agreed on, but no media flows.
 */
#include "tests/player/player_test_classes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/audio_output.h"
#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/meta_facts.h"
#include "engine/tags.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "sources/playlists/playlist.h"
#include "tests/engine/probe_filter_read.h"

// The functions below use it without a null check, so it must be set before the first test node is
// made or opened. PlayerFixture sets it ahead of its nodes and clears it only after they are
// deleted.
TestWorld* gWorld = nullptr;

namespace {

constexpr size_t kUrlChars = 1024;

// PTST: a file of the world, by its whole URL.
struct TestStreamNode {
    // Base stays the first member here and in the other node structs: the As functions reinterpret
    // a Node pointer as the whole struct, which works only while both start at the same address.
    Node Base;
    // Borrowed from gWorld->Files, not owned: the file's entry must stay in the world while the
    // stream is open. Null means closed.
    const std::vector<uint8_t>* Data;
    FilePos Position;
    WChar Url[kUrlChars];
};

TestStreamNode* AsTestStream(Node* node) { return reinterpret_cast<TestStreamNode*>(node); }

// The state is reset first, so a failed open leaves a closed stream with no URL, and a null URL is
// simply a close. Only an open that finds its file is counted in Opens.
int TestStreamOpen(Node* node, const WChar* url, int) {
    TestStreamNode* s = AsTestStream(node);
    s->Data = nullptr;
    s->Position = 0;
    s->Url[0] = 0;
    if (!url)
        return 0;
    auto file = gWorld->Files.find(url);
    if (file == gWorld->Files.end())
        return ERR_FILENOTFOUND;
    ++gWorld->Opens[url];
    s->Data = &file->second;
    StrCopy(s->Url, kUrlChars, url);
    return 0;
}

// A short read delivers what is left and reports the end in the same call: with 10 bytes in the
// file and the position at 8, a read of 4 gives 2 bytes and ERR_ENDOFFILE. A read that ends
// exactly on the last byte still answers 0.
int TestStreamRead(Node* node, void* buffer, size_t count, size_t* read) {
    TestStreamNode* s = AsTestStream(node);
    size_t n = 0;
    // The position may stand beyond the end after a seek; the comparison keeps the subtraction
    // from wrapping round, and such a read gives no bytes.
    if (s->Data && s->Position < FilePos(s->Data->size()))
        n = std::min(count, size_t(FilePos(s->Data->size()) - s->Position));
    if (n)
        memcpy(buffer, s->Data->data() + s->Position, n);
    s->Position += FilePos(n);
    if (read)
        *read = n;
    return n < count ? ERR_ENDOFFILE : 0;
}

// Origin 1 counts from the current position, 2 from the end, and other values from the start. A
// target before the start answers -1 and leaves the position alone; one beyond the end is
// accepted.
FilePos TestStreamSeek(Node* node, FilePos position, int origin) {
    TestStreamNode* s = AsTestStream(node);
    const FilePos size = s->Data ? FilePos(s->Data->size()) : 0;
    const FilePos base = origin == 1 ? s->Position : origin == 2 ? size : 0;
    if (base + position < 0)
        return -1;
    s->Position = base + position;
    // Asking for the position (0 from the current one) is not a move, so it stays out of the
    // recorded seeks.
    if (position != 0 || origin != 1)
        gWorld->Seeks.push_back(s->Position);
    return s->Position;
}

int TestStreamBlocking(Node*, int) { return 0; }

int TestStreamGet(Node* node, int id, void* out, size_t size) {
    TestStreamNode* s = AsTestStream(node);
    switch (id) {
    case STREAM_LENGTH:
        // A URL in the world's Unsized list refuses its length even though the data is there,
        // which is how a test gets a stream of unknown size.
        if (!s->Data || std::count(gWorld->Unsized.begin(), gWorld->Unsized.end(), s->Url))
            return ERR_INVALIDPARAM;
        return ParamCopyOut(out, size, FilePos(s->Data->size()));
    case STREAM_URL:
        StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), s->Url);
        return 0;
    }
    return NodeGetSuper(node, CLASS_PTST)->Get(node, id, out, size);
}

// PFLT: passes its input through when the world lets it accept; the probe read from the input
// already comes first.
struct TestFilterNode {
    Node Base;
    Node* Input;
    uint8_t Probe[4096];
    size_t ProbeLength;
    size_t ProbeRead;
};

TestFilterNode* AsTestFilter(Node* node) { return reinterpret_cast<TestFilterNode*>(node); }

// A new probe restarts the reading of it. At most 4096 bytes are kept.
int TestFilterProbe(Node* node, int, const void* value, size_t size) {
    TestFilterNode* f = AsTestFilter(node);
    f->ProbeLength = std::min(size, sizeof(f->Probe));
    f->ProbeRead = 0;
    if (value)
        memcpy(f->Probe, value, f->ProbeLength);
    return 0;
}

int TestFilterCreate(Node*) {
    ++gWorld->FiltersMade;
    return 0;
}

// Runs after Input has been stored. Taking the input away (null) succeeds whatever the world says;
// only a real input can be refused, when FilterAccepts is off.
int TestFilterInput(Node* node) {
    auto* f = reinterpret_cast<TestFilterNode*>(node);
    return !f->Input || gWorld->FilterAccepts ? 0 : ERR_INVALIDDATA;
}

int TestFilterRead(Node* node, void* buffer, size_t count, size_t* read) {
    TestFilterNode* f = AsTestFilter(node);
    return ProbeThenInputRead(f->Probe, f->ProbeLength, &f->ProbeRead, f->Input, buffer, count,
                              read);
}

// Positions count from the start of the probe, which is the start of the input.
FilePos TestFilterSeek(Node* node, FilePos position, int origin) {
    TestFilterNode* f = AsTestFilter(node);
    // While part of the probe is unread the position is the count of probe bytes handed out, since
    // the input itself has its own position: 100 bytes read of a 4096 byte probe answers 100.
    // After that the input's position holds.
    if (origin == 1 && position == 0) {
        const FilePos at = StreamSeek(f->Input, 0, 1);
        return f->ProbeRead < f->ProbeLength ? FilePos(f->ProbeRead) : at;
    }
    // A real move marks the probe as used up, so that the next read comes from the input at its
    // new place and not from leftover probe bytes.
    f->ProbeRead = f->ProbeLength;
    return StreamSeek(f->Input, position, origin);
}

// PTRD and PTR2.
int RecordStart(ReaderNode* reader) {
    // The start is recorded before the magic is judged, so a reader that goes on to refuse the
    // file still shows up in Starts, with the input position it was given and the first four bytes
    // it saw. The fifth byte is consumed only after a matching magic; it is the script index, and
    // -1 says the magic was wrong.
    ByteReader* br = ReaderMain(reader);
    ReaderStart start{NodeGetClassId(&reader->Base), StreamSeek(reader->Input, 0, 1), {}};
    for (int i = 0; i < 4; ++i)
        start.First.push_back(char(br->ReadByte(br)));
    gWorld->Starts.push_back(start);
    return start.First == "PTRD" ? br->ReadByte(br) : -1;
}

// The format and the tags are filled in before ReaderStreamReady announces the stream. The one
// Codec value of the script goes where the type wants it: the format tag for audio, the FourCC for
// video, the subtitle format otherwise.
void PublishStream(ReaderNode* reader, const TestStream& spec) {
    ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
    if (!stream)
        return;
    stream->Format.Type = spec.Type;
    if (spec.Type == PACKET_AUDIO) {
        stream->Format.Audio.FormatTag = int(spec.Codec);
        stream->Format.Audio.Channels = 2;
        stream->Format.Audio.SampleRate = 44100;
    } else if (spec.Type == PACKET_VIDEO) {
        stream->Format.Video.PixelFormat.FourCC = spec.Codec;
        stream->Format.Video.Width = 64;
        stream->Format.Video.Height = 48;
    } else {
        stream->Format.Subtitle = spec.Codec;
    }
    if (!spec.Title.empty())
        ReaderReportTag(reader, TAG_TITLE, stream, spec.Title.c_str());
    if (!spec.Language.empty())
        ReaderReportTag(reader, TAG_LANGUAGE, stream, spec.Language.c_str());
    ReaderStreamReady(reader, stream);
}

int ScriptedInit(ReaderNode* reader) {
    // The index comes out of the file, so it is checked against the scripts of the world before
    // use. A file with index 3 in a world of three scripts is refused.
    const int index = RecordStart(reader);
    if (index < 0 || index >= int(gWorld->Scripts.size()))
        return ERR_INVALIDDATA;
    const ReaderScript& script = gWorld->Scripts[size_t(index)];
    ByteReader* br = ReaderMain(reader);
    // These bytes come on top of the five of the header and are read before Accept is looked at,
    // so a script can have the reader refuse a file after it has consumed part of it: ReadBytes
    // 100 takes 105 bytes in all.
    for (size_t i = 0; i < script.ReadBytes; ++i)
        br->ReadByte(br);
    if (!script.Accept)
        return ERR_INVALIDDATA;
    for (const TestStream& spec : script.Streams)
        PublishStream(reader, spec);
    if (!script.Redirect.empty())
        ReaderReportTag(reader, TAG_REDIRECT, nullptr, script.Redirect.c_str());
    reader->TimesAbsolute = 1;
    reader->Timeline = script.Timeline;
    return 0;
}

int ScriptedReadPacket(ReaderNode*, ByteReader*, ReaderPacket*) { return ERR_ENDOFFILE; }

int ScriptedSet(Node* node, int id, const void* value, size_t size) {
    // Noted before the base class handles it, so ids that the base refuses are recorded as well.
    gWorld->ReaderSets.push_back(id);
    return NodeGetSuper(node, CLASS_PTRD)->Set(node, id, value, size);
}

// Needs only the magic: the script index is read but not looked up, so this reader accepts files
// that the scripted one refuses, and it publishes no streams.
int RecordingInit(ReaderNode* reader) { return RecordStart(reader) < 0 ? ERR_INVALIDDATA : 0; }

// PPLS: the world's playlist, once the stream shows the magic.
int TestPlaylistInit(PlaylistNode* playlist) {
    const uint8_t* magic = TextReaderPeek(&playlist->Text, 4);
    return magic && memcmp(magic, "PPLS", 4) == 0 ? 0 : ERR_INVALIDDATA;
}

int TestPlaylistRead(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                     size_t titleCapacity, Tick* duration) {
    // Entry is moved on before it is used, so it must start at -1 for the first call to give
    // Playlist[0]. With two entries the third call reaches index 2 and ends the list.
    const size_t next = size_t(++playlist->Entry);
    if (next >= gWorld->Playlist.size())
        return ERR_ENDOFFILE;
    StrCopy(url, urlCapacity, gWorld->Playlist[next].c_str());
    if (title)
        StrCopy(title, titleCapacity, u"");
    if (duration)
        *duration = -1;
    return 0;
}

// Decoders: PCM out of audio, YV12 out of video; a class of the world's refusing list fails.
int TestDecoderUpdate(CodecNode* codec) {
    // Cleared before the checks, so a decoder that refuses its input, or has lost it, leaves no
    // old output format behind.
    PacketFormatClear(&codec->OutFormat);
    // An empty format is a disconnection and succeeds even for a class on the refusing list, so
    // the graph can be taken apart again.
    if (codec->InFormat.Type == PACKET_NONE)
        return 0;
    const FourCC cls = NodeGetClassId(&codec->Base);
    if (std::find(gWorld->Refusing.begin(), gWorld->Refusing.end(), cls) != gWorld->Refusing.end()) {
        // The reported error (ERR_INVALIDDATA) differs from the returned one (ERR_NOTSUPPORTED),
        // so a test can tell the decoder's own message from one made out of the result.
        if (gWorld->RefusalSaysWhy)
            ErrorReport(&codec->Base, CLASS_ERR, ERR_INVALIDDATA);
        return ERR_NOTSUPPORTED;
    }
    codec->OutFormat.Type = codec->InFormat.Type;
    if (codec->InFormat.Type == PACKET_AUDIO) {
        // Channels and sample rate carry over from the input; only the tag and the sample size
        // change. Stereo at 44100 with tag 0x0055 comes out as 16 bit stereo PCM at 44100.
        codec->OutFormat.Audio = codec->InFormat.Audio;
        codec->OutFormat.Audio.FormatTag = WAVE_FORMAT_PCM;
        codec->OutFormat.Audio.Bits = 16;
    } else {
        codec->OutFormat.Video = codec->InFormat.Video;
        codec->OutFormat.Video.PixelFormat.FourCC = FCC("YV12");
    }
    return 0;
}

int TestDecoderProcess(CodecNode*, const Packet*, const FlowState*) { return ERR_NEEDMOREDATA; }

// PAOA, PAOB and PVOU: outputs that take PCM or YV12; the audio ones own a PTMR clock, the video
// one a PVOI hardware IDCT.
struct TestOutputNode {
    Node Base;
    Pin In;
    PacketFormat InFormat;
    PinProcessFn InProcess;
    int Total;
    int Dropped;
    int Play;
    Node* Owned;
};

TestOutputNode* AsTestOutput(Node* node) { return reinterpret_cast<TestOutputNode*>(node); }

int TestOutputTake(Node*, const Packet*, const FlowState*) { return 0; }

// Runs once the new format is already stored. One function serves both kinds of output, so the
// base class decides whether PCM or YV12 is wanted; an empty format, the disconnection, suits
// both.
int TestOutputFormat(Node* node) {
    TestOutputNode* out = AsTestOutput(node);
    const PacketFormat& f = out->InFormat;
    const bool audio = NodeIsA(node, CLASS_AOUT);
    const bool ok = f.Type == PACKET_NONE ||
                    (audio && f.Type == PACKET_AUDIO && f.Audio.FormatTag == WAVE_FORMAT_PCM) ||
                    (!audio && f.Type == PACKET_VIDEO && f.Video.PixelFormat.FourCC == FCC("YV12"));
    if (ok)
        return 0;
    // The refused format was stored before this check, so it has to be removed again, or the pin
    // would still show a format the output does not take.
    PacketFormatClear(&out->InFormat);
    return ERR_INVALIDDATA;
}

// The clock belongs to the output: it is handed out through AOUT_TIMER and deleted by
// TestOutputDelete.
int TestAudioOutputCreate(Node* node) {
    AsTestOutput(node)->Owned = NodeCreate(CLASS_PTMR);
    return AsTestOutput(node)->Owned ? 0 : ERR_OUTOFMEMORY;
}

// PVOI: the hardware IDCT inside a video output; in the graph it counts as its output.
struct TestHardwareIdctNode {
    Node Base;
    Node* Output;
};

// The key is the address of the output that contains this node, so the two compare as one and the
// same in the graph.
int TestHardwareIdctKey(Node* node, int, void* out, size_t size) {
    Node* output = reinterpret_cast<TestHardwareIdctNode*>(node)->Output;
    const auto key = reinterpret_cast<uintptr_t>(output);
    return ParamCopyOut(out, size, key);
}

int TestVideoOutputCreate(Node* node) {
    Node* idct = NodeCreate(CLASS_PVOI);
    if (!idct)
        return ERR_OUTOFMEMORY;
    // A pointer back without ownership. The output owns the IDCT node and deletes it, so the
    // pointer does not outlive its target.
    reinterpret_cast<TestHardwareIdctNode*>(idct)->Output = node;
    AsTestOutput(node)->Owned = idct;
    return 0;
}

void TestOutputDelete(Node* node) { NodeDelete(AsTestOutput(node)->Owned); }

// PTMR: a clock that stands still at its time.
struct TestClockNode {
    Node Base;
    // Nothing here advances it, whatever Speed and Play hold; it changes only when TIMR_TIME is
    // set.
    Tick Time;
    Fraction Speed;
    int Play;
};

struct TestEqualizerNode {
    CodecNode Codec;
    int Use;
};

// The entries common to the three outputs, to be placed after an NM_CLASS. Total and Dropped are
// plain stored values that no function here counts up, so they stay as they are set.
#define TEST_OUTPUT_STORES                                                               \
    NM_SIZE(sizeof(TestOutputNode)), NM_PRIORITY(50),                                    \
    NM_STORE(OUTP_IN, TYPE_PIN, TestOutputNode, In),                                     \
    NM_STORE(OUTP_IN | PIN_FORMAT, TYPE_PACKETFORMAT, TestOutputNode, InFormat),         \
    NM_AFTERSET(OUTP_IN | PIN_FORMAT, TestOutputFormat),                                 \
    NM_STORE(OUTP_IN | PIN_PROCESS, TYPE_FUNCTION, TestOutputNode, InProcess),           \
    NM_READONLY(OUTP_IN | PIN_PROCESS),                                                  \
    NM_STORE(OUTP_TOTAL, TYPE_INT, TestOutputNode, Total),                               \
    NM_STORE(OUTP_DROPPED, TYPE_INT, TestOutputNode, Dropped),                           \
    NM_DEFAULT_FN(TestOutputNode, InProcess, TestOutputTake),                            \
    NM_DELETE(TestOutputDelete)

// The two audio outputs differ in nothing but their class id, so a test that switches from one to
// the other can tell them apart by class alone. The closing entry with the base class is left to
// the user of the macro.
#define TEST_AUDIO_OUTPUT(fourcc)                                                        \
    NM_CLASS(fourcc), TEST_OUTPUT_STORES,                                                \
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0001"),                              \
    NM_CREATE(TestAudioOutputCreate),                                                    \
    NM_STORE(AOUT_TIMER, TYPE_NODE, TestOutputNode, Owned)

// Also without a closing entry, because it is used both inside the long table, where NM_END_NEXT
// must follow, and in the family's separate tables, which close with NM_END.
#define TEST_DECODER(fourcc, types)                                                      \
    NM_CLASS(fourcc), NM_SIZE(sizeof(CodecNode)), NM_PRIORITY(100),                      \
    NM_STRING(CLASS_STRING_CONTENTTYPES, types),                                         \
    NM_DEFAULT_FN(CodecNode, UpdateInput, TestDecoderUpdate),                            \
    NM_DEFAULT_FN(CodecNode, Process, TestDecoderProcess)

// The replaceable decoders' tables: made once, kept for the program's life.
struct FamilyTables {
    // Seven entries: the six of TEST_DECODER and the closing NM_END. An entry added to the macro
    // needs a larger array here.
    std::array<std::array<NodeMeta, 7>, TEST_FAMILY_SIZE> Tables;
    FamilyTables() {
        for (int i = 0; i < TEST_FAMILY_SIZE; ++i)
            Tables[size_t(i)] = {TEST_DECODER(FamilyClass(i), u"acodec/0x0066"),
                                 NM_END(CLASS_CODC)};
    }
};

}  // namespace

// The number becomes two decimal digits, so 7 gives PR07 and 12 gives PR12; this holds for 0 to
// 99.
FourCC FamilyClass(int i) { return MakeFourCC('P', 'R', char('0' + i / 10), char('0' + i % 10)); }

void RegisterFamily(Node* module) {
    // Static, so that each fixture registers the same tables with its own module and the pointers
    // given out stay valid from one test to the next.
    static const FamilyTables family;
    for (const auto& table : family.Tables)
        ClassRegisterTable(module, table.data());
}

// The layout RecordStart expects: the magic, the script index in one byte (so 0 to 255), then
// filler. Sizes below 5 are raised to 5 to fit the header; script 2 with size 100 gives the magic,
// a 2 and 95 filler bytes.
std::vector<uint8_t> ScriptedFile(int script, size_t size) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, 5), 'x');
    memcpy(bytes.data(), "PTRD", 4);
    bytes[4] = uint8_t(script);
    return bytes;
}

// Only the magic matters, as the entries come from gWorld->Playlist. The length 5 leaves out the
// literal's closing zero.
std::vector<uint8_t> PlaylistFile() {
    const char text[] = "PPLS\n";
    return std::vector<uint8_t>(text, text + 5);
}

// One array holds many classes: each block opens with NM_CLASS and closes with its base class, by
// NM_END_NEXT when another block follows and by NM_END at the very end. PTRD and PTR2 claim the
// same extension with priorities 200 and 100, so both are candidates for a file and Starts shows
// which were tried. IDCT is an abstract base for PVOI, which lives inside the video output, and
// PIDC, which stands alone; the node parameter of PDCI is filtered to that base.
const NodeMeta PlayerTestClassTable[] = {
    NM_CLASS(CLASS_PTST),
    NM_SIZE(sizeof(TestStreamNode)),
    NM_STRING(CLASS_STRING_SCHEMES, u"simu,http,tcpserver"),
    NM_SLOT(StreamVtable, Open, TestStreamOpen),
    NM_SLOT(StreamVtable, Read, TestStreamRead),
    NM_SLOT(StreamVtable, Seek, TestStreamSeek),
    NM_SLOT(StreamVtable, Blocking, TestStreamBlocking),
    NM_SLOT(NodeVtable, Get, TestStreamGet),
    NM_END_NEXT(CLASS_STRM),

    NM_CLASS(CLASS_PFLT),
    NM_SIZE(sizeof(TestFilterNode)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ptr:V"),
    NM_CREATE(TestFilterCreate),
    NM_STORE(STREAM_INPUT, TYPE_NODE, TestFilterNode, Input),
    NM_AFTERSET(STREAM_INPUT, TestFilterInput),
    NM_SET(STREAM_PROBE, TestFilterProbe),
    NM_SLOT(StreamVtable, Read, TestFilterRead),
    NM_SLOT(StreamVtable, Seek, TestFilterSeek),
    NM_END_NEXT(CLASS_STRP),

    NM_CLASS(CLASS_PTRD),
    NM_SIZE(sizeof(ReaderNode)),
    NM_PRIORITY(200),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ptr:V"),
    NM_DEFAULT_FN(ReaderNode, Init, ScriptedInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ReaderSeekGeneric),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, ScriptedReadPacket),
    NM_SLOT(NodeVtable, Set, ScriptedSet),
    NM_END_NEXT(CLASS_FMTB),

    NM_CLASS(CLASS_PTR2),
    NM_SIZE(sizeof(ReaderNode)),
    NM_PRIORITY(100),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ptr:V"),
    NM_DEFAULT_FN(ReaderNode, Init, RecordingInit),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, ScriptedReadPacket),
    NM_END_NEXT(CLASS_FMTB),

    NM_CLASS(CLASS_PPLS),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ppl:P"),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, TestPlaylistRead),
    NM_DEFAULT_FN(PlaylistNode, Init, TestPlaylistInit),
    NM_END_NEXT(CLASS_FMTL),

    TEST_DECODER(CLASS_PDEC, u"acodec/0x0055"),
    NM_END_NEXT(CLASS_CODC),
    TEST_DECODER(CLASS_PDEV, u"vcodec/TVID"),
    NM_END_NEXT(CLASS_CODC),

    TEST_AUDIO_OUTPUT(CLASS_PAOA),
    NM_END_NEXT(CLASS_AOUT),
    TEST_AUDIO_OUTPUT(CLASS_PAOB),
    NM_END_NEXT(CLASS_AOUT),

    NM_CLASS(CLASS_PTMR),
    NM_SIZE(sizeof(TestClockNode)),
    NM_STORE(TIMR_TIME, TYPE_TICK, TestClockNode, Time),
    NM_STORE(TIMR_SPEED, TYPE_FRACTION, TestClockNode, Speed),
    NM_STORE(TIMR_PLAY, TYPE_BOOL, TestClockNode, Play),
    NM_END_NEXT(CLASS_TIMR),

    NM_CLASS(CLASS_IDCT),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_FLOW),
    NM_CLASS(CLASS_PVOI),
    NM_SIZE(sizeof(TestHardwareIdctNode)),
    NM_GET(GRAPH_KEY, TestHardwareIdctKey),
    NM_END_NEXT(CLASS_IDCT),
    NM_CLASS(CLASS_PIDC),
    NM_END_NEXT(CLASS_IDCT),

    NM_CLASS(CLASS_PVOU),
    TEST_OUTPUT_STORES,
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/YV12"),
    NM_CREATE(TestVideoOutputCreate),
    NM_STORE(VOUT_IDCT, TYPE_NODE, TestOutputNode, Owned),
    NM_STORE(VOUT_PLAY, TYPE_BOOL, TestOutputNode, Play),
    NM_END_NEXT(CLASS_VOUT),

    TEST_DECODER(CLASS_PDCI, u"vcodec/TIDC"),
    NM_PARAM(TEST_IDCT_PARAM, TYPE_NODE | PFLAG_OUTPUT),
    NM_CLASSFILTER(TEST_IDCT_PARAM, CLASS_IDCT),
    NM_STORE_DATA(TEST_IDCT_PARAM, TYPE_NODE),
    NM_END_NEXT(CLASS_CODC),

    NM_CLASS(CLASS_EQUA),
    NM_SIZE(sizeof(TestEqualizerNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(300),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0001"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, TestDecoderUpdate),
    NM_DEFAULT_FN(CodecNode, Process, TestDecoderProcess),
    NM_PARAM(EQ_USE, TYPE_BOOL),
    NM_STORE(EQ_USE, TYPE_BOOL, TestEqualizerNode, Use),
    NM_END(CLASS_CODC),
};
