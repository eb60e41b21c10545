// Opening Matroska files: the EBML header, SegmentInfo, the segment walk with SeekHead
// chains, elements reached through their positions, and the open's failures.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sources/matroska/matroska_internal.h"
#include "tests/sources/matroska/matroska_test_support.h"

namespace mkvtest {
namespace {

// One block for each of the two tracks, so a file yields two frames for every such cluster; the
// frame counts of 2 and 4 expected below come from this. The blocks sit at relative time 0, so
// both start at the cluster's timecode.
Bytes OpenTestCluster(uint64_t timecode = 0) {
    return Cluster(timecode, {SimpleBlock(1, 0, Filled(10)), SimpleBlock(2, 0, Filled(8))});
}

// One Tag around one SimpleTag, so a file whose tags were read reports a tag count of 1 and one
// whose tags were not reached reports 0.
Bytes OpenTestTags(std::string_view value = "Song") {
    return Master(ID_TAGS, {Master(ID_TAG, {Master(ID_SIMPLE_TAG, {Text(ID_TAG_NAME, "TITLE"),
                                                                   Text(ID_TAG_STRING, value)})})});
}

// One cue at time 0 for the cluster at position (relative to the segment's data).
Bytes OpenTestCues(uint64_t position = 0) {
    // The position takes a fixed 4 bytes, so the Cues have the same size for any cluster position
    // and later offsets can be summed from it.
    return Master(ID_CUES, {Master(ID_CUE_POINT, {UInt(ID_CUE_TIME, 0),
                                                  Master(ID_CUE_TRACK_POSITIONS,
                                                         {UInt(ID_CUE_TRACK, 1), UInt(ID_CUE_CLUSTER_POSITION, position, 4)})})});
}

// A SeekHead whose positions take 4 bytes each, so its size does not depend on them.
Bytes OpenTestSeekHead(const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    // The callers build a head twice: first with zero positions to learn its size, then with the
    // real ones. Both passes must list the same IDs, as each entry also holds the ID's own bytes.
    Bytes body;
    for (const auto& [id, position] : entries)
        Append(&body, Master(ID_SEEK, {Element(ID_SEEK_ID, Id(id)), UInt(ID_SEEK_POSITION, position, 4)}));
    return Element(ID_SEEKHEAD, body);
}

uint32_t OpenTestTagCount(MatroskaParser* parser) {
    const MatroskaTag* tags;
    uint32_t count;
    MatroskaGetTags(parser, &tags, &count);
    return count;
}

TEST(MatroskaOpen, RefusesASegmentWithoutHeaderAtZeroButTakesItElsewhere) {
    // The same segment is opened twice, so the place where reading starts is what decides between
    // refusal and success.
    Bytes segment = Segment({Info(), TwoTracks(), OpenTestCluster()});
    OpenedFile atZero(segment);
    EXPECT_EQ(atZero.parser, nullptr);
    EXPECT_STREQ(atZero.error, "First element in file is not EBML");
    // The three bytes in front are one small complete element, which puts the segment at offset 3,
    // and the open is told to begin there.
    OpenedFile later(Cat({Bytes{0xEC, 0x81, 0x00}, segment}), 3);
    ASSERT_NE(later.parser, nullptr) << later.error;
    EXPECT_EQ(MatroskaGetTrackCount(later.parser), 2u);
}

TEST(MatroskaOpen, ChecksTheEbmlHeader) {
    // An empty error text marks a header that must be accepted. The accepted rows sit right beside
    // refused ones: size length 8 passes and 9 does not, read version 2 passes and 3 does not, and
    // a header with no children at all passes.
    struct Case {
        Bytes header;
        const char* error;
    } cases[] = {
        {EbmlHeader("webm"), "Unsupported DocType: webm"},
        {EbmlHeader("Matroska"), "Unsupported DocType: Matroska"},
        {Master(ID_EBML, {UInt(ID_DOC_TYPE_READ_VERSION, 3)}), "File requires version 3 Matroska parser"},
        {Master(ID_EBML, {UInt(ID_EBML_MAX_SIZE_LENGTH, 9)}), "File has integers longer than 9"},
        {Master(ID_EBML, {UInt(0x42F2, 5)}), "File has identifiers longer than 5"},
        {Master(ID_EBML, {UInt(0x42F7, 2)}), "File requires version 2 EBML parser"},
        {Master(ID_EBML, {UInt(ID_EBML_MAX_SIZE_LENGTH, 8), UInt(ID_DOC_TYPE_READ_VERSION, 2)}), ""},
        {Master(ID_EBML, {}), ""},
        {Bytes{}, "Unexpected EOF at start of file"},
    };
    for (const Case& c : cases) {
        // The row without header bytes stands for an empty file, not for a segment lacking its
        // header, which would give another error.
        Bytes file = c.header.empty() ? Bytes{} : Cat({c.header, Segment({Info(), TwoTracks(), OpenTestCluster()})});
        OpenedFile f(file);
        EXPECT_STREQ(f.error, c.error);
        // Ties the two results together: a parser is returned exactly when the row expects no
        // error.
        EXPECT_EQ(f.parser != nullptr, c.error[0] == 0) << c.error;
    }
    // A valid header followed by some other element: the search for a segment runs out and the
    // open fails with its own message.
    OpenedFile noSegment(Cat({EbmlHeader(), Master(0xEC, {})}));
    EXPECT_STREQ(noSegment.error, "No segments found in the file");
}

TEST(MatroskaOpen, ReadsSegmentInfo) {
    const uint8_t uid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Duration counts in units of the timecode scale, so 2000.5 x 500000 gives 1000250000 ns.
    // Title is written twice to show that the later value replaces the earlier one.
    Bytes info = Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, 500000), Float(ID_DURATION, 2000.5),
                                  Element(ID_SEGMENT_UID, Bytes(uid, uid + 16)), Text(ID_TITLE, "A"),
                                  Text(ID_TITLE, "Title"), Text(0x4D80, "muxer")});
    Bytes audioOnly = Master(ID_TRACKS, {TrackEntry(2, 2, "A_TEST")});
    OpenedFile f(File({info, audioOnly, OpenTestCluster()}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaFileInfo* i = MatroskaGetFileInfo(f.parser);
    EXPECT_EQ(i->TimecodeScale, 500000u);
    EXPECT_EQ(i->Duration, 1000250000u);
    EXPECT_EQ(memcmp(i->SegmentUID, uid, 16), 0);
    EXPECT_STREQ(i->Title, "Title");
    EXPECT_STREQ(i->MuxingApp, "muxer");
    // A text element that the file does not hold stays null and does not become an empty string,
    // so users of the info must check for it.
    EXPECT_EQ(i->WritingApp, nullptr);
}

// A 32.32 duration times the scale overflows 64 bits beyond 2147 ms; the product is exact.
TEST(MatroskaOpen, KeepsLongDurationsExact) {
    // The rows lie on both sides of that limit: 2147 ms just fits and 5000 ms does not. The
    // quarter in 7200000.25 shows that the fraction survives (250000 ns), and 0.5 x 1 shows that a
    // part below one nanosecond is dropped, giving 0. Both fractions are exact in binary, so the
    // equality test is fair.
    struct Case {
        double duration;
        uint64_t scale;
        uint64_t ns;
    } cases[] = {
        {5000.0, 1000000, 5000000000ull},
        {7200000.25, 1000000, 7200000250000ull},
        {2147.0, 1000000, 2147000000ull},
        {0.5, 1, 0},
    };
    for (const Case& c : cases) {
        Bytes info = Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, c.scale), Float(ID_DURATION, c.duration)});
        OpenedFile f(File({info, Master(ID_TRACKS, {TrackEntry(2, 2, "A_TEST")}), OpenTestCluster()}));
        ASSERT_NE(f.parser, nullptr) << f.error;
        EXPECT_EQ(MatroskaGetFileInfo(f.parser)->Duration, c.ns) << c.duration;
    }
}

