// The decoder over the libx264 corpus (tests/media/make_h264_corpus.sh): its parameter sets
// equal ffmpeg's trace_headers view, the streams it cannot show are refused with their
// message, access units are cut where the tools cut them, a host allocator that fails any
// one call costs a unit or a -2, never a leak, a built pool takes no more memory, and the
// explicit weights are the stream's.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_headers_text.h"
#include "tests/h264/avc_param_writer.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_test_support.h"

namespace {

using avc_picture_md5::CorpusPath;
using avc_picture_md5::ReadFile;

struct Section {
    std::string Title;
    std::vector<std::pair<std::string, std::string>> Fields;
};

bool IsParameterSet(const std::string& title) {
    return title == "Sequence Parameter Set" || title == "Picture Parameter Set";
}

// The SPS and PPS sections of a trace_headers log, from the first packet on (the demuxer's
// extradata section repeats the stream's first sets).
std::vector<Section> TraceSections(const std::string& path) {
    std::ifstream file(path);
    std::vector<Section> sections;
    bool packets = false;
    bool keep = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("[trace_headers", 0) != 0)
            continue;
        line = line.substr(line.find("] ") + 2);
        if (line.rfind("Packet:", 0) == 0) {
            packets = true;
            keep = false;
            continue;
        }
        if (!packets || line.empty())
            continue;
        if (!isdigit(static_cast<unsigned char>(line[0]))) {
            keep = IsParameterSet(line);
            if (keep)
                sections.push_back({line, {}});
            continue;
        }
        if (!keep)
            continue;
        std::istringstream fields(line);
        std::string position, name;
        fields >> position >> name;
        sections.back().Fields.emplace_back(name, line.substr(line.rfind(" = ") + 3));
    }
    return sections;
}

std::vector<Section> AvcdecSections(const std::string& text) {
    std::vector<Section> sections;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            sections.push_back({line, {}});
        else
            sections.back().Fields.emplace_back(line.substr(0, eq), line.substr(eq + 3));
    }
    return sections;
}

