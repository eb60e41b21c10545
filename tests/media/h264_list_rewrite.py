#!/usr/bin/env python3
"""Rewrites the list 0 of P slices of a CAVLC Annex B stream (Main or Baseline, frames only);
the slice data moves with the header's new length, everything else is copied.

  h264_list_rewrite.py weighted IN OUT
      Every P slice with at least three list 0 entries and two references gets list 0
      [A, A, A, A, B] (A the newest reference, named again through a subtraction of
      MaxFrameNum, B the one before it) and a different luma and chroma weight and offset per
      entry. The stream must use weighted prediction already.
  h264_list_rewrite.py swap IN OUT
      The P slices after a picture's first slice swap list 0's first two entries (B, A, ...);
      the first slice keeps the default order. The stream must have non-reference B pictures.
  h264_list_rewrite.py slice-edges IN OUT
      Every I and P slice gets disable_deblocking_filter_idc 2 (edges inside the slice are
      filtered, edges on a slice boundary are not), keeping its filter offsets. The stream
      must have no B pictures and the filter control present.
  h264_list_rewrite.py mixed IN OUT
      The last slice of every reference P picture of several slices becomes a B slice of
      skipped macroblocks (B_Skip), with spatial and temporal direct prediction by turns, the
      P slice's list 0 and one list 1 entry; the picture's other slices say slice_type 0 (not
      every slice is P). The stream must have B pictures, no explicit B weights, no list
      modification in P slices, and keep every reference picture (max_num_ref_frames above
      their number), so that every slice of a picture sees the same references. No P slice
      follows a B slice of its picture: across that edge ffmpeg's loop filter compares list 0
      alone, where the standard gives a bi-predicted neighbour of a P macroblock bS 1.

The NAL units, bits and the parameter-set and slice-header walk come from h264_syntax.py.
"""
import sys

from h264_syntax import (Bits, escape, finish, read_active_counts, read_pps, read_slice_start, read_sps,
                         se_bits, skip_list_modification, skip_ref_pic_marking, skip_weight_table, ue_bits,
                         unescape, units)


LUMA = [(32, 0), (40, 3), (24, -4), (36, 6), (28, -2)]
CHROMA = [((32, 0), (32, 0)), ((36, -3), (28, 2)), ((26, 4), (40, -5)), ((30, 1), (34, 0)),
          ((38, -1), (24, 3))]


def weight_table():
    bits = ue_bits(5) + ue_bits(5)
    for i in range(5):
        w, o = LUMA[i]
        bits += "1" + se_bits(w) + se_bits(o)
        bits += "1" + "".join(se_bits(w) + se_bits(o) for w, o in CHROMA[i])
    return bits


def rewrite(mode, data):
    out, last = bytearray(), 0
    sps = pps = None
    refs = 0
    for start, end in units(data):
        kind = data[start] & 0x1F
        r = Bits(unescape(data[start + 1:end]))
        if kind == 7:
            sps = read_sps(r)
            assert sps["profile"] in (66, 77), "Baseline or Main expected"
            continue
        if kind == 8:
            pps = read_pps(r)
            continue
        if kind not in (1, 5):
            continue
        first_mb, slice_type = read_slice_start(r, kind, sps, pps)
        if kind == 5:
            refs = 0
        refs_before = refs
        if first_mb == 0 and data[start] & 0x60:
            refs = refs + 1
        if mode == "slice-edges":
            assert slice_type in (0, 2), "I and P slices expected"
            assert pps["control"], "filter control expected"
            if slice_type == 0:
                active = read_active_counts(r, pps, 1)[0]
                skip_list_modification(r)
                if pps["weighted"]:
                    skip_weight_table(r, [active])
            if data[start] & 0x60:
                skip_ref_pic_marking(r, kind)
            r.se()
            at = r.pos
            idc = r.ue()
            if idc == 1:
                continue
            alpha, beta = r.se(), r.se()
            bits = r.bits[:at] + ue_bits(2) + se_bits(alpha) + se_bits(beta) + r.payload()[r.pos:]
            out += data[last:start + 1] + escape(finish(bits))
            last = end
            continue
        if slice_type != 0:
            continue
        override = r.pos
        active = read_active_counts(r, pps, 1)[0]
        modified = skip_list_modification(r)
        after_lists = r.pos
        if pps["weighted"]:
            skip_weight_table(r, [active])
        after_weights = r.pos
        if mode == "weighted":
            assert pps["weighted"], "weighted prediction expected"
            # ref_idx is read the same way for every count above two.
            if active < 3 or refs_before < 2:
                continue
            again = (1 << sps["frame_bits"]) - 1
            bits = r.bits[:override] + "1" + ue_bits(4) + "1"
            for name in (0, again, again, again, 0):
                bits += ue_bits(0) + ue_bits(name)
            bits += ue_bits(3) + weight_table() + r.payload()[after_weights:]
        else:
            if first_mb == 0 or active < 2 or modified:
                continue
            # B is two pictures back (subtract 2), A the next one up (add 1).
            head = r.bits[:after_lists - 1] + "1" + ue_bits(0) + ue_bits(1) + ue_bits(1) + ue_bits(0) + ue_bits(3)
            bits = head + r.payload()[after_lists:]
        out += data[last:start + 1] + escape(finish(bits))
        last = end
    out += data[last:]
    return bytes(out)


