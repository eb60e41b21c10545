# MPEG-4 Part 2: the default intra and non-intra quantisation matrices (raster order) and the
# zigzag, alternate horizontal and alternate vertical scans (raster position of each scan index).
#
# MPEG-4 part 2: coefficient lookups for 7-, 10- and 12-bit peeks (one table per coefficient set:
# length << 12 | (run + 64 x last) << 5 | level), their largest levels and runs for the escapes,
# the motion-code lookup in three ranges, MCBPC, CBPY and intra DC size lookups for `VlcDecode`,
# the three scans and the default matrices; the H.263 advanced intra coefficient codes (Annex I
# table I.2) in the same lookup layout.
"""MPEG-4 part 2 (ASP) macroblock layer: the coefficient lookups (7-, 10- and 12-bit peeks
in one table per coefficient set), the escape tables (maximum level and run), the motion-code
lookup (three ranges of one table), the MCBPC, CBPY and intra DC size lookups for VlcDecode,
the three scans and the default quantisation matrices."""

import os

import tablegen

ABOUT = "MPEG-4 Part 2"

VLC_FIRST_BITS = 6     # first-level width of the MCBPC, CBPY and DC size lookups
INVALID = 0x0FFF       # the default symbol of those lookups (no code)
STUFFING = 0x0FFE      # the macroblock stuffing code's symbol

# Coefficient lookup: index by the code's leading zeros.
TCOEF_SHORT_BITS, TCOEF_MID_BITS, TCOEF_LONG_BITS = 7, 10, 12
TCOEF_MID_BASE, TCOEF_LONG_BASE, TCOEF_SIZE = 128, 256, 384
TCOEF_LAST_RUN = 64
TCOEF_ESCAPE_LENGTH = 7

# Motion-code lookup over a 13-bit peek that starts at the code's leading 0.
MV_PEEK_BITS = 13
MV_SHORT_BITS, MV_MID_BITS = 5, 11
MV_MID_BASE, MV_LONG_BASE, MV_SIZE = 32, 160, 288


def _codes(table_dir, name):
    return tablegen.read_codes(os.path.join(table_dir, name + ".txt"))


def _fill(table, base, peek_bits, bits, entry):
    """Puts entry at every index of a peek_bits-wide peek that starts with bits."""
    free = peek_bits - len(bits)
    if free < 0:
        raise tablegen.TableError(f"code {bits} longer than its {peek_bits}-bit peek")
    first = int(bits, 2) << free
    for index in range(first, first + (1 << free)):
        if table[base + index] != 0:
            raise tablegen.TableError(f"code {bits} overlaps another")
        table[base + index] = entry


def tcoef_lookup(codes):
    table = [0] * TCOEF_SIZE
    for bits, fields in codes:
        if fields[0] == "ESCAPE":
            if len(bits) != TCOEF_ESCAPE_LENGTH:
                raise tablegen.TableError(f"escape {bits} is not {TCOEF_ESCAPE_LENGTH} bits")
            entry = len(bits) << 12
        else:
            last, run, level = (int(v) for v in fields)
            if not 1 <= level <= 31 or run > 63 or last > 1:
                raise tablegen.TableError(f"({last}, {run}, {level}) does not fit")
            entry = len(bits) << 12 | (run + TCOEF_LAST_RUN * last) << 5 | level
        zeros = len(bits) - len(bits.lstrip("0"))
        if zeros <= 2:
            _fill(table, 0, TCOEF_SHORT_BITS, bits, entry)
        elif zeros <= 4:
            _fill(table, TCOEF_MID_BASE, TCOEF_MID_BITS, bits, entry)
        else:
            _fill(table, TCOEF_LONG_BASE, TCOEF_LONG_BITS, bits, entry)
    return table


def lmax_rmax(table_dir, name):
    lmax = [[0] * 64 for _ in range(2)]
    rmax = [[0] * 32 for _ in range(2)]
    for row in tablegen.read_rows(os.path.join(table_dir, name + ".txt")):
        kind, last, key, value = row[0], int(row[1]), int(row[2]), int(row[3])
        (lmax if kind == "LMAX" else rmax)[last][key] = value
    return lmax, rmax


def coefficients(out, table_dir):
    for name, array, about in [("tcoef_intra", "Mpeg4TcoefIntra", "Intra"),
                               ("tcoef_inter", "Mpeg4TcoefInter", "Inter")]:
        codes = _codes(table_dir, name)
        out.array("uint16_t", array, tcoef_lookup(codes),
                  f"{about} coefficient codes: index = 7-bit peek when the code starts with "
                  "fewer than 3 zeros, 128 + 10-bit peek for 3 or 4 zeros, 256 + 12-bit peek "
                  "otherwise; entry = length << 12 | (run + 64 x last) << 5 | level, the "
                  "escape 7 << 12, 0 where no code matches.")
        lmax, rmax = lmax_rmax(table_dir, name + "_lmax_rmax")
        out.array("uint8_t", array + "Lmax", lmax,
                  f"{about} codes: the largest level coded for [last][run], 0 where none.")
        out.array("uint8_t", array + "Rmax", rmax,
                  f"{about} codes: the largest run coded for [last][level].")