std::vector<std::string> CorpusStreams() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(H264_CORPUS)) {
        if (entry.path().extension() == ".trace")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a trace_headers field of an SPS or PPS is kept by the decoder's records, so that
// avcdec --headers prints it.
bool KeptInRecord(const std::string& field, const std::string& value) {
    std::string name = field.substr(0, field.find('['));
    // Read and dropped: the NAL header, constraint flags, presence flags whose fields are
    // compared on their own, the sample aspect pair (kept as a ratio), overscan, colour and
    // chroma location, timing, the HRD rates and buffer sizes, the bitstream restriction but
    // the reorder count, the trailing bits, and the scaling lists' delta_scale values (the
    // records keep the lists, which the decoded pictures of intra_cqmfile check).
    static const std::set<std::string> dropped = {
        "forbidden_zero_bit", "nal_ref_idc", "nal_unit_type", "constraint_set0_flag",
        "constraint_set1_flag", "constraint_set2_flag", "constraint_set3_flag", "constraint_set4_flag",
        "constraint_set5_flag", "reserved_zero_2bits", "vui_parameters_present_flag",
        "aspect_ratio_info_present_flag", "sar_width", "sar_height", "overscan_info_present_flag",
        "overscan_appropriate_flag", "video_signal_type_present_flag", "video_format",
        "colour_description_present_flag", "colour_primaries", "transfer_characteristics",
        "chroma_loc_info_present_flag", "chroma_sample_loc_type_top_field",
        "chroma_sample_loc_type_bottom_field", "timing_info_present_flag", "num_units_in_tick", "time_scale",
        "fixed_frame_rate_flag", "nal_hrd_parameters_present_flag", "vcl_hrd_parameters_present_flag",
        "cpb_cnt_minus1", "bit_rate_scale", "cpb_size_scale", "bit_rate_value_minus1", "cpb_size_value_minus1",
        "cbr_flag", "time_offset_length", "low_delay_hrd_flag", "bitstream_restriction_flag",
        "motion_vectors_over_pic_boundaries_flag", "max_bytes_per_pic_denom", "max_bits_per_mb_denom",
        "log2_max_mv_length_horizontal", "log2_max_mv_length_vertical", "max_dec_frame_buffering",
        "rbsp_stop_one_bit", "rbsp_alignment_zero_bit", "delta_scale"};
    if (dropped.count(name))
        return false;
    // Kept as values whose 0 cannot be told from absence: printed only when not 0.
    static const std::set<std::string> nonzero = {"aspect_ratio_idc", "video_full_range_flag",
                                                  "pic_struct_present_flag", "max_num_reorder_frames"};
    if (nonzero.count(name))
        return value != "0";
    // Kept as one flag: whether the matrix is BT.709's.
    if (name == "matrix_coefficients")
        return value == "1";
    return true;
}

TEST(AvcCorpus, ParameterSetsEqualTraceHeaders) {
    std::vector<std::string> streams = CorpusStreams();
    EXPECT_GE(streams.size(), 19u);
    for (const std::string& name : streams) {
        std::vector<uint8_t> data = ReadFile(CorpusPath(name + ".264"));
        std::vector<Section> ours = AvcdecSections(AvcHeadersText(data.data(), data.size()));
        std::vector<Section> theirs = TraceSections(CorpusPath(name + ".trace"));
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        ASSERT_FALSE(ours.empty()) << name;
        for (size_t i = 0; i < ours.size(); i++) {
            ASSERT_EQ(ours[i].Title, theirs[i].Title) << name << " set " << i;
            ASSERT_GE(ours[i].Fields.size(), 12u) << name << " set " << i << ": " << ours[i].Fields[0].first;
            // Every field ffmpeg shows, in its order and with its value, but those the records
            // do not keep.
            std::vector<std::pair<std::string, std::string>> compared;
            for (const auto& field : theirs[i].Fields)
                if (KeptInRecord(field.first, field.second))
                    compared.push_back(field);
            EXPECT_EQ(ours[i].Fields, compared) << name << " set " << i;
        }
    }
}

// The first answer other than "need more data", feeding one access unit per call.
int FirstAnswer(AvcDecoder* decoder, const std::vector<uint8_t>& data) {
    AvcOutput output;
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size())) {
        int result = AvcDecode(decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr,
                               nullptr, 0);
        if (result != ERR_NEEDMOREDATA)
            return result;
    }
    return AvcDecode(decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
}

// A small reader for the rewriter, apart from the decoder's.
struct PlainBits {
    std::vector<uint8_t> Data;
    size_t Bit = 0;
    uint32_t U(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, Bit++)
            v = v << 1 | (Bit / 8 < Data.size() ? (Data[Bit / 8] >> (7 - Bit % 8)) & 1 : 0);
        return v;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (U(1) == 0 && zeros < 32)
            zeros++;
        return ((1u << zeros) - 1) + U(zeros);
    }
    int32_t Se() {
        uint32_t k = Ue();
        return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
};

// The stream with its (tail-less) PPS rewritten to the given number of slice groups.
std::vector<uint8_t> WithSliceGroups(const std::vector<uint8_t>& data, int groups) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 3 < data.size(); i++) {
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 8))
            continue;
        size_t end = i + 3;
        while (end + 3 <= data.size() && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1))
            end++;
        if (end + 3 > data.size())
            end = data.size();
        PlainBits bits;
        for (size_t k = i + 4, zeros = 0; k < end; k++) {
            if (zeros >= 2 && data[k] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[k] == 0 ? zeros + 1 : 0;
            bits.Data.push_back(data[k]);
        }
        PpsFields f;
        f.Id = bits.Ue();
        f.SpsId = bits.Ue();
        f.Cabac = bits.U(1);
        bits.U(1);
        EXPECT_EQ(bits.Ue(), 0u);
        f.SliceGroups = uint64_t(groups);
        f.RefIdx0 = bits.Ue() + 1;
        f.RefIdx1 = bits.Ue() + 1;
        f.WeightedPred = bits.U(1);
        f.WeightedBipred = int(bits.U(2));
        f.QpMinus26 = bits.Se();
        f.QsMinus26 = bits.Se();
        f.ChromaOffset = bits.Se();
        f.Deblocking = bits.U(1);
        f.ConstrainedIntra = bits.U(1);
        f.Redundant = bits.U(1);
        out.assign(data.begin(), data.begin() + long(i));
        std::vector<uint8_t> pps = AvcAnnexB(data[i + 3], PpsRbsp(f));
        out.insert(out.end(), pps.begin() + 1, pps.end()); // a three-byte start code
        out.insert(out.end(), data.begin() + long(end), data.end());
        return out;
    }
    ADD_FAILURE() << "no PPS";
    return out;
}

