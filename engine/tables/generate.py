"""Writes one format's generated tables: generate.py FORMAT TABLE_DIR OUT_DIR writes
OUT_DIR/FORMAT_tables.h and OUT_DIR/FORMAT_tables.cpp from the table files in TABLE_DIR,
using the module FORMAT.py beside this script."""

import importlib
import os
import sys

import tablegen


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: generate.py FORMAT TABLE_DIR OUT_DIR\n")
        return 2
    name, table_dir, out_dir = argv[1:]
    try:
        out = importlib.import_module(name).generate(table_dir)
    except (tablegen.TableError, OSError, ValueError) as error:
        sys.stderr.write(f"{name} tables: {error}\n")
        return 1
    tablegen.write_if_changed(os.path.join(out_dir, f"{name}_tables.h"), out.header())
    tablegen.write_if_changed(os.path.join(out_dir, f"{name}_tables.cpp"), out.source())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
