# WMA versions 1 and 2: the exponent, noise-gain and six run-level codes as the decoder's trees
# (groups of 4 words on 2 bits for 8 levels, then groups of 2 on 1 bit; leaves above symbol 1019
# escape to a word after their group), the run and level tables, the LSP codebook negated with 30
# fraction bits.
"""WMA versions 1 and 2: the Huffman trees of the exponent, noise-gain and run-level codes with
the run and level tables of the latter, and the LSP codebook."""

import math
import os

import tablegen

ABOUT = "WMA"

# The decoder's tree: groups of 4 words chosen by 2 bits on the first 8 levels, groups of 2
# chosen by 1 bit below them, 23 bits at most.
WIDE_LEVELS = 8
MAX_CODE_BITS = 2 * WIDE_LEVELS + 7
LEAF = 0x8000
LENGTH_SHIFT = 10
SYMBOL_MASK = 0x3FF
# Leaf symbols from ESCAPE_FIRST on name a word after the leaf that holds the real symbol.
ESCAPE_FIRST = 1020
ESCAPE_REACH = 4
INNER_LIMIT = 0x8000

LSP_ROWS = 10
LSP_ENTRIES = 16
LSP_FRACTION_BITS = 30
COEF_SETS = 3
COEF_CODES = "AB"
COEF_FIRST_PAIR = 2


def _path(table_dir, name):
    return os.path.join(table_dir, name + ".txt")


def _group_bits(level):
    return 2 if level < WIDE_LEVELS else 1


class _Group:
    def __init__(self, level):
        self.level = level
        self.words = [None] * (1 << _group_bits(level))  # (length, symbol) or a child _Group
        self.escapes = []                                # symbols stored after the group
        self.position = 0


def _build_group(codes, level, used):
    bits = _group_bits(level)
    group = _Group(level)
    children = {}
    for code, symbol in codes:
        tail = code[used:]
        if len(tail) <= bits:
            first = int(tail.ljust(bits, "0"), 2) if tail else 0
            for index in range(first, first + (1 << (bits - len(tail)))):
                group.words[index] = (len(code), symbol)
        else:
            children.setdefault(int(tail[:bits], 2), []).append((code, symbol))
    for index, tails in children.items():
        if level + 1 >= WIDE_LEVELS + MAX_CODE_BITS:
            raise tablegen.TableError("a code is longer than the tree allows")
        group.words[index] = _build_group(tails, level + 1, used + bits)
    if None in group.words:
        raise tablegen.TableError("the code is not complete")
    return group


def _layout(root):
    """Places the groups breadth first, each followed by the real symbols of its escapes."""
    order, queue, position = [], [root], 0
    while queue:
        group = queue.pop(0)
        group.position = position
        order.append(group)
        escaped = [i for i, w in enumerate(group.words)
                   if isinstance(w, tuple) and w[1] >= ESCAPE_FIRST]
        group.escapes = escaped
        position += len(group.words) + len(escaped)
        queue.extend(w for w in group.words if isinstance(w, _Group))
    return order, position


def build_tree(codes):
    """The tree of a complete prefix-free code of (bits, symbol) pairs as 16-bit words."""
    if max(len(bits) for bits, _ in codes) > MAX_CODE_BITS:
        raise tablegen.TableError(f"a code is longer than {MAX_CODE_BITS} bits")
    order, total = _layout(_build_group(codes, 0, 0))
    out = [0] * total
    for group in order:
        size = len(group.words)
        # The escape leaf with the lowest index takes the first word after the group, so
        # every escape stays within reach of its leaf.
        slot = {index: rank for rank, index in enumerate(group.escapes)}
        for index, word in enumerate(group.words):
            at = group.position + index
            if isinstance(word, _Group):
                distance = word.position - at
                if not 0 < distance < INNER_LIMIT:
                    raise tablegen.TableError("a group lies out of an inner word's reach")
                out[at] = distance
                continue
            length, symbol = word
            if symbol >= ESCAPE_FIRST:
                escape_at = group.position + size + slot[index]
                reach = escape_at - at - 1
                if not 0 <= reach < ESCAPE_REACH:
                    raise tablegen.TableError("an escaped symbol lies out of its leaf's reach")
                out[escape_at] = symbol
                symbol = ESCAPE_FIRST + reach
            out[at] = LEAF | (length << LENGTH_SHIFT) | symbol
    _check_tree(out, codes)
    return out


def decode_tree(tree, bits):
    """Decodes the start of a '0'/'1' string as the decoder does: (symbol, length)."""
    position, used = 0, 0
    for level in range(MAX_CODE_BITS):
        width = _group_bits(level)
        at = position + int(bits[used:used + width].ljust(width, "0"), 2)
        word = tree[at]
        if word & LEAF:
            symbol = word & SYMBOL_MASK
            if symbol >= ESCAPE_FIRST:
                symbol = tree[at + (symbol & (ESCAPE_REACH - 1)) + 1]
            return symbol, (word >> LENGTH_SHIFT) & 0x1F
        used += width
        position = at + word
    raise tablegen.TableError("the tree walk does not end")


def _check_tree(tree, codes):
    for bits, symbol in codes:
        if decode_tree(tree, bits.ljust(MAX_CODE_BITS, "1")) != (symbol, len(bits)):
            raise tablegen.TableError(f"code {bits} does not decode to {symbol}")