TEST(AvcCorpus, StreamsThatCannotBeShownAreRefusedAtTheirParameterSets) {
    struct Case {
        const char* Name;
        int Result;
    };
    const Case cases[] = {
        {"refuse_1920x1080", AVC_MSG_TOO_WIDE},
        {"refuse_interlaced", AVC_MSG_INTERLACED},
        {"refuse_yuv422p", AVC_MSG_NOT_SUPPORTED},
        {"refuse_gray", AVC_MSG_NOT_SUPPORTED},
        {"refuse_yuv420p10le", AVC_MSG_NOT_SUPPORTED},
        {"size_1008x576", 0},  // decoded: its first picture comes out at once
        {"baseline", 0},
    };
    for (const Case& c : cases) {
        AvcTestHeap heap;
        AvcDecoder decoder;
        ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
        EXPECT_EQ(FirstAnswer(&decoder, ReadFile(CorpusPath(std::string(c.Name) + ".264"))), c.Result) << c.Name;
        ASSERT_NE(decoder.SpsList, nullptr) << c.Name;
        EXPECT_EQ(decoder.SpsList->Valid, c.Result <= 0) << c.Name;
        if (c.Result <= 0) {
            EXPECT_EQ(decoder.SpsList->Pitch, (decoder.SpsList->WidthMbs + 4) * 16);
        }
        AvcDone(&decoder);
        EXPECT_EQ(heap.Live(), 0);
    }
    AvcTestHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    ASSERT_EQ(FirstAnswer(&decoder, ReadFile(CorpusPath("size_1008x576.264"))), 0);
    EXPECT_EQ(decoder.SpsList->Pitch, 1072);
    AvcDone(&decoder);

    // The rewriter itself changes nothing else: one group gives back the stream's own set.
    std::vector<uint8_t> baseline = ReadFile(CorpusPath("baseline.264"));
    std::vector<uint8_t> same = WithSliceGroups(baseline, 1);
    std::vector<uint8_t> groups = WithSliceGroups(baseline, 2);
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    EXPECT_EQ(FirstAnswer(&decoder, same), 0);
    ASSERT_NE(decoder.PpsList, nullptr);
    EXPECT_EQ(decoder.PpsList->Valid, 1);
    AvcDone(&decoder);
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    EXPECT_EQ(FirstAnswer(&decoder, groups), AVC_MSG_SLICE_GROUPS);
    ASSERT_NE(decoder.PpsList, nullptr);
    EXPECT_EQ(decoder.PpsList->Valid, 0);
    AvcDone(&decoder);
    EXPECT_EQ(heap.Live(), 0);
}

TEST(AvcCorpus, AccessUnitsAreCutBeforeTheSetsAndFirstSlicesThatFollowASlice) {
    const uint8_t aud = 0x09, sps = 0x67, pps = 0x68, sei = 0x06, idr = 0x65, slice = 0x41, filler = 0x0C;
    struct Nal {
        uint8_t Header;
        bool First;
    };
    // Each unit of the expected cut, as lists of NAL units.
    const std::vector<std::vector<Nal>> units = {
        {{aud, false}, {sps, false}, {pps, false}, {sei, false}, {idr, true}, {idr, false}, {filler, false}},
        {{sei, false}, {slice, true}, {slice, false}},
        {{slice, true}},
        {{pps, false}, {slice, true}, {slice, false}},
        {{aud, false}, {slice, true}},
    };
    std::vector<uint8_t> stream;
    std::vector<std::pair<size_t, size_t>> expected;
    for (const auto& unit : units) {
        size_t begin = stream.size();
        for (const Nal& nal : unit)
            AvcAppend(&stream, AvcAnnexB(nal.Header, {uint8_t(nal.First ? 0x80 : 0x40), 0x80}));
        expected.emplace_back(begin, stream.size());
    }
    EXPECT_EQ(AvcAccessUnits(stream.data(), stream.size()), expected);

    // Every corpus stream cuts into as many units as ffprobe counts frames.
    for (const std::string& name : CorpusStreams()) {
        std::vector<uint8_t> data = ReadFile(CorpusPath(name + ".264"));
        std::ifstream order(CorpusPath(name + ".order"));
        size_t frames = 0;
        for (std::string line; std::getline(order, line);)
            frames++;
        EXPECT_EQ(AvcAccessUnits(data.data(), data.size()).size(), frames) << name;
    }
}

