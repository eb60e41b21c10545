// A test-only H.264 header rewriter, apart from the decoder's parser: it splits an Annex B
// stream into NAL units, removes emulation prevention, re-serialises sequence parameter sets
// and CAVLC slice headers with changed fields (the slice data after the header moves with the
// header's new length), re-applies emulation prevention and joins the units with their
// original start codes. Unchanged input comes back byte-identical.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

struct RwUnit {
    std::vector<uint8_t> Prefix;  // the start code with its leading zero bytes
    uint8_t Header = 0;
    std::vector<uint8_t> Rbsp;    // payload without emulation prevention
};

struct RwReader {
    const std::vector<uint8_t>* Data;
    size_t Bit = 0;
    uint32_t U(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, Bit++)
            v = v << 1 | (Bit / 8 < Data->size() ? ((*Data)[Bit / 8] >> (7 - Bit % 8)) & 1 : 0);
        return v;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (U(1) == 0 && zeros < 32)
            zeros++;
        return uint32_t((1ull << zeros) - 1 + U(zeros));
    }
    int32_t Se() {
        uint32_t k = Ue();
        return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
};

struct RwWriter {
    std::vector<uint8_t> Bytes;
    size_t Bits = 0;
    void Bit(int b) {
        if (Bits % 8 == 0)
            Bytes.push_back(0);
        if (b)
            Bytes.back() |= uint8_t(0x80 >> (Bits % 8));
        Bits++;
    }
    void U(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; i--)
            Bit((v >> i) & 1);
    }
    void Ue(uint32_t k) {
        uint64_t v = uint64_t(k) + 1;
        int length = 0;
        while ((v >> length) > 1)
            length++;
        U(length, 0);
        for (int i = length; i >= 0; i--)
            Bit(int((v >> i) & 1));
    }
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    // Copies the reader's bits [from, to).
    void Copy(const std::vector<uint8_t>& data, size_t from, size_t to) {
        for (size_t b = from; b < to; b++)
            Bit((data[b / 8] >> (7 - b % 8)) & 1);
    }
};

