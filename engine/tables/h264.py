# H.264: Table E-1 sample aspect ratios, the frame zig-zag scans at raster positions, the 4x4
# frame and field scans in raster and transposed layouts, the default scaling lists (checked: scan
# order placed through the zig-zag equals raster order), the flat dequantisation tables for QP
# 0..51 (4 x LevelScale4x4 and LevelScale8x8 with weights 16, shifted by QP / 6), the CABAC rLPS
# table (also by range quarter and whole state byte), the transition tables after an MPS and an
# LPS on state bytes (4 x pStateIdx + 2 x valMPS + bin), the renormalisation shifts and the (m, n)
# pairs of ctxIdx 0..459 for the four initialisation tables, the deblocking thresholds for
# indexA/indexB -12..63 ({tC0 + 1 for bS 3, 2, 1, alpha - 1} and beta - 1), the CAVLC lookups:
# coeff_token as 6-bit first-level tables of (length, value) pairs with sub-tables of up to 6
# bits, chroma DC coeff_token, total_zeros and run_before as length << 4 | value bytes, the four
# CAVLC 8x8 sub-scans (the run_before rule above zerosLeft 6 is checked against its codes).
"""H.264: the sample aspect ratios of Table E-1, the default scaling lists and the zig-zag scans
at raster positions, the flat dequantisation tables (all weights 16) for QP 0..51, the CABAC
engine's range, transition, renormalisation and context-initialisation tables, the
deblocking thresholds packed for the edge filters, and the CAVLC residual lookups
(coeff_token, total_zeros, run_before)."""

import os

import tablegen

ABOUT = "H.264"

QP_COUNT = 52


def rows_by_name(path):
    return {row[0]: row for row in tablegen.read_rows(path)}


def sar_table(out, table_dir):
    path = os.path.join(table_dir, "sar_table_E1.txt")
    rows = tablegen.read_rows(path)
    for index, row in enumerate(rows):
        if int(row[0]) != index:
            raise tablegen.TableError(f"{path}: row {index} is for idc {row[0]}")
    out.array("uint16_t", "AvcSarTable", [[int(row[1]), int(row[2])] for row in rows],
              "Sample aspect ratio {width, height} by aspect_ratio_idc (0: unspecified).")