// Every allocation of a run fails in turn (once, then from there on): the call answers -2 or
// drops what it could not hold, and AvcDone leaves nothing behind.
TEST(AvcCorpus, AFailingAllocatorCostsAUnitOrMinusTwoAndNeverLeaks) {
    std::vector<uint8_t> data = ReadFile(CorpusPath("cqm_jvt.264"));
    std::vector<std::pair<size_t, size_t>> units = AvcAccessUnits(data.data(), data.size());
    for (bool sticky : {false, true}) {
        bool saw_minus_two = false;
        for (int n = 0;; n++) {
            AvcTestHeap heap;
            heap.FailAfter(n, sticky);
            AvcDecoder decoder;
            int init = AvcInit(&decoder, 0, heap.Allocator(), 4);
            if (init != 0) {
                EXPECT_EQ(init, ERR_OUTOFMEMORY);
                EXPECT_EQ(heap.Live(), 0);
                continue;
            }
            AvcOutput output;
            uint32_t index = 0;
            for (auto [begin, end] : units) {
                int result = AvcDecode(&decoder, data.data() + begin, int(end - begin), &index, &output,
                                       nullptr, nullptr, 0);
                // A parameter set lost to memory makes the slices that name it invalid.
                EXPECT_TRUE(result == 0 || result == ERR_NEEDMOREDATA || result == ERR_OUTOFMEMORY ||
                            result == ERR_INVALIDDATA)
                    << "allocation " << n << " unit " << index << ": " << result;
                saw_minus_two |= result == ERR_OUTOFMEMORY;
                index++;
            }
            AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
            int calls = heap.Calls();
            AvcDone(&decoder);
            EXPECT_EQ(heap.Live(), 0) << "allocation " << n;
            if (n >= calls)
                break;
        }
        EXPECT_TRUE(saw_minus_two) << "sticky " << sticky;
    }
}

} // namespace

namespace {

// Once the pool is built, decoding takes no memory. The pool's pictures get their motion
// and flag arrays as they first serve as references of each kind, so a stream may take a
// while to fill it (ref16's 18 pictures take four passes). Played over and over (each pass
// starts at an IDR picture and re-sends its parameter sets), the last two passes allocate
// nothing, the drain neither.
TEST(AvcCorpus, NothingIsAllocatedOnceThePoolIsBuilt) {
    const char* streams[] = {"baseline", "main_bf3", "direct_temporal", "ref16",        "slices4",
                             "high",     "cqm_jvt",  "lossless",        "fade_weightp", "open_gop",
                             "intra_refresh", "size_200x100"};
    const int kPasses = 6;
    for (const char* name : streams) {
        std::vector<uint8_t> data = ReadFile(CorpusPath(std::string(name) + ".264"));
        std::vector<std::pair<size_t, size_t>> units = AvcAccessUnits(data.data(), data.size());
        AvcTestHeap heap;
        AvcDecoder decoder;
        ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 4), 0);
        AvcOutput output;
        uint32_t index = 0;
        int pass_calls[kPasses] = {};
        int pictures = 0;
        for (int pass = 0; pass < kPasses; pass++) {
            int before = heap.Calls();
            for (auto [begin, end] : units) {
                int result = AvcDecode(&decoder, data.data() + begin, int(end - begin), &index, &output, nullptr,
                                       nullptr, 0);
                ASSERT_TRUE(result == 0 || result == ERR_NEEDMOREDATA) << name << " unit " << index << ": " << result;
                pictures += result == 0;
                index++;
            }
            pass_calls[pass] = heap.Calls() - before;
        }
        EXPECT_GT(pass_calls[0], 0) << name;
        std::string per_pass;
        for (int calls : pass_calls)
            per_pass += " " + std::to_string(calls);
        EXPECT_EQ(pass_calls[kPasses - 1] + pass_calls[kPasses - 2], 0) << name << ": allocations per pass" << per_pass;
        EXPECT_GE(pictures, int(units.size()) * kPasses - 16) << name;
        int calls = heap.Calls();
        AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        EXPECT_EQ(heap.Calls(), calls) << name << ": the drain allocates";
        AvcDone(&decoder);
        EXPECT_EQ(heap.Live(), 0) << name;
    }
}

} // namespace


