"""What the H.264 stream rewriters share: the NAL units of an Annex B stream, emulation
prevention, a bit reader and Exp-Golomb writers over bit strings, and the walk through the
sequence and picture parameter sets and the slice header (frames only, CAVLC) as far as the
rewriters need it. The walk returns each field the later syntax depends on and the bit
positions a rewriter replaces.
"""

HIGH = (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135)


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


def read_sps(r):
    """The SPS fields the slice header depends on. For High profiles "matrix_at" is the position
    of seq_scaling_matrix_present_flag (which must be 0, 4:2:0 expected), else None."""
    profile = r.u(8)
    r.u(16); r.ue()
    matrix_at = None
    if profile in HIGH:
        assert r.ue() == 1, "4:2:0 expected"
        r.ue(); r.ue(); r.u(1)
        matrix_at = r.pos
        assert r.u(1) == 0, "no SPS matrices expected"
    sps = {"profile": profile, "matrix_at": matrix_at, "frame_bits": r.ue() + 4, "poc_type": r.ue()}
    if sps["poc_type"] == 0:
        sps["lsb_bits"] = r.ue() + 4
    elif sps["poc_type"] == 1:
        sps["always_zero"] = r.u(1)
    return sps


def read_pps(r):
    """The PPS up to redundant_pic_cnt_present_flag (CAVLC, no slice groups); "bipred_at" is the
    position of weighted_bipred_idc. The reader stops where the optional High tail begins."""
    r.ue(); r.ue()
    assert r.u(1) == 0, "CAVLC expected"
    bottom = r.u(1)
    assert r.ue() == 0, "slice groups"
    l0, l1 = r.ue() + 1, r.ue() + 1
    weighted = r.u(1)
    bipred_at = r.pos
    r.u(2)
    r.se(); r.se(); r.se()
    control = r.u(1)
    r.u(1)
    return {"bottom": bottom, "l0": l0, "l1": l1, "weighted": weighted, "bipred_at": bipred_at,
            "control": control, "redundant": r.u(1)}


def read_slice_start(r, kind, sps, pps):
    """first_mb_in_slice and slice_type (0-4) of a slice of NAL unit type `kind`; the reader
    stops after redundant_pic_cnt."""
    first_mb = r.ue()
    slice_type = r.ue() % 5
    r.ue()
    r.u(sps["frame_bits"])
    if kind == 5:
        r.ue()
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
    return first_mb, slice_type


def read_active_counts(r, pps, lists):
    """num_ref_idx_active_override_flag and the counts of `lists` (1 or 2) lists after it."""
    if r.u(1):
        return [r.ue() + 1 for _ in range(lists)]
    return [pps["l0"], pps["l1"]][:lists]


def skip_list_modification(r):
    """ref_pic_list_modification of one list; whether its flag was set."""
    modified = r.u(1)
    if modified:
        while r.ue() != 3:
            r.ue()
    return modified


def skip_weight_table(r, counts):
    """pred_weight_table with a count of entries per list (4:2:0)."""
    r.ue(); r.ue()
    for active in counts:
        for _ in range(active):
            if r.u(1):
                r.se(); r.se()
            if r.u(1):
                r.se(); r.se(); r.se(); r.se()


def skip_ref_pic_marking(r, kind):
    """dec_ref_pic_marking of a reference slice of NAL unit type `kind`."""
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