def _symbol_codes(table_dir, name):
    return [(bits, int(fields[0])) for bits, fields in tablegen.read_codes(_path(table_dir, name))]


def delta_codes(out, table_dir):
    for name, array, about in (
            ("exponent_huffman", "WmaExponentTree", "Exponent deltas + 60"),
            ("noise_gain_huffman", "WmaNoiseGainTree", "Noise value deltas + 18")):
        out.array("uint16_t", array, build_tree(_symbol_codes(table_dir, name)),
                  f"{about}, tree form")


def coefficient_codes(out, table_dir):
    for index in range(COEF_SETS):
        for letter in COEF_CODES:
            name = f"coef_huffman_set{index + 1}{letter}"
            rows = tablegen.read_codes(_path(table_dir, name))
            symbols = [int(fields[0]) for _, fields in rows]
            if sorted(symbols) != list(range(len(symbols))):
                raise tablegen.TableError(f"{name}: symbols are not 0..{len(symbols) - 1}")
            pairs = sorted((int(f[0]), int(f[1]), int(f[2])) for _, f in rows
                           if int(f[0]) >= COEF_FIRST_PAIR)
            stem = f"WmaCoef{index + 1}{letter}"
            out.array("uint16_t", f"{stem}Tree",
                      build_tree([(bits, int(fields[0])) for bits, fields in rows]),
                      f"Run-level code {index + 1}{letter}: 0 escape, 1 end of block, "
                      "2.. a pair, tree form")
            out.array("uint16_t", f"{stem}Run", [run for _, run, _ in pairs],
                      f"Run of code {index + 1}{letter} by symbol - 2")
            out.array("uint16_t", f"{stem}Level", [level for _, _, level in pairs],
                      f"Level of code {index + 1}{letter} by symbol - 2")


def lsp_codebook(out, table_dir):
    rows = tablegen.read_rows(_path(table_dir, "lsp_codebook"))
    if [int(row[0]) for row in rows] != list(range(LSP_ROWS)):
        raise tablegen.TableError("LSP codebook rows are not 0..9")
    table = []
    for row in rows:
        values = [-tablegen.fixed(float(v), LSP_FRACTION_BITS) for v in row[2:]]
        if len(values) != int(row[1]) or len(values) > LSP_ENTRIES:
            raise tablegen.TableError(f"LSP codebook row {row[0]} has {len(values)} entries")
        table.append(values + [0] * (LSP_ENTRIES - len(values)))
    out.array("int32_t", "WmaLspCodebook", table,
              "LSP code j, value v: -2 cos w with 30 fraction bits (8-entry rows padded with 0)")


# Scales are mantissa x 2^-exponent with the mantissa in [2^30, 2^31).
SCALE_TOP_BIT = 30
GAIN_TABLE_FIRST = 18
GAIN_TABLE_LAST = 145
EXPONENT_STEPS = 72
LSP_SIZES = [64 << i for i in range(6)]
ROTATION_FRACTION_BITS = 62
ROOT_STEPS = 256


def _scale(value):
    exponent = SCALE_TOP_BIT - math.floor(math.log2(value))
    mantissa = tablegen.round_half_away(value * 2.0 ** exponent)
    if mantissa >= 1 << (SCALE_TOP_BIT + 1):
        mantissa >>= 1
        exponent -= 1
    return mantissa, exponent


def scales(out, _table_dir):
    gains = [_scale(10.0 ** (g / 20.0)) for g in range(GAIN_TABLE_FIRST, GAIN_TABLE_LAST + 1)]
    out.array("int32_t", "WmaGainMantissa", [m for m, _ in gains],
              f"10^(g / 20) for g = {GAIN_TABLE_FIRST}..{GAIN_TABLE_LAST}: mantissa")
    out.array("int16_t", "WmaGainExponent", [e for _, e in gains], "and its exponent")
    steps = [_scale(10.0 ** (-d / 16.0)) for d in range(EXPONENT_STEPS)]
    out.array("int32_t", "WmaExponentMantissa", [m for m, _ in steps],
              "10^(-d / 16) for d = 0..71 below the largest exponent: mantissa")
    out.array("int16_t", "WmaExponentExponent", [e for _, e in steps], "and its exponent")


def lsp_constants(out, _table_dir):
    one = 1 << ROTATION_FRACTION_BITS
    out.array("int64_t", "WmaLspRotation",
              [[tablegen.round_half_away(math.cos(math.pi / a) * one),
                tablegen.round_half_away(math.sin(math.pi / a) * one)] for a in LSP_SIZES],
              "cos and sin of pi / a for a = 64 << i, 62 fraction bits")
    out.array("uint32_t", "WmaInverseFourthRoot",
              [tablegen.fixed((1.0 + k / ROOT_STEPS) ** -0.25, 31) for k in range(ROOT_STEPS + 1)],
              "(1 + k / 256)^(-1/4) for k = 0..256, 31 fraction bits")
    out.array("uint32_t", "WmaFourthRootOf2", [tablegen.fixed(2.0 ** (r / 4.0), 30) for r in range(4)],
              "2^(r / 4) for r = 0..3, 30 fraction bits")


def generate(table_dir):
    out = tablegen.Output("wma", ABOUT)
    for part in (delta_codes, coefficient_codes, lsp_codebook, scales, lsp_constants):
        part(out, table_dir)
    return out
