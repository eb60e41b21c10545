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


if __name__ == "__main__":
    mode, source, target = sys.argv[1:4]
    assert mode in ("weighted", "swap", "slice-edges")
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(rewrite(mode, data))
