# Shared pieces: table-file reader, the multi-level 16-bit VLC lookup builder (first-level width,
# depth, leaf encoder) in the layout of engine/vlc.h, whose `VlcWalk` decodes every generated
# lookup (links in units of 8 entries), fixed-point rounding, the C++ array writer.
"""The shared half of the table generator: reading table files, building multi-level 16-bit
lookup tables for variable-length codes, and writing C++ arrays. Each format's module
(mpa.py, ...) turns its table files into arrays with these pieces."""

import os


class TableError(Exception):
    pass


def read_rows(path):
    """The data rows of a table file, each a list of its whitespace-separated fields."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = line.strip()
            if text and not text.startswith("#"):
                rows.append(text.split())
    if not rows:
        raise TableError(f"{path}: no data")
    return rows


def read_codes(path):
    """The codes of a code file as (code bits, remaining fields) pairs, the bits a '0'/'1'
    string first transmitted bit first, checked against the length column."""
    codes = []
    for row in read_rows(path):
        bits, length = row[0], int(row[1])
        if len(bits) != length or set(bits) - {"0", "1"}:
            raise TableError(f"{path}: bad code {bits} of length {length}")
        codes.append((bits, row[2:]))
    check_prefix_free(codes, path)
    return codes


def check_prefix_free(codes, name):
    ordered = sorted(bits for bits, _ in codes)
    for a, b in zip(ordered, ordered[1:]):
        if b.startswith(a):
            raise TableError(f"{name}: {a} is a prefix of {b}")


def round_half_away(value):
    """Rounds half away from zero; exact for the dyadic values the tables hold."""
    magnitude = int(abs(value) * 2 + 1) // 2
    return magnitude if value >= 0 else -magnitude


def fixed(value, fraction_bits):
    return round_half_away(value * (1 << fraction_bits))


# Entries of a lookup table, the layout of engine/vlc.h that its one walk decodes: below LINK
# a leaf, (bits consumed at its level << 12) | value; from LINK on a link, LINK | (index bits
# of the sub-table << 10) | its offset from the table holding the link, in units of LINK_UNIT
# entries (sub-tables start at multiples of it).
LINK = 0xC000
LEAF_VALUE_MASK = 0xFFF
MAX_LEAF_BITS = 11   # (11 << 12) | 0xFFF is the largest entry below LINK
MAX_OFFSET = 0x3FF
LINK_UNIT = 8


class _Table:
    def __init__(self, width):
        self.width = width
        self.entries = [None] * (1 << width)   # a leaf entry or a child _Table
        self.position = 0


def _best_width(codes, levels_left):
    """The index width of a table holding these code tails that makes its tree smallest."""
    longest = max(len(bits) for bits, _ in codes)
    if levels_left == 1 or longest <= 1:
        return longest
    best = None
    for width in range(1, min(longest, MAX_LEAF_BITS) + 1):
        size = _tree_size(codes, width, levels_left)
        if best is None or size < best[0]:
            best = (size, width)
    return best[1]


def _padded(count):
    return (count + LINK_UNIT - 1) // LINK_UNIT * LINK_UNIT


def _groups(codes, width):
    groups = {}
    for bits, symbol in codes:
        if len(bits) > width:
            groups.setdefault(bits[:width], []).append((bits[width:], symbol))
    return groups


def _tree_size(codes, width, levels_left):
    size = _padded(1 << width)
    for tails in _groups(codes, width).values():
        child = _best_width(tails, levels_left - 1)
        size += _tree_size(tails, child, levels_left - 1)
    return size


def _build_table(codes, width, levels_left, leaf):
    if width > MAX_LEAF_BITS:
        raise TableError(f"a level needs {width} index bits; give the table more levels")
    table = _Table(width)
    for bits, symbol in codes:
        if len(bits) <= width:
            value = leaf(symbol)
            if not 0 <= value <= LEAF_VALUE_MASK:
                raise TableError(f"leaf value {value:#x} of {symbol} does not fit 12 bits")
            first = int(bits, 2) << (width - len(bits))
            for index in range(first, first + (1 << (width - len(bits)))):
                table.entries[index] = (len(bits) << 12) | value
    for prefix, tails in _groups(codes, width).items():
        if levels_left == 1:
            raise TableError("codes longer than the levels allow")
        child = _best_width(tails, levels_left - 1)
        table.entries[int(prefix, 2)] = _build_table(tails, child, levels_left - 1, leaf)
    return table


def _place(table, position, order):
    """Lays a table and then its children's trees out depth first; returns the end."""
    table.position = position
    order.append(table)
    end = position + _padded(len(table.entries))
    for entry in table.entries:
        if isinstance(entry, _Table):
            end = _place(entry, end, order)
    return end


