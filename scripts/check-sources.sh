#!/usr/bin/env bash
# Checks what the compiler cannot: that every include of a source folder goes to a folder the
# layer table of README.md allows it, that every FourCC and every parameter id of a class is
# declared once in the code folders (a second copy of a number two layers share drifts apart
# unseen), and that no file or file name points at the documents the system is built from
# (code says what it does, not where a rule was written down).
# Prints one line per breach and exits 1 when there is any. .git and build/ are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$root" <<'PYTHON'
import bisect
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


# Ids. Each FourCC constant is declared once in the code folders (tests and benchmarks keep
# stand-ins of their own): class ids, tags, facts and text classes share one name space, as
# tags name library columns and class ids name text classes. Each parameter id is declared
# once among the ids of its class and of the classes that class derives from. A parameter id
# is a name that a NodeMeta table lists, that a Node... call passes as the id or that a switch
# on an int id handles, and every other name of an enum that declares one. Its class is the
# one whose table lists it; else the one its name begins with (EQUA_USE: EQUA); else the class
# of the nodes it is set on or read from, as the variable's name tells (NodeSet(player, ...):
# PLAY). Besides, a class answers what the switch of a file holding its table, and no other,
# handles (SIDC: CODEC_RESEND). A constant given as another name (X = CODEC_FLUSH) declares
# nothing.
# Comments, strings and character literals, so that comments can be blanked and strings kept.
STRIP = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)
FOURCC_DECL = re.compile(r'\b(?:constexpr|const)\s+(?:FourCC|uint32_t)\s+(\w+)\s*=\s*'
                         r'FCC\("((?:[^"\\]|\\.){4})"\)')
NEWLINE = re.compile(r"\n")
NAME = r"[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+"
NUMBER = r"0[xX][0-9a-fA-F]+|\d+"
ENUM_BODY = re.compile(r"\benum\b[^;{}()]*\{([^}]*)\}")
ENUM_MEMBER = re.compile(rf"(?:^|,)\s*({NAME})\s*=\s*({NUMBER})\s*(?=,|$)")
INT_CONST = re.compile(rf"\bconstexpr\s+int\s+({NAME})\s*=\s*({NUMBER})\s*;")
TABLE_CLASS = re.compile(r"\bNM_CLASS\(\s*(\w+)\s*\)")
TABLE_ENTRY = re.compile(rf"\b([A-Z][A-Z0-9_]*)\(\s*({NAME})\b")
# Table entries whose first argument is no parameter id.
NOT_ID_ENTRIES = {"NM_CLASS", "NM_END", "NM_END_NEXT", "NM_SIZE", "NM_FLAGS", "NM_PRIORITY",
                  "NM_VTABLESIZE", "NM_CREATE", "NM_DELETE", "NM_REGISTERCHECK", "NM_UNREGISTER",
                  "NM_DYNFLAGS", "NM_STRING", "NM_DEFAULT", "NM_DEFAULT_FN", "NM_SLOT"}
NODE_CALL = re.compile(rf"\bNode\w*\(\s*&?([\w.>-]+?)\s*,\s*({NAME})\b")
SWITCH_ID = re.compile(r"\bswitch\s*\(\s*id\s*\)\s*\{")
CASE = re.compile(rf"\bcase\s+({NAME})\s*:")
# A declaration of a variable named id; its type tells a parameter id (int) from other codes.
ID_VARIABLE = re.compile(r"\b(\w+)\s*[*&]?\s+id\s*[,)=;]")


def strip_comments(text):
    """The text with its comments blanked (strings kept), offsets and lines unchanged."""
    parts, kept = [], 0
    for match in STRIP.finditer(text):
        token = match.group(0)
        if token[0] == "/":
            parts += [text[kept:match.start()], re.sub(r"[^\n]", " ", token)]
            kept = match.end()
    parts.append(text[kept:])
    return "".join(parts)


def block_end(code, start):
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