inline std::vector<RwUnit> RwSplit(const std::vector<uint8_t>& s) {
    std::vector<size_t> codes;  // positions of 00 00 01
    for (size_t i = 0; i + 2 < s.size(); i++) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            codes.push_back(i);
            i += 2;
        }
    }
    std::vector<RwUnit> units;
    size_t prefixStart = 0;
    for (size_t k = 0; k < codes.size(); k++) {
        size_t header = codes[k] + 3;
        size_t end = k + 1 < codes.size() ? codes[k + 1] : s.size();
        // Zero bytes before the next start code belong to its prefix.
        size_t payloadEnd = end;
        if (k + 1 < codes.size())
            while (payloadEnd > header + 1 && s[payloadEnd - 1] == 0)
                payloadEnd--;
        RwUnit unit;
        unit.Prefix.assign(s.begin() + long(prefixStart), s.begin() + long(header));
        unit.Header = s[header];
        for (size_t i = header + 1, zeros = 0; i < payloadEnd; i++) {
            if (zeros >= 2 && s[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = s[i] == 0 ? zeros + 1 : 0;
            unit.Rbsp.push_back(s[i]);
        }
        units.push_back(unit);
        prefixStart = payloadEnd;
    }
    return units;
}

inline std::vector<uint8_t> RwJoin(const std::vector<RwUnit>& units) {
    std::vector<uint8_t> out;
    for (const RwUnit& u : units) {
        out.insert(out.end(), u.Prefix.begin(), u.Prefix.end());
        out.push_back(u.Header);
        int zeros = 0;
        for (uint8_t b : u.Rbsp) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return out;
}

// The sequence parameter set fields the rewrites change, with the bit positions that bound them.
struct RwSps {
    int Profile = 0;
    int Log2MaxFrameNum = 0;
    int PocType = 0;
    int Log2MaxPocLsb = 0;
    int NumRefFrames = 0;
    bool Gaps = false;
    bool BottomPocPresent = false;  // from the PPS
    bool DeblockingControl = false; // from the PPS
    bool RedundantPresent = false;  // from the PPS
    bool WeightedPred = false;
    bool Cabac = false;
    size_t FrameNumField = 0;  // start of log2_max_frame_num_minus4
    size_t PocFields = 0;      // start of pic_order_cnt_type
    size_t RefFrames = 0;      // start of max_num_ref_frames
    size_t AfterGaps = 0;      // after gaps_in_frame_num_value_allowed_flag
    size_t VuiFlag = 0;        // vui_parameters_present_flag
};

inline RwSps RwReadSps(const std::vector<uint8_t>& rbsp) {
    RwReader r{&rbsp};
    RwSps sps;
    sps.Profile = int(r.U(8));
    r.U(16);
    r.Ue();
    if (sps.Profile >= 100) {
        if (r.Ue() == 3)
            r.U(1);
        r.Ue();
        r.Ue();
        r.U(1);
        if (r.U(1)) {
            for (int i = 0; i < 8; i++) {
                if (!r.U(1))
                    continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; j++) {
                    next = (last + r.Se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    sps.FrameNumField = r.Bit;
    sps.Log2MaxFrameNum = int(r.Ue()) + 4;
    sps.PocFields = r.Bit;
    sps.PocType = int(r.Ue());
    if (sps.PocType == 0) {
        sps.Log2MaxPocLsb = int(r.Ue()) + 4;
    } else if (sps.PocType == 1) {
        r.U(1);
        r.Se();
        r.Se();
        uint32_t n = r.Ue();
        for (uint32_t i = 0; i < n; i++)
            r.Se();
    }
    sps.RefFrames = r.Bit;
    sps.NumRefFrames = int(r.Ue());
    sps.Gaps = r.U(1);
    sps.AfterGaps = r.Bit;
    r.Ue();
    r.Ue();
    if (!r.U(1))
        r.U(1);
    r.U(1);
    if (r.U(1)) {
        r.Ue();
        r.Ue();
        r.Ue();
        r.Ue();
    }
    sps.VuiFlag = r.Bit;
    return sps;
}

// The position of the rbsp_stop_one_bit.
inline size_t RwStopBit(const std::vector<uint8_t>& rbsp) {
    size_t last = rbsp.size();
    while (last > 0 && rbsp[last - 1] == 0)
        last--;
    if (last == 0)
        return 0;
    uint8_t b = rbsp[last - 1];
    int low = 0;
    while (!(b >> low & 1))
        low++;
    return (last - 1) * 8 + size_t(7 - low);
}

// Rebuilds bits [0, stop) with trailing bits.
inline std::vector<uint8_t> RwFinish(RwWriter& w) {
    w.Bit(1);
    while (w.Bits % 8)
        w.Bit(0);
    return w.Bytes;
}

// A CAVLC slice header of a frame, up to the end of its reference list modification.
struct RwSlice {
    int FirstMb = 0;
    int Type = 0;
    int PpsId = 0;
    int FrameNum = 0;
    size_t FrameNumBit = 0;
    size_t AfterFrameNum = 0;
    int NumRefIdx0 = 0;  // 0 when not overridden
    bool Modified = false;
    size_t ModificationBit = 0;  // ref_pic_list_modification_flag_l0 (P slices)
    size_t AfterModification = 0;
};

// Reads a P or I slice of a stream without B slices, weights or redundant counts.
inline RwSlice RwReadSlice(const std::vector<uint8_t>& rbsp, const RwSps& sps, bool idr) {
    RwReader r{&rbsp};
    RwSlice s;
    s.FirstMb = int(r.Ue());
    s.Type = int(r.Ue() % 5);
    s.PpsId = int(r.Ue());
    s.FrameNumBit = r.Bit;
    s.FrameNum = int(r.U(sps.Log2MaxFrameNum));
    s.AfterFrameNum = r.Bit;
    if (idr)
        r.Ue();
    if (sps.PocType == 0) {
        r.U(sps.Log2MaxPocLsb);
        if (sps.BottomPocPresent)
            r.Se();
    } else if (sps.PocType == 1) {
        r.Se();
        if (sps.BottomPocPresent)
            r.Se();
    }
    if (s.Type == 0) {
        if (r.U(1))
            s.NumRefIdx0 = int(r.Ue()) + 1;
        s.ModificationBit = r.Bit;
        s.Modified = r.U(1);
        if (s.Modified) {
            for (uint32_t idc = r.Ue(); idc != 3 && idc < 6; idc = r.Ue())
                r.Ue();
        }
    } else {
        s.ModificationBit = r.Bit;
    }
    s.AfterModification = r.Bit;
    return s;
}

constexpr uint8_t kRwSps = 7, kRwPps = 8, kRwSlice = 1, kRwIdr = 5;

inline int RwTypeOf(const RwUnit& u) {
    return u.Header & 0x1F;
}

// Re-serialises every SPS through spsEdit and every slice through sliceEdit; both write the
// whole RBSP up to the stop bit (the trailing bits are added).
using RwSpsEdit = std::function<void(const RwSps&, const std::vector<uint8_t>&, size_t, RwWriter&)>;
using RwSliceEdit = std::function<void(const RwSps&, const RwSlice&, const RwUnit&, size_t, RwWriter&)>;

inline std::vector<uint8_t> RwRewrite(const std::vector<uint8_t>& stream, const RwSpsEdit& spsEdit,
                                      const RwSliceEdit& sliceEdit) {
    std::vector<RwUnit> units = RwSplit(stream);
    RwSps sps;
    for (RwUnit& u : units) {
        size_t stop = RwStopBit(u.Rbsp);
        RwWriter w;
        if (RwTypeOf(u) == kRwSps) {
            sps = RwReadSps(u.Rbsp);
            spsEdit(sps, u.Rbsp, stop, w);
        } else if (RwTypeOf(u) == kRwPps) {
            RwReader r{&u.Rbsp};
            r.Ue();
            r.Ue();
            sps.Cabac = r.U(1);
            sps.BottomPocPresent = r.U(1);
            continue;
        } else if (RwTypeOf(u) == kRwSlice || RwTypeOf(u) == kRwIdr) {
            sliceEdit(sps, RwReadSlice(u.Rbsp, sps, RwTypeOf(u) == kRwIdr), u, stop, w);
        } else {
            continue;
        }
        u.Rbsp = RwFinish(w);
    }
    return RwJoin(units);
}

inline void RwSameSps(const RwSps&, const std::vector<uint8_t>& rbsp, size_t stop, RwWriter& w) {
    w.Copy(rbsp, 0, stop);
}

// The frame_num field written anew, the rest copied.
inline void RwSameSlice(const RwSps& sps, const RwSlice& s, const RwUnit& u, size_t stop, RwWriter& w) {
    w.Copy(u.Rbsp, 0, s.FrameNumBit);
    w.U(sps.Log2MaxFrameNum, uint32_t(s.FrameNum));
    w.Copy(u.Rbsp, s.AfterFrameNum, stop);
}

// The SPS without its VUI (and so without max_num_reorder_frames).
inline std::vector<uint8_t> RwWithoutVui(const std::vector<uint8_t>& stream) {
    return RwRewrite(
        stream,
        [](const RwSps& sps, const std::vector<uint8_t>& rbsp, size_t, RwWriter& w) {
            w.Copy(rbsp, 0, sps.VuiFlag);
            w.Bit(0);
        },
        RwSameSlice);
}

// POC type 1 with delta_pic_order_always_zero_flag, so slices carry no POC fields (for streams
// of type 2): no cycle entries, or one offset of 2.
inline std::vector<uint8_t> RwPocTypeOne(const std::vector<uint8_t>& stream, int entries) {
    return RwRewrite(
        stream,
        [entries](const RwSps& sps, const std::vector<uint8_t>& rbsp, size_t stop, RwWriter& w) {
            w.Copy(rbsp, 0, sps.PocFields);
            w.Ue(1);
            w.Bit(1);
            w.Se(0);
            w.Se(0);
            w.Ue(uint32_t(entries));
            if (entries)
                w.Se(2);
            w.Copy(rbsp, sps.RefFrames, stop);
        },
        RwSameSlice);
}

// Every P slice's list 0 rewritten by modifications, the slice data moving with the header.
// names(slice, active) gives the abs_diff_pic_num_minus1 of each subtracting command.
using RwListNames = std::function<std::vector<uint32_t>(const RwSlice&, int active)>;

inline void RwWriteModifiedSlice(const RwSlice& s, const RwUnit& u, size_t stop, RwWriter& w,
                                 int frameNumBits, uint32_t frameNum,
                                 const std::vector<uint32_t>& names) {
    w.Copy(u.Rbsp, 0, s.FrameNumBit);
    w.U(frameNumBits, frameNum);
    w.Copy(u.Rbsp, s.AfterFrameNum, s.ModificationBit);
    if (s.Type == 0) {
        w.Bit(1);
        for (uint32_t name : names) {
            w.Ue(0);
            w.Ue(name);
        }
        w.Ue(3);
    }
    w.Copy(u.Rbsp, s.AfterModification, stop);
}

// frame_num doubled with gaps allowed and twice the reference frames: a frame is missing
// before every picture, and list modifications name the real pictures (two back each), so the
// predictions stay those of the original. For CAVLC streams of P and I slices whose lists are
// not modified; defaultActive is the PPS's list 0 count.
inline std::vector<uint8_t> RwFrameNumGaps(const std::vector<uint8_t>& stream, int defaultActive) {
    int refs = 0;
    return RwRewrite(
        stream,
        [](const RwSps& sps, const std::vector<uint8_t>& rbsp, size_t stop, RwWriter& w) {
            w.Copy(rbsp, 0, sps.FrameNumField);
            w.Ue(uint32_t(sps.Log2MaxFrameNum + 1 - 4));
            w.Copy(rbsp, sps.PocFields, sps.RefFrames);
            w.Ue(uint32_t(sps.NumRefFrames * 2));
            w.Bit(1);
            w.Copy(rbsp, sps.AfterGaps, stop);
        },
        [&refs, defaultActive](const RwSps& sps, const RwSlice& s, const RwUnit& u, size_t stop, RwWriter& w) {
            if (RwTypeOf(u) == kRwIdr)
                refs = 0;
            int active = std::min(s.NumRefIdx0 ? s.NumRefIdx0 : defaultActive, refs);
            RwWriteModifiedSlice(s, u, stop, w, sps.Log2MaxFrameNum + 1, uint32_t(2 * s.FrameNum),
                                 std::vector<uint32_t>(size_t(active), 1));
            if (s.FirstMb == 0 && (u.Header & 0x60))
                refs = std::min(refs + 1, sps.NumRefFrames);
        });
}

// Every P slice with at least three references predicts from its newest reference only,
// named three times over (a subtraction of MaxFrameNum names the same picture again), so one
// picture stands in the list three times with the same reference count.
inline std::vector<uint8_t> RwDuplicateReferences(const std::vector<uint8_t>& stream, int defaultActive) {
    int refs = 0;
    return RwRewrite(stream, RwSameSps,
                     [&refs, defaultActive](const RwSps& sps, const RwSlice& s, const RwUnit& u,
                                            size_t stop, RwWriter& w) {
                         if (RwTypeOf(u) == kRwIdr)
                             refs = 0;
                         int active = s.NumRefIdx0 ? s.NumRefIdx0 : defaultActive;
                         if (s.Type != 0 || active < 3 || refs < 3) {
                             RwSameSlice(sps, s, u, stop, w);
                         } else {
                             uint32_t again = (1u << sps.Log2MaxFrameNum) - 1;
                             std::vector<uint32_t> names = {0, again};
                             names.resize(size_t(active), again);
                             RwWriteModifiedSlice(s, u, stop, w, sps.Log2MaxFrameNum,
                                                  uint32_t(s.FrameNum), names);
                         }
                         if (s.FirstMb == 0 && (u.Header & 0x60))
                             refs = std::min(refs + 1, sps.NumRefFrames);
                     });
}