def build_lookup(codes, first_width, depth, leaf, empty=0):
    """The lookup tables of a code as one list of 16-bit entries, the first level first.

    codes: (bits, symbol) pairs, prefix-free; first_width: index bits of the first level;
    depth: the most levels a code may take; leaf(symbol): the value bits of its leaf;
    empty: the entry of indices no code reaches."""
    root = _build_table(codes, first_width, depth, leaf)
    order = []
    total = _place(root, 0, order)
    out = [empty] * total
    for table in order:
        for index, entry in enumerate(table.entries):
            if isinstance(entry, _Table):
                offset, rest = divmod(entry.position - table.position, LINK_UNIT)
                if rest or offset > MAX_OFFSET:
                    raise TableError(f"sub-table offset {entry.position - table.position} "
                                     f"does not fit in units of {LINK_UNIT}")
                entry = LINK | (entry.width << 10) | offset
            elif entry is None:
                entry = empty
            out[table.position + index] = entry
    _check_lookup(out, codes, first_width, leaf)
    return out


def decode_lookup(table, bits, first_width):
    """Decodes the start of a '0'/'1' string; returns (leaf value, bits consumed)."""
    base, width, used = 0, first_width, 0
    while True:
        index = int(bits[used:used + width].ljust(width, "0"), 2)
        entry = table[base + index]
        if entry < LINK:
            return entry & LEAF_VALUE_MASK, used + (entry >> 12)
        used += width
        base += (entry & MAX_OFFSET) * LINK_UNIT
        width = (entry >> 10) & 0xF


def _check_lookup(table, codes, first_width, leaf):
    for bits, symbol in codes:
        if decode_lookup(table, bits, first_width) != (leaf(symbol), len(bits)):
            raise TableError(f"code {bits} does not decode to its symbol {symbol}")


class Output:
    """Collects the declarations and definitions of one format's generated arrays."""

    def __init__(self, name, about):
        self.name = name
        self.about = about
        self.declarations = []
        self.definitions = []

    def type(self, text):
        self.declarations.append(text)

    def array(self, ctype, name, values, about):
        dims = _dims(values)
        suffix = "".join(f"[{d}]" for d in dims)
        self.declarations.append(f"// {about}\nextern const {ctype} {name}{suffix};")
        self.definitions.append(f"const {ctype} {name}{suffix} = {_initializer(values, 0)};")

    def raw(self, declaration, definition):
        self.declarations.append(declaration)
        self.definitions.append(definition)

    def header(self):
        banner = f"// Generated by engine/tables from the {self.about} table files; do not edit.\n"
        body = "\n\n".join(self.declarations)
        return f"{banner}#pragma once\n\n#include <cstdint>\n\n{body}\n"

    def source(self):
        banner = f"// Generated by engine/tables from the {self.about} table files; do not edit.\n"
        body = "\n\n".join(self.definitions)
        return f'{banner}#include "tables/{self.name}_tables.h"\n\n{body}\n'


def _dims(values):
    dims = []
    while isinstance(values, list):
        dims.append(len(values))
        values = values[0]
    return dims


def _initializer(values, indent):
    if isinstance(values[0], list):
        pad = " " * (indent + 4)
        inner = f",\n{pad}".join(_initializer(v, indent + 4) for v in values)
        return f"{{\n{pad}{inner}}}"
    texts = [str(v) for v in values]
    lines, line = [], []
    for text in texts:
        if line and len(", ".join(line + [text])) > 92 - indent:
            lines.append(", ".join(line))
            line = []
        line.append(text)
    lines.append(", ".join(line))
    if len(lines) == 1:
        return "{" + lines[0] + "}"
    pad = " " * (indent + 4)
    return "{\n" + pad + (",\n" + pad).join(lines) + "}"


def write_if_changed(path, text):
    """Leaves an unchanged file alone, so its dependents are not rebuilt."""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
