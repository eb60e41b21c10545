// Hostile input that keeps the bits of every NAL unit but not the units: NAL units dropped from
// Annex B input, and length fields of length-prefixed packets that are too long, too short,
// zero or reach past the packet; and a host allocator that fails one call. Over CAVLC and CABAC
// I, P and B streams: the decoder stays inside its buffers (the sanitizer builds check), gives
// back every block, still hands out a picture whose decoding stopped, decodes what came before
// the damage unchanged and is bit-exact again from the next IDR picture on (ffmpeg's framemd5).
//
// Each stream is played twice in a row: the damage falls into the first copy, and the second
// copy's IDR picture is the next one. Every call carries the index of its access unit as the
// picture's user data, so each picture handed out names the unit it came from.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "runtime/errors.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_nal_framing.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_test_support.h"

#if defined(H264_INTER_CORPUS) && defined(H264_CABAC_CORPUS) && defined(H264_MATRIX)

namespace avc_damaged_units_test {

using namespace avc_nal_framing;
using avc_picture_md5::PictureMd5;
using avc_picture_md5::ReadStream;
using avc_picture_md5::Reference;

struct Stream {
    const char* Name;
    const char* Folder;
    bool Slices;  // pictures of several slices
};

// CAVLC and CABAC streams with I, P and B pictures, some of four slices a picture.
const Stream kStreams[] = {
    {"baseline_slices4", H264_INTER_CORPUS, true},  // CAVLC I and P, four slices
    {"main_bf3", H264_INTER_CORPUS, false},         // CAVLC I, P and B
    {"slices4_cavlc", H264_MATRIX, true},           // CAVLC I, P and B, four slices
    {"b_main", H264_CABAC_CORPUS, false},           // CABAC I, P and B
    {"slices4", H264_MATRIX, true},                 // CABAC I, P and B, four slices
};

std::string FolderPath(const Stream& s, const std::string& suffix) {
    return std::string(s.Folder) + "/" + s.Name + suffix;
}

// The reference: the loop filter's framemd5 in the inter corpus and the matrix, the same
// file name in the CABAC corpus.
std::vector<std::string> Want(const Stream& s) {
    return Reference(FolderPath(s, ".plain.framemd5"));
}

// A picture handed out: the access unit it came from and its "size md5".
struct Picture {
    uint32_t Unit;
    std::string Md5;
};

// What one input call brings: the bytes, the index of the access unit they belong to.
struct Call {
    uint32_t Unit;
    std::vector<uint8_t> Bytes;
};

struct Decoded {
    std::vector<Picture> Pictures;
    int Leaked = 0;
    std::vector<int> Results;  // of every call, the drain included
};

// Feeds the calls (length-prefixed after `avcc` when it is not empty, else Annex B) and drains
// the decoder; `heap` may fail calls. Pictures of units before `md5_from` are recorded without
// their md5.
Decoded Decode(const std::vector<Call>& calls, const std::vector<uint8_t>& avcc, AvcTestHeap& heap,
               uint32_t flags = 0, uint32_t md5_from = 0) {
    Decoded run;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, heap.Allocator(), 4) != 0) {
        run.Results.push_back(ERR_OUTOFMEMORY);
        run.Leaked = heap.Live();
        return run;
    }
    if (!avcc.empty())
        run.Results.push_back(AvcParseCodecPrivate(&decoder, avcc.data(), int(avcc.size()), -1));
    AvcOutput output;
    for (const Call& call : calls) {
        uint32_t unit_out = ~0u;
        const int result = AvcDecode(&decoder, call.Bytes.data(), int(call.Bytes.size()), &call.Unit, &output,
                                     &unit_out, nullptr, flags);
        run.Results.push_back(result);
        if (result == 0)
            run.Pictures.push_back({unit_out, unit_out >= md5_from ? PictureMd5(decoder, output) : ""});
    }
    for (int i = 0; i < 64; i++) {
        uint32_t unit_out = ~0u;
        const int result =
            AvcDecode(&decoder, nullptr, 0, nullptr, &output, &unit_out, nullptr, flags | AVCDEC_FLUSH);
        if (result == ERR_NEEDMOREDATA)
            break;
        run.Results.push_back(result);
        if (result == 0)
            run.Pictures.push_back({unit_out, unit_out >= md5_from ? PictureMd5(decoder, output) : ""});
    }
    AvcDone(&decoder);
    run.Leaked = heap.Live();
    return run;
}

