// The metadata reader over the scripted demuxer: both ways an owner drives it, the facts and
// the tags that codecs report per stream, the reader settings a URL leads to, files nobody
// reads, a failing device and a codec that asks to be replaced.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/meta_facts.h"
#include "engine/meta_reader.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "tests/engine/flow_test_support.h"
#include "tests/engine/meta_reader_test_stream.h"
#include "tests/engine/probe_filter_read.h"
#include "tests/engine/scripted_demuxer.h"

namespace {

constexpr FourCC CLASS_TMDC = FCC("TMDC");   // decodes the demuxer's audio into PCM
constexpr FourCC CLASS_TMDR = FCC("TMDR");   // takes the same audio, then asks to be replaced
constexpr FourCC TAG_TEST = FCC("TIT2");
// Bounds each stepping loop, so a reader that never finishes fails its test instead of hanging it.
constexpr int kMetaMaxSteps = 100000;

// The codec node must stay the first member, because AsTestCodec casts between the two, and the
// class tables give this struct's size to NM_SIZE. Packets lets both process functions act on the
// first packet alone.
struct MetaTestCodec {
    CodecNode Codec;
    int Packets;
};

MetaTestCodec* AsTestCodec(CodecNode* codec) { return reinterpret_cast<MetaTestCodec*>(codec); }

// Gives 44100 Hz stereo PCM whatever the input format is. PACKET_NONE means the input was taken
// away; that is accepted too, without setting an output format.
int MetaCodecUpdate(CodecNode* codec) {
    if (codec->InFormat.Type == PACKET_NONE)
        return 0;
    codec->OutFormat = PcmFormat(44100, 2);
    return 0;
}

int MetaCodecProcess(CodecNode* codec, const Packet* packet, const FlowState* state) {
    if (!packet)
        return state ? 0 : 1;
    // Reports the title once, on the first packet, through the callback its owner installed. The
    // index is whatever the owner put into Extra, which is how the tag gets tied to a stream.
    if (AsTestCodec(codec)->Packets++ == 0 && codec->Meta.Fn)
        codec->Meta.Fn(codec->Meta.User, TAG_TEST, int(codec->Meta.Extra), u"Sung Title");
    // Nothing is decoded: the output is the input packet itself, still pointing at the caller's
    // data.
    codec->Output = *packet;
    return 0;
}

// Asks its owner for a replacement on the first packet and gives nothing.
int MetaReplacedProcess(CodecNode* codec, const Packet* packet, const FlowState* state) {
    if (!packet)
        return state ? 0 : 1;
    if (AsTestCodec(codec)->Packets++ == 0 && codec->Owner.Target) {
        // Names this node and its input pin, so the owner knows which connection to fill with
        // another codec. It is sent to the parameter the owner registered as Owner.Id.
        const ParamRef request{&codec->Base, CODEC_INPUT};
        NodeSet(codec->Owner.Target, codec->Owner.Id, &request, sizeof(request));
    }
    // Returned without another look at the codec, because the owner may take this node out of its
    // graph while it answers the request.
    return ERR_NEEDMOREDATA;
}

const NodeMeta MetaTestCodecTable[] = {
    NM_CLASS(CLASS_TMDC),
    NM_SIZE(sizeof(MetaTestCodec)),
    NM_PRIORITY(100),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0055"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, MetaCodecUpdate),
    NM_DEFAULT_FN(CodecNode, Process, MetaCodecProcess),
    NM_END(CLASS_CODC),
};

// Takes the same content type as TMDC with a higher priority, 200 against 100, so it is chosen
// first when both classes are registered and TMDC is left as the replacement.
const NodeMeta MetaReplacedCodecTable[] = {
    NM_CLASS(CLASS_TMDR),
    NM_SIZE(sizeof(MetaTestCodec)),
    NM_PRIORITY(200),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0055"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, MetaCodecUpdate),
    NM_DEFAULT_FN(CodecNode, Process, MetaReplacedProcess),
    NM_END(CLASS_CODC),
};

// Widens character by character, which is enough for digits and a minus sign.
std::u16string ToU16(int value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// A stream filter that takes inputs starting with "WRAP" and passes on what follows.
constexpr FourCC CLASS_TMFL = FCC("TMFL");
// Both the prefix check and the shift between the filter's positions and those of its input depend
// on this length.
constexpr size_t kWrapBytes = 4;

// Base must stay first for the cast in AsWrap. The probe is a pointer so that the node remains
// plain data: WrapCreate makes the vector and WrapDelete frees it. ProbeRead counts the probe
// bytes already handed out; once it reaches the probe's size, reads go to Input.
struct MetaWrapFilter {
    Node Base;
    Node* Input;
    int Scouting;
    std::vector<uint8_t>* Probe;   // what the input gave already, past the prefix
    size_t ProbeRead;
};

MetaWrapFilter* AsWrap(Node* node) { return reinterpret_cast<MetaWrapFilter*>(node); }

int WrapCreate(Node* node) {
    AsWrap(node)->Probe = new std::vector<uint8_t>();
    return 0;
}

void WrapDelete(Node* node) { delete AsWrap(node)->Probe; }

// Takes a copy of the bytes already read from the input and starts reading them from the front. It
// has to come before the input is set, since WrapInputSet decides by these bytes.
int WrapSetProbe(Node* node, int, const void* value, size_t size) {
    MetaWrapFilter* f = AsWrap(node);
    const auto* bytes = static_cast<const uint8_t*>(value);
    f->Probe->assign(bytes, bytes + size);
    f->ProbeRead = 0;
    return 0;
}

// Runs once the input is stored, and its answer decides whether the filter is used. Taking the
// input away is accepted. Otherwise the probe must begin with the prefix, and a probe shorter than
// 4 bytes is refused before the compare could read past its end.
int WrapInputSet(Node* node) {
    MetaWrapFilter* f = AsWrap(node);
    if (!f->Input)
        return 0;
    if (f->Probe->size() < kWrapBytes || memcmp(f->Probe->data(), "WRAP", kWrapBytes) != 0)
        return ERR_INVALIDDATA;
    // Cuts the prefix off, so readers behind the filter never see it: a probe of 4096 bytes leaves
    // 4092 to hand out.
    f->Probe->erase(f->Probe->begin(), f->Probe->begin() + kWrapBytes);
    return 0;
}

// Hands out the rest of the probe first and goes on with the input, which already stands behind
// those bytes; ProbeRead is advanced through the pointer.
int WrapRead(Node* node, void* buffer, size_t count, size_t* read) {
    MetaWrapFilter* f = AsWrap(node);
    return ProbeThenInputRead(f->Probe->data(), f->Probe->size(), &f->ProbeRead, f->Input, buffer,
                              count, read);
}

// Translates between positions past the prefix and positions in the input. A seek to 100 from the
// start goes to 104 in the input and is reported as 100; a negative result is an error and is
// passed on as it is.
FilePos WrapSeek(Node* node, FilePos position, int origin) {
    MetaWrapFilter* f = AsWrap(node);
    // A relative seek by zero asks for the position. While probe bytes are left, the input is
    // already further on, so the answer is the number of bytes handed out and nothing moves.
    if (origin == 1 && position == 0 && f->ProbeRead < f->Probe->size())
        return FilePos(f->ProbeRead);
    // Marks the probe as used up before the input moves; otherwise the next read would still give
    // bytes from the old place.
    f->ProbeRead = f->Probe->size();
    const FilePos at = StreamSeek(f->Input, origin == 0 ? position + FilePos(kWrapBytes) : position, origin);
    return at < 0 ? at : at - FilePos(kWrapBytes);
}

// The prefix check hangs on the step after STREAM_INPUT is stored, so WrapInputSet finds the new
// input in the struct. Scouting is merely stored, for the test to look at.
const NodeMeta MetaWrapFilterTable[] = {
    NM_CLASS(CLASS_TMFL),
    NM_SIZE(sizeof(MetaWrapFilter)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"tdx:V"),
    NM_CREATE(WrapCreate),
    NM_DELETE(WrapDelete),
    NM_STORE(STREAM_INPUT, TYPE_NODE, MetaWrapFilter, Input),
    NM_AFTERSET(STREAM_INPUT, WrapInputSet),
    NM_STORE(STREAM_SCOUTING, TYPE_BOOL, MetaWrapFilter, Scouting),
    NM_SET(STREAM_PROBE, WrapSetProbe),
    NM_SLOT(StreamVtable, Read, WrapRead),
    NM_SLOT(StreamVtable, Seek, WrapSeek),
    NM_END(CLASS_STRP),
};

// A reader that reads on past the probe and then refuses the file.
constexpr FourCC CLASS_TMRF = FCC("TMRF");

// The result of the read does not matter; its purpose is to move the input past the probe, so that
// the next reader gets wrong data unless the position is put back.
int RefuseAfterReading(ReaderNode* reader) {
    uint8_t skipped[8192];
    StreamRead(reader->Input, skipped, sizeof(skipped), nullptr);
    return ERR_INVALIDDATA;
}

// Claims the same extension as the scripted demuxer with a priority high enough to be tried before
// it.
const NodeMeta MetaRefusingReaderTable[] = {
    NM_CLASS(CLASS_TMRF),
    NM_SIZE(sizeof(ReaderNode)),
    NM_PRIORITY(5000),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"tdx:V"),
    NM_DEFAULT_FN(ReaderNode, Init, RefuseAfterReading),
    NM_END(CLASS_FMTB),
};

// Notification handler that counts its calls in the int that user points to.
int CountCall(void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

// Fixture around one metadata reader. A test puts file contents into MetaTestFiles under a URL,
// opens it with SetUrl, steps the node with Loop or FormatManagerProcess, and looks at the outcome
// through Tag and State. The file table is shared between tests, so TearDown empties it, after
// deleting the node whose streams read from it.
struct MetaReaderTest : DemuxerTest {
    void SetUp() override {
        DemuxerTest::SetUp();
        node.Register(FormatManagerTable);
        node.Register(MetaTestStreamTable);
    }
    void TearDown() override {
        if (mtrd)
            NodeDelete(mtrd);
        MetaTestFiles().clear();
        DemuxerTest::TearDown();
    }
    // A second of video and audio in 40 packets each, at 20000 bytes a second.
    static std::vector<uint8_t> TwoStreamFile() {
        std::vector<ScriptedPacket> packets;
        for (int i = 0; i < 40; ++i) {
            // Multiplied before dividing, so the rounding does not add up: at 16384 ticks a second
            // the last packet is at 39 * 16384 / 40 = 15974, while 39 times the rounded step of
            // 409 would give 15951.
            const Tick time = i * TICKS_PER_SECOND / 40;
            packets.push_back({0, time, 1, std::string(250, char('v'))});
            packets.push_back({1, time, 1, std::string(250, char('a'))});
        }
        // The declared rates agree with the packets: 40 packets of 250 bytes make 10000 bytes for
        // the one second of each stream.
        return DemuxerInput({{PACKET_VIDEO, 10000}, {PACKET_AUDIO, 10000}}, packets);
    }
    // Creates the reader on first use and keeps it, so a second call opens another file in the
    // same node. The size passed on is in bytes and includes the terminating zero.
    int SetUrl(const std::u16string& url) {
        if (!mtrd)
            mtrd = NodeCreate(CLASS_MTRD);
        return NodeSet(mtrd, FMNG_URL, url.c_str(), (url.size() + 1) * sizeof(char16_t));
    }
    // Steps while the reader answers 0; the first other answer.
    int Loop(std::vector<int>* answers = nullptr) {
        for (int i = 0; i < kMetaMaxSteps; ++i) {
            const int r = FormatManagerProcess(mtrd);
            if (answers)
                answers->push_back(r);
            // A device error does not end the loop either; stepping goes on as after a 0. If the
            // steps run out, the 0 returned below fails the callers' check for an end.
            if (r != 0 && r != ERR_DEVICEERROR)
                return r;
        }
        return 0;
    }
    std::u16string Tag(FourCC key, int index) {
        WChar text[64];
        return FormatManagerGetTag(mtrd, key, index, text, 64) ? std::u16string(text) : u"none";
    }
    MetaReaderNode* State() { return AsMetaReader(mtrd); }

    Node* mtrd = nullptr;
};

TEST_F(MetaReaderTest, AnOwnerLoopingUntilTheEndReadsFactsAndCodecTags) {
    node.Register(MetaTestCodecTable);
    MetaTestFiles()[u"mtrdtest://host/two.tdx"].Data = TwoStreamFile();
    int loops = 0;
    int loaded = 0;
    mtrd = NodeCreate(CLASS_MTRD);
    // Subscribed before the URL is set, because the first notification already comes while it is
    // being set: loops is 1 right after SetUrl.
    NodeSubscribe(mtrd, FMNG_PROCESSLOOP, CountCall, &loops);
    NodeSubscribe(mtrd, FMNG_LOADED, CountCall, &loaded);
    ASSERT_EQ(SetUrl(u"mtrdtest://host/two.tdx"), 0);
    EXPECT_EQ(loops, 1);
    const int r = Loop();
    // Either answer counts as having reached the end.
    EXPECT_TRUE(r == ERR_ENDOFFILE || r == ERR_SYNCHRONIZED) << r;
    EXPECT_EQ(loaded, 1);
    Tick duration = -1;
    // The expected text is taken from the open reader itself, so the test compares the tag with
    // its source and not with a fixed number.
    ASSERT_EQ(NodeGet(State()->Reader, READER_DURATION, &duration, sizeof(duration)), 0);
    EXPECT_EQ(Tag(FACT_DURATION, -1), std::u16string(u"") + ToU16(duration));
    EXPECT_EQ(Tag(FACT_STREAMS, -1), u"2");
    EXPECT_EQ(Tag(FACT_TYPE, 0), u"1");
    EXPECT_EQ(Tag(FACT_TYPE, 1), u"2");
    EXPECT_EQ(Tag(FACT_CODEC, 1), u"TMDC");
    // The codec of stream 1 reports as stream 2: index -1 finds it all the same.
    EXPECT_EQ(Tag(TAG_TEST, 2), u"Sung Title");
    EXPECT_EQ(Tag(TAG_TEST, -1), u"Sung Title");
    EXPECT_EQ(Tag(TAG_TEST, 1), u"none");
    ASSERT_NE(State()->AudioOut, nullptr);
    EXPECT_EQ(NodeGetClassId(State()->AudioOut), CLASS_NULA);
    // Once reported the graph stands still: reads end with nothing to do, and no second report.
    int after = 0;
    // A few more steps may still have work to do, so this runs until the node answers that nothing
    // is left, and then checks that "Loaded" was not sent a second time.
    for (int i = 0; i < kMetaMaxSteps && after != ERR_UNHANDLED; ++i)
        after = FormatManagerProcess(mtrd);
    EXPECT_EQ(after, ERR_UNHANDLED);
    EXPECT_EQ(loaded, 1);
}

// The library's other way: it waits for "Loaded", reads the facts there and closes.
struct LoadedOwner {
    Node* Mtrd;
    std::u16string Duration;
    int Calls = 0;
};

// Closes the file from inside the reader's own notification, so the node has to cope with its
// graph going away before the handler returns.
int ReadAndClose(void* user) {
    auto* owner = static_cast<LoadedOwner*>(user);
    ++owner->Calls;
    WChar text[32];
    // The text is fetched before the URL is set, because the tags go away with the file; the test
    // finds no stream count afterwards.
    if (FormatManagerGetTag(owner->Mtrd, FACT_DURATION, -1, text, 32))
        owner->Duration = text;
    const WChar none[] = u"";
    NodeSet(owner->Mtrd, FMNG_URL, none, sizeof(none));
    return 0;
}

TEST_F(MetaReaderTest, AnOwnerWaitingForLoadedReadsTheFactsAndClosesThere) {
    node.Register(MetaTestCodecTable);
    MetaTestFiles()[u"mtrdtest://host/two.tdx"].Data = TwoStreamFile();
    mtrd = NodeCreate(CLASS_MTRD);
    LoadedOwner owner{mtrd, u"", 0};
    NodeSubscribe(mtrd, FMNG_LOADED, ReadAndClose, &owner);
    ASSERT_EQ(SetUrl(u"mtrdtest://host/two.tdx"), 0);
    int r = 0;
    // Steps on past the close, until the node reports that it has nothing to do. Stepping a node
    // whose file was closed by its owner must be harmless.
    for (int i = 0; i < kMetaMaxSteps && r != ERR_UNHANDLED; ++i)
        r = FormatManagerProcess(mtrd);
    EXPECT_EQ(r, ERR_UNHANDLED);
    EXPECT_EQ(owner.Calls, 1);
    EXPECT_FALSE(owner.Duration.empty());
    EXPECT_EQ(State()->Reader, nullptr);
    EXPECT_EQ(Tag(FACT_STREAMS, -1), u"none");
}

TEST_F(MetaReaderTest, AStreamFilterThatTakesTheInputIsScoutedAndReadThrough) {
    node.Register(MetaTestCodecTable);
    node.Register(MetaWrapFilterTable);
    // The same file twice, once behind the four prefix bytes. Both URLs have the extension the
    // filter claims, so the content alone decides whether it takes the input.
    std::vector<uint8_t> wrapped = {'W', 'R', 'A', 'P'};
    const std::vector<uint8_t> inner = TwoStreamFile();
    wrapped.insert(wrapped.end(), inner.begin(), inner.end());
    MetaTestFiles()[u"mtrdtest://host/wrapped.tdx"].Data = wrapped;
    MetaTestFiles()[u"mtrdtest://host/plain.tdx"].Data = inner;
    ASSERT_EQ(SetUrl(u"mtrdtest://host/wrapped.tdx"), 0);
    ASSERT_NE(State()->Input, nullptr);
    EXPECT_EQ(NodeGetClassId(State()->Input), CLASS_TMFL);
    // With a filter in place two nodes are kept: Input is the filter the readers use, RawInput the
    // stream below it.
    ASSERT_NE(State()->RawInput, nullptr);
    EXPECT_EQ(NodeGetClassId(State()->RawInput), CLASS_TMRS);
    EXPECT_EQ(AsWrap(State()->Input)->Scouting, 1);
    const int r = Loop();
    EXPECT_TRUE(r == ERR_ENDOFFILE || r == ERR_SYNCHRONIZED) << r;
    EXPECT_EQ(Tag(FACT_STREAMS, -1), u"2");
    // A filter that refuses leaves the plain input to the readers.
    ASSERT_EQ(SetUrl(u"mtrdtest://host/plain.tdx"), 0);
    EXPECT_EQ(NodeGetClassId(State()->Input), CLASS_TMRS);
    EXPECT_EQ(State()->RawInput, nullptr);
}

TEST_F(MetaReaderTest, AReaderThatReadOnAndRefusedLeavesTheInputAtTheProbesEnd) {
    node.Register(MetaTestCodecTable);
    node.Register(MetaRefusingReaderTable);
    MetaTestFile& file = MetaTestFiles()[u"mtrdtest://host/two.tdx"];
    file.Data = TwoStreamFile();
    ASSERT_EQ(SetUrl(u"mtrdtest://host/two.tdx"), 0);
    ASSERT_NE(State()->Reader, nullptr);
    // The refusing reader had its turn first; the scripted demuxer then opened the same input.
    EXPECT_EQ(NodeGetClassId(State()->Reader), CLASS_TDMX);
    ASSERT_FALSE(file.Seeks.empty());
    // 4096 is where the probe ends. The next reader gets the probe bytes again and carries on from
    // the input, so the input must stand right behind them; left where the refusing reader
    // stopped, a stretch of the file would be missing.
    EXPECT_EQ(file.Seeks[0], 4096);
    const int r = Loop();
    EXPECT_TRUE(r == ERR_ENDOFFILE || r == ERR_SYNCHRONIZED) << r;
    EXPECT_EQ(Tag(FACT_STREAMS, -1), u"2");
    EXPECT_EQ(Tag(FACT_CODEC, 1), u"TMDC");
}

// Global because the hook is a plain function that gets the reader and no user pointer. The test
// empties it before use.
std::vector<Node*> gWaitedReaders;

int RecordInputWait(Node* reader) {
    gWaitedReaders.push_back(reader);
    return 0;
}

TEST_F(MetaReaderTest, InputWithNothingYetIsWaitedForThroughTheContextsHook) {
    node.Register(MetaTestCodecTable);
    MetaTestFile& file = MetaTestFiles()[u"mtrdtest://host/two.tdx"];
    file.Data = TwoStreamFile();
    // Reads up to the probe's end succeed, so the file opens normally, and reads beyond it report
    // that no data has come yet.
    file.FailFrom = 4096;
    file.FailWith = ERR_NEEDMOREDATA;
    gWaitedReaders.clear();
    // The first round runs without a hook, which must work too. Its failed reads count in
    // FailedReads but leave no entry in gWaitedReaders, which is why the check below asks for at
    // least as many failed reads as waits.
    for (const InputWaitFn hook : {InputWaitFn(nullptr), InputWaitFn(RecordInputWait)}) {
        node.Ctx->InputWait = hook;
        ASSERT_EQ(SetUrl(u"mtrdtest://host/two.tdx"), 0);
        // A fixed number of steps, since this input never reaches an end.
        for (int i = 0; i < 200; ++i)
            FormatManagerProcess(mtrd);
    }
    node.Ctx->InputWait = nullptr;
    ASSERT_FALSE(gWaitedReaders.empty());
    EXPECT_GE(file.FailedReads, int(gWaitedReaders.size()));
    // The hook gets the reader that is starved, not the metadata reader around it. Entries come
    // from the second round alone, whose reader is still the current one.
    for (Node* reader : gWaitedReaders)
        EXPECT_EQ(reader, State()->Reader);
}

TEST_F(MetaReaderTest, AUrlNobodyReadsGivesNotSupportedAndNothingToDo) {
    // Longer than the 4096 bytes of the probe, so the refusal is not due to a short file. The
    // second URL fails earlier, for want of a stream for its scheme, yet must leave the node in
    // the same state.
    MetaTestFiles()[u"mtrdtest://host/noise.bin"].Data.assign(6000, 0x5a);
    for (const std::u16string url : {u"mtrdtest://host/noise.bin", u"noscheme://host/a.tdx"}) {
        SCOPED_TRACE(std::string(url.begin(), url.end()));
        EXPECT_EQ(SetUrl(url), ERR_NOTSUPPORTED);
        EXPECT_EQ(State()->Reader, nullptr);
        EXPECT_EQ(State()->Input, nullptr);
        EXPECT_EQ(FormatManagerProcess(mtrd), ERR_UNHANDLED);
    }
}

TEST_F(MetaReaderTest, ALongUrlIsOpenedWholeNeverCut) {
    // 16 + 1500 + 4 = 1520 characters, longer than each of the cut lengths tried below.
    const std::u16string url = u"mtrdtest://host/" + std::u16string(1500, u'a') + u".tdx";
    // A URL cut to a shorter buffer would name this file instead.
    for (const size_t cut : {size_t(255), size_t(259), size_t(1023)})
        MetaTestFiles()[url.substr(0, cut)].Data = TwoStreamFile();
    // The files under the cut names exist and the whole name does not, so "not found" proves that
    // the full URL was looked up. Adding the file under the whole name then makes the same call
    // succeed.
    EXPECT_EQ(SetUrl(url), ERR_FILENOTFOUND);
    MetaTestFiles()[url].Data = TwoStreamFile();
    EXPECT_EQ(SetUrl(url), 0);
}

TEST_F(MetaReaderTest, TheUrlDecidesAlignmentReadSizeAndSubtitleSearch) {
    // The process id keeps test runs that happen at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("nuvo_mtrd_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Audio only: a video stream turns the subtitle search off whatever the URL.
    std::vector<ScriptedPacket> packets;
    for (int i = 0; i < 10; ++i)
        packets.push_back({0, i * TICKS_PER_SECOND / 10, 1, std::string(250, char('a'))});
    const std::vector<uint8_t> file = DemuxerInput({{PACKET_AUDIO, 2500}}, packets);
    std::ofstream((dir / "local.tdx").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    MetaTestFiles()[u"mtrdtest://host/two.tdx"].Data = file;
    const std::string local = (dir / "local.tdx").string();
    // Writes the local path as a network share: "/tmp/d/local.tdx" loses its first slash, gets two
    // backslashes in front, and becomes "\\tmp\d\local.tdx" after the loop below.
    std::string share = "\\\\" + local.substr(1);
    for (char& c : share)
        c = c == '/' ? '\\' : c;
    struct Case {
        std::string Url;
        int Alignment;
        int AutoReadSize;
        int FindSubTitles;
    };
    // The share has the alignment and subtitle search of a local file but the automatic read size
    // of a URL, so the three settings cannot all hang on one local-or-remote test.
    for (const Case& c : {Case{"mtrdtest://host/two.tdx", 1, 1, 0}, Case{local, 4096, 0, 1},
                          Case{share, 4096, 1, 1}}) {
        SCOPED_TRACE(c.Url);
        ASSERT_EQ(SetUrl(std::u16string(c.Url.begin(), c.Url.end())), 0);
        Node* reader = State()->Reader;
        ASSERT_NE(reader, nullptr);
        // The starting values match none of the expected ones, so a NodeGet that fails and writes
        // nothing is noticed.
        int alignment = 0, autoRead = -1, subtitles = -1, blocks = 0;
        NodeGet(reader, READER_ALIGNMENT, &alignment, sizeof(alignment));
        NodeGet(reader, READER_AUTOREADSIZE, &autoRead, sizeof(autoRead));
        NodeGet(reader, READER_FINDSUBTITLES, &subtitles, sizeof(subtitles));
        NodeGet(reader, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        EXPECT_EQ(alignment, c.Alignment);
        EXPECT_EQ(autoRead, c.AutoReadSize);
        EXPECT_EQ(subtitles, c.FindSubTitles);
        EXPECT_EQ(blocks, 16);
    }
    // The file is closed before its directory is removed, and the pointer is cleared so that
    // TearDown does not delete the node again.
    NodeDelete(mtrd);
    mtrd = nullptr;
    std::filesystem::remove_all(dir);
}

TEST_F(MetaReaderTest, ACodecAskingToBeReplacedIsExcludedForTheFile) {
    node.Register(MetaTestCodecTable);
    node.Register(MetaReplacedCodecTable);
    MetaTestFiles()[u"mtrdtest://host/two.tdx"].Data = TwoStreamFile();
    ASSERT_EQ(SetUrl(u"mtrdtest://host/two.tdx"), 0);
    // Stream 1 is the audio stream. Its pin is read before the first step, while the codec with
    // the higher priority is still connected.
    const Pin first = [&] {
        Pin pin{};
        NodeGet(State()->Reader, READER_PIN + 1, &pin, sizeof(pin));
        return pin;
    }();
    ASSERT_NE(first.Target, nullptr);
    EXPECT_EQ(NodeGetClassId(first.Target), CLASS_TMDR);
    // The request comes on the first audio packet, in the middle of this loop; reaching the end
    // shows that playing went on with the replacement.
    const int r = Loop();
    EXPECT_TRUE(r == ERR_ENDOFFILE || r == ERR_SYNCHRONIZED) << r;
    EXPECT_EQ(Tag(FACT_CODEC, 1), u"TMDC");
    // The replaced node left the graph.
    for (size_t i = 0; i < ArrayCount<MetaGraphEntry>(&State()->GraphNodes); ++i)
        EXPECT_NE(NodeGetClassId(ArrayBegin<MetaGraphEntry>(&State()->GraphNodes)[i].Target),
                  CLASS_TMDR);
    // The class is remembered and not just the node, so a new search for the format cannot choose
    // TMDR again.
    ASSERT_EQ(ArrayCount<FourCC>(&State()->ExcludedCodecs), 1u);
    EXPECT_EQ(ArrayBegin<FourCC>(&State()->ExcludedCodecs)[0], CLASS_TMDR);
    // With every other class excluded too nothing can take its place.
    Pin now{};
    NodeGet(State()->Reader, READER_PIN + 1, &now, sizeof(now));
    ASSERT_NE(now.Target, nullptr);
    // Sends by hand the request a codec would send, this time naming the replacement. With TMDR
    // excluded already and TMDC now asking to go, no registered class is left for the format, and
    // the request is answered with an error.
    const ParamRef request{now.Target, CODEC_INPUT};
    EXPECT_EQ(NodeSet(mtrd, MTRD_GRAPH_REQUEST, &request, sizeof(request)), ERR_NOTSUPPORTED);
}

}  // namespace
