"""JPEG: the default Huffman tables of ITU-T T.81 Annex K as the code lists the motion-JPEG
decoder builds when a stream brings none: 32-bit words (length | code << 5) and the values."""

import os

import tablegen

ABOUT = "JPEG"

LONG_LENGTH_BITS = 5


def default_tables(out, table_dir):
    for name, array, about in [
            ("annexK_dc_luminance", "JpegDcLuminance", "Luminance DC"),
            ("annexK_dc_chrominance", "JpegDcChrominance", "Chrominance DC"),
            ("annexK_ac_luminance", "JpegAcLuminance", "Luminance AC"),
            ("annexK_ac_chrominance", "JpegAcChrominance", "Chrominance AC")]:
        path = os.path.join(table_dir, name + ".txt")
        rows = [row for row in tablegen.read_rows(path) if row[0] not in ("BITS", "HUFFVAL")]
        codes = []
        for row in rows:
            bits, length = row[0], int(row[1])
            if len(bits) != length or set(bits) - {"0", "1"}:
                raise tablegen.TableError(f"{path}: bad code {bits} of length {length}")
            codes.append((bits, int(row[2], 0)))
        tablegen.check_prefix_free(codes, path)
        out.array("uint32_t", f"{array}Codes", [len(b) | int(b, 2) << LONG_LENGTH_BITS for b, _ in codes],
                  f"{about} default table: length | code << 5.")
        out.array("uint16_t", f"{array}Symbols", [value for _, value in codes],
                  f"{about} default table: the value of each code.")


def generate(table_dir):
    out = tablegen.Output("jpeg", ABOUT)
    default_tables(out, table_dir)
    return out
