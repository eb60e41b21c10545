#!/usr/bin/env bash
# Checks what the compiler cannot: that every include of a source folder goes to a folder the
# layer table of README.md allows it, and that no file or file name points at the documents
# the system is built from (code says what it does, not where a rule was written down).
# Prints one line per breach and exits 1 when there is any. .git and build/ are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$root" <<'PYTHON'
import os
import re
import sys

root = sys.argv[1]
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
ROW = re.compile(r"^\|\s*`([a-z0-9_]+)/`\s*\|.*\|\s*([^|]*?)\s*\|\s*$")
# The escapes keep these patterns from matching their own text.
REFERENCES = [
    re.compile(r"\bParts?\s+\d+\.\d+"),
    re.compile(r"\bpiece-\d+", re.IGNORECASE),
    re.compile(r"\b(?:the|per)\s+spec\b", re.IGNORECASE),
    re.compile(r"specificatio[n]", re.IGNORECASE),
    re.compile(r"Order\s+of\s+building"),
    re.compile(r"\b(?:the|a)\s+Part\b"),
    re.compile(r"ThePar[t]\b"),
]


def read_layers():
    """Folder -> the folders it may include, from the table under "## Layers" in README.md."""
    layers = {}
    in_section = False
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        for line in readme:
            if line.startswith("## "):
                in_section = line.strip() == "## Layers"
            match = ROW.match(line) if in_section else None
            if match:
                layers[match.group(1)] = re.findall(r"[a-z0-9_]+", match.group(2))
    return layers


def table_breaches(layers):
    """Names the table uses without a row, and cycles among the rows."""
    breaches = []
    for folder, allowed in layers.items():
        for name in allowed:
            if name != "any" and name not in layers:
                breaches.append(f"README.md: {folder}/ may include {name}/, which has no row")
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for name in layers.get(folder, []):
            if name == "any" or name == folder:
                continue
            if state.get(name) == "open":
                breaches.append("README.md: the layers form a cycle: " +
                                " -> ".join(path + [folder, name]))
            elif name in layers and name not in state:
                visit(name, path + [folder])
        state[folder] = "done"

    for folder in layers:
        if folder not in state:
            visit(folder, [])
    return breaches


def walk():
    """Every path below the root, relative, without .git and build/."""
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in (".git", "build")]
            files = [f for f in files if f != ".git"]
            rel = ""
        dirs.sort()
        for name in dirs:
            yield os.path.join(rel, name), False
        for name in sorted(files):
            yield os.path.join(rel, name), True


def text_of(path):
    with open(os.path.join(root, path), "rb") as handle:
        data = handle.read()
    if b"\0" in data:
        return None
    return data.decode("utf-8", errors="replace")


def include_breaches(path, text, layers):
    folder = path.split(os.sep)[0]
    allowed = layers.get(folder)
    if allowed is None:
        return [f"{path}: {folder}/ has no row in the layer table of README.md"]
    breaches = []
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = match.group(1).split("/")[0]
        if target == folder or target not in layers or "any" in allowed:
            continue
        if target not in allowed:
            breaches.append(f"{path}:{number}: includes {match.group(1)}, "
                            f"but {folder}/ may include only {', '.join(allowed) or 'itself'}")
    return breaches


def reference_breaches(path, text):
    breaches = [f"{path}: the file name points at the documents"
                for pattern in REFERENCES if pattern.search(path)][:1]
    for number, line in enumerate((text or "").splitlines(), 1):
        if any(pattern.search(line) for pattern in REFERENCES):
            breaches.append(f"{path}:{number}: points at the documents: {line.strip()}")
    return breaches


def main():
    layers = read_layers()
    if not layers:
        print("README.md: no layer table found")
        return 1
    breaches = table_breaches(layers)
    for path, is_file in walk():
        text = text_of(path) if is_file else None
        breaches += reference_breaches(path, text)
        if text is not None and path.endswith(SOURCE_SUFFIXES):
            breaches += include_breaches(path, text, layers)
    for line in breaches:
        print(line)
    return 1 if breaches else 0


sys.exit(main())
PYTHON
