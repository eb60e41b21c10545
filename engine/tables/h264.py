"""H.264: the sample aspect ratios of Table E-1, the default scaling lists and the zig-zag scans
at raster positions, and the flat dequantisation tables (all weights 16) for QP 0..51."""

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


def generate(table_dir):
    out = tablegen.Output("h264", ABOUT)
    sar_table(out, table_dir)
    scan = scans(out, table_dir)
    default_lists(out, table_dir, scan)
    flat_dequant(out, table_dir)
    return out
