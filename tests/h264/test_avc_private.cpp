// Codec private data (avcC records, "VSS1", 16-bit length runs), the output format from the
// parameter sets, and the output words of calls that hand no picture out.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"
#include "tests/h264/avc_param_writer.h"
#include "tests/h264/avc_test_support.h"

namespace avc_private_tests {

// Builds small parameter sets and slices in memory, wraps them in a framing, and checks what
// AvcParseCodecPrivate, AvcGetFrameInfo and AvcDecode return and leave in the decoder. Data runs
// from field structs through SpsNal and PpsNal (or raw slice bytes through Nal) into AnnexB, AvcC
// or PutSized, and from there to the decoder. The fixture owns one decoder on a counting heap. The
// table-driven tests close and reopen that decoder before every row, so no row sees the parameter
// sets or buffers of the one before, and teardown requires that no allocation is left.
constexpr uint8_t kSps = 0x67, kPps = 0x68, kIdr = 0x65, kRefSlice = 0x41, kNonRefSlice = 0x01;

// A NAL unit without its start code.
std::vector<uint8_t> Nal(uint8_t header, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> unit = AvcAnnexB(header, rbsp);
    // AvcAnnexB puts a four-byte start code in front; it is cut off here so that AnnexB or
    // PutSized can add the framing a test wants.
    return std::vector<uint8_t>(unit.begin() + 4, unit.end());
}

std::vector<uint8_t> SpsNal(SpsFields fields = {}) { return Nal(kSps, SpsRbsp(fields)); }
std::vector<uint8_t> PpsNal(uint64_t id = 0) {
    PpsFields fields;
    fields.Id = id;
    return Nal(kPps, PpsRbsp(fields));
}

// Writes the size as two bytes, high byte first, then the unit: 300 bytes give 0x01 0x2C. The size
// is cut to 16 bits, so a unit must stay below 65536 bytes.
void PutSized(std::vector<uint8_t>* to, const std::vector<uint8_t>& unit) {
    to->push_back(uint8_t(unit.size() >> 8));
    to->push_back(uint8_t(unit.size()));
    AvcAppend(to, unit);
}

// An avcC record: version, profile, compatibility, level, the length-size byte, then the two
// groups, each a count byte (the reserved top bits set as muxers write them) and sized sets.
std::vector<uint8_t> AvcC(uint8_t size_byte, const std::vector<std::vector<uint8_t>>& sps,
                          const std::vector<std::vector<uint8_t>>& pps) {
    // The low two bits of size_byte are the length size minus one: 0xFF gives 4, 0xFD gives 2 and
    // 0xFC gives 1. The sequence set count shares its byte with three reserved bits, so it must
    // stay below 32.
    std::vector<uint8_t> record = {1, 77, 0, 30, size_byte, uint8_t(0xE0 | sps.size())};
    for (const auto& unit : sps)
        PutSized(&record, unit);
    // This count has no reserved bits. With no picture sets it is a single 0 at the end of the
    // record, the byte one test removes to get a record without that group.
    record.push_back(uint8_t(pps.size()));
    for (const auto& unit : pps)
        PutSized(&record, unit);
    return record;
}

// Takes units without start codes, as Nal returns them, and gives each the four-byte form.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> bytes;
    for (const auto& unit : units) {
        AvcAppend(&bytes, {0, 0, 0, 1});
        AvcAppend(&bytes, unit);
    }
    return bytes;
}

class AvcPrivate : public testing::Test {
protected:
    // The last argument is the size of the user data that travels with a packet, which is why the
    // tests tag packets with four letters.
    void SetUp() override { ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0); }
    // The decoder has to be closed before the count is read, since its own buffers come from the
    // same heap.
    void TearDown() override {
        AvcDone(&Decoder);
        EXPECT_EQ(Heap.Live(), 0);
    }
    // The tests pass mode -1 for avcC and VSS1 data, 0 for bare Annex B units and 4 for the run of
    // 16-bit lengths.
    int Parse(const std::vector<uint8_t>& data, int mode) {
        return AvcParseCodecPrivate(&Decoder, data.data(), int(data.size()), mode);
    }

    // Every decoder a test opens draws on this heap, so the one check in TearDown covers them all.
    AvcTestHeap Heap;
    AvcDecoder Decoder{};
};

