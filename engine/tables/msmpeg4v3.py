# MS-MPEG-4 version 3: the fourteen code lists for `VlcBuild` (engine/vlc.h): run-level tables as
# 16-bit codes with the lengths in the symbol words, vector, DC and macroblock tables as 32-bit
# words (length | code << 5); escape symbol 0xFF0.
"""MS-MPEG-4 version 3: the fourteen code lists its decoder hands to VlcBuild. Run-level
tables as 16-bit codes with the length in the top 4 bits of each symbol word; the others as
32-bit words (length | code << 5), with symbols where the code order does not give them."""

import os

import tablegen

ABOUT = "MS-MPEG-4 version 3"

ESCAPE = 0xFF0  # the default entry and escape symbol of every table
SYMBOL_LIMIT = 0xFFF
SHORT_CODE_BITS = 15  # the longest code the 16-bit form holds
LONG_LENGTH_BITS = 5
RL_RUN_SHIFT = 5
RL_LAST_SHIFT = 11
RL_LEVEL_LIMIT = 31
RL_RUN_LIMIT = 63
MV_Y_SHIFT = 6
MV_LIMIT = 63


def _codes(table_dir, name):
    return tablegen.read_codes(os.path.join(table_dir, name + ".txt"))


def _long_word(bits):
    return len(bits) | int(bits, 2) << LONG_LENGTH_BITS


def _checked_symbol(symbol, name):
    if symbol == ESCAPE or symbol > SYMBOL_LIMIT:
        raise tablegen.TableError(f"{name}: symbol {symbol} collides with the escape")
    return symbol


def run_level(out, table_dir):
    for index in range(6):
        name = f"rl_table{index}"
        codes, symbols = [], []
        for bits, fields in _codes(table_dir, name):
            if len(bits) > SHORT_CODE_BITS:
                raise tablegen.TableError(f"{name}: code {bits} too long for 16-bit codes")
            if fields[0] == "ESCAPE":
                symbol = ESCAPE
            else:
                last, run, level = (int(v) for v in fields)
                if run > RL_RUN_LIMIT or level > RL_LEVEL_LIMIT or last > 1:
                    raise tablegen.TableError(f"{name}: ({last}, {run}, {level}) does not fit")
                symbol = _checked_symbol(last << RL_LAST_SHIFT | run << RL_RUN_SHIFT | level, name)
            codes.append(int(bits, 2))
            symbols.append(len(bits) << 12 | symbol)
        out.array("uint16_t", f"Msmpeg4RlCodes{index}", codes,
                  f"Run-level table {index}: the code values, in symbol order.")
        out.array("uint16_t", f"Msmpeg4RlSymbols{index}", symbols,
                  f"Run-level table {index}: length << 12 | last << 11 | run << 5 | level; "
                  "the escape 0xFF0.")


def motion_vectors(out, table_dir):
    for index in range(2):
        name = f"mv_table{index}"
        codes, symbols = [], []
        for bits, fields in _codes(table_dir, name):
            if fields[0] == "ESCAPE":
                symbol = ESCAPE
            else:
                x, y = (int(v) for v in fields)
                if x > MV_LIMIT or y > MV_LIMIT:
                    raise tablegen.TableError(f"{name}: ({x}, {y}) does not fit")
                symbol = _checked_symbol(x | y << MV_Y_SHIFT, name)
            codes.append(_long_word(bits))
            symbols.append(symbol)
        out.array("uint32_t", f"Msmpeg4MvCodes{index}", codes,
                  f"Vector table {index}: length | code << 5.")
        out.array("uint16_t", f"Msmpeg4MvSymbols{index}", symbols,
                  f"Vector table {index}: x difference | y difference << 6; the escape 0xFF0.")


def indexed(out, table_dir):
    """Tables whose symbol is the code's position in the list."""
    for name, array, about in [
            ("dc_luma0", "Msmpeg4DcLuma0", "Luma DC table 0"),
            ("dc_luma1", "Msmpeg4DcLuma1", "Luma DC table 1"),
            ("dc_chroma0", "Msmpeg4DcChroma0", "Chroma DC table 0"),
            ("dc_chroma1", "Msmpeg4DcChroma1", "Chroma DC table 1"),
            ("mb_intra_table", "Msmpeg4MbIntra", "Intra macroblock table"),
            ("mb_inter_table", "Msmpeg4MbInter", "Inter macroblock table")]:
        codes = _codes(table_dir, name)
        for position, (bits, fields) in enumerate(codes):
            last = position == len(codes) - 1
            if not (last and fields[0] == "ESCAPE") and fields[0] != str(position):
                raise tablegen.TableError(f"{name}: symbol {fields[0]} listed at {position}")
        out.array("uint32_t", f"{array}Codes", [_long_word(bits) for bits, _ in codes],
                  f"{about}: length | code << 5, symbol = position (an escape last).")


def generate(table_dir):
    out = tablegen.Output("msmpeg4v3", ABOUT)
    for part in (run_level, motion_vectors, indexed):
        part(out, table_dir)
    return out
