# MPEG audio: layer III Huffman lookups (7-bit first level, three levels) and count1 table A, the
# synthesis window D x 2^14 (natural order, and the 544-entry layout the synthesis routines read),
# the IMDCT and matrixing constants of the routine sets, bit rates, band widths, slen and
# nr_of_sfb, alias and intensity factors.
"""MPEG audio tables: the layer III Huffman lookups and count1 table, the synthesis window and
the plain tables of the frame header and layer III side information."""

import math
import os

import tablegen

ABOUT = "MPEG audio"

# Layer III big-value codes: a 7-bit first level, at most three levels.
HUFFMAN_FIRST_BITS = 7
HUFFMAN_LEVELS = 3
COUNT1_BITS = 6
SYNTH_WINDOW_SHIFT = 2          # the file holds D x 2^16, the decoder takes D x 2^14
ALIAS_FRACTION_BITS = 31
INTENSITY_FRACTION_BITS = 27
SYNTH_WINDOW_ENTRIES = 544
INT32_LIMIT = (1 << 31) - 1


def _path(table_dir, name):
    return os.path.join(table_dir, name + ".txt")


def _pair_leaf(symbol):
    x, y = int(symbol[0]), int(symbol[1])
    return (x << 4) | y


def huffman(out, table_dir):
    selects = tablegen.read_rows(_path(table_dir, "l3_huffman_table_select"))
    if [int(row[0]) for row in selects] != list(range(32)):
        raise tablegen.TableError("table_select rows are not 0..31")
    built = {}
    for _, code_table, _ in selects:
        if code_table != "none" and code_table not in built:
            name = f"l3_huffman_t{int(code_table):02d}"
            codes = tablegen.read_codes(_path(table_dir, name))
            built[code_table] = tablegen.build_lookup(
                codes, HUFFMAN_FIRST_BITS, HUFFMAN_LEVELS, _pair_leaf)
            out.array("uint16_t", f"MpaL3HuffmanT{int(code_table):02d}", built[code_table],
                      f"Layer III code table {int(code_table)}: x in bits 7-4, y in bits 3-0")
    out.type("// A layer III table_select: its code table (none: the region is all zeros) and\n"
             "// how many bits extend an escaped value of 15.\n"
             "struct MpaHuffmanTable {\n"
             "    const uint16_t* Codes;\n"
             "    int Linbits;\n"
             "};")
    rows = []
    for _, code_table, linbits in selects:
        codes = "nullptr" if code_table == "none" else f"MpaL3HuffmanT{int(code_table):02d}"
        rows.append(f"    {{{codes}, {int(linbits)}}},")
    out.raw("// By table_select 0..31.\nextern const MpaHuffmanTable MpaL3Huffman[32];",
            "const MpaHuffmanTable MpaL3Huffman[32] = {\n" + "\n".join(rows) + "\n};")


def _zero_flags(symbol):
    """Bit 3 for v down to bit 0 for y, set where the value is zero."""
    flags = 0
    for value in symbol[:4]:
        flags = (flags << 1) | (1 if int(value) == 0 else 0)
    return flags


def count1(out, table_dir):
    codes = tablegen.read_codes(_path(table_dir, "l3_count1_tableA"))
    table = [None] * (1 << COUNT1_BITS)
    for bits, symbol in codes:
        first = int(bits, 2) << (COUNT1_BITS - len(bits))
        for index in range(first, first + (1 << (COUNT1_BITS - len(bits)))):
            table[index] = (len(bits) << 4) | _zero_flags(symbol)
    if None in table:
        raise tablegen.TableError("count1 table A does not cover every 6-bit index")
    out.array("uint8_t", "MpaL3Count1A", table,
              "Count1 table A by the next 6 bits: code length << 4 | zero flags of v, w, x, y")
    # Table B needs no lookup: its 4 code bits are the zero flags themselves.
    for bits, symbol in tablegen.read_codes(_path(table_dir, "l3_count1_tableB")):
        if len(bits) != 4 or int(bits, 2) != _zero_flags(symbol):
            raise tablegen.TableError(f"count1 table B code {bits} is not its zero flags")


