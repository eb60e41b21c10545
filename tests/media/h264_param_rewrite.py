#!/usr/bin/env python3
"""Rewrites the parameter sets (and with them the B slice headers) of a CAVLC Annex B stream
of frames; the slice data moves with the header's new length, everything else is copied.

  h264_param_rewrite.py sps-matrix IN OUT
      The PPS's scaling matrix flag with every list absent (the default matrices) moves into
      the SPS: the SPS gets seq_scaling_matrix_present_flag 1 with every list absent, the PPS
      pic_scaling_matrix_present_flag 0, so the pictures use the SPS's matrices.
  h264_param_rewrite.py b-weights IN OUT
      weighted_bipred_idc becomes 1 and every B slice gets a pred_weight_table with a different
      luma and chroma weight and offset per entry of both lists.
  h264_param_rewrite.py cr-offset IN OUT
      second_chroma_qp_index_offset becomes 4 (Cr's quantiser, and its edge thresholds, apart
      from Cb's). The PPS must carry the High fields without matrices.

The NAL units, bits and the parameter-set and slice-header walk come from h264_syntax.py.
"""
import sys

from h264_syntax import (Bits, escape, finish, read_active_counts, read_pps, read_slice_start, read_sps,
                         se_bits, skip_list_modification, ue_bits, unescape, units)

LUMA = [(32, 0), (40, 3), (24, -4), (36, 6), (28, -2), (44, 1), (20, 5)]
CHROMA = [((32, 0), (32, 0)), ((36, -3), (28, 2)), ((26, 4), (40, -5)), ((30, 1), (34, 0)),
          ((38, -1), (24, 3)), ((22, 2), (42, -2)), ((34, -4), (30, 4))]


def weight_table(l0, l1):
    bits = ue_bits(5) + ue_bits(5)
    for count, shift in ((l0, 0), (l1, 3)):
        for i in range(count):
            w, o = LUMA[(i + shift) % len(LUMA)]
            bits += "1" + se_bits(w) + se_bits(o)
            bits += "1" + "".join(se_bits(w) + se_bits(o) for w, o in CHROMA[(i + shift) % len(CHROMA)])
    return bits


def rewrite(mode, data):
    out, last = bytearray(), 0
    sps = pps = None
    for start, end in units(data):
        kind = data[start] & 0x1F
        r = Bits(unescape(data[start + 1:end]))
        bits = None
        if kind == 7:
            sps = read_sps(r)
            at = sps["matrix_at"]
            if mode == "sps-matrix":
                assert at is not None, "High profile expected"
                bits = r.bits[:at] + "1" + "0" * 8 + r.payload()[at + 1:]
        elif kind == 8:
            pps = read_pps(r)
            if mode == "b-weights":
                at = pps["bipred_at"]
                bits = r.bits[:at] + "01" + r.payload()[at + 2:]
            elif mode == "cr-offset":
                r.u(1)
                assert r.u(1) == 0, "no PPS matrices expected"
                at = r.pos
                r.se()
                bits = r.bits[:at] + se_bits(4) + r.payload()[r.pos:]
            else:
                r.u(1)
                at = r.pos
                assert r.u(1) == 1, "PPS matrices expected"
                assert r.bits[r.pos:r.pos + 8] == "0" * 8, "default matrices expected"
                bits = r.bits[:at] + "0" + r.payload()[r.pos + 8:]
        elif kind in (1, 5) and mode == "b-weights":
            if read_slice_start(r, kind, sps, pps)[1] == 1:
                r.u(1)
                l0, l1 = read_active_counts(r, pps, 2)
                for _ in range(2):
                    skip_list_modification(r)
                bits = r.bits[:r.pos] + weight_table(l0, l1) + r.payload()[r.pos:]
        if bits is not None:
            out += data[last:start + 1] + escape(finish(bits))
            last = end
    out += data[last:]
    return bytes(out)


if __name__ == "__main__":
    mode, source, target = sys.argv[1:4]
    assert mode in ("sps-matrix", "b-weights", "cr-offset")
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(rewrite(mode, data))
