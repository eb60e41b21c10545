# MPEG-1 video: the nine code lists for `VlcBuild` as 32-bit words (length | code << 5) with
# 12-bit symbols (address increments with escape 34 and stuffing 35, macroblock types as flags,
# block patterns, motion codes + 16, DC sizes, run << 6 | level with escape 0xFF0 and end of block
# 0xFF1), the default intra matrix and the zigzag scan.
"""MPEG-1 video: the code lists the decoder builds its `VlcTable`s from (32-bit words,
length | code << 5, with a 12-bit symbol per code), the default intra matrix and the zigzag
scan.

Symbols: macroblock address increments 1..33, MPEG1_MBA_ESCAPE and MPEG1_MBA_STUFFING;
macroblock types as flags (quant 16, forward 8, backward 4, pattern 2, intra 1); coded block
patterns 0..63; motion codes + 16; dct_dc_size 0..8; run-level codes run << 6 | level, with
MPEG1_COEF_ESCAPE and MPEG1_COEF_EOB."""

import os

import tablegen

ABOUT = "MPEG-1 video"

LONG_LENGTH_BITS = 5
MBA_ESCAPE = 34
MBA_STUFFING = 35
COEF_ESCAPE = 0xFF0
COEF_EOB = 0xFF1


def code_word(bits):
    return len(bits) | int(bits, 2) << LONG_LENGTH_BITS


def code_list(out, name, about, codes):
    out.array("uint32_t", f"{name}Codes", [code_word(b) for b, _ in codes],
              f"{about}: length | code << 5.")
    out.array("uint16_t", f"{name}Symbols", [s for _, s in codes], f"{about}: the symbol of each code.")


def address_increment(fields):
    word = fields[0]
    if word == "escape":
        return MBA_ESCAPE
    if word == "stuffing":
        return MBA_STUFFING
    return int(word)


def coefficient(fields):
    if fields[0] == "ESCAPE":
        return COEF_ESCAPE
    if fields[0] == "END_OF_BLOCK":
        return COEF_EOB
    run, level = int(fields[0]), int(fields[1])
    if not 0 <= run < 64 or not 0 < level < 64:
        raise tablegen.TableError(f"run {run} level {level} out of range")
    return run << 6 | level


def generate(table_dir):
    out = tablegen.Output("mpeg1v", ABOUT)
    path = lambda name: os.path.join(table_dir, name + ".txt")

    out.raw(f"inline constexpr int MPEG1_MBA_ESCAPE = {MBA_ESCAPE};\n"
            f"inline constexpr int MPEG1_MBA_STUFFING = {MBA_STUFFING};\n"
            f"inline constexpr int MPEG1_COEF_ESCAPE = {COEF_ESCAPE:#x};\n"
            f"inline constexpr int MPEG1_COEF_EOB = {COEF_EOB:#x};", "")

    codes = tablegen.read_codes(path("macroblock_address_increment"))
    code_list(out, "Mpeg1AddressIncrement", "macroblock_address_increment",
              [(b, address_increment(f)) for b, f in codes])

    rows = tablegen.read_rows(path("macroblock_type"))
    for kind, name in (("I", "Mpeg1TypeI"), ("P", "Mpeg1TypeP"), ("B", "Mpeg1TypeB")):
        codes = []
        for row in rows:
            if row[0] != kind:
                continue
            bits, length = row[1], int(row[2])
            if len(bits) != length or set(bits) - {"0", "1"}:
                raise tablegen.TableError(f"macroblock_type: bad code {bits}")
            flags = [int(v) for v in row[3:8]]
            codes.append((bits, flags[0] << 4 | flags[1] << 3 | flags[2] << 2 | flags[3] << 1 | flags[4]))
        tablegen.check_prefix_free(codes, f"macroblock_type {kind}")
        code_list(out, name, f"macroblock_type of {kind} pictures", codes)

    codes = tablegen.read_codes(path("coded_block_pattern"))
    code_list(out, "Mpeg1BlockPattern", "coded_block_pattern", [(b, int(f[0])) for b, f in codes])

    codes = tablegen.read_codes(path("motion_code"))
    code_list(out, "Mpeg1MotionCode", "motion_code + 16", [(b, int(f[0]) + 16) for b, f in codes])

    for name, array in (("dct_dc_size_luminance", "Mpeg1DcSizeLuma"),
                        ("dct_dc_size_chrominance", "Mpeg1DcSizeChroma")):
        codes = tablegen.read_codes(path(name))
        code_list(out, array, name, [(b, int(f[0])) for b, f in codes])

    codes = tablegen.read_codes(path("dct_coefficients"))
    code_list(out, "Mpeg1Coefficient", "dct_coeff_next: run << 6 | level",
              [(b, coefficient(f)) for b, f in codes])

    matrix = [int(v) for row in tablegen.read_rows(path("default_intra_matrix")) for v in row]
    if len(matrix) != 64:
        raise tablegen.TableError("default_intra_matrix: not 64 values")
    out.array("uint8_t", "Mpeg1DefaultIntraMatrix", matrix, "The default intra matrix, raster order.")

    scan = [r for r in tablegen.read_rows(path("zigzag_scan")) if r[0] == "zigzag"]
    values = [int(v) for v in scan[0][1:]] if scan else []
    if sorted(values) != list(range(64)):
        raise tablegen.TableError("zigzag_scan: not a permutation of 0..63")
    out.array("uint8_t", "Mpeg1Zigzag", values, "The zigzag scan: raster position of each scan index.")
    return out
