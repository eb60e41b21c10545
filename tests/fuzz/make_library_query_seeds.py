#!/usr/bin/env python3
"""Writes the query fuzzer's seeds (programs as little-endian words) into tests/fuzz/corpus/
fuzz_library_query/. The loader fuzzer's seeds are the files of tests/media/make_library_db.py."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, 'corpus', 'fuzz_library_query')


def t(token):
    return struct.pack('<I', int.from_bytes(token.encode('ascii'), 'little'))


def n(value):
    return struct.pack('<I', value)


def s(text):
    raw = text.encode('utf-8')
    return t('STR_') + raw + bytes(4 - len(raw) % 4)


SEEDS = {
    'is': t('FLD_') + t('TIT2') + t('IS__') + s('abc'),
    'and_cont': t('SAND') + t('FLD_') + t('PLYC') + t('EQ__') + t('INT_') + n(0) + t('FLD_') + t('TIT2') + t('CONT') + s('x') + t('SEND'),
    'not_star': t('SAND') + t('FLD_') + t('PLYC') + t('NOT_') + t('EQ__') + t('INT_') + n(0) + t('FLD_') + t('TIT2') + t('STAR') + s('b') + t('SEND'),
    'or_groups': t('FLD_') + t('TIT2') + t('OR__') + t('IS__') + s('ABC') + t('OR__') + t('IS__') + s('box') + t('END_') + t('END_'),
    'sor_list': t('SOR_') + t('LIST') + n(3) + n(5) + n(2) + n(5) + t('FLD_') + t('TPE1') + t('AND_') + t('END_') + t('SEND'),
    'sele': t('FLD_') + t('KEYW') + t('SELE') + t('FLD_') + t('TIT2') + t('IS__') + s('live'),
    'join': t('JOIN') + t('PLST') + t('ITEM') + t('ALL_'),
    'sparse': t('SOR_') + t('FLD_') + t('RSUM') + t('EQ__') + t('INT_') + n(0) + t('FLD_') + t('SAUD') + t('GT__') + t('NOW_') + t('SEND'),
}

os.makedirs(out, exist_ok=True)
for name, words in SEEDS.items():
    with open(os.path.join(out, name + '.bin'), 'wb') as f:
        f.write(words)