namespace {

struct SliceWeights {
    int LumaDenom = -1;
    std::vector<int> Luma; // list 0, by reference index
};

// Each slice's luma denominator and list-0 luma weights as trace_headers shows them (the
// default weight where a flag is 0).
std::vector<SliceWeights> TraceWeights(const std::string& path) {
    std::ifstream file(path);
    std::vector<SliceWeights> slices;
    bool packets = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("[trace_headers", 0) != 0)
            continue;
        line = line.substr(line.find("] ") + 2);
        if (line.rfind("Packet:", 0) == 0)
            packets = true;
        if (!packets)
            continue;
        if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) {
            if (line == "Slice Header")
                slices.emplace_back();
            continue;
        }
        std::istringstream fields(line);
        std::string position, name;
        fields >> position >> name;
        if (slices.empty() || name.empty())
            continue;
        int value = std::stoi(line.substr(line.rfind(" = ") + 3));
        SliceWeights& s = slices.back();
        if (name == "luma_log2_weight_denom")
            s.LumaDenom = value;
        else if (name.rfind("luma_weight_l0_flag[", 0) == 0)
            s.Luma.push_back(1 << s.LumaDenom);
        else if (name.rfind("luma_weight_l0[", 0) == 0)
            s.Luma.back() = value;
    }
    return slices;
}

// The explicit weights the decoder applies equal the stream's, slice by slice (a slice whose
// weights are all the default ones may use the default weighting instead).
TEST(AvcCorpus, ExplicitLumaWeightsEqualTraceHeaders) {
    std::vector<uint8_t> data = ReadFile(CorpusPath("fade_weightp.264"));
    std::vector<SliceWeights> expected = TraceWeights(CorpusPath("fade_weightp.trace"));
    std::vector<SliceWeights> seen;
    AvcTestHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    decoder.SliceWatcherContext = &seen;
    decoder.SliceWatcher = [](void* context, const AvcSliceContext* slice) {
        const AvcSliceRefs& r = slice->Refs;
        SliceWeights s;
        if (r.WeightMode == AVC_WEIGHT_EXPLICIT) {
            s.LumaDenom = r.LumaLog2Denom;
            for (int j = 0; j < r.NumRefIdxActive[0] && j < r.RefListLength[0]; j++)
                s.Luma.push_back(r.WeightTable[0][r.RefPicList[0][j]].Value[0]);
        }
        static_cast<std::vector<SliceWeights>*>(context)->push_back(s);
    };
    AvcOutput output;
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr, 0);
    AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
    AvcDone(&decoder);
    ASSERT_EQ(seen.size(), expected.size());
    int explicit_slices = 0;
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i].LumaDenom < 0) {
            for (int w : expected[i].Luma)
                EXPECT_EQ(w, 1 << expected[i].LumaDenom) << "slice " << i;
            continue;
        }
        explicit_slices++;
        EXPECT_EQ(seen[i].LumaDenom, expected[i].LumaDenom) << "slice " << i;
        EXPECT_EQ(seen[i].Luma, expected[i].Luma) << "slice " << i;
    }
    EXPECT_GE(explicit_slices, 5);
}

} // namespace