Decoded Decode(const std::vector<Call>& calls, const std::vector<uint8_t>& avcc = {}) {
    AvcTestHeap heap;
    return Decode(calls, avcc, heap);
}

// The stream's access units as Annex B calls, twice in a row (indices go on in the copy).
std::vector<Call> AnnexBCalls(const std::vector<uint8_t>& s) {
    std::vector<Call> calls;
    const auto units = AvcAccessUnits(s.data(), s.size());
    for (int copy = 0; copy < 2; copy++)
        for (auto [begin, end] : units)
            calls.push_back({uint32_t(calls.size()),
                             std::vector<uint8_t>(s.begin() + ptrdiff_t(begin), s.begin() + ptrdiff_t(end))});
    return calls;
}

// The NAL units of each access unit, twice in a row.
std::vector<std::vector<UnitPayload>> TwicePayloads(const std::vector<uint8_t>& s) {
    std::vector<std::vector<UnitPayload>> units = AccessUnitPayloads(s, false);
    const size_t once = units.size();
    for (size_t i = 0; i < once; i++)
        units.push_back(units[i]);
    return units;
}

// Parameter sets travel in the avcC record only, as in MP4 files: the second copy's IDR picture
// comes without them.
bool InAvcC(const UnitPayload& u) { return u.Type == 7 || u.Type == 8; }

