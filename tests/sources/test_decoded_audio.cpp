// The WavPack, FLAC and Musepack readers on files made by each format's own encoder: their PCM
// against the format's own decoder, packet times from the sample count, seeks by sample, tags,
// and input that is cut short or has no known length.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tags.h"
#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "sources/decoded_audio.h"
#include "tests/framework/node_test_context.h"
#include "tests/sources/reader_dump.h"
#if NUVO_HAVE_FLAC
#include "sources/flac_reader.h"
#endif
#if NUVO_HAVE_MUSEPACK
#include "sources/musepack_reader.h"
#endif
#if NUVO_HAVE_WAVPACK
#include "sources/wavpack_reader.h"
#endif

// Nothing to test in a build without any of the three libraries.
#if NUVO_HAVE_FLAC || NUVO_HAVE_WAVPACK || NUVO_HAVE_MUSEPACK
namespace {

using DecodedBytes = std::vector<uint8_t>;

constexpr int32_t kDecodedRate = 44100;
// Has to stay the frame number of the 2000 ms that the seek tests ask for: 2 * 44100. Changing
// either one alone breaks the sample comparison.
constexpr int64_t kDecodedSeekFrame = 88200;  // 2 s
constexpr FourCC CLASS_DECODED_NOLENGTH = FCC("TNOL");
// The largest ID3v2 tag read, header included.
constexpr uint32_t kDecodedId3V2Cap = 16 << 20;

// A file that cannot be opened gives an empty vector, not an error, so a missing fixture shows up
// as a failed open or a size mismatch in the test that uses it.
DecodedBytes DecodedFile(const std::string& name) {
    std::ifstream in(std::string(DECODED_AUDIO_FIXTURES) + "/" + name, std::ios::binary);
    return DecodedBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How the reference decode is stored and how our samples compare with it.
enum class RefKind {
    Raw16,      // 16-bit raw, equal
    Raw24Down,  // 24-bit raw; ours are 16-bit: reference >> 8
    Raw24Up,    // 24-bit raw; ours are 32-bit: reference << 8
    MpcWav,     // mpcdec's 16-bit WAV; ours >> 14 within 1
};

struct DecodedCase {
    const char* File;
    FourCC Class;
    const char* Ref;
    RefKind Kind;
    // Channels interleaved in the reference file. It may exceed the delivered count: s6.wv has six
    // in its reference and delivers two, and Expected then keeps the first two of each frame.
    int RefChannels;
    int Channels;   // delivered
    int Bits;       // delivered
};

// Reads a little-endian signed sample of 1 to 4 bytes; 0 bytes would shift by the full 32 bits.
int32_t LeSigned(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(p[i]) << (8 * i);
    // Moves the sample's sign bit up to bit 31 so that the arithmetic shift back copies it down.
    // The two bytes FE FF give 0xFFFE, shifted left by 16 that is 0xFFFE0000, and shifted back it
    // is -2.
    const int unused = 32 - 8 * bytes;
    return int32_t(value << unused) >> unused;
}

// The reference's samples in our output's scale, cut to the delivered channels.
std::vector<int32_t> Expected(const DecodedCase& c) {
    DecodedBytes ref = DecodedFile(c.Ref);
    size_t skip = 0;
    int bytes = 2;
    if (c.Kind == RefKind::MpcWav) {
        // The samples are taken to start right after a plain 44-byte WAV header; a reference with
        // extra chunks before its data would be read out of step.
        skip = 44;
    } else if (c.Kind != RefKind::Raw16) {
        bytes = 3;
    }
    std::vector<int32_t> out;
    const size_t frameBytes = size_t(bytes * c.RefChannels);
    // Steps by whole reference frames, all channels included, so dropped channels are skipped and
    // an incomplete frame at the end is left out.
    for (size_t at = skip; at + frameBytes <= ref.size(); at += frameBytes) {
        for (int ch = 0; ch < c.Channels; ++ch) {
            const int32_t v = LeSigned(&ref[at + size_t(ch * bytes)], bytes);
            // 24-bit 0x123456 becomes 0x1234 for 16-bit output and 0x12345600 for 32-bit output.
            // The left shift is done unsigned because shifting a negative signed value is not
            // defined in older C++ standards.
            out.push_back(c.Kind == RefKind::Raw24Down ? v >> 8
                          : c.Kind == RefKind::Raw24Up ? int32_t(uint32_t(v) << 8)
                                                       : v);
        }
    }
    return out;
}

// Splits the delivered bytes into samples of the case's width, still interleaved, so that they
// line up index by index with what Expected returns.
std::vector<int32_t> Delivered(const DecodedCase& c, const std::string& data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const size_t bytes = size_t(c.Bits / 8);
    std::vector<int32_t> out;
    for (size_t at = 0; at + bytes <= data.size(); at += bytes) {
        const int32_t v = LeSigned(p + at, int(bytes));
        // Brings 32-bit Musepack output down to the reference's 16-bit scale: 163840 >> 14 is 10.
        // The shift rounds down, which is one way to end up one step away from the reference.
        out.push_back(c.Kind == RefKind::MpcWav ? v >> 14 : v);
    }
    return out;
}

// The index of the first sample that differs by more than the case allows, -1 when none.
long FirstDifference(const DecodedCase& c, const std::vector<int32_t>& got,
                     const std::vector<int32_t>& want) {
    // The samples are subtracted as 64-bit values because the difference of two 32-bit samples can
    // overflow 32 bits. Only the common length is compared, so callers check that the sizes are
    // equal first.
    const int64_t tolerance = c.Kind == RefKind::MpcWav ? 1 : 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (std::abs(int64_t(got[i]) - int64_t(want[i])) > tolerance)
            return long(i);
    return -1;
}

// Multiplies before dividing and drops the fraction, so neighbouring frames can share a tick.
// Frame 88200 falls exactly on 2 * TICKS_PER_SECOND, which is why the seek test can ask for
// equality.
Tick FrameTime(int64_t frame) { return Tick(frame * TICKS_PER_SECOND / kDecodedRate); }

// A stream over memory that cannot tell its length, as a network input.
struct NoLengthStream {
    // Must stay the first member: the stream functions get a Node* and cast it to NoLengthStream*.
    Node Base;
    FilePos Position;
};

// Borrowed, and shared by every NoLengthStream. It has to be set before such a node is read and
// must point to live bytes until the node is deleted.
const DecodedBytes* gNoLengthData = nullptr;

// A short read delivers what is left together with ERR_ENDOFFILE: with 10 bytes left and 16
// wanted, 10 are copied, *read is 10 and the end is reported. Asking for exactly the 10 bytes
// returns 0, and the end comes with the next read.
int NoLengthRead(Node* node, void* buffer, size_t count, size_t* read) {
    auto* s = reinterpret_cast<NoLengthStream*>(node);
    // Seek accepts targets beyond the data, which would make the rest negative and, cast to
    // size_t, enormous. Clamping to 0 turns such a read into a plain end of file.
    const FilePos left = std::max<FilePos>(0, FilePos(gNoLengthData->size()) - s->Position);
    const size_t n = std::min(count, size_t(left));
    if (n)
        memcpy(buffer, gNoLengthData->data() + s->Position, n);
    s->Position += FilePos(n);
    *read = n;
    return n < count ? ERR_ENDOFFILE : 0;
}

FilePos NoLengthSeek(Node* node, FilePos position, int origin) {
    auto* s = reinterpret_cast<NoLengthStream*>(node);
    // Refusing to seek from the end is what hides the length: a reader cannot find it by seeking
    // there and asking for the position. A refused seek leaves the position as it was.
    if (origin == SEEK_FROM_END)
        return -1;
    const FilePos target = origin == SEEK_FROM_CURRENT ? s->Position + position : position;
    if (target < 0)
        return -1;
    s->Position = target;
    return target;
}

const NodeMeta NoLengthStreamTable[] = {
    NM_CLASS(CLASS_DECODED_NOLENGTH),
    NM_SIZE(sizeof(NoLengthStream)),
    NM_SLOT(StreamVtable, Read, NoLengthRead),
    NM_SLOT(StreamVtable, Seek, NoLengthSeek),
    NM_END(CLASS_STRM),
};

// What a hand-driven run saw at its consumer.
struct EndProbe {
    int Packets = 0;
    int Ends = 0;
};
// Global because a process function gets no pointer of the test's own. CallsToEnd clears it at its
// start, so the counts belong to the latest run and must be checked before the next one.
EndProbe gEndProbe;

// A null packet is the reader's end signal. Returning 0 accepts everything, so the reader is never
// held up by its consumer.
int CountToEnd(Node*, const Packet* packet, const FlowState*) {
    if (packet)
        ++gEndProbe.Packets;
    else
        ++gEndProbe.Ends;
    return 0;
}

// Answers as a full consumer does, so the reader has to keep its block and offer it again later.
int RefuseAll(Node*, const Packet*, const FlowState*) { return ERR_BUFFERFULL; }

inline DecodedBytes Joined(DecodedBytes a, const DecodedBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecodedAudioTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        ContextInitCharsets(node.Ctx);
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(node.Self());
        node.Register(ReaderClassTable);
        node.Register(NoLengthStreamTable);
#if NUVO_HAVE_FLAC
        node.Register(FlacReaderClassTable);
#endif
#if NUVO_HAVE_MUSEPACK
        node.Register(MusepackReaderClassTable);
#endif
#if NUVO_HAVE_WAVPACK
        node.Register(WavPackReaderClassTable);
#endif
    }
    void TearDown() override {
        // The global language table is cleared first so that it does not point at a table already
        // taken down.
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // The bytes are copied into `files` because the node is handed a bare pointer to them. Later
    // calls may move the vectors inside `files`, but their heap buffers stay where they are, so
    // earlier nodes remain valid. The caller deletes the node.
    Node* Memory(const DecodedBytes& bytes) {
        files.push_back(bytes);
        Node* input = NodeCreate(CLASS_MEMS);
        NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
        return input;
    }
    // Sets Class and KeepData itself, whatever the caller put there; the other options pass
    // through.
    DumpResult Run(const DecodedBytes& bytes, FourCC cls, DumpOptions options = {}) {
        options.Class = cls;
        options.KeepData = true;
        Node* input = Memory(bytes);
        DumpResult result = DumpReader(input, options);
        NodeDelete(input);
        return result;
    }
    // Drives the reader by hand until it answers its end: the process calls taken, or -1
    // when it has not ended within `limit`; ERR_* when it does not open.
    int CallsToEnd(Node* input, FourCC cls, int limit) {
        gEndProbe = EndProbe{};
        Node* readerNode = NodeCreate(cls);
        ReaderNode* reader = AsReader(readerNode);
        const int32_t blocks = 64;
        NodeSet(readerNode, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        // The result of opening doubles as the return value: an error skips the loop and is
        // returned as it is, while 0 goes on to count calls.
        int calls = NodeSet(readerNode, READER_INPUT, &input, sizeof(input));
        if (calls == 0) {
            const Pin pin{node.Self(), 0};
            const PinProcessFn fn = CountToEnd;
            // Each published stream gets a pin and the counting function.
            for (int i = 0; i < reader->PublishedCount; ++i) {
                NodeSet(readerNode, READER_PIN + i, &pin, sizeof(pin));
                NodeSet(readerNode, READER_PROCESS + i, &fn, sizeof(fn));
            }
            // From here -1 means "not ended yet"; it also keeps the loop going until Process
            // reports the end or the limit is reached.
            calls = -1;
            for (int i = 1; i <= limit && calls < 0; ++i) {
                int32_t inUse = 0;
                // Fills the buffer until Read returns something other than 0, at most 64 times,
                // before each Process call. The bound keeps a source that never stops from hanging
                // the test. Read's result is not examined further, since only Process decides that
                // the stream has ended.
                for (int k = 0; k < blocks && reader->Read(reader, blocks, &inUse) == 0; ++k) {
                }
                ReaderProcessState state{TIME_UNKNOWN, 0, 0, 0};
                if (reader->Process(reader, &state) == ERR_ENDOFFILE)
                    calls = i;
            }
        }
        // The input belongs to the caller, who deletes it after this returns, so it is detached
        // before the reader goes. This also runs when opening failed.
        Node* none = nullptr;
        NodeSet(readerNode, READER_INPUT, &none, sizeof(none));
        NodeDelete(readerNode);
        return calls;
    }

    NodeTestContext node;
    TextTable texts{};
    std::vector<DecodedBytes> files;
};

// GoogleTest accepts only letters, digits and underscores in these names, so f16.flac becomes
// f16_flac. The cast is needed because isalnum is undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<DecodedCase>& info) {
    std::string name = info.param.File;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// A library missing from the build takes its rows with it. The delivered width does not always
// follow the source: f24.flac comes out as 16 bits, s24.wv as 32.
const DecodedCase kDecodedCases[] = {
#if NUVO_HAVE_FLAC
    {"f16.flac", CLASS_FLAC, "f16.ref", RefKind::Raw16, 2, 2, 16},
    {"f16_noseek.flac", CLASS_FLAC, "f16_noseek.ref", RefKind::Raw16, 2, 2, 16},
    {"f24.flac", CLASS_FLAC, "f24.ref", RefKind::Raw24Down, 2, 2, 16},
    {"f6.flac", CLASS_FLAC, "f6.ref", RefKind::Raw16, 6, 6, 16},
#endif
#if NUVO_HAVE_WAVPACK
    {"s.wv", CLASS_WVPF, "s.ref", RefKind::Raw16, 2, 2, 16},
    {"s24.wv", CLASS_WVPF, "s24.ref", RefKind::Raw24Up, 2, 2, 32},
    {"s6.wv", CLASS_WVPF, "s6.ref", RefKind::Raw16, 6, 2, 16},
#endif
#if NUVO_HAVE_MUSEPACK
    {"s.mpc", CLASS_MPCF, "s_mpc.ref", RefKind::MpcWav, 2, 2, 32},
#endif
};

struct DecodedFileTest : DecodedAudioTest, ::testing::WithParamInterface<DecodedCase> {};

TEST_P(DecodedFileTest, DeliversWhatTheFormatsOwnDecoderGives) {
    const DecodedCase& c = GetParam();
    const DumpResult r = Run(DecodedFile(c.File), c.Class);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    const PacketFormat& f = r.Formats[0];
    EXPECT_EQ(f.Audio.FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.Audio.SampleRate, kDecodedRate);
    EXPECT_EQ(f.Audio.Channels, c.Channels);
    EXPECT_EQ(f.Audio.Bits, c.Bits);

    const std::vector<int32_t> want = Expected(c);
    ASSERT_EQ(r.Data.size(), 1u);
    const std::vector<int32_t> got = Delivered(c, r.Data[0]);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(FirstDifference(c, got, want), -1);

    const int64_t frames = int64_t(want.size()) / c.Channels;
    EXPECT_EQ(r.Duration, FrameTime(frames));
    // Every block is timed by the sample frames before it.
    int64_t frame = 0;
    for (const DumpPacket& p : r.Packets) {
        EXPECT_EQ(p.Time, FrameTime(frame)) << frame;
        EXPECT_TRUE(p.Key);
        // Bytes to sample frames: 4096 bytes of 16-bit stereo are 4096 / (2 * 16 / 8) = 1024
        // frames, so the next block must be timed FrameTime(1024). Working from the running total
        // keeps rounding from adding up.
        frame += p.Size / (c.Channels * c.Bits / 8);
    }
    EXPECT_EQ(frame, frames);
}

TEST_P(DecodedFileTest, SeekToTwoSecondsStartsAtItsSample) {
    const DecodedCase& c = GetParam();
    DumpOptions options;
    options.SeekMs = 2000;
    const DumpResult r = Run(DecodedFile(c.File), c.Class, options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.SeekTime, 2 * TICKS_PER_SECOND);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 2 * TICKS_PER_SECOND);
    std::vector<int32_t> want = Expected(c);
    // Drops whole frames, 88200 * 2 = 176400 values for stereo, so the reference must be longer
    // than two seconds. The rest is compared to its end, so landing even one frame off already
    // fails on the size.
    want.erase(want.begin(), want.begin() + long(kDecodedSeekFrame * c.Channels));
    const std::vector<int32_t> got = Delivered(c, r.Data[0]);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(FirstDifference(c, got, want), -1);
}

// A block the consumer refused is waiting when the seek comes: it must not go out after it
// with its old time.
TEST_P(DecodedFileTest, BlockWaitingAtASeekIsDropped) {
    const DecodedCase& c = GetParam();
    DumpOptions options;
    options.SeekMs = 2000;
    options.OnSettled = [](ReaderNode* reader) {
        PinProcessFn saved = nullptr;
        // The real consumer is swapped out for a single Process call and put back afterwards, so
        // the dump goes on receiving packets after the seek.
        NodeGet(&reader->Base, READER_PROCESS, &saved, sizeof(saved));
        const PinProcessFn refuse = RefuseAll;
        NodeSet(&reader->Base, READER_PROCESS, &refuse, sizeof(refuse));
        ReaderProcessState state{TIME_UNKNOWN, 0, 0, 0};
        reader->Process(reader, &state);
        NodeSet(&reader->Base, READER_PROCESS, &saved, sizeof(saved));
        // Proves that a refused block really is waiting; without one the test would pass without
        // testing anything.
        ASSERT_NE(reader->Streams[0]->State, STREAM_IDLE);
    };
    const DumpResult r = Run(DecodedFile(c.File), c.Class, options);
    ASSERT_EQ(r.Error, 0);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.SeekTime, 2 * TICKS_PER_SECOND);
    EXPECT_EQ(r.Packets[0].Time, 2 * TICKS_PER_SECOND);
}

// Cut short, or without a known length, the stream still ends within a bounded number of
// process calls.
TEST_P(DecodedFileTest, TruncatedOrUnsizedInputEnds) {
    const DecodedCase& c = GetParam();
    const DecodedBytes whole = DecodedFile(c.File);
    constexpr int kLimit = 3000;
    // The whole file, then cuts at three fifths and at one ninth of its length.
    for (const size_t cut : {whole.size(), whole.size() * 3 / 5, whole.size() / 9}) {
        const DecodedBytes part(whole.begin(), whole.begin() + long(cut));
        Node* input = Memory(part);
        const int sized = CallsToEnd(input, c.Class, kLimit);
        NodeDelete(input);
        // With a known length even the shortest cut must open and end, and the consumer must see
        // the end exactly once.
        EXPECT_GT(sized, 0) << cut;
        EXPECT_EQ(gEndProbe.Ends, sized > 0 ? 1 : 0) << cut;

        gNoLengthData = &part;
        Node* unsized = NodeCreate(CLASS_DECODED_NOLENGTH);
        const int calls = CallsToEnd(unsized, c.Class, kLimit);
        NodeDelete(unsized);
        gNoLengthData = nullptr;
        // Without a length a cut file may fail to open, which counts as an answer too; only
        // running into the limit is a failure. The whole file must open, deliver packets and end.
        EXPECT_NE(calls, -1) << "unsized " << cut;
        if (cut == whole.size()) {
            EXPECT_GT(calls, 0);
            EXPECT_GT(gEndProbe.Packets, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodedFileTest, ::testing::ValuesIn(kDecodedCases), CaseName);

// The first title wins; an empty string means that no title was reported.
inline std::u16string TitleOf(const DumpResult& r) {
    for (const auto& [tag, text] : r.Tags)
        if (tag == TAG_TITLE)
            return text;
    return u"";
}

#if NUVO_HAVE_FLAC
TEST_F(DecodedAudioTest, FlacReportsItsVorbisComments) {
    const DumpResult r = Run(DecodedFile("f16.flac"), CLASS_FLAC);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(TitleOf(r), u"Pink");
    bool artist = false;
    for (const auto& [tag, text] : r.Tags)
        artist |= tag == TAG_ARTIST && text == u"Noise";
    EXPECT_TRUE(artist);
}
#endif

#if NUVO_HAVE_WAVPACK
// An ID3v1 tag with a title.
DecodedBytes Id3V1(const char* title) {
    // ID3v1 is a fixed 128-byte block: "TAG", then a title field of 30 bytes, which `title` must
    // fit. The last byte is the genre, with 255 meaning none.
    DecodedBytes tag(128, 0);
    memcpy(tag.data(), "TAG", 3);
    memcpy(tag.data() + 3, title, strlen(title));
    tag[127] = 255;
    return tag;
}

TEST_F(DecodedAudioTest, WavPackReadsTheId3V1TagAtTheEnd) {
    const DecodedBytes plain = DecodedFile("s.wv");
    const DumpResult tagged = Run(Joined(plain, Id3V1("Trailer")), CLASS_WVPF);
    ASSERT_EQ(tagged.Error, 0);
    EXPECT_EQ(TitleOf(tagged), u"Trailer");
    // The tag must not leak into the audio: the decoded data has to equal that of the untagged
    // file.
    EXPECT_EQ(tagged.Data, Run(plain, CLASS_WVPF).Data);
}

TEST_F(DecodedAudioTest, FloatingPointWavPackIsRefused) {
    EXPECT_EQ(Run(DecodedFile("f32.wv"), CLASS_WVPF).Error, ERR_NOTSUPPORTED);
}
#endif

#if NUVO_HAVE_MUSEPACK
// An ID3v2.3 tag of `size` bytes after its header holding a title frame, the rest padding.
DecodedBytes Id3V2(const char* title, uint32_t size) {
    DecodedBytes tag = {'I', 'D', '3', 3, 0, 0};
    // The tag size is stored in four bytes of seven bits each, highest first, with the top bit
    // clear. 200 is 1 * 128 + 72 and gives 00 00 01 48.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(uint8_t((size >> shift) & 0x7f));
    // The frame's size counts the text and the encoding byte before it: 7 for "Leader". Only the
    // lowest size byte is filled in below, so a title can have at most 254 characters.
    const auto length = uint32_t(strlen(title) + 1);
    const uint8_t frame[] = {'T', 'I', 'T', '2', 0, 0, 0, uint8_t(length), 0, 0, 0};
    tag.insert(tag.end(), frame, frame + sizeof(frame));
    tag.insert(tag.end(), title, title + strlen(title));
    // Pads with zeros to the header's 10 bytes plus `size`. A `size` smaller than the title frame
    // would cut the frame off instead.
    tag.resize(10 + size_t(size), 0);
    return tag;
}

// An ID3v2 tag in front is read up to 16 MiB; a larger one is passed over unread. The audio
// is the same either way.
TEST_F(DecodedAudioTest, MusepackReadsAnId3V2TagInFrontUpToItsLimit) {
    const DecodedBytes plain = DecodedFile("s.mpc");
    const DumpResult bare = Run(plain, CLASS_MPCF);
    ASSERT_EQ(bare.Error, 0);
    // The middle case is exactly 16 MiB once its 10 header bytes are added, the largest tag still
    // read. The last one is over the limit, so no title is expected.
    struct {
        uint32_t Size;
        const char16_t* Title;
    } const cases[] = {{200, u"Leader"}, {kDecodedId3V2Cap - 10, u"Leader"}, {kDecodedId3V2Cap + 4096, u""}};
    for (const auto& c : cases) {
        const DumpResult r = Run(Joined(Id3V2("Leader", c.Size), plain), CLASS_MPCF);
        ASSERT_EQ(r.Error, 0) << c.Size;
        EXPECT_EQ(TitleOf(r), c.Title) << c.Size;
        EXPECT_EQ(r.Data, bare.Data) << c.Size;
        EXPECT_EQ(r.Duration, bare.Duration) << c.Size;
        // Frees the copies of up to 16 MiB after each round; Run has already deleted the nodes
        // that pointed into them.
        files.clear();
    }
}
#endif

// 26460000 samples at 44100 Hz are 600 s, and 10000000 / 600 = 16666.67 is cut to 16666. When the
// size or the length is unknown the answer is 0.
TEST(DecodedByteRate, WorksInSinglePrecisionFromLengthAndSize) {
    struct {
        FilePos Size;
        int64_t Samples;
        int32_t Channels, Bits, Rate, Want;
    } const cases[] = {
        {10000000, 26460000, 2, 16, 44100, 16666},  // 600 s of 16-bit stereo in 10 MB
        {10000000, 26460000, 1, 16, 44100, 4166},   // the formula's square of the frame bits
        {-1, 26460000, 2, 16, 44100, 0},            // no size
        {10000000, 0, 2, 16, 44100, 0},             // no length
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodedByteRate(c.Size, c.Samples, c.Channels, c.Bits, c.Rate), c.Want) << c.Channels;
}

}  // namespace
#endif