// Each row gives the data, the mode, the expected result and the state afterwards. Failing rows
// also check what was kept: a record cut short in its picture set still leaves the sequence set
// and the new length size in place.
TEST_F(AvcPrivate, RecordsAndRunsOfEveryKind) {
    SpsFields wide;
    // 64 macroblocks are 1024 samples, a width the decoder refuses with AVC_MSG_TOO_WIDE.
    wide.WidthMbs = 64;
    std::vector<uint8_t> vss1 = {'V', 'S', 'S', '1'};
    AvcAppend(&vss1, AnnexB({SpsNal(), PpsNal()}));
    std::vector<uint8_t> truncated = AvcC(0xFF, {SpsNal()}, {PpsNal()});
    // The last byte belongs to the picture set, so its size field now promises one byte more than
    // the record holds.
    truncated.pop_back();
    std::vector<uint8_t> no_picture_group = AvcC(0xFF, {SpsNal()}, {});
    // Drops the zero count of the picture group, so the record ends right after its sequence sets.
    no_picture_group.pop_back();
    std::vector<uint8_t> run;
    // The sizes inside the run take two bytes, yet the row expects NalLengthSize 4 afterwards: the
    // framing of the private data and that of later packets are separate things.
    PutSized(&run, SpsNal());
    PutSized(&run, PpsNal());
    run.push_back(0); // one byte left over: not a unit
    const struct {
        const char* Name;
        std::vector<uint8_t> Data;
        int Mode;
        int Result;
        int LengthSize; // NalLengthSize afterwards
        bool Sps, Pps;
    } cases[] = {
        {"four bytes", {1, 77, 0, 30}, -1, ERR_NOTSUPPORTED, 3, false, false},
        {"VSS1 and Annex B units", vss1, -1, 0, 0, true, true},
        {"Annex B with mode 0", AnnexB({SpsNal(), PpsNal()}), 0, 0, 0, true, true},
        {"avcC with 4-byte lengths", AvcC(0xFF, {SpsNal()}, {PpsNal()}), -1, 0, 4, true, true},
        {"avcC with 1-byte lengths", AvcC(0xFC, {SpsNal()}, {PpsNal()}), -1, 0, 1, true, true},
        {"avcC without sequence sets", AvcC(0xFD, {}, {PpsNal()}), -1, 0, 2, false, true},
        {"avcC with a set cut short", truncated, -1, ERR_INVALIDDATA, 4, true, false},
        {"avcC without the picture group", no_picture_group, -1, ERR_INVALIDDATA, 4, true, false},
        {"avcC whose sequence set is refused", AvcC(0xFF, {SpsNal(wide)}, {PpsNal()}), -1, AVC_MSG_TOO_WIDE, 4,
         false, false},
        {"16-bit length run, mode 4", run, 4, 0, 4, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcDone(&Decoder);
        ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0);
        // No row that gets past the first checks expects 3, so a 3 afterwards means the parse left
        // the field alone, as the four-byte row requires.
        Decoder.NalLengthSize = 3; // what an earlier record left
        EXPECT_EQ(Parse(c.Data, c.Mode), c.Result);
        EXPECT_EQ(Decoder.NalLengthSize, c.LengthSize);
        const AvcSps* sps = AvcFindSps(&Decoder, 0);
        // A set can be found and still not be usable, so Valid is tested as well as the pointer.
        EXPECT_EQ(sps && sps->Valid, c.Sps);
        EXPECT_EQ(AvcFindPps(&Decoder, 0) != nullptr, c.Pps);
    }
}