def synthesis_window(out, table_dir):
    rows = tablegen.read_rows(_path(table_dir, "synthesis_window_D"))
    if [int(row[0]) for row in rows] != list(range(512)):
        raise tablegen.TableError("synthesis window rows are not 0..511")
    scaled = [tablegen.round_half_away(int(row[1]) / (1 << SYNTH_WINDOW_SHIFT)) for row in rows]
    out.array("int16_t", "MpaSynthWindowD", scaled,
              "The synthesis window D x 2^14, rounded half away from zero, in natural order")
    out.array("int32_t", "Mp3SynthWindow", _synth_window_layout(scaled),
              "The synthesis window x 2^14 as the synthesis routines read it: the 16 taps of "
              "output 0,\n// then of outputs j and 32 - j interleaved (j = 1..15), then of "
              "output 16; each output's\n// taps led by its last one again, so even phases "
              "read taps 1..16 and odd phases 0..15;\n// the signs of the folded matrixing "
              "output included")


def _synth_window_layout(d):
    def taps(j):
        # Tap 2i weighs the value 2i slots back (row 16 + j, or 48 - j negated; none for
        # j = 16), tap 2i + 1 the value 2i + 1 slots back (row 16 - j or j - 16, negated).
        even_sign = 1 if j < 16 else (0 if j == 16 else -1)
        t = []
        for i in range(8):
            t += [even_sign * d[64 * i + j], -d[64 * i + 32 + j]]
        return [t[15]] + t

    table = taps(0)
    for j in range(1, 16):
        for a, b in zip(taps(j), taps(32 - j)):
            table += [a, b]
    table += taps(16)
    if len(table) != SYNTH_WINDOW_ENTRIES:
        raise tablegen.TableError("synthesis window layout is not %d entries" % SYNTH_WINDOW_ENTRIES)
    return table


def _cos(numerator_pi, denominator):
    return math.cos(math.pi * numerator_pi / denominator)


def routine_constants(out, table_dir):
    """The constants of the IMDCT and synthesis routines, computed here once so that every
    build, native or cross, carries the same integers."""
    fixed = _fixed_symmetric
    out.array("int32_t", "Mp3ImdctPre",
              [fixed(1 / (2 * _cos(2 * k + 1, 72)) / 16, 31) for k in range(18)],
              "1 / (2 cos(pi (2k + 1) / 72)) / 16, 31 fraction bits: the pre-multiplication "
              "that turns\n// the 18-point DCT-IV into a DCT-II")
    out.array("int32_t", "Mp3Dct9Even",
              [fixed(_cos(m * (2 * k + 1), 18), 31) for m in range(9) for k in range(9)],
              "9 x 9, row m: cos(pi m (2k + 1) / 18), 31 fraction bits")
    out.array("int32_t", "Mp3Dct9Odd",
              [fixed(_cos((2 * m + 1) * (2 * k + 1), 36), 31) for m in range(9) for k in range(9)],
              "9 x 9, row m: cos(pi (2m + 1)(2k + 1) / 36), 31 fraction bits")
    out.array("int32_t", "Mp3ImdctShortCos",
              [fixed(_cos((2 * n + 1) * (2 * k + 1), 24), 31) for n in range(6) for k in range(6)],
              "6 x 6 DCT-IV of the 12-point IMDCT: cos(pi (2n + 1)(2k + 1) / 24), 31 fraction bits")
    out.array("int32_t", "Mp3ImdctWindow", _imdct_windows(),
              "Two copies of the four IMDCT windows (block types 0-3, type 2 in its first 12 "
              "values), 31\n// fraction bits, the transform's output signs folded in; the "
              "second copy has every odd\n// value negated, for odd subbands")
    matrices = []
    for size in (16, 8, 4, 2, 1):
        matrices += [fixed(_cos((2 * m + 1) * (2 * k + 1), 4 * size), 31)
                     for m in range(size) for k in range(size)]
    out.array("int32_t", "Mp3SynthCos", matrices,
              "The DCT-IV matrices of the 32-point matrixing, sizes 16, 8, 4, 2, 1 one after "
              "the other:\n// cos(pi (2m + 1)(2k + 1) / (4 size)), 31 fraction bits")


def _fixed_symmetric(value, fraction_bits):
    """value x 2^fraction_bits rounded half away from zero, 1.0 and -1.0 held as +-(2^31 - 1)."""
    return max(-INT32_LIMIT, min(INT32_LIMIT, tablegen.fixed(value, fraction_bits)))