TEST(MatroskaOpen, RefusesBadSegmentInfo) {
    struct Case {
        Bytes info;
        const char* error;
    } cases[] = {
        {Master(ID_INFO, {Element(ID_SEGMENT_UID, Filled(8))}), "SegmentUID size is not 16 bytes"},
        {Master(ID_INFO, {Element(0x3CB923, Filled(17))}), "PrevUID size is not 16 bytes"},
        {Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, 0)}), "Segment timecode scale is zero"},
        {Master(ID_INFO, {Element(ID_DURATION, Filled(2))}), "Invalid float size in readFloat: 2"},
        {Bytes{}, "Couldn't find SegmentInfo"},
    };
    // The empty row leaves SegmentInfo out altogether while Tracks and a cluster remain, so the
    // missing element alone makes the open fail.
    for (const Case& c : cases) {
        OpenedFile f(File({c.info, TwoTracks(), OpenTestCluster()}));
        EXPECT_EQ(f.parser, nullptr);
        EXPECT_STREQ(f.error, c.error);
    }
}

// Info, Tracks, a SeekHead naming Cues and Tags after the clusters: found through positions.
TEST(MatroskaOpen, ReachesElementsAfterTheClustersThroughTheSeekHead) {
    // Placeholder positions: only this head's size is used, to place everything that follows it.
    Bytes head = OpenTestSeekHead({{ID_INFO, 0}, {ID_TRACKS, 0}, {ID_CLUSTER, 0}, {ID_CUES, 0}, {ID_TAGS, 0}});
    Bytes info = Info(), tracks = TwoTracks(), c1 = OpenTestCluster(), c2 = OpenTestCluster(40);
    Bytes tags = OpenTestTags();
    // Seek positions count from the segment's data, where the head itself is at 0, so Info starts
    // at head.size(). The sums must follow the order in which File receives the parts below.
    uint64_t infoAt = head.size(), tracksAt = infoAt + info.size(), clusterAt = tracksAt + tracks.size();
    Bytes cues = OpenTestCues(clusterAt);
    uint64_t cuesAt = clusterAt + c1.size() + c2.size(), tagsAt = cuesAt + cues.size();
    // Same IDs as the placeholder, so the size and with it every offset computed above still hold.
    head = OpenTestSeekHead({{ID_INFO, infoAt}, {ID_TRACKS, tracksAt}, {ID_CLUSTER, clusterAt},
                             {ID_CUES, cuesAt}, {ID_TAGS, tagsAt}});
    OpenedFile f(File({head, info, tracks, c1, c2, cues, tags}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(OpenTestTagCount(f.parser), 1u);
    EXPECT_EQ(f.parser->Cues.Count, 1u);
    // The parser keeps absolute file positions, so the segment's start has to be added to the
    // relative one.
    EXPECT_EQ(f.parser->Positions[MKV_POS_CLUSTER], f.parser->SegmentStart + clusterAt);
    EXPECT_EQ(f.Frames().size(), 4u);

    // Without the SeekHead the walk stops at the first cluster: no tags, no cues.
    OpenedFile linear(File({info, tracks, c1, c2, cues, tags}));
    ASSERT_NE(linear.parser, nullptr) << linear.error;
    EXPECT_EQ(OpenTestTagCount(linear.parser), 0u);
    EXPECT_EQ(linear.parser->Cues.Count, 0u);
}

// A at the start names B after the clusters, B names C, C names the tags; and a cycle A-B-A.
TEST(MatroskaOpen, FollowsSeekHeadChainsAndCutsCycles) {
    Bytes info = Info(), tracks = TwoTracks(), c1 = OpenTestCluster(), tags = OpenTestTags();
    // Lays out A, Info, Tracks, cluster, B, Cues, C, Tags. Each head is first built with zeros for
    // its size and rebuilt once the offsets are known. With cycle set, B names position 0, which
    // is A itself; nothing then names C, so the tags are out of reach and only the cues are
    // checked.
    auto layout = [&](bool cycle) {
        Bytes a = OpenTestSeekHead({{ID_INFO, 0}, {ID_TRACKS, 0}, {ID_CLUSTER, 0}, {ID_SEEKHEAD, 0}});
        Bytes b = OpenTestSeekHead({{ID_CUES, 0}, {ID_SEEKHEAD, 0}});
        Bytes c = OpenTestSeekHead({{ID_TAGS, 0}});
        uint64_t infoAt = a.size(), tracksAt = infoAt + info.size(), clusterAt = tracksAt + tracks.size();
        Bytes cues = OpenTestCues(clusterAt);
        uint64_t bAt = clusterAt + c1.size(), cuesAt = bAt + b.size(), cAt = cuesAt + cues.size();
        uint64_t tagsAt = cAt + c.size();
        a = OpenTestSeekHead({{ID_INFO, infoAt}, {ID_TRACKS, tracksAt}, {ID_CLUSTER, clusterAt}, {ID_SEEKHEAD, bAt}});
        b = OpenTestSeekHead({{ID_CUES, cuesAt}, {ID_SEEKHEAD, cycle ? 0 : cAt}});
        c = OpenTestSeekHead({{ID_TAGS, tagsAt}});
        return File({a, info, tracks, c1, b, cues, c, tags});
    };
    OpenedFile chain(layout(false));
    ASSERT_NE(chain.parser, nullptr) << chain.error;
    EXPECT_EQ(OpenTestTagCount(chain.parser), 1u);
    EXPECT_EQ(chain.parser->Cues.Count, 1u);
    OpenedFile cycle(layout(true));
    ASSERT_NE(cycle.parser, nullptr) << cycle.error;
    // A count of 1 also shows that the cues behind B were not taken a second time by going round
    // the cycle.
    EXPECT_EQ(cycle.parser->Cues.Count, 1u);
    EXPECT_EQ(cycle.Frames().size(), 2u);

    // A head may lead on to one other head, so the chain never branches. A second pointer fails
    // the open, while a cycle is merely cut.
    Bytes twice = OpenTestSeekHead({{ID_SEEKHEAD, 100}, {ID_SEEKHEAD, 200}});
    OpenedFile refused(File({twice, info, tracks, c1}));
    EXPECT_STREQ(refused.error, "SeekHead contains more than one SeekHead pointer");
}

TEST(MatroskaOpen, RefusesBadSeekEntries) {
    // An entry needs both an ID and a position: with either missing it gives the same error. The
    // last row has a position, so its 5-byte ID is what gets refused.
    struct Case {
        Bytes seek;
        const char* error;
    } cases[] = {
        {Master(ID_SEEK, {}), "Invalid element position in parseSeekEntry"},
        {Master(ID_SEEK, {Element(ID_SEEK_ID, Id(ID_INFO))}), "Invalid element position in parseSeekEntry"},
        {Master(ID_SEEK, {Element(ID_SEEK_ID, Filled(5)), UInt(ID_SEEK_POSITION, 1)}),
         "Invalid ID size in parseSeekEntry: 5\n"},
    };
    for (const Case& c : cases) {
        // Everything after the SeekHead is sound, so the bad entry by itself costs the whole open.
        OpenedFile f(File({Element(ID_SEEKHEAD, c.seek), Info(), TwoTracks(), OpenTestCluster()}));
        EXPECT_EQ(f.parser, nullptr);
        EXPECT_STREQ(f.error, c.error);
    }
}

TEST(MatroskaOpen, KeepsTheFileWhenAnIndexedElementIsDamaged) {
    Bytes head = OpenTestSeekHead({{ID_INFO, 0}, {ID_TRACKS, 0}, {ID_CLUSTER, 0}, {ID_CUES, 0}, {ID_TAGS, 0}});
    Bytes info = Info(), tracks = TwoTracks(), c1 = OpenTestCluster(), cues = OpenTestCues();
    // A SimpleTag whose TagName claims more than the tag holds.
    Bytes tags = Master(ID_TAGS, {Master(ID_TAG, {Cat({Id(ID_SIMPLE_TAG), VInt(3), Id(ID_TAG_NAME), VInt(40)})})});
    uint64_t infoAt = head.size(), tracksAt = infoAt + info.size(), clusterAt = tracksAt + tracks.size();
    uint64_t cuesAt = clusterAt + c1.size(), tagsAt = cuesAt + cues.size();
    head = OpenTestSeekHead({{ID_INFO, infoAt}, {ID_TRACKS, tracksAt}, {ID_CLUSTER, clusterAt},
                             {ID_CUES, cuesAt}, {ID_TAGS, tagsAt}});
    // The trailing 100-byte element keeps the 40 bytes claimed by TagName inside the file, so the
    // bounds of the enclosing tag must catch the damage, not the end of the file.
    OpenedFile f(File({head, info, tracks, c1, cues, tags, Element(0xEC, Bytes(100, 0))}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(OpenTestTagCount(f.parser), 0u);
    // Damage in the tags costs only the tags: the parser is not marked as failed and both frames
    // of the cluster are still read.
    EXPECT_FALSE(MatroskaFailed(f.parser));
    EXPECT_EQ(f.Frames().size(), 2u);
}

TEST(MatroskaOpen, TakesTheFileSizeAsTheEndOfAnUnknownSizeSegment) {
    Bytes children = Cat({Info(), TwoTracks(), OpenTestCluster(), OpenTestCluster(40)});
    Bytes file = Cat({EbmlHeader(), Id(ID_SEGMENT), UnknownSize(8), children});
    OpenedFile f(file);
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(f.parser->SegmentEnd, file.size());
    EXPECT_EQ(f.Frames().size(), 4u);
    // With no size available from the input either, the segment's end stays unknown, and reading
    // must stop when the data runs out. The flag has to be set before the open, so this part
    // drives TestIo directly and closes the parser itself.
    TestIo noSize(file);
    noSize.noFileSize = true;
    MatroskaParser* p = MatroskaOpen(&noSize, nullptr, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SegmentEnd, MATROSKA_UNKNOWN);
    EXPECT_EQ(ReadFrames(p, &noSize).size(), 4u);
    MatroskaClose(p);
    EXPECT_TRUE(noSize.live.empty());
}

TEST(MatroskaOpen, CutsTheErrorTextToTheCallersBuffer) {
    TestIo io(Segment({Info()}));
    char error[16];
    // Filling the buffer first shows that the terminator is really written: 16 bytes hold 15
    // characters of the message and the final zero.
    memset(error, 'x', sizeof(error));
    EXPECT_EQ(MatroskaOpen(&io, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "First element i");
    // A caller who wants no text may pass a null buffer with size 0; the open still fails in the
    // ordinary way.
    EXPECT_EQ(MatroskaOpen(&io, nullptr, 0), nullptr);
    // A failed open returns nothing to close, so it must release its own allocations.
    EXPECT_TRUE(io.live.empty());
}

// Every allocation of a full open fails in turn: no leak, and the open either fails cleanly
// or yields a parser that reads, seeks and closes.
TEST(MatroskaOpen, SurvivesEachAllocationFailingInTurn) {
    // Holds every kind of element that the open stores, all placed before the first cluster,
    // because without a SeekHead the walk stops there and later ones would add no allocations to
    // fail.
    Bytes file = File({Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, 1000000), Text(ID_TITLE, "T")}),
                       Master(ID_TRACKS, {TrackEntry(1, 1, "V_TEST", {Element(ID_CODEC_PRIVATE, Filled(20))}),
                                          TrackEntry(2, 2, "A_TEST", {Text(0x536E, "Audio")})}),
                       Master(ID_CHAPTERS, {Master(ID_EDITION_ENTRY,
                                                   {Master(ID_CHAPTER_ATOM, {UInt(ID_CHAPTER_START, 0),
                                                                             Master(ID_CHAPTER_DISPLAY, {Text(ID_CHAP_STRING, "One")})})})}),
                       OpenTestTags(),
                       Master(ID_ATTACHMENTS, {Master(ID_ATTACHED_FILE, {Text(ID_FILE_NAME, "a.jpg"), Element(ID_FILE_DATA, Filled(5))})}),
                       OpenTestCues(), OpenTestCluster(), OpenTestCluster(40)});
    // An undisturbed run first counts the allocations, which sets the range of the loop below.
    TestIo probe(file);
    MatroskaParser* whole = MatroskaOpen(&probe, nullptr, 0);
    ASSERT_NE(whole, nullptr);
    MatroskaClose(whole);
    long calls = probe.allocCalls;
    // Guards against a loop that passes because it hardly runs.
    ASSERT_GT(calls, 10);
    for (long n = 1; n <= calls; ++n) {
        TestIo io(file);
        io.failAt = n;
        char error[128] = {};
        MatroskaParser* p = MatroskaOpen(&io, error, sizeof(error));
        // A parser that survived the failure must be fully usable: read to the end, seek to 40 ms,
        // which is the second cluster's time, and read again.
        if (p) {
            ReadFrames(p, &io);
            MatroskaSeek(p, 40000000, MATROSKA_SEEK_KEY_FRAME);
            ReadFrames(p, &io);
            MatroskaClose(p);
        } else {
            // Only the fragment is compared, so the test accepts differently worded memory errors
            // but no unrelated one.
            EXPECT_NE(std::string(error).find("mem"), std::string::npos) << n << ": " << error;
        }
        // Checked after both outcomes: closing the parser, or the failed open itself, must have
        // freed every block, and no frame reference may be left.
        EXPECT_TRUE(io.live.empty()) << "allocation " << n;
        EXPECT_EQ(io.refs, 0) << "allocation " << n;
    }
}

TEST(MatroskaOpen, NoSeekModeSkipsSeekHeadsAndSeeking) {
    Bytes head = OpenTestSeekHead({{ID_TAGS, 0}});
    Bytes info = Info(), tracks = TwoTracks(), c1 = OpenTestCluster(), c2 = OpenTestCluster(40);
    Bytes tags = OpenTestTags();
    // The head names the tags' true position after both clusters, so a count of 0 means that the
    // head was ignored, not that it was wrong.
    head = OpenTestSeekHead({{ID_TAGS, head.size() + info.size() + tracks.size() + c1.size() + c2.size()}});
    OpenedFile f(File({head, info, tracks, c1, c2, tags}), 0, MATROSKA_OPEN_NO_SEEK);
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(OpenTestTagCount(f.parser), 0u);
    EXPECT_EQ(f.Frames().size(), 4u);
    // All frames have been read by now. The seek does not rewind in this mode, so the next read
    // finds nothing.
    MatroskaSeek(f.parser, 0, 0);
    EXPECT_EQ(f.Frames().size(), 0u);
}

}  // namespace
}  // namespace mkvtest