class IdIndex:
    """What the code folders declare and how they use it, file by file."""

    def __init__(self):
        self.fourccs = {}   # FourCC text -> [(name, path, line)]
        self.fourcc_of = {}   # constant name -> FourCC text
        self.ints = []   # (name, value, path, line)
        self.enums = []   # the names each enum declares
        self.codes = []   # (path, comment-free text)

    def add(self, path, text):
        code = strip_comments(text)
        self.codes.append((path, code))
        ends = [match.start() for match in NEWLINE.finditer(code)]

        def line_at(offset):
            return bisect.bisect_left(ends, offset) + 1

        def starts(word):   # where a declaration may begin: the regexes run only there
            at = code.find(word)
            while at >= 0:
                yield at
                at = code.find(word, at + 1)

        for at in starts("const"):
            match = FOURCC_DECL.match(code, at)
            if match:
                entry = (match.group(1), path, line_at(match.start()))
                self.fourccs.setdefault(match.group(2), []).append(entry)
                self.fourcc_of[match.group(1)] = match.group(2)
        for at in starts("enum"):
            body = ENUM_BODY.match(code, at)
            if not body:
                continue
            names = []
            for member in ENUM_MEMBER.finditer(body.group(1)):
                line = line_at(body.start(1) + member.start(1))
                self.ints.append((member.group(1), int(member.group(2), 0), path, line))
                names.append(member.group(1))
            self.enums.append(names)
        for at in starts("constexpr int"):
            match = INT_CONST.match(code, at)
            if match:
                self.ints.append((match.group(1), int(match.group(2), 0), path,
                                  line_at(match.start())))

    def classes_of_uses(self):
        """Parameter names with the classes their uses tell, and each class's parents."""
        short = {fcc.rstrip("_ "): fcc for fcc in self.fourccs
                 if re.fullmatch(r"[A-Z0-9_ ]{4}", fcc)}
        # A variable named after a class: its FourCC begins the name ("player": PLAY).
        by_variable = {prefix.lower(): fcc for prefix, fcc in short.items()
                       if len(prefix) >= 3 and fcc != "NODE"}
        listed, prefixed, used, served, parents, params = {}, {}, {}, {}, {}, set()
        for path, code in self.codes:
            current, tables = None, set()
            events = [] if "NM_" not in code else sorted(
                [(m.start(), m) for m in TABLE_CLASS.finditer(code)] +
                [(m.start(), m) for m in TABLE_ENTRY.finditer(code)], key=lambda event: event[0])
            for _, match in events:
                macro, argument = (("NM_CLASS", match.group(1)) if match.re is TABLE_CLASS
                                   else match.groups())
                starts_class = argument in self.fourcc_of and macro not in NOT_ID_ENTRIES
                if macro == "NM_CLASS" or starts_class:   # NM_CLASS, or a macro that wraps it
                    current = self.fourcc_of.get(argument)
                    tables.add(current)
                elif macro in ("NM_END", "NM_END_NEXT"):
                    if current and argument in self.fourcc_of:
                        parents.setdefault(current, set()).add(self.fourcc_of[argument])
                    current = None
                elif current and macro not in NOT_ID_ENTRIES:
                    listed.setdefault(argument, set()).add(current)
                    params.add(argument)
            for match in NODE_CALL.finditer(code):
                params.add(match.group(2))
                word = re.findall(r"\w+", match.group(1))[-1].lower()
                for fcc in {by_variable.get(word[:3]), by_variable.get(word[:4])} - {None}:
                    used.setdefault(match.group(2), set()).add(fcc)
            handled = set()
            for match in SWITCH_ID.finditer(code):
                declared = list(ID_VARIABLE.finditer(code, 0, match.start()))
                if declared and declared[-1].group(1) == "int":
                    handled.update(CASE.findall(code, match.end() - 1,
                                                block_end(code, match.end() - 1)))
            params |= handled
            tables.discard(None)
            if len(tables) == 1:
                for name in handled:
                    served.setdefault(name, set()).update(tables)
        for names in self.enums:   # an enum of parameter ids declares nothing else
            if params.intersection(names):
                params.update(names)
        for name in params:
            prefix = name.split("_")[0]
            if prefix in short:
                prefixed[name] = {short[prefix]}
        classes = {name: (listed.get(name) or prefixed.get(name) or used.get(name, set())) |
                   served.get(name, set()) for name in params}
        return classes, parents


def lineage(fcc, parents):
    seen, todo = {fcc}, [fcc]
    while todo:
        for parent in parents.get(todo.pop(), ()):
            if parent not in seen:
                seen.add(parent)
                todo.append(parent)
    return seen


def id_breaches(index, layers):
    """Each declaration after the first of its id; the first is the one lowest in the layers."""
    order = {folder: rank for rank, folder in enumerate(layers)}

    def place(path, line):
        return order.get(path.split(os.sep)[0], len(order)), path, line

    breaches = []
    for fcc, entries in sorted(index.fourccs.items()):
        entries = sorted(entries, key=lambda e: place(e[1], e[2]))
        first = entries[0]
        for name, path, line in entries:
            if (name, path, line) != first:
                breaches.append(f'{path}:{line}: FourCC "{fcc}" is declared again as {name}; '
                                f"the first is {first[0]} at {first[1]}:{first[2]}")
    classes, parents = index.classes_of_uses()
    own = {}   # (class, value) -> {(name, path): line}
    for name, value, path, line in index.ints:
        for fcc in classes.get(name, ()):
            own.setdefault((fcc, value), {}).setdefault((name, path), line)
    reported = set()
    for fcc, value in sorted(own):
        entries = {}
        for ancestor in lineage(fcc, parents):
            entries.update(own.get((ancestor, value), {}))
        if len(entries) < 2:
            continue
        ordered = sorted(entries.items(), key=lambda e: place(e[0][1], e[1]))
        (first_name, first_path), first_line = ordered[0]
        for (name, path), line in ordered[1:]:
            key = (first_name, first_path, name, path)
            if key not in reported:
                reported.add(key)
                breaches.append(f"{path}:{line}: parameter {value:#x} of {fcc.rstrip('_ ')} is "
                                f"declared again as {name}; the first is {first_name} at "
                                f"{first_path}:{first_line}")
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
    ids = IdIndex()
    for path, is_file in walk():
        text = text_of(path) if is_file else None
        breaches += reference_breaches(path, text)
        if text is not None and path.endswith(SOURCE_SUFFIXES):
            breaches += include_breaches(path, text, layers)
            if "any" not in layers.get(path.split(os.sep)[0], ["any"]):
                ids.add(path, text)
    breaches += id_breaches(ids, layers)
    for line in breaches:
        print(line)
    return 1 if breaches else 0


sys.exit(main())
PYTHON