def _imdct_windows():
    long_sine = [math.sin(math.pi / 36 * (i + 0.5)) for i in range(36)]
    short_sine = [math.sin(math.pi / 12 * (i + 0.5)) for i in range(12)]
    start = long_sine[:18] + [1.0] * 6 + short_sine[6:12] + [0.0] * 6
    stop = [0.0] * 6 + short_sine[:6] + [1.0] * 6 + long_sine[18:]
    short = short_sine + [0.0] * 24
    # The IMDCT output is a DCT-IV result read forwards, then backwards negated.
    long_sign = [1 if i < 9 else -1 for i in range(36)]
    short_sign = [1 if i < 3 else -1 for i in range(12)] + [0] * 24
    table = []
    for odd in (0, 1):
        for window, sign in ((long_sine, long_sign), (start, long_sign), (short, short_sign),
                             (stop, long_sign)):
            for i in range(36):
                flip = -1 if odd and i % 2 else 1
                table.append(_fixed_symmetric(window[i] * sign[i] * flip, 31))
    return table


def bitrates(out, table_dir):
    rows = tablegen.read_rows(_path(table_dir, "bitrate_kbps"))
    out.array("uint16_t", "MpaBitrateKbps", [[int(v) for v in row[2:]] for row in rows],
              "kbit/s by version (MPEG-1; MPEG-2 and 2.5), layer I-III and bitrate_index 0..14")


def band_widths(out, table_dir):
    long_rows = tablegen.read_rows(_path(table_dir, "l3_sfb_width_long"))
    short_rows = tablegen.read_rows(_path(table_dir, "l3_sfb_width_short"))
    rates = [int(row[0]) for row in long_rows]
    if rates != [int(row[0]) for row in short_rows]:
        raise tablegen.TableError("long and short band tables list different rates")
    out.array("uint16_t", "MpaL3SfbRates", rates, "The sample rates of the band-width rows")
    out.array("uint8_t", "MpaL3SfbWidthLong", [[int(v) for v in r[1:]] for r in long_rows],
              "Long-block band widths in lines, by MpaL3SfbRates row")
    out.array("uint8_t", "MpaL3SfbWidthShort", [[int(v) for v in r[1:]] for r in short_rows],
              "Short-block band widths in lines of one window, by MpaL3SfbRates row")


def scalefactor_lengths(out, table_dir):
    slen = tablegen.read_rows(_path(table_dir, "l3_slen_mpeg1"))
    out.array("uint8_t", "MpaL3Slen", [[int(r[1]), int(r[2])] for r in slen],
              "MPEG-1 scalefac_compress -> slen1, slen2")
    rows = tablegen.read_rows(_path(table_dir, "l3_lsf_nr_of_sfb"))
    blocks = ["long", "short", "mixed"]
    table = [[None] * len(blocks) for _ in range(6)]
    for row in rows:
        table[int(row[0])][blocks.index(row[1])] = [int(v) for v in row[2:6]]
    out.array("uint8_t", "MpaL3LsfNrOfSfb", table,
              "Lower-rate scale factors per slen group by range 0..5 and block long, short, mixed")


def stereo_factors(out, table_dir):
    alias = tablegen.read_rows(_path(table_dir, "l3_alias_ci"))
    out.array("int32_t", "MpaL3AliasCs",
              [tablegen.fixed(float(r[2]), ALIAS_FRACTION_BITS) for r in alias],
              "Alias-reduction cs_i with 31 fraction bits")
    out.array("int32_t", "MpaL3AliasCa",
              [tablegen.fixed(float(r[3]), ALIAS_FRACTION_BITS) for r in alias],
              "Alias-reduction ca_i (negative) with 31 fraction bits")
    rows = tablegen.read_rows(_path(table_dir, "l3_intensity_ratios"))

    def factors(name):
        return [[tablegen.fixed(float(r[2]), INTENSITY_FRACTION_BITS),
                 tablegen.fixed(float(r[3]), INTENSITY_FRACTION_BITS)]
                for r in rows if r[0] == name]
    out.array("int32_t", "MpaL3IntensityMpeg1", factors("mpeg1"),
              "MPEG-1 intensity k_left, k_right by position 0..6, 27 fraction bits")
    out.array("int32_t", "MpaL3IntensityLsf", [factors("lsf_scale0"), factors("lsf_scale1")],
              "Lower-rate intensity k_left, k_right by scale 0/1 and position 0..15, 27 fraction bits")


def generate(table_dir):
    out = tablegen.Output("mpa", ABOUT)
    for part in (huffman, count1, synthesis_window, bitrates, band_widths,
                 scalefactor_lengths, stereo_factors, routine_constants):
        part(out, table_dir)
    return out
