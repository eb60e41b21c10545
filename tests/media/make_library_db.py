#!/usr/bin/env python3
"""Writes library database files from a plain description of tables, rows and cells.

An independent writer of the file layout, used to check the engine's bytes: little-endian
words, vectors (u32 length + bytes), a root header {class, id, 256}, child records
{class, id, flags, body} and 12-byte zero terminators. Pools, index widths and bit blocks
are worked out here from the cell values alone.

Usage: make_library_db.py OUTDIR  (writes the fixture files the library tests read)
"""
import os
import struct
import sys

BIT, INT, TEXT, REF, ARRAY, BYTE, U16, U32 = 1, 2, 4, 15, 16, 18, 19, 20
SPARSE, POOLED, UNSHARED, REFF, CASCADE, KEY = 1, 2, 4, 8, 16, 32
VALUE_SIZE = {INT: 4, BYTE: 1, U16: 2, U32: 4}


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def vector(data):
    return u32(len(data)) + bytes(data)


def normalise(typ, flags):
    if typ == BIT:
        flags &= ~(SPARSE | POOLED)
    if typ in (TEXT, ARRAY):
        flags |= POOLED
    if flags & KEY:
        flags &= ~SPARSE
    return flags


def index_width(units):
    return 1 if units <= 256 else 2 if units <= 65536 else 4


def row_id_width(rows):
    return 2 if rows <= 65536 else 4


def pack(values, width):
    return b''.join(v.to_bytes(width, 'little') for v in values)


def text_key(t):
    # Without case first (ASCII upper-case mapping), then byte-wise.
    return (t.upper(), t.encode('utf-8'))


def text_pool(texts, order=None):
    """Entries for the distinct non-empty texts; order defaults to the sorted one.
    Returns (pool bytes, {text: index})."""
    distinct = sorted(set(t for t in texts if t), key=text_key)
    if order == 'reverse':
        distinct.reverse()
    pool = bytearray(b'\x00\x04\x00\x00')
    index = {'': 0}
    previous = None
    for t in distinct:
        raw = t.encode('utf-8')
        size = (len(raw) + 5) & ~3
        at = len(pool)
        variant = previous is not None and previous.upper() == t.upper() and order is None
        pool[at - 1] = 1 if variant else 0   # flag byte of this entry
        entry = bytearray(size)
        entry[:len(raw)] = raw
        pool += entry
        index[t] = at // 4
        previous = t
    return bytes(pool), index


class Column:
    def __init__(self, fourcc, typ, flags=0, ref=None, bit=None):
        self.fourcc, self.typ, self.flags, self.ref, self.bit = fourcc, typ, normalise(typ, flags), ref, bit
        self.cells = {}     # row -> value (int, str or list of ints)
        self.pool_order = None


class Table:
    def __init__(self, fourcc, rows=0):
        self.fourcc = fourcc
        self.rows = rows
        self.states = {}    # row -> state byte bits 0-1
        self.columns = []

    def add(self, column):
        if column.typ == BIT and column.bit is None:
            used = {c.bit for c in self.columns if c.typ == BIT}
            column.bit = next(b for b in range(4, 512) if b not in used)
        self.columns.append(column)
        return column

    def column(self, fourcc):
        return next(c for c in self.columns if c.fourcc == fourcc)


