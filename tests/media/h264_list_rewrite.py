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
"""
import sys


def units(data):
    """(header position, end) of every NAL unit of an Annex B stream."""
    starts, i = [], 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    ends = [s - 3 for s in starts[1:]] + [len(data)]
    return list(zip(starts, ends))


def unescape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


def escape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, b):
        self.bits = "".join(f"{x:08b}" for x in b)
        self.pos = 0

    def u(self, n):
        v = int(self.bits[self.pos:self.pos + n] or "0", 2)
        self.pos += n
        return v

    def ue(self):
        z = 0
        while self.bits[self.pos] == "0":
            z += 1
            self.pos += 1
        self.pos += 1
        return (1 << z) - 1 + self.u(z)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)

    def payload(self):
        """The bits before the rbsp_stop_one_bit."""
        return self.bits.rstrip("0")[:-1]


def ue_bits(v):
    v += 1
    return "0" * (v.bit_length() - 1) + f"{v:b}"


def se_bits(v):
    return ue_bits(2 * v - 1 if v > 0 else -2 * v)


def finish(bits):
    bits += "1"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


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
            profile = r.u(8)
            assert profile in (66, 77), "Baseline or Main expected"
            r.u(16); r.ue()
            sps = {"frame_bits": r.ue() + 4, "poc_type": r.ue()}
            if sps["poc_type"] == 0:
                sps["lsb_bits"] = r.ue() + 4
            elif sps["poc_type"] == 1:
                sps["always_zero"] = r.u(1)
            continue
        if kind == 8:
            r.ue(); r.ue()
            assert r.u(1) == 0, "CAVLC expected"
            bottom = r.u(1)
            assert r.ue() == 0, "slice groups"
            active = r.ue() + 1
            r.ue()
            weighted = r.u(1)
            r.u(2); r.se(); r.se(); r.se()
            control = r.u(1)
            r.u(1)
            pps = {"bottom": bottom, "active": active, "weighted": weighted, "control": control,
                   "redundant": r.u(1)}
            continue
        if kind not in (1, 5):
            continue
        first_mb = r.ue()
        slice_type = r.ue() % 5
        r.ue()
        r.u(sps["frame_bits"])
        if kind == 5:
            r.ue()
            refs = 0
        if sps["poc_type"] == 0:
            r.u(sps["lsb_bits"])
            if pps["bottom"]:
                r.se()
        elif sps["poc_type"] == 1 and not sps["always_zero"]:
            r.se()
            if pps["bottom"]:
                r.se()
        if pps["redundant"]:
            r.ue()
        refs_before = refs
        if first_mb == 0 and data[start] & 0x60:
            refs = refs + 1
        if mode == "slice-edges":
            assert slice_type in (0, 2), "I and P slices expected"
            assert pps["control"], "filter control expected"
            if slice_type == 0:
                active = r.ue() + 1 if r.u(1) else pps["active"]
                if r.u(1):
                    while r.ue() != 3:
                        r.ue()
                if pps["weighted"]:
                    r.ue(); r.ue()
                    for _ in range(active):
                        if r.u(1):
                            r.se(); r.se()
                        if r.u(1):
                            r.se(); r.se(); r.se(); r.se()
            if data[start] & 0x60:
                if kind == 5:
                    r.u(2)
                elif r.u(1):
                    while True:
                        op = r.ue()
                        if op == 0:
                            break
                        if op in (1, 3):
                            r.ue()
                        if op in (2, 3, 6):
                            r.ue()
                        if op == 4:
                            r.ue()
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
        active = r.ue() + 1 if r.u(1) else pps["active"]
        modified = r.u(1)
        if modified:
            while r.ue() != 3:
                r.ue()
        after_lists = r.pos
        if pps["weighted"]:
            r.ue(); r.ue()
            for _ in range(active):
                if r.u(1):
                    r.se(); r.se()
                if r.u(1):
                    r.se(); r.se(); r.se(); r.se()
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