// The access units as packets with 4-byte length fields.
std::vector<Call> PacketCalls(const std::vector<std::vector<UnitPayload>>& units) {
    std::vector<Call> calls;
    for (const auto& unit : units) {
        Call call{uint32_t(calls.size()), {}};
        for (const UnitPayload& u : unit) {
            if (InAvcC(u))
                continue;
            PutLength(&call.Bytes, uint32_t(u.Bytes.size()), 4);
            call.Bytes.insert(call.Bytes.end(), u.Bytes.begin(), u.Bytes.end());
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// The md5 of every access unit's picture, from a clean decode that must equal ffmpeg's
// framemd5 twice over.
std::map<uint32_t, std::string> CleanPictures(const Stream& s, const std::vector<Call>& calls,
                                              const std::vector<uint8_t>& avcc = {}) {
    const std::vector<std::string> once = Want(s);
    EXPECT_FALSE(once.empty()) << s.Name;
    std::vector<std::string> want = once;
    want.insert(want.end(), once.begin(), once.end());
    const Decoded run = Decode(calls, avcc);
    std::vector<std::string> ours;
    std::map<uint32_t, std::string> by_unit;
    for (const Picture& p : run.Pictures) {
        ours.push_back(p.Md5);
        by_unit[p.Unit] = p.Md5;
    }
    EXPECT_EQ(ours, want) << s.Name;
    EXPECT_EQ(by_unit.size(), ours.size()) << s.Name;  // one picture per access unit
    return by_unit;
}

// The checks of a damaged run whose damage lies in access unit `damaged` of the first copy:
// every call answers a picture, no picture, a skip or invalid data; nothing leaks; every
// picture of a unit before `exact_before` and from the second copy on is the clean one, and the
// second copy gives all of its pictures; the damaged unit's picture is handed out when asked.
void ExpectRecovered(const Decoded& run, const std::map<uint32_t, std::string>& clean, uint32_t damaged,
                     uint32_t second_copy, bool damaged_picture_shown, uint32_t exact_before) {
    EXPECT_EQ(run.Leaked, 0);
    for (int result : run.Results)
        EXPECT_TRUE(result == 0 || result == ERR_NEEDMOREDATA || result == ERR_DROPPING ||
                    result == ERR_INVALIDDATA)
            << result;
    size_t second = 0;
    bool shown = false;
    for (const Picture& p : run.Pictures) {
        shown |= p.Unit == damaged;
        if (p.Unit < exact_before || p.Unit >= second_copy) {
            auto it = clean.find(p.Unit);
            ASSERT_NE(it, clean.end()) << "unit " << p.Unit;
            EXPECT_EQ(p.Md5, it->second) << "unit " << p.Unit;
        }
        second += p.Unit >= second_copy;
    }
    EXPECT_EQ(second, clean.size() / 2) << "pictures of the second copy";
    // The damage shows: a picture of the first copy is missing or differs.
    size_t same = 0;
    for (const Picture& p : run.Pictures) {
        auto it = clean.find(p.Unit);
        same += p.Unit < second_copy && it != clean.end() && it->second == p.Md5;
    }
    EXPECT_LT(same, clean.size() / 2) << "the damaged copy decoded as the clean one";
    if (damaged_picture_shown) {
        EXPECT_TRUE(shown) << "the picture of unit " << damaged << " was not handed out";
    }
}

// A reference P picture of the first copy past its IDR picture: the first unit whose first
// slice is a reference non-IDR slice, after unit 2.
uint32_t DamagedUnit(const std::vector<std::vector<UnitPayload>>& units) {
    for (uint32_t i = 3; i < units.size() / 2; i++)
        for (const UnitPayload& u : units[i])
            if (u.Type == 1 && (u.Bytes[0] & 0x60))
                return i;
    return 3;
}

// Annex B calls of the payloads with some NAL units of unit `damaged` left out.
std::vector<Call> AnnexBWithout(const std::vector<std::vector<UnitPayload>>& units, uint32_t damaged,
                                bool (*drop)(const UnitPayload&, int slice)) {
    std::vector<Call> calls;
    for (uint32_t i = 0; i < units.size(); i++) {
        Call call{i, {}};
        int slice = 0;
        for (const UnitPayload& u : units[i]) {
            const bool is_slice = u.Type == 1 || u.Type == 5;
            if (i == damaged && drop(u, slice))
                continue;
            slice += is_slice;
            call.Bytes.insert(call.Bytes.end(), {0, 0, 0, 1});
            call.Bytes.insert(call.Bytes.end(), u.Bytes.begin(), u.Bytes.end());
        }
        if (!call.Bytes.empty())
            calls.push_back(std::move(call));
    }
    return calls;
}

// NAL units left out of Annex B input: a slice inside a picture, every slice after the first
// (the picture is still handed out), a whole reference picture, the parameter sets or the IDR
// slices of the first picture (nothing decodes before the second copy). Without its first
// slice a picture's other slices join the unit before it, as the cut comes at a first slice
// only: that picture is not exact either.
TEST(AvcDamagedUnits, DroppedNalUnits) {
    const struct {
        const char* What;
        bool SlicedOnly;
        bool Shown;
        bool FirstUnit;         // the damage is in unit 0
        uint32_t ExactBefore;   // pictures before the damaged unit less this many are exact
        bool (*Drop)(const UnitPayload&, int slice);
    } cases[] = {
        {"second slice", true, true, false, 0,
         [](const UnitPayload& u, int slice) { return (u.Type == 1 || u.Type == 5) && slice == 1; }},
        {"slices after the first", true, true, false, 0,
         [](const UnitPayload& u, int slice) { return (u.Type == 1 || u.Type == 5) && slice >= 1; }},
        {"first slice", true, false, false, 1,
         [](const UnitPayload& u, int slice) { return (u.Type == 1 || u.Type == 5) && slice == 0; }},
        {"whole picture", false, false, false, 0, [](const UnitPayload&, int) { return true; }},
        {"parameter sets", false, false, true, 0,
         [](const UnitPayload& u, int) { return u.Type == 7 || u.Type == 8; }},
        {"IDR slices", false, false, true, 0, [](const UnitPayload& u, int) { return u.Type == 5; }},
    };
    for (const Stream& s : kStreams) {
        const std::vector<uint8_t> stream = ReadStream(FolderPath(s, ".264"));
        ASSERT_FALSE(stream.empty()) << s.Name;
        const std::vector<std::vector<UnitPayload>> units = TwicePayloads(stream);
        const uint32_t second_copy = uint32_t(units.size() / 2);
        const std::map<uint32_t, std::string> clean = CleanPictures(s, AnnexBWithout(units, ~0u, nullptr));
        for (const auto& c : cases) {
            if (c.SlicedOnly && !s.Slices)
                continue;
            SCOPED_TRACE(std::string(s.Name) + ": " + c.What);
            const uint32_t damaged = c.FirstUnit ? 0 : DamagedUnit(units);
            ExpectRecovered(Decode(AnnexBWithout(units, damaged, c.Drop)), clean, damaged, second_copy, c.Shown,
                            damaged - c.ExactBefore);
        }
    }
}

// The length field of one NAL unit of a packet changed: longer by three bytes (taking in part of
// what follows, or reaching past the packet where the unit is its last), half as long, zero,
// one past the packet, all ones. In a picture's first slice and, in four-slice pictures, in its
// second.
TEST(AvcDamagedUnits, WrongLengthPrefixes) {
    const struct {
        const char* What;
        uint32_t (*Length)(uint32_t size, uint32_t left);  // left: bytes of the packet after the field
    } lengths[] = {
        {"too long", [](uint32_t size, uint32_t) { return size + 3; }},
        {"too short", [](uint32_t size, uint32_t) { return size / 2; }},
        {"zero", [](uint32_t, uint32_t) { return 0u; }},
        {"past the packet", [](uint32_t, uint32_t left) { return left + 1; }},
        {"all ones", [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }},
    };
    int alternate = 0;
    for (const Stream& s : kStreams) {
        const std::vector<uint8_t> stream = ReadStream(FolderPath(s, ".264"));
        ASSERT_FALSE(stream.empty()) << s.Name;
        const std::vector<std::vector<UnitPayload>> units = TwicePayloads(stream);
        const std::vector<uint8_t> avcc = BuildAvcC(stream, 4);
        const uint32_t second_copy = uint32_t(units.size() / 2);
        const std::vector<Call> calls = PacketCalls(units);
        const std::map<uint32_t, std::string> clean = CleanPictures(s, calls, avcc);
        const uint32_t damaged = DamagedUnit(units);
        for (int slice : {0, 1}) {
            if (slice == 1 && !s.Slices)
                continue;
            // The position of the damaged slice's length field in the packet.
            size_t field = 0;
            int seen = 0;
            uint32_t size = 0;
            for (const UnitPayload& u : units[damaged]) {
                if ((u.Type == 1 || u.Type == 5) && seen++ == slice) {
                    size = uint32_t(u.Bytes.size());
                    break;
                }
                if (!InAvcC(u))
                    field += 4 + u.Bytes.size();
            }
            ASSERT_GT(size, 0u);
            for (const auto& l : lengths) {
                // The packets copied and read in place, in turn.
                const uint32_t flags = (alternate++ & 1) ? uint32_t(AVCDEC_IN_PLACE) : 0u;
                SCOPED_TRACE(std::string(s.Name) + ": " + l.What + " in slice " + std::to_string(slice) +
                             " flags " + std::to_string(flags));
                std::vector<Call> bad = calls;
                std::vector<uint8_t>& packet = bad[damaged].Bytes;
                const uint32_t left = uint32_t(packet.size() - field - 4);
                const uint32_t length = l.Length(size, left);
                for (int i = 0; i < 4; i++)
                    packet[field + size_t(i)] = uint8_t(length >> (24 - 8 * i));
                // A first slice cut to nothing or out of reach starts no picture; a slice cut
                // short or run long still does.
                const bool starts = slice == 1 || (length >= 2 && length <= left);
                AvcTestHeap heap;
                ExpectRecovered(Decode(bad, avcc, heap, flags), clean, damaged, second_copy, starts, damaged);
            }
        }
    }
}

// The host allocator fails one call, each in turn (or every stride-th where a stream takes many):
// every call answers -2, drops what it could not hold or goes on, nothing leaks, and once
// memory is there again the next IDR picture and the pictures after it are exact. Annex B and
// length-prefixed input, with the buffer copied and read in place.
TEST(AvcDamagedUnits, AFailingAllocationIsRecoveredAtTheNextIdrPicture) {
    const struct {
        const Stream* S;
        bool Packets;
        uint32_t Flags;
    } cases[] = {
        {&kStreams[1], false, 0},               // CAVLC I, P and B
        {&kStreams[3], false, 0},               // CABAC I, P and B
        {&kStreams[4], true, AVCDEC_IN_PLACE},  // CABAC four slices, length-prefixed in place
        {&kStreams[2], true, 0},                // CAVLC four slices, length-prefixed
    };
    for (const auto& c : cases) {
        const Stream& s = *c.S;
        const std::vector<uint8_t> stream = ReadStream(FolderPath(s, ".264"));
        ASSERT_FALSE(stream.empty()) << s.Name;
        const std::vector<std::vector<UnitPayload>> units = TwicePayloads(stream);
        const std::vector<uint8_t> avcc = c.Packets ? BuildAvcC(stream, 4) : std::vector<uint8_t>();
        const std::vector<Call> calls = c.Packets ? PacketCalls(units) : AnnexBWithout(units, ~0u, nullptr);
        const uint32_t second_copy = uint32_t(units.size() / 2);
        const std::map<uint32_t, std::string> clean = CleanPictures(s, calls, avcc);
        // The allocations the first copy makes.
        int first_copy_calls = 0;
        {
            AvcTestHeap heap;
            const std::vector<Call> once(calls.begin(), calls.begin() + second_copy);
            Decode(once, avcc, heap, c.Flags);
            first_copy_calls = heap.Calls();
        }
        ASSERT_GT(first_copy_calls, 0);
        // The second copy's first six units: its IDR picture and the P and B pictures after it.
        const size_t kRecoveryUnits = 6;
        const std::vector<Call> failing(calls.begin(), calls.begin() + second_copy + kRecoveryUnits);
        const int stride = first_copy_calls > 120 ? first_copy_calls / 120 + 1 : 1;
        bool saw_minus_two = false;
        for (int n = 0; n < first_copy_calls; n += stride) {
            SCOPED_TRACE(std::string(s.Name) + " allocation " + std::to_string(n));
            AvcTestHeap heap;
            heap.FailAfter(n, false);
            const Decoded run = Decode(failing, avcc, heap, c.Flags, second_copy);
            if (run.Results.size() == 1 && run.Results[0] == ERR_OUTOFMEMORY) {  // the decoder's own record
                EXPECT_EQ(run.Leaked, 0);
                continue;
            }
            EXPECT_EQ(run.Leaked, 0);
            // A parameter set of the avcC record lost to memory is reported by the parse (the
            // codec node refuses the input format then); the packets carry none to recover with.
            if (c.Packets && run.Results[0] == ERR_OUTOFMEMORY) {
                EXPECT_TRUE(run.Pictures.empty());
                saw_minus_two = true;
                continue;
            }
            size_t second = 0;
            for (int result : run.Results) {
                EXPECT_TRUE(result == 0 || result == ERR_NEEDMOREDATA || result == ERR_OUTOFMEMORY ||
                            result == ERR_INVALIDDATA)
                    << result;
                saw_minus_two |= result == ERR_OUTOFMEMORY;
            }
            for (const Picture& p : run.Pictures) {
                if (p.Unit >= second_copy) {
                    second++;
                    auto it = clean.find(p.Unit);
                    ASSERT_NE(it, clean.end()) << "unit " << p.Unit;
                    EXPECT_EQ(p.Md5, it->second) << "unit " << p.Unit;
                }
            }
            EXPECT_EQ(second, kRecoveryUnits);
        }
        EXPECT_TRUE(saw_minus_two) << s.Name;
    }
}

}  // namespace avc_damaged_units_test

#endif
