"""AAC tables: the scale-factor and spectral Huffman lookups and the scale-factor band
offsets."""

import os

import tablegen

ABOUT = "AAC"

# (first-level index bits, levels) of the scale-factor code and spectral codebooks 1-11.
SCALEFACTOR_LOOKUP = (7, 3)
SPECTRAL_LOOKUP = {
    1: (5, 2), 2: (5, 2), 3: (6, 3), 4: (6, 2), 5: (5, 3), 6: (6, 2),
    7: (5, 3), 8: (5, 2), 9: (5, 3), 10: (6, 2), 11: (6, 2),
}
SIGNED_CODEBOOKS = (1, 2, 5, 6)
QUAD_CODEBOOKS = (1, 2, 3, 4)
RATES = 12
LONG_BANDS_MAX = 51
SHORT_BANDS_MAX = 15
LONG_END_MARK = 255


def _path(table_dir, name):
    return os.path.join(table_dir, name + ".txt")


def _coded(value):
    """The coded form of a signed value: |value| << 1 | sign."""
    return (abs(value) << 1) | (1 if value < 0 else 0)


def _spectral_leaf(codebook):
    width = 2 if codebook in QUAD_CODEBOOKS else 5
    signed = codebook in SIGNED_CODEBOOKS

    def leaf(symbol):
        values = [int(v) for v in symbol[1:]]
        packed = 0
        for i, v in enumerate(values):
            field = _coded(v) if signed else abs(v) << 1
            if field >> (width + (0 if signed else 1)):
                raise tablegen.TableError(f"codebook {codebook}: value {v} does not fit")
            packed |= field << (width * i)
        return packed
    return leaf


def huffman(out, table_dir):
    codes = tablegen.read_codes(_path(table_dir, "huffman_scalefactor"))
    width, levels = SCALEFACTOR_LOOKUP
    out.array("uint16_t", "AacHuffScalefactor",
              tablegen.build_lookup(codes, width, levels, lambda s: int(s[0])),
              f"Scale-factor code ({width}-bit first level): index 0..120")
    for codebook, (width, levels) in SPECTRAL_LOOKUP.items():
        codes = tablegen.read_codes(_path(table_dir, f"huffman_spectral_cb{codebook:02d}"))
        about = f"Spectral codebook {codebook} ({width}-bit first level)"
        if codebook == 1:
            # A lone 0 bit is the all-zero quadruple; the lookup serves the codes after a 1.
            zero = [bits for bits, symbol in codes if bits == "0"]
            if not zero or any(int(v) for v in dict(codes)["0"][1:]):
                raise tablegen.TableError("codebook 1 has no one-bit all-zero code")
            codes = [(bits[1:], symbol) for bits, symbol in codes if bits != "0"]
            about += " after its leading 1 bit"
        out.array("uint16_t", f"AacHuffCb{codebook:02d}",
                  tablegen.build_lookup(codes, width, levels, _spectral_leaf(codebook)), about)
    out.array("uint8_t", "AacHuffFirstBits",
              [SCALEFACTOR_LOOKUP[0]] + [SPECTRAL_LOOKUP[c][0] for c in range(1, 12)],
              "First-level index bits: the scale-factor code, then codebooks 1-11")


def _band_rows(table_dir, name, limit):
    rows = tablegen.read_rows(_path(table_dir, name))
    if [int(row[0]) for row in rows] != list(range(RATES)):
        raise tablegen.TableError(f"{name}: rows are not sampling indexes 0..{RATES - 1}")
    table = []
    for row in rows:
        count = int(row[2])
        offsets = [int(v) for v in row[3:]]
        if len(offsets) != count + 1 or count > limit:
            raise tablegen.TableError(f"{name}: index {row[0]} lists {len(offsets)} offsets")
        table.append((count, offsets))
    return table


def bands(out, table_dir):
    long_rows = _band_rows(table_dir, "swb_offset_long_1024", LONG_BANDS_MAX)
    short_rows = _band_rows(table_dir, "swb_offset_short_128", SHORT_BANDS_MAX)
    out.array("uint8_t", "AacSwbCountLong", [c for c, _ in long_rows],
              "Long-window bands by sampling index 0..11")
    out.array("uint8_t", "AacSwbCountShort", [c for c, _ in short_rows],
              "Short-window bands by sampling index 0..11")
    long_table = []
    for count, offsets in long_rows:
        quarters = [o // 4 for o in offsets[:-1]] + [LONG_END_MARK]
        long_table.append(quarters + [LONG_END_MARK] * (LONG_BANDS_MAX + 1 - len(quarters)))
    out.array("uint8_t", "AacSwbLong", long_table,
              "Long-window band starts / 4 by sampling index, then 255 (the frame's end)")
    short_table = [o + [128] * (SHORT_BANDS_MAX + 1 - len(o)) for _, o in short_rows]
    out.array("uint8_t", "AacSwbShort", short_table,
              "Short-window band starts by sampling index, then 128")


def generate(table_dir):
    out = tablegen.Output("aac", ABOUT)
    for part in (huffman, bands):
        part(out, table_dir)
    return out