def annex_i(out, table_dir):
    out.array("uint16_t", "H263TcoefAnnexI", tcoef_lookup(_codes(table_dir, "h263_annexI_table_I2")),
              "H.263 advanced intra coding coefficient codes (alternative inter VLC uses them for "
              "inter blocks), laid out as the MPEG-4 coefficient lookups.")


def motion_codes(out, table_dir):
    table = [0] * MV_SIZE
    for bits, fields in _codes(table_dir, "mvd_motion_code"):
        code = int(fields[0])
        if bits == "1":
            continue  # the decoder tests the leading 1 itself
        entry = (code & 0xFF) << 8 | len(bits)
        if entry >= 0x8000:
            entry -= 0x10000
        zeros = len(bits) - len(bits.lstrip("0"))
        if zeros <= 3:
            _fill(table, 0, MV_SHORT_BITS, bits, entry)
        elif zeros <= 5:
            _fill(table, MV_MID_BASE, MV_MID_BITS, bits, entry)
        else:
            _fill(table, MV_LONG_BASE, MV_PEEK_BITS, bits, entry)
    out.array("int16_t", "Mpeg4MotionCode", table,
              "Motion codes after a leading 0, by a 13-bit peek v: v >> 8 when v >= 512, "
              "32 + (v >> 2) when v >= 128, else 160 + v; entry = code << 8 | length "
              "(the signed code in the high byte), 0 where no code matches.")


def _lookup(codes, leaf_symbol):
    pairs = [(bits, leaf_symbol(fields)) for bits, fields in codes]
    return tablegen.build_lookup(pairs, VLC_FIRST_BITS, 4, lambda s: s, INVALID)


def _mcbpc_symbol(fields):
    if fields[0] == "stuffing":
        return STUFFING
    return int(fields[0]) << 2 | int(fields[1])


def small_codes(out, table_dir):
    out.array("uint16_t", "Mpeg4McbpcIntra", _lookup(_codes(table_dir, "mcbpc_intra"), _mcbpc_symbol),
              "MCBPC of I pictures for VlcDecode (6 first-level bits): mb_type << 2 | cbpc, "
              "stuffing 0xFFE, 0xFFF where no code matches.")
    out.array("uint16_t", "Mpeg4McbpcInter", _lookup(_codes(table_dir, "mcbpc_inter"), _mcbpc_symbol),
              "MCBPC of P and S pictures, as the intra one.")
    out.array("uint16_t", "Mpeg4Cbpy", _lookup(_codes(table_dir, "cbpy"), lambda f: int(f[0])),
              "CBPY for VlcDecode (6 first-level bits): the intra pattern (inter = 15 - it).")
    for name, array in [("dct_dc_size_luminance", "Mpeg4DcSizeLuma"),
                        ("dct_dc_size_chrominance", "Mpeg4DcSizeChroma")]:
        out.array("uint16_t", array, _lookup(_codes(table_dir, name), lambda f: int(f[0])),
                  "Intra DC size for VlcDecode (6 first-level bits).")


def _rows_by_name(path, values_from):
    rows = {}
    for row in tablegen.read_rows(path):
        values = [int(v) for v in row[values_from:]]
        if len(values) != 64:
            raise tablegen.TableError(f"{path}: {row[0]} has {len(values)} values, not 64")
        rows[row[0]] = values
    return rows


def matrices(out, table_dir):
    path = os.path.join(table_dir, "default_quant_matrices.txt")
    rows = _rows_by_name(path, 2)
    for name, array, about in [("default_intra", "Mpeg4DefaultIntraMatrix", "intra"),
                               ("default_non_intra", "Mpeg4DefaultInterMatrix", "non-intra")]:
        values = rows[name]
        if not all(1 <= v <= 255 for v in values):
            raise tablegen.TableError(f"{path}: {name} holds a weight outside 1..255")
        out.array("uint8_t", array, values, f"Default {about} quantisation matrix, raster order.")


def scans(out, table_dir):
    path = os.path.join(table_dir, "scans.txt")
    rows = _rows_by_name(path, 1)
    for name, array, about in [("zigzag", "Mpeg4ScanZigzag", "Zigzag"),
                               ("alternate_horizontal", "Mpeg4ScanHorizontal", "Alternate horizontal"),
                               ("alternate_vertical", "Mpeg4ScanVertical", "Alternate vertical")]:
        values = rows[name]
        if sorted(values) != list(range(64)):
            raise tablegen.TableError(f"{path}: {name} is not a permutation of 0..63")
        out.array("uint8_t", array, values, f"{about} scan: the raster position of each scan index.")


def generate(table_dir):
    out = tablegen.Output("mpeg4", ABOUT)
    for part in (coefficients, annex_i, motion_codes, small_codes, matrices, scans):
        part(out, table_dir)
    return out
