"""MPEG-4 Part 2 (ISO/IEC 14496-2): the default quantisation matrices (raster order) and the
three 8x8 scans (zigzag, alternate horizontal, alternate vertical) as raster positions."""

import os

import tablegen

ABOUT = "MPEG-4 Part 2"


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
    matrices(out, table_dir)
    scans(out, table_dir)
    return out