def mix_slice_types(data):
    sps = pps = None
    total = refs = 0
    pictures = []  # per picture: its reference flag, and per slice (start, end, first_mb, slice_type)
    for start, end in units(data):
        kind = data[start] & 0x1F
        r = Bits(unescape(data[start + 1:end]))
        if kind == 7:
            sps = read_sps(r)
            assert sps["poc_type"] == 0, "pic_order_cnt_type 0 expected"
            sps["max_refs"] = r.ue()
            r.u(1)
            total = (r.ue() + 1) * (r.ue() + 1)
            assert r.u(1) == 1, "frames expected"
        elif kind == 8:
            pps = read_pps(r)
            assert r.bits[pps["bipred_at"]:pps["bipred_at"] + 2] != "01", "no explicit B weights expected"
        elif kind in (1, 5):
            first_mb, slice_type = read_slice_start(r, kind, sps, pps)
            if first_mb == 0:
                pictures.append((data[start] & 0x60 != 0, []))
                refs += pictures[-1][0]
            pictures[-1][1].append((start, end, first_mb, slice_type))
    assert refs < sps["max_refs"], "every reference picture must stay a reference"
    assert not pps["redundant"]
    replaced = {}  # slice start: its new bits
    mixed = 0
    for reference, slices in pictures:
        if not reference or len(slices) < 2 or any(t != 0 for _, _, _, t in slices):
            continue
        spatial = mixed % 2 == 0
        mixed += 1
        for start, end, _, _ in slices[:-1]:
            r = Bits(unescape(data[start + 1:end]))
            r.ue()
            type_at = r.pos
            r.ue()
            replaced[start] = r.bits[:type_at] + ue_bits(0) + r.payload()[r.pos:]
        # The B slice: the P slice's fields up to its POC with slice_type 1, then
        # direct_spatial_mv_pred_flag, the counts of both lists, no list modification, the P
        # slice's marking, QP and filter fields, and one skip run to the end of the picture.
        start, end, first_mb, _ = slices[-1]
        kind = data[start] & 0x1F
        r = Bits(unescape(data[start + 1:end]))
        r.ue()
        type_at = r.pos
        r.ue()
        after_type = r.pos
        r = Bits(unescape(data[start + 1:end]))
        read_slice_start(r, kind, sps, pps)
        poc_end = r.pos
        active = read_active_counts(r, pps, 1)[0]
        assert not skip_list_modification(r), "no list modification expected"
        assert not pps["weighted"], "no weighted prediction expected"
        tail_at = r.pos
        skip_ref_pic_marking(r, kind)
        r.se()
        if pps["control"] and r.ue() != 1:
            r.se(); r.se()
        replaced[start] = (r.bits[:type_at] + ue_bits(1) + r.bits[after_type:poc_end] + ("1" if spatial else "0") +
                           "1" + ue_bits(active - 1) + ue_bits(0) + "00" + r.bits[tail_at:r.pos] +
                           ue_bits(total - first_mb))
    assert mixed > 0, "no P picture of several slices"
    out, last = bytearray(), 0
    for start, end in units(data):
        if start in replaced:
            out += data[last:start + 1] + escape(finish(replaced[start]))
            last = end
    out += data[last:]
    return bytes(out)


if __name__ == "__main__":
    mode, source, target = sys.argv[1:4]
    assert mode in ("weighted", "swap", "slice-edges", "mixed")
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(mix_slice_types(data) if mode == "mixed" else rewrite(mode, data))