// Private data is read once: a parameter set the NAL buffer has no memory for is a failed
// parse (-2), never a success without the set, in every framing; with memory again the same
// data parses.
TEST_F(AvcPrivate, AParameterSetLostToMemoryFailsTheParse) {
    std::vector<uint8_t> vss1 = {'V', 'S', 'S', '1'};
    AvcAppend(&vss1, AnnexB({SpsNal(), PpsNal()}));
    const struct {
        const char* Name;
        std::vector<uint8_t> Data;
        int Mode;
    } cases[] = {
        {"avcC", AvcC(0xFF, {SpsNal()}, {PpsNal()}), -1},
        {"VSS1", vss1, -1},
        {"Annex B", AnnexB({SpsNal(), PpsNal()}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcDone(&Decoder);
        ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0);
        // Armed only after AvcInit, so that the failure hits the parse and not the opening of the
        // decoder.
        Heap.FailAfter(0, false); // the NAL buffer's first growth
        EXPECT_EQ(Parse(c.Data, c.Mode), ERR_OUTOFMEMORY);
        Heap.FailAfter(-1);
        // The decoder is deliberately not reopened: the failed parse must leave it able to take
        // the same data again.
        EXPECT_EQ(Parse(c.Data, c.Mode), 0);
        const AvcSps* sps = AvcFindSps(&Decoder, 0);
        EXPECT_TRUE(sps && sps->Valid);
        EXPECT_NE(AvcFindPps(&Decoder, 0), nullptr);
    }
}

// Later packets use the framing the private data chose.
TEST_F(AvcPrivate, LaterPacketsUseTheLengthSizeOfTheRecord) {
    // 0xFC selects one-byte lengths, so the packet below is a single size byte followed by the
    // slice.
    ASSERT_EQ(Parse(AvcC(0xFC, {SpsNal()}, {PpsNal()}), -1), 0);
    std::vector<uint8_t> slice = Nal(kIdr, {0x88, 0x84, 0x21, 0x80});
    std::vector<uint8_t> packet = {uint8_t(slice.size())};
    AvcAppend(&packet, slice);
    AvcOutput output;
    // The flush makes the picture come out of this same call instead of waiting for later input.
    EXPECT_EQ(AvcDecode(&Decoder, packet.data(), int(packet.size()), nullptr, &output, nullptr, nullptr,
                        AVCDEC_FLUSH),
              0);
    EXPECT_NE(output.Plane[0], nullptr);
    EXPECT_EQ(Decoder.StreamBuf, nullptr);
}

// A record with a picture set only parses it; its slices fail for want of the sequence set.
TEST_F(AvcPrivate, APictureSetWithoutItsSequenceSetFailsAtTheSlice) {
    // 0xFD selects two-byte lengths, which is the form PutSized writes for the packet below.
    ASSERT_EQ(Parse(AvcC(0xFD, {}, {PpsNal()}), -1), 0);
    ASSERT_NE(AvcFindPps(&Decoder, 0), nullptr);
    std::vector<uint8_t> packet;
    PutSized(&packet, Nal(kIdr, {0x88, 0x84, 0x21, 0x80}));
    AvcOutput output;
    EXPECT_EQ(AvcDecode(&Decoder, packet.data(), int(packet.size()), nullptr, &output, nullptr, nullptr, 0),
              ERR_INVALIDDATA);
    EXPECT_EQ(output.Plane[0], nullptr);
}

VideoFormat Format(int width, int height, int pitch = 0, int aspect = 0, uint32_t flags = 0) {
    VideoFormat f{};
    f.Width = width;
    f.Height = height;
    f.Pitch = pitch;
    f.Aspect = aspect;
    f.PixelFormat.Flags = flags;
    return f;
}

// Expected pitches are the width in whole macroblocks plus four, times 16: 176 wide gives (11 + 4)
// * 16 = 240, and one macroblock gives 80. With a sequence set the uncropped width counts, so the
// 174-wide crop also has pitch 240.
TEST_F(AvcPrivate, FrameInfoFromTheParameterSetsOrTheGivenFormat) {
    SpsFields cropped;
    cropped.Crop = true;
    cropped.CropRight = 1; // 174 wide
    cropped.CropBottom = 2; // 140 high
    SpsFields narrow; // 2 x 16
    narrow.WidthMbs = 1;
    narrow.HeightMbs = 1;
    narrow.Crop = true;
    // Crop values count pairs of luma samples, so 7 takes 14 of the 16 columns and leaves 2.
    narrow.CropRight = 7;
    SpsFields left;
    left.Crop = true;
    left.CropLeft = 1;
    left.Vui = true;
    // 255 means that the sample aspect ratio is written out as width and height. 4:3 is expected
    // in 16.16 fixed point, (4 << 16) / 3 = 87381, in place of the 0x10000 given.
    left.AspectIdc = 255;
    left.SarWidth = 4;
    left.SarHeight = 3;
    left.FullRange = true;
    left.Matrix = 1;
    const struct {
        const char* Name;
        std::vector<SpsFields> Sets;
        VideoFormat Given;
        int Result;
        VideoFormat Expected;
    } cases[] = {
        {"no set: even size, pitch from the width", {}, Format(175, 99, 0, 0x10000), 1,
         Format(174, 98, 176 + 64, 0x10000, 0x400c00)},
        {"no set: a given pitch stays", {}, Format(64, 48, 500), 1, Format(64, 48, 500, 0, 0x400c00)},
        {"no set, nothing to change", {}, Format(64, 48, 500, 0, 0x400c00), 0, Format(64, 48, 500, 0, 0x400c00)},
        {"set: the cropped size, its pitch and flags", {cropped}, Format(0, 0, 0, 0x10000), 1,
         Format(174, 140, 240, 0x10000, 0x400c00)},
        {"set: a size 2 above the given keeps the given", {SpsFields{}}, Format(174, 142), 1,
         Format(174, 142, 240, 0, 0x400c00)},
        {"set: a size 2 above a given 1 (0 once even) does not", {narrow}, Format(1, 1), 1,
         Format(2, 16, 80, 0, 0x400c00)},
        {"set: other sizes take the stream's", {SpsFields{}}, Format(170, 100), 1, Format(176, 144, 240, 0, 0x400c00)},
        {"set: left crop, aspect, full range, BT.709", {left}, Format(0, 0, 0, 0x10000), 1,
         Format(174, 144, 240, int((4u << 16) / 3), 0x4C0800)},
        {"set: nothing to change", {SpsFields{}}, Format(176, 144, 240, 0, 0x400c00), 0,
         Format(176, 144, 240, 0, 0x400c00)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcDone(&Decoder);
        ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0);
        std::vector<std::vector<uint8_t>> units;
        for (const SpsFields& s : c.Sets)
            units.push_back(SpsNal(s));
        // Rows without sets skip the parse, so the decoder knows no stream and the answer rests on
        // the given format alone.
        if (!units.empty()) {
            ASSERT_EQ(Parse(AnnexB(units), 0), 0);
        }
        // AvcGetFrameInfo rewrites the format in place and returns 1 if it changed something, 0 if
        // not, so it works on a copy of the row's input.
        VideoFormat f = c.Given;
        EXPECT_EQ(AvcGetFrameInfo(&Decoder, &f), c.Result);
        EXPECT_EQ(f.Width, c.Expected.Width);
        EXPECT_EQ(f.Height, c.Expected.Height);
        EXPECT_EQ(f.Pitch, c.Expected.Pitch);
        EXPECT_EQ(f.Aspect, c.Expected.Aspect);
        EXPECT_EQ(f.PixelFormat.Flags, c.Expected.PixelFormat.Flags);
        // Its own answer must be a fixed point: asking again with the adjusted format changes
        // nothing.
        EXPECT_EQ(AvcGetFrameInfo(&Decoder, &f), 0);
    }
}

// The set of the last slice header wins over the newest set; a refused set describes nothing.
TEST_F(AvcPrivate, FrameInfoPrefersTheActiveSet) {
    SpsFields first, second, refused;
    first.WidthMbs = 5;
    second.Id = 1;
    second.WidthMbs = 7;
    refused.Id = 2;
    refused.WidthMbs = 64;
    // Both sets are accepted. The second, with id 1, is the newest, so the first query reports 7 *
    // 16 = 112.
    ASSERT_EQ(Parse(AnnexB({SpsNal(first), SpsNal(second)}), 0), 0);
    VideoFormat f = Format(0, 0);
    AvcGetFrameInfo(&Decoder, &f);
    EXPECT_EQ(f.Width, 7 * 16);
    // The refused set arrives last but must not become the newest one: width stays 112 and pitch
    // (7 + 4) * 16 = 176.
    EXPECT_EQ(Parse(AnnexB({SpsNal(refused)}), 0), AVC_MSG_TOO_WIDE);
    AvcGetFrameInfo(&Decoder, &f);
    EXPECT_EQ(f.Width, 7 * 16);
    EXPECT_EQ(f.Pitch, (7 + 4) * 16);
    // Set by hand where decoding a slice header would set it. Set 0 is older, yet it now decides:
    // the width goes from 112 to 80 and the pitch to 144, hence the result 1.
    Decoder.ActiveSps = AvcFindSps(&Decoder, 0);
    EXPECT_EQ(AvcGetFrameInfo(&Decoder, &f), 1);
    EXPECT_EQ(f.Width, 5 * 16);
    EXPECT_EQ(f.Pitch, (5 + 4) * 16);
}

// Every call that hands no picture out leaves the four output words and the structure zero,
// whatever they held before.
TEST_F(AvcPrivate, CallsThatHandNothingOutZeroTheOutputWords) {
    std::vector<uint8_t> headers = AnnexB({SpsNal(), PpsNal()});
    // 0x88 begins with a 1 bit, which codes first macroblock 0, so each of these slices starts a
    // picture.
    std::vector<uint8_t> idr = AnnexB({Nal(kIdr, {0x88, 0x84, 0x21, 0x80})});
    std::vector<uint8_t> nonref = AnnexB({Nal(kNonRefSlice, {0x88, 0x84, 0x21, 0x80})});
    SpsFields wide;
    wide.WidthMbs = 64;
    std::vector<uint8_t> refused = AnnexB({SpsNal(wide)});
    std::vector<uint8_t> garbage = {0, 0, 1, 0x65, 0xFF, 0xFF};
    const struct {
        const char* Name;
        std::function<int(AvcOutput*, int*)> Call;
        int Result;
    } cases[] = {
        {"Annex B without a whole picture",
         [&](AvcOutput* o, int* s) {
             return AvcDecode(&Decoder, headers.data(), int(headers.size()), nullptr, o, nullptr, s, 0);
         },
         ERR_NEEDMOREDATA},
        {"parameter sets as NAL units",
         [&](AvcOutput* o, int* s) {
             return AvcDecode(&Decoder, headers.data(), int(headers.size()), nullptr, o, nullptr, s,
                              AVCDEC_NAL_UNITS);
         },
         ERR_NEEDMOREDATA},
        {"a refused parameter set",
         [&](AvcOutput* o, int* s) {
             return AvcDecode(&Decoder, refused.data(), int(refused.size()), nullptr, o, nullptr, s,
                              AVCDEC_NAL_UNITS);
         },
         AVC_MSG_TOO_WIDE},
        {"a non-reference picture skipped by flag",
         [&](AvcOutput* o, int* s) {
             // The sets and a reference picture go in first, so that the last call is judged on
             // the skip flag and not on missing sets. Only that last call gets the output pointers
             // under test.
             AvcDecode(&Decoder, headers.data(), int(headers.size()), nullptr, nullptr, nullptr, nullptr,
                       AVCDEC_NAL_UNITS);
             AvcDecode(&Decoder, idr.data(), int(idr.size()), nullptr, nullptr, nullptr, nullptr,
                       AVCDEC_NAL_UNITS);
             return AvcDecode(&Decoder, nonref.data(), int(nonref.size()), nullptr, o, nullptr, s,
                              AVCDEC_NAL_UNITS | AVCDEC_SKIP_NONREF);
         },
         ERR_DROPPING},
        {"a slice without its parameter sets",
         [&](AvcOutput* o, int* s) {
             // The flush makes the decoder take the buffered slice now; without it the slice would
             // wait for the start of another picture.
             return AvcDecode(&Decoder, garbage.data(), int(garbage.size()), nullptr, o, nullptr, s,
                              AVCDEC_FLUSH);
         },
         ERR_INVALIDDATA},
        {"the end of data with nothing queued",
         [&](AvcOutput* o, int* s) { return AvcDecode(&Decoder, nullptr, 0, nullptr, o, nullptr, s, AVCDEC_FLUSH); },
         ERR_NEEDMOREDATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcDone(&Decoder);
        ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0);
        AvcOutput output;
        // A non-zero pattern in every byte exposes any output word the call forgets to clear;
        // structure gets its own pattern for the same reason.
        memset(&output, 0xA5, sizeof output);
        int structure = 0x5A;
        EXPECT_EQ(c.Call(&output, &structure), c.Result);
        const AvcOutput zero{};
        EXPECT_EQ(memcmp(&output, &zero, sizeof output), 0);
        EXPECT_EQ(structure, 0);
    }
}

// The instance's edge cases, one row each.
TEST_F(AvcPrivate, EdgeCasesOfTheInstance) {
    // The first bits code the slice's first macroblock. 0x88 starts with 1, which is 0, a new
    // picture; 0x24 starts with 00100, which is 3, a further slice of the same picture.
    const std::vector<uint8_t> first = {0x88, 0x84, 0x21, 0x80}, later = {0x24, 0x84, 0x21, 0x80};
    // Returns the result code followed by a letter for the slice header met, so "-6I" is result -6
    // after an IDR slice. It marks the context at the head of the free list before the call and
    // reads it back afterwards.
    auto decode = [&](const std::vector<uint8_t>& bytes, const char* user, uint32_t flags) {
        AvcSliceContext* slice = Decoder.FreeSliceContexts;
        // 0xEE is neither 0 nor 1, so finding it again means that no slice header was read into
        // this context.
        slice->IsIdr = slice->IsReference = 0xEE;
        AvcOutput output;
        int result = AvcDecode(&Decoder, bytes.data(), int(bytes.size()), user, &output, nullptr, nullptr, flags);
        // Which unit's first slice was met: 'I' IDR, 'R' reference, 'N' non-reference, '-' none.
        char met = slice->IsIdr == 0xEE ? '-' : slice->IsIdr ? 'I' : slice->IsReference ? 'R' : 'N';
        return std::to_string(result) + met;
    };
    // Four bytes match the user-data size given to AvcInit; an invalid entry gives an empty
    // string, which equals no tag.
    auto text = [](const uint8_t* bytes, int valid) { return valid ? std::string(reinterpret_cast<const char*>(bytes), 4) : ""; };
    const struct {
        const char* Name;
        std::function<void()> Check;
    } cases[] = {
        {"three picture starts: the first in that call, the second in the next, the third at the end",
         [&] {
             // Four slices but three pictures, because the second slice continues the first
             // picture. One call takes one picture, and the rest stays buffered for the empty
             // calls that follow.
             std::vector<uint8_t> bytes = AnnexB({SpsNal(), PpsNal(), Nal(kIdr, first), Nal(kIdr, later),
                                                  Nal(kRefSlice, first), Nal(kNonRefSlice, first)});
             EXPECT_EQ(decode(bytes, nullptr, 0), "-6I");
             EXPECT_EQ(decode({}, nullptr, 0), "-6R");
             // Nothing after the third picture shows that it is complete, so no slice is met until
             // the flush.
             EXPECT_EQ(decode({}, nullptr, 0), "-6-");
             EXPECT_EQ(decode({}, nullptr, AVCDEC_FLUSH), "0N");
         }},
        {"a packet with only a picture's tail keeps its time for the next picture",
         [&] {
             decode(AnnexB({SpsNal(), PpsNal(), Nal(kIdr, first)}), "AAAA", 0);
             // This slice starts no picture, so its tag waits in Saved. The next picture start
             // comes without a tag and takes "BBBB" over into Pending.
             decode(AnnexB({Nal(kIdr, later)}), "BBBB", 0);
             EXPECT_EQ(text(Decoder.Saved, Decoder.SavedValid), "BBBB");
             decode(AnnexB({Nal(kRefSlice, first)}), nullptr, 0);
             EXPECT_EQ(text(Decoder.Pending, Decoder.PendingValid), "BBBB");
         }},
        {"private data of 4 bytes", [&] { EXPECT_EQ(Parse({'V', 'S', 'S', '1'}, -1), ERR_NOTSUPPORTED); }},
        {"VSS1 then start-code units: Annex B",
         [&] {
             std::vector<uint8_t> data = {'V', 'S', 'S', '1'};
             AvcAppend(&data, AnnexB({SpsNal(), PpsNal()}));
             // A stale 4 makes the reset to 0, meaning start codes, visible.
             Decoder.NalLengthSize = 4;
             EXPECT_EQ(Parse(data, -1), 0);
             EXPECT_EQ(Decoder.NalLengthSize, 0);
             EXPECT_NE(AvcFindPps(&Decoder, 0), nullptr);
         }},
        {"avcC with no sequence set and one picture set: the picture set, then the slice fails",
         [&] {
             EXPECT_EQ(Parse(AvcC(0xFF, {}, {PpsNal()}), -1), 0);
             EXPECT_NE(AvcFindPps(&Decoder, 0), nullptr);
             // The record asks for four-byte lengths; two zero bytes in front turn the 16-bit size
             // of PutSized into one.
             std::vector<uint8_t> packet = {0, 0};
             PutSized(&packet, Nal(kIdr, first));
             EXPECT_EQ(decode(packet, nullptr, 0), "-3I");
         }},
        {"a user-data size of 33",
         [&] {
             AvcDecoder other;
             // A refused AvcInit is not paired with AvcDone, so TearDown's count also shows that
             // it kept no memory.
             EXPECT_EQ(AvcInit(&other, 0, Heap.Allocator(), 33), ERR_NOTSUPPORTED);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcDone(&Decoder);
        ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0);
        c.Check();
    }
}

} // namespace avc_private_tests