def scans(out, table_dir):
    path = os.path.join(table_dir, "scan_tables.txt")
    rows = rows_by_name(path)
    result = {}
    for name, array, size in [("zigzag4x4_frame", "AvcZigzag4x4", 16),
                              ("zigzag8x8_frame", "AvcZigzag8x8", 64)]:
        values = [int(v) for v in rows[name][2:]]
        if int(rows[name][1]) != size or sorted(values) != list(range(size)):
            raise tablegen.TableError(f"{path}: {name} is not a scan of {size} positions")
        out.array("uint8_t", array, values,
                  f"Frame zig-zag scan: the raster position of each scan index ({size}).")
        result[size] = values
    field = [int(v) for v in rows["field4x4"][2:]]
    if int(rows["field4x4"][1]) != 16 or sorted(field) != list(range(16)):
        raise tablegen.TableError(f"{path}: field4x4 is not a scan of 16 positions")
    transposed = [[(p % 4) * 4 + p // 4 for p in scan] for scan in (result[16], field)]
    # Frame and field scans in raster order, then both transposed: the routine set's layout
    # byte (0 or 32) is the offset from the raster scans to those it reads.
    out.array("uint8_t", "AvcScan4x4Layouts", result[16] + field + transposed[0] + transposed[1],
              "4x4 frame and field scans at raster positions, then the same two transposed (x * 4 + y).")
    # CAVLC codes an 8x8 block as four 4x4 blocks taking every fourth coefficient of the 8x8
    # scan; the positions are given past 16 scratch coefficients.
    sub = [[16 + result[64][4 * i + k] for i in range(16)] for k in range(4)]
    out.array("uint8_t", "AvcCavlcSubScan8x8", sub,
              "CAVLC 8x8 sub-scan k: 16 + the raster position of 8x8 scan index 4i + k.")
    return result


def default_lists(out, table_dir, scan):
    path = os.path.join(table_dir, "default_scaling_lists.txt")
    lists = {}
    for row in tablegen.read_rows(path):
        name, order, size = row[0], row[1], int(row[2])
        values = [int(v) for v in row[3:]]
        if len(values) != size:
            raise tablegen.TableError(f"{path}: {name} {order} has {len(values)} values")
        lists[(name, order)] = values
    for name in ["Default_4x4_Intra", "Default_4x4_Inter", "Default_8x8_Intra", "Default_8x8_Inter"]:
        by_scan, raster = lists[(name, "scan")], lists[(name, "raster")]
        placed = [0] * len(raster)
        for index, position in enumerate(scan[len(raster)]):
            placed[position] = by_scan[index]
        if placed != raster:
            raise tablegen.TableError(f"{path}: {name} in scan order does not give its raster order")
    out.array("uint8_t", "AvcDefaultScaling4x4",
              [lists[("Default_4x4_Intra", "raster")], lists[("Default_4x4_Inter", "raster")]],
              "Default 4x4 scaling lists (intra, inter) at raster positions; symmetric.")
    out.array("uint8_t", "AvcDefaultScaling8x8",
              [lists[("Default_8x8_Intra", "raster")], lists[("Default_8x8_Inter", "raster")]],
              "Default 8x8 scaling lists (intra, inter) at raster positions; symmetric.")


def class_4x4(x, y):
    if x % 2 == 0 and y % 2 == 0:
        return 0
    if x % 2 == 1 and y % 2 == 1:
        return 1
    return 2


def class_8x8(x, y):
    if x % 4 == 0 and y % 4 == 0:
        return 0
    if x % 2 == 1 and y % 2 == 1:
        return 1
    if x % 4 == 2 and y % 4 == 2:
        return 2
    if (x % 4 == 0 and y % 2 == 1) or (x % 2 == 1 and y % 4 == 0):
        return 3
    if (x % 4 == 0 and y % 4 == 2) or (x % 4 == 2 and y % 4 == 0):
        return 4
    return 5


def norm_adjust(path, columns):
    rows = tablegen.read_rows(path)
    if [int(row[0]) for row in rows] != list(range(6)) or any(len(row) != columns + 1 for row in rows):
        raise tablegen.TableError(f"{path}: expected rows m = 0..5 of {columns} values")
    return [[int(v) for v in row[1:]] for row in rows]


def flat_dequant(out, table_dir):
    v4 = norm_adjust(os.path.join(table_dir, "dequant_normAdjust4x4.txt"), 3)
    v8 = norm_adjust(os.path.join(table_dir, "dequant_normAdjust8x8.txt"), 6)
    # LevelScale with all weights 16, shifted by QP / 6; the 4x4 values carry a further 4.
    flat4 = [[4 * 16 * v4[qp % 6][class_4x4(p % 4, p // 4)] << (qp // 6) for p in range(16)]
             for qp in range(QP_COUNT)]
    flat8 = [[16 * v8[qp % 6][class_8x8(p % 8, p // 8)] << (qp // 6) for p in range(64)]
             for qp in range(QP_COUNT)]
    out.array("int32_t", "AvcFlatDequant4x4", flat4,
              "Flat 4x4 dequantisation by QP and raster position: 4 x LevelScale4x4 << QP / 6.")
    out.array("int32_t", "AvcFlatDequant8x8", flat8,
              "Flat 8x8 dequantisation by QP and raster position: LevelScale8x8 << QP / 6.")


CABAC_CONTEXTS = 460
# indexA / indexB -12..63: the slice offsets move a pointer into these.
DEBLOCK_INDEX_FIRST = -12
DEBLOCK_INDEX_COUNT = 76


def numbered_rows(path, count, columns):
    rows = tablegen.read_rows(path)
    if len(rows) < count or any(len(row) != columns + 1 for row in rows):
        raise tablegen.TableError(f"{path}: expected rows of {columns} values after the index")
    for index, row in enumerate(rows[:count]):
        if int(row[0]) != index:
            raise tablegen.TableError(f"{path}: row {index} is numbered {row[0]}")
    return [[int(v) for v in row[1:]] for row in rows[:count]]


def cabac_tables(out, table_dir):
    lps = numbered_rows(os.path.join(table_dir, "cabac_rangeTabLPS.txt"), 64, 4)
    out.array("uint8_t", "AvcCabacRangeLps", lps,
              "codIRangeLPS by pStateIdx and qCodIRangeIdx = (range >> 6) & 3.")

    # The same values by qCodIRangeIdx and whole state byte (4p + 2v + bin): the decoder
    # indexes it with (range & 0xC0) << 2 | state and masks nothing.
    by_state = [[lps[s >> 2][q] for s in range(256)] for q in range(4)]
    out.array("uint8_t", "AvcCabacLpsByState", by_state,
              "codIRangeLPS by qCodIRangeIdx and state byte 4 x pStateIdx + 2 x valMPS + bin.")

    trans = numbered_rows(os.path.join(table_dir, "cabac_transIdx.txt"), 64, 2)
    # Row 0 after an MPS, row 1 after an LPS, by whole state byte s = 4p + 2v (+ the last bin);
    # each entry is the next state byte with the decoded bin in bit 0.
    table = [[0] * 256 for _ in range(2)]
    for s in range(256):
        p, v = s >> 2, (s >> 1) & 1
        lps_next, mps_next = trans[p]
        table[0][s] = 4 * mps_next + 2 * v + v
        flipped = 1 - v if p == 0 else v
        table[1][s] = 4 * lps_next + 2 * flipped + (1 - v)
    out.array("uint8_t", "AvcCabacNextState", table,
              "State byte after a decision by state byte: row 0 after an MPS, row 1 after an LPS; "
              "bit 0 of the entry is the decoded bin.")

    renorm = [0] * 512
    for r in range(1, 256):
        renorm[r] = 8 - r.bit_length() + 1
    out.array("uint8_t", "AvcCabacRenorm", renorm,
              "Left shifts that bring a 9-bit range to 256 or more (0 for 0 and for 256..511).")

    rows = numbered_rows(os.path.join(table_dir, "cabac_ctxIdxInc_sig_last_8x8.txt"), 63, 3)
    # Scan index 63 carries no flags; its pair stays 0.
    pairs = [[row[0], row[2]] for row in rows] + [[0, 0]]
    out.array("uint8_t", "AvcCabacSigLast8x8", pairs,
              "8x8 blocks (frame coded): significant_coeff_flag and last_significant_coeff_flag "
              "context increments by scan index 0..63.")

    path = os.path.join(table_dir, "cabac_init_mn.txt")
    rows = numbered_rows(path, CABAC_CONTEXTS, 8)
    init = [[[rows[ctx][2 * column], rows[ctx][2 * column + 1]] for ctx in range(CABAC_CONTEXTS)]
            for column in range(4)]
    for column in init:
        for m, n in column:
            if not (-128 <= m <= 127 and -128 <= n <= 127):
                raise tablegen.TableError(f"{path}: ({m}, {n}) does not fit signed bytes")
    out.array("int8_t", "AvcCabacInitMn", init,
              "Context initialisation (m, n) by table (cabac_init_idc 0..2, then I and SI slices) "
              "and ctxIdx 0..459.")


def deblock_tables(out, table_dir):
    alpha_beta = numbered_rows(os.path.join(table_dir, "deblock_alpha_beta.txt"), 52, 2)
    tc0 = numbered_rows(os.path.join(table_dir, "deblock_tc0.txt"), 52, 3)
    packed = []
    beta = []
    for position in range(DEBLOCK_INDEX_COUNT):
        index = min(51, position + DEBLOCK_INDEX_FIRST)
        if index < 16:
            packed.append([0, 0, 0, 0])
            beta.append(32)
            continue
        alpha_value, beta_value = alpha_beta[index]
        if alpha_value < 1 or beta_value < 1 or max(tc0[index]) > 254:
            raise tablegen.TableError(f"deblocking thresholds at index {index} do not pack")
        packed.append([tc0[index][2] + 1, tc0[index][1] + 1, tc0[index][0] + 1, alpha_value - 1])
        beta.append(beta_value - 1)
    out.array("uint8_t", "AvcDeblockAlphaTc0", packed,
              "By indexA + 12 (-12..63, above 51 as 51): {tC0 + 1 for bS 3, 2, 1, alpha - 1}; "
              "all 0 below indexA 16 (not filtered).")
    out.array("uint8_t", "AvcDeblockBeta", beta,
              "By indexB + 12 (-12..63, above 51 as 51): beta - 1; 32 below indexB 16 (not filtered).")


COEFF_TOKEN_FILES = ["coeff_token_nC0to1.txt", "coeff_token_nC2to3.txt",
                     "coeff_token_nC4to7.txt", "coeff_token_nC8up.txt"]
TOKEN_FIRST_BITS = 6
TOKEN_LINK = 16


def token_value(total, ones):
    """TotalCoeff | 0x20 when the first suffixLength is 1 | TrailingOnes << 6."""
    return total | (0x20 if total > 10 and ones < 3 else 0) | ones << 6


def token_codes(path):
    codes = [(bits, token_value(int(f[0]), int(f[1]))) for bits, f in tablegen.read_codes(path)]
    if max(len(bits) for bits, _ in codes) > 16:
        raise tablegen.TableError(f"{path}: a code is longer than 16 bits")
    return codes


def token_lookup(codes, path):
    """Two-byte entries (length, value) or (16 + k, offset): the k-bit sub-table lies offset x
    4 entries after the link. Levels look at 6, then up to 6, then the rest of 16 bits."""
    entries = []

    def build(tails, width, used):
        start = len(entries)
        entries.extend([(min(used + width, 16), 0)] * (1 << width))
        groups = {}
        for bits, value in tails:
            if len(bits) <= width:
                first = int(bits, 2) << (width - len(bits))
                for index in range(first, first + (1 << (width - len(bits)))):
                    entries[start + index] = (used + len(bits), value)
            else:
                groups.setdefault(bits[:width], []).append((bits[width:], value))
        for prefix, sub in groups.items():
            link = start + int(prefix, 2)
            while (len(entries) - link) % 4:
                entries.append((16, 0))
            offset = (len(entries) - link) // 4
            child = min(6, max(len(bits) for bits, _ in sub))
            if offset > 255:
                raise tablegen.TableError(f"{path}: a sub-table is too far")
            entries[link] = (TOKEN_LINK + child, offset)
            build(sub, child, used + width)
        return start

    build(codes, TOKEN_FIRST_BITS, 0)
    for bits, value in codes:
        padded = int(bits.ljust(16, "0"), 2)
        index, shift = padded >> 10, 10
        entry = entries[index]
        while entry[0] > TOKEN_LINK:
            width = entry[0] - TOKEN_LINK
            index += entry[1] * 4 + ((padded >> (shift - width)) & ((1 << width) - 1))
            shift -= width
            entry = entries[index]
        if entry != (len(bits), value):
            raise tablegen.TableError(f"{path}: {bits} does not decode to its value")
    return entries


def chroma_dc_token(path):
    """8 entries by 3 bits, then (after three zeros) 32 by the next 5 bits: (length, value)."""
    entries = [(0, 0)] * 40
    for bits, value in token_codes(path):
        if bits.startswith("000"):
            tail, base, width = bits[3:], 8, 5
        else:
            tail, base, width = bits, 0, 3
        if len(tail) > width:
            raise tablegen.TableError(f"{path}: {bits} does not fit the two tables")
        first = int(tail, 2) << (width - len(tail))
        for index in range(first, first + (1 << (width - len(tail)))):
            entries[base + index] = (len(bits), value)
    return entries


def residual_tables(out, table_dir):
    flat, starts = [], []
    for name in COEFF_TOKEN_FILES:
        path = os.path.join(table_dir, name)
        starts.append(len(flat))
        flat.extend(token_lookup(token_codes(path), path))
    out.array("uint8_t", "AvcCoeffToken", [list(e) for e in flat],
              "coeff_token for nC 0-1, 2-3, 4-7, 8 and more: (length, TotalCoeff | 0x20 when "
              "suffixLength starts at 1 | TrailingOnes << 6), or (16 + k, offset in 4 entries) "
              "of a k-bit sub-table.")
    out.array("uint16_t", "AvcCoeffTokenStart", starts,
              "Entry of each nC class's first-level table (64 entries) in AvcCoeffToken.")
    dc_path = os.path.join(table_dir, "coeff_token_chromaDC_nCm1.txt")
    out.array("uint8_t", "AvcCoeffTokenChromaDc", [list(e) for e in chroma_dc_token(dc_path)],
              "coeff_token of chroma DC: 8 entries by 3 bits, then 32 by the 5 bits after 000.")

    # total_zeros: per TotalCoeff two 32-entry tables of length << 4 | total_zeros; the
    # second, after four zero bits, only for TotalCoeff 1-9. Chroma DC in the row of 0.
    zeros = [[0] * 64 for _ in range(16)]
    for tc, codes in grouped_codes(os.path.join(table_dir, "total_zeros_4x4.txt")).items():
        tc = int(tc)
        for bits, value in codes:
            if len(bits) <= 5 and not (tc <= 9 and bits.startswith("0000")):
                tail, base = bits, 0
            elif tc <= 9 and bits.startswith("0000") and len(bits) <= 9:
                tail, base = bits[4:], 32
            else:
                raise tablegen.TableError(f"total_zeros {tc}: {bits} does not fit the two tables")
            fill(zeros[tc], base, 5, tail, len(bits) << 4 | value)
    for tc, codes in grouped_codes(os.path.join(table_dir, "total_zeros_chromaDC_420.txt")).items():
        for bits, value in codes:
            fill(zeros[0], 8 * (int(tc) - 1), 3, bits, len(bits) << 4 | value)
    out.array("uint8_t", "AvcTotalZeros", zeros,
              "total_zeros by TotalCoeff: length << 4 | total_zeros by the next 5 bits, then "
              "(TotalCoeff 1-9, after 0000) by the 5 bits after; row 0: chroma DC, 8 entries "
              "by 3 bits per TotalCoeff 1-3.")

    runs = [[0] * 8 for _ in range(7)]
    for zeros_left, codes in grouped_codes(os.path.join(table_dir, "run_before.txt")).items():
        if zeros_left == ">6":
            # The decoder's rule: 3 bits v not 0 give 7 - v; else run 4 + leading zeros.
            for bits, value in codes:
                lz = len(bits) - len(bits.lstrip("0"))
                rule = (7 - int(bits, 2), 3) if lz < 3 else (4 + lz, lz + 1)
                if rule != (value, len(bits)):
                    raise tablegen.TableError(f"run_before >6: {bits} breaks the rule")
            continue
        for bits, value in codes:
            fill(runs[int(zeros_left)], 0, 3, bits, len(bits) << 4 | value)
    out.array("uint8_t", "AvcRunBefore", runs,
              "run_before for zerosLeft 1-6 (row 0 unused): length << 4 | run_before by 3 bits.")


def grouped_codes(path):
    """Code rows `bits length group value` by group, each group checked to be prefix-free."""
    groups = {}
    for row in tablegen.read_rows(path):
        bits, length, group, value = row[0], int(row[1]), row[2], int(row[3])
        if len(bits) != length or set(bits) - {"0", "1"}:
            raise tablegen.TableError(f"{path}: bad code {bits}")
        groups.setdefault(group, []).append((bits, value))
    for group, codes in groups.items():
        tablegen.check_prefix_free(codes, f"{path} {group}")
    return groups


def fill(table, base, width, bits, entry):
    first = int(bits, 2) << (width - len(bits))
    for index in range(first, first + (1 << (width - len(bits)))):
        if table[base + index]:
            raise tablegen.TableError(f"{bits}: entry {index} filled twice")
        table[base + index] = entry


def cbp_tables(out, table_dir):
    """coded_block_pattern by codeNum + 1 (index 0 and codes past the table read as 0), as
    luma bits 0-3 with chroma 1 as 0x10 and 2 as 0x30; QPc by qPi."""
    rows = tablegen.read_rows(os.path.join(table_dir, "cbp_codeNum_mapping.txt"))
    if [int(row[0]) for row in rows] != list(range(48)):
        raise tablegen.TableError("cbp_codeNum_mapping.txt: codeNum 0..47 expected")

    def word(cbp):
        chroma = cbp >> 4
        if chroma > 2 or cbp < 0:
            raise tablegen.TableError(f"cbp {cbp} out of range")
        return (cbp & 15) | (0, 0x10, 0x30)[chroma]

    for column, name in ((1, "AvcCbpIntra"), (2, "AvcCbpInter")):
        values = [0] * 64
        for row in rows:
            values[int(row[0]) + 1] = word(int(row[column]))
        if sorted(values[1:49]) != sorted(word(c) for c in range(48)):
            raise tablegen.TableError(f"{name}: not a permutation of the 48 patterns")
        out.array("uint8_t", name, values,
                  "coded_block_pattern by codeNum + 1: luma bits 0-3, chroma 1 as 0x10, 2 as 0x30.")
    qpc = [int(row[1]) for row in tablegen.read_rows(os.path.join(table_dir, "chroma_qp_table.txt"))]
    if len(qpc) != QP_COUNT:
        raise tablegen.TableError("chroma_qp_table.txt: 52 rows expected")
    out.array("uint8_t", "AvcChromaQp", qpc, "QPc by qPi 0..51.")


def generate(table_dir):
    out = tablegen.Output("h264", ABOUT)
    sar_table(out, table_dir)
    scan = scans(out, table_dir)
    default_lists(out, table_dir, scan)
    flat_dequant(out, table_dir)
    cabac_tables(out, table_dir)
    deblock_tables(out, table_dir)
    residual_tables(out, table_dir)
    cbp_tables(out, table_dir)
    return out