def table_body(db, table):
    rows = table.rows
    blocks = {0}
    for c in table.columns:
        if c.typ == BIT:
            blocks.add(c.bit // 8)
    n = max(blocks) + 1
    vectors = [bytearray(rows) for _ in range(n)]
    for r, s in table.states.items():
        vectors[0][r] |= s
    for c in table.columns:
        if c.typ == BIT:
            for r, v in c.cells.items():
                if v:
                    vectors[c.bit // 8][r] |= 1 << (c.bit % 8)
    out = u32(n) + b''.join(vector(v) for v in vectors)
    for c in table.columns:
        out += fourcc('QYF_') + fourcc(c.fourcc) + u32(c.flags) + column_body(db, table, c)
    return out + u32(0) * 3


def column_body(db, table, c):
    out = u32(c.typ)
    if c.typ == BIT:
        return out + u32(c.bit)
    if c.flags & REFF:
        out += fourcc(c.ref)
    rows = table.rows
    if c.flags & SPARSE:
        positions = sorted(r for r, v in c.cells.items() if v)
    else:
        positions = list(range(rows))

    def value(r):
        return c.cells.get(r, '' if c.typ == TEXT else [] if c.typ == ARRAY else 0)

    pool = b''
    if c.typ == TEXT:
        pool, index = text_pool([value(r) for r in range(rows)], c.pool_order)
        width = index_width(len(pool) // 4)
        cells = pack([index[value(r)] for r in positions], width)
    elif c.typ == ARRAY:
        pool = bytearray(4)
        index = {(): 0}
        indexes = []
        # Pool entries are made as rows are set, in row order.
        for r in sorted(c.cells):
            key = tuple(c.cells[r])
            if not key:
                continue
            if key in index and not (c.flags & UNSHARED):
                continue
            index[key] = len(pool) // 4
            c.cells[r] = (key, index[key])
            pool += u32(4 * len(key)) + b''.join(u32(v) for v in key)
        for r in positions:
            v = c.cells.get(r)
            indexes.append(0 if not v else v[1] if isinstance(v, tuple) else index[tuple(v)])
        width = index_width(len(pool) // 4)
        cells = pack(indexes, width)
        pool = bytes(pool)
    elif c.typ == REF:
        width = row_id_width(db[c.ref].rows)
        cells = pack([value(r) for r in positions], width)
    elif c.flags & POOLED:
        size = VALUE_SIZE[c.typ]
        values = [0]
        for r in sorted(c.cells):   # first use in row order
            if c.cells[r] not in values:
                values.append(c.cells[r])
        pool = pack(values, size)
        width = index_width(len(values))
        cells = pack([values.index(value(r)) for r in positions], width)
    else:
        cells = pack([value(r) for r in positions], VALUE_SIZE[c.typ])
    out += vector(cells)
    if c.flags & SPARSE:
        out += vector(pack(positions, row_id_width(rows)))
    if c.flags & POOLED:
        out += vector(pool)
    return out


def fourcc(text):
    return text.encode('ascii')


def database(tables):
    db = {t.fourcc: t for t in tables}
    out = fourcc('QYDB') + u32(0) + u32(256)
    for t in tables:
        out += fourcc('QYT_') + fourcc(t.fourcc) + u32(0) + table_body(db, t)
    return out + u32(0) * 3


# The six tables of the library with their columns: (FourCC, type, flags, referenced table).
SCHEMAS = {
    'DICT': [('SCUT', BIT, 0), ('UDIP', BIT, 0), ('UDSC', BIT, 0), ('NETS', BIT, 0),
             ('SAUD', BIT, 0), ('SVID', BIT, 0), ('SIMG', BIT, 0), ('CPIL', BIT, 0),
             ('PATH', TEXT, KEY), ('FILE', TEXT, KEY), ('FEXT', TEXT, KEY), ('STRT', U32, KEY),
             ('TIT2', TEXT, 0), ('SIZE', U32, 0), ('DURA', U32, 0), ('PLYC', U16, POOLED),
             ('PLYD', U32, 0), ('BITR', U32, POOLED), ('SAMP', U32, POOLED), ('POPM', BYTE, 0),
             ('TRCK', BYTE, 0), ('TTRK', BYTE, 0), ('TYER', U16, POOLED), ('DTAD', U32, 0),
             ('DTCR', U32, 0), ('TPE1', TEXT, SPARSE), ('TCOM', TEXT, SPARSE),
             ('COMM', TEXT, SPARSE), ('TDSK', BYTE, SPARSE), ('TSEA', BYTE, SPARSE),
             ('TALB', TEXT, SPARSE), ('TCON', TEXT, SPARSE), ('MSRC', TEXT, SPARSE),
             ('STPT', U32, SPARSE), ('RSUM', U32, SPARSE), ('RSUN', U32, SPARSE),
             ('KEYW', ARRAY, UNSHARED | REFF | CASCADE, 'KWDS')],
    'KWDS': [('TIT2', TEXT, KEY)],
    'PLST': [('RFSH', U32, 0), ('TIT2', TEXT, KEY), ('PATH', TEXT, KEY), ('DTAD', U32, 0),
             ('MAXD', U32, 0), ('ITEM', ARRAY, REFF | CASCADE, 'DICT')],
    'LIVL': [('TIT2', TEXT, KEY), ('QURY', ARRAY, 0), ('QRST', ARRAY, 0), ('QRMX', U32, 0)],
    'SRCS': [('SCNP', BIT, 0), ('SCCP', BIT, 0), ('PATH', TEXT, KEY), ('SAUD', BIT, 0),
             ('SVID', BIT, 0), ('SIMG', BIT, 0), ('SPLT', BIT, 0)],
    'DBST': [('ITEM', ARRAY, UNSHARED | REFF, 'DICT'), ('NPIX', INT, 0), ('NPAU', BYTE, 0),
             ('NPVI', BYTE, 0), ('NPSU', BYTE, 0), ('NPPN', INT, 0), ('NPPD', INT, 0),
             ('DBVH', BYTE, 0), ('DBVL', BYTE, 0)],
}


def library_tables():
    tables = []
    for name in ('DICT', 'KWDS', 'PLST', 'LIVL', 'SRCS', 'DBST'):
        t = Table(name)
        for entry in SCHEMAS[name]:
            t.add(Column(entry[0], entry[1], entry[2], entry[3] if len(entry) > 3 else None))
        tables.append(t)
    return tables


def first_commit():
    tables = library_tables()
    dict_ = tables[0]
    dict_.rows = 64
    dict_.states[1] = 1
    for col, v in (('PATH', '/music'), ('FILE', 'Song'), ('FEXT', 'mp3'), ('TIT2', 'Song'),
                   ('SAUD', 1), ('DURA', 215000), ('PLYC', 3), ('TYER', 1999), ('TPE1', 'Band')):
        dict_.column(col).cells[1] = v
    return tables


def custom(name, columns, rows, live, cells):
    t = Table(name, rows)
    for r in live:
        t.states[r] = 1
    for c in columns:
        t.add(c)
    for fcc, values in cells.items():
        t.column(fcc).cells.update(values)
    return [t]


def write(outdir, name, tables):
    with open(os.path.join(outdir, name), 'wb') as f:
        f.write(database(tables))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write(outdir, 'empty.db', library_tables())
    write(outdir, 'first_commit.db', first_commit())
    # 300 distinct u16 values in a pooled column: 301 pool entries, 2-byte indexes.
    write(outdir, 'pooled300.db', custom('TEST', [Column('YEAR', U16, POOLED)], 320, range(1, 301),
                                         {'YEAR': {r: 1000 + r for r in range(1, 301)}}))
    # A sparse column whose every cell is the default.
    write(outdir, 'sparse_default.db', custom('TEST', [Column('RSUM', U32, SPARSE)], 64, [1], {}))
    # Bits in blocks 0 and 2 only: n = 3.
    bits = [Column('B%03d' % b, BIT, 0, bit=b) for b in (4, 16)]
    write(outdir, 'block2.db', custom('TEST', bits, 64, [1], {'B016': {1: 1}}))
    # A text pool in sorted and in reverse order, the same rows.
    texts = {1: 'cherry', 2: 'Apple', 3: 'banana', 4: 'apple', 5: 'cherry'}
    for order, name in ((None, 'text_sorted.db'), ('reverse', 'text_reverse.db')):
        col = Column('TIT2', TEXT, 0)
        col.pool_order = order
        write(outdir, name, custom('TEST', [col], 64, range(1, 6), {'TIT2': texts}))


if __name__ == '__main__':
    main()
