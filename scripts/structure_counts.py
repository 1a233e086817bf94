#!/usr/bin/python3
"""Counts of how the tree does the same thing in more than one way.

  /usr/bin/python3 scripts/structure_counts.py [--list]

Prints the hand-written reference counters, the *_LOG macro definitions (and which of them a
source file defines for itself), the severity scales (and the level sets a sink or an API fixes,
translated from the logging core's levels at that boundary),
the std::recursive_mutex uses without annotation, the includes of modules that the including
module does not name in DEPS, and the DEPS edges that nothing reaches. --list names each one.

Modules are read from the pxne_module calls the way cmake/pxne.cmake assigns files to them:
parents before children, FILES modules own their sources and the headers beside them, a
folder module owns what is left below its directory less subdirectories with a CMakeLists.txt.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP_DIRS = ["sdk", "base", "framework", "source/renderer", "render", "media_pool", "decoder", "audio",
            "audio_processing", "encoder", "muxer", "h264enc", "record", "tools", "crash", "logger", "http",
            "stat", "event"]
SKIP_DIRS = {"build", ".git", "host", "tests", "fuzz", "cmake", "scripts"}
HEADER_EXT = (".h", ".inc")
SOURCE_EXT = (".cc", ".c")


def rel(path):
    return os.path.relpath(path, ROOT)


def cmake_lists_in_order():
    out = []

    def walk(d):
        lists = os.path.join(d, "CMakeLists.txt")
        if os.path.exists(lists):
            out.append(lists)
        for child in sorted(os.listdir(d)):
            full = os.path.join(d, child)
            if os.path.isdir(full):
                walk(full)

    for top in TOP_DIRS:
        d = os.path.join(ROOT, top)
        if os.path.isdir(d):
            walk(d)
    return out


def parse_args(body):
    words = body.split()
    name = words[0]
    groups = {"DIRS": [], "FILES": [], "DEPS": [], "LIBS": []}
    current = None
    for w in words[1:]:
        if w in groups:
            current = w
        elif current:
            groups[current].append(w)
    return name, groups


def files_below(root):
    found = []
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in (".git",))
        for f in files:
            found.append(os.path.join(d, f))
    return found


class Module:
    def __init__(self, name, deps, here):
        self.name = name
        self.deps = deps
        self.here = here
        self.sources = []
        self.headers = []


def load_modules():
    modules = []
    claimed = set()
    for lists in cmake_lists_in_order():
        here = os.path.dirname(lists)
        text = open(lists).read()
        text = re.sub(r"#[^\n]*", "", text)
        for m in re.finditer(r"\bpxne_module\(([^)]*)\)", text):
            name, g = parse_args(m.group(1))
            mod = Module(name, g["DEPS"], rel(here))
            owned = []
            if g["FILES"]:
                for f in g["FILES"]:
                    abs_f = os.path.normpath(os.path.join(here, f))
                    owned.append(abs_f)
                    hdr = re.sub(r"\.(cc|c)$", ".h", abs_f)
                    if hdr != abs_f and os.path.exists(hdr):
                        owned.append(hdr)
            else:
                dirs = g["DIRS"] or [rel(here)]
                for d in dirs:
                    root = os.path.join(ROOT, d)
                    subs = [os.path.dirname(p) for p in files_below(root)
                            if os.path.basename(p) == "CMakeLists.txt" and os.path.dirname(p) != root]
                    for p in files_below(root):
                        if not p.endswith(SOURCE_EXT + HEADER_EXT):
                            continue
                        if any(p.startswith(s + os.sep) for s in subs):
                            continue
                        owned.append(p)
            for p in owned:
                if p in claimed:
                    continue
                if re.search(r"_(test|benchmark)\.cc$", p):
                    continue
                claimed.add(p)
                if p.endswith(HEADER_EXT):
                    mod.headers.append(rel(p))
                elif p.endswith(SOURCE_EXT):
                    mod.sources.append(rel(p))
            modules.append(mod)
    return modules


INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes_of(path, cache={}):
    if path not in cache:
        try:
            text = open(os.path.join(ROOT, path), errors="replace").read()
        except OSError:
            text = ""
        cache[path] = [i for i in INCLUDE_RE.findall(text) if os.path.exists(os.path.join(ROOT, i))]
    return cache[path]


def module_graph(modules):
    """Per module: the modules its own files include (direct), and every module whose headers a
    compile of its sources reaches (closure), each with the includes that show it."""
    owner = {}
    for m in modules:
        for f in m.sources + m.headers:
            owner[f] = m.name
    direct, closure, reached = {}, {}, set()
    for m in modules:
        seen, stack, reach = set(), list(m.sources), {}
        while stack:
            f = stack.pop()
            if f in seen:
                continue
            seen.add(f)
            for inc in includes_of(f):
                o = owner.get(inc)
                if o and o != m.name:
                    reach.setdefault(o, inc)
                stack.append(inc)
        closure[m.name] = reach
        reached |= seen
    # Only files that some module's compile reaches: a header only tests include is compiled
    # with the tests' view of the tree.
    for m in modules:
        d = {}
        for f in sorted(set(m.sources + m.headers) & reached):
            for inc in includes_of(f):
                o = owner.get(inc)
                if o and o != m.name:
                    d.setdefault(o, []).append("%s -> %s" % (f, inc))
        direct[m.name] = d
    return direct, closure


def code_files():
    out = []
    for d, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(x for x in dirs if not (d == ROOT and x in SKIP_DIRS) and not x.startswith("build"))
        for f in files:
            if f.endswith(SOURCE_EXT + HEADER_EXT):
                out.append(rel(os.path.join(d, f)))
    return sorted(out)


def strip_comment(line):
    return line.split("//", 1)[0]


def main():
    listing = "--list" in sys.argv
    files = code_files()
    rows = []

    # Reference counters written by hand: an atomic count member beside its own AddRef/Release.
    counters = []
    count_re = re.compile(r"std::atomic<[^>]*>\s+(\w*(?:[Rr]ef_?[Cc]ount|[Rr]efs|count_)\w*)\s*[{=;]")
    for f in files:
        text = open(os.path.join(ROOT, f), errors="replace").read()
        if "AddRef" not in text and "Release" not in text:
            continue
        for n, line in enumerate(text.splitlines(), 1):
            if count_re.search(strip_comment(line)):
                counters.append("%s:%d: %s" % (f, n, line.strip()))
    rows.append(("hand-written reference counters", counters))

    # Function-like log macros, with their variants (X_LOG_AT, X_LOG_TAG, X_LOG_PRINTF).
    log_macros = []
    for f in files:
        for n, line in enumerate(open(os.path.join(ROOT, f), errors="replace"), 1):
            if re.match(r"\s*#\s*define\s+[A-Z0-9_]*_LOG(?:_[A-Z]+)?\(", line):
                log_macros.append("%s:%d: %s" % (f, n, line.strip()))
    rows.append(("*_LOG macro definitions", log_macros))
    # Of them, those defined in a .cc file: a file's own macro instead of its module's.
    rows.append(("  of them defined in a source file", [m for m in log_macros if re.match(r"[^:]*\.cc?:", m)]))

    # Severity scales: enums of log levels, and numeric thresholds of logs that keep their own.
    scales = []
    scale_re = re.compile(r"^\s*(?:typedef\s+)?enum\s+(?:class\s+)?(\w*Log(?:Level|Severity|Priority)\w*)"
                          r"|^\s*constexpr\s+int\w*\s+(k\w*Log\w*(?:Threshold|MinSeverity))\b")
    # A threshold written in the logging core's levels is no scale of its own, and neither is a
    # level enum that its file or the source beside it maps from the core's levels (the numbers a
    # sink or an API fixes, translated at that boundary).
    translations = []
    for f in files:
        own = open(os.path.join(ROOT, f), errors="replace").read()
        text = own
        beside = re.sub(r"\.h$", ".cc", f)
        if beside != f and os.path.exists(os.path.join(ROOT, beside)):
            text += open(os.path.join(ROOT, beside), errors="replace").read()
        for n, line in enumerate(own.splitlines(), 1):
            m = scale_re.search(line)
            if not m:
                continue
            entry = "%s:%d: %s" % (f, n, m.group(1) or m.group(2))
            if (m.group(2) and "kZelLog" in line) or (m.group(1) and m.group(1) != "ZelLogLevel" and
                                                     re.search(r"\bkZelLog(Verbose|Debug|Info|Warn|Error)\b", text)):
                translations.append(entry)
            else:
                scales.append(entry)
    rows.append(("severity scales", scales))
    rows.append(("  level sets translated from the core's at a boundary", translations))

    # A recursive mutex counts as annotated when its line or the comment line above says so.
    recursive = []
    for f in files:
        lines = open(os.path.join(ROOT, f), errors="replace").read().splitlines()
        for n, line in enumerate(lines):
            code = strip_comment(line)
            for _ in re.finditer(r"std::recursive_mutex", code):
                above = lines[n - 1] if n else ""
                if re.search(r"GUARDED_BY|CAPABILITY|ACQUIRE|REQUIRES", code) or \
                        re.search(r"//.*\b(re-?ent|recursive)", above + line):
                    continue
                recursive.append("%s:%d: %s" % (f, n + 1, line.strip()))
    rows.append(("std::recursive_mutex without annotation", recursive))

    modules = load_modules()
    direct, closure = module_graph(modules)
    undeclared, unused, indirect_only = [], [], []
    for m in modules:
        for o, where in sorted(direct[m.name].items()):
            if o not in m.deps:
                for w in where:
                    undeclared.append("%s (DEPS lacks %s): %s" % (m.name, o, w))
        for dep in m.deps:
            if dep not in direct[m.name]:
                if dep in closure[m.name]:
                    indirect_only.append("%s -> %s (through %s)" % (m.name, dep, closure[m.name][dep]))
                else:
                    unused.append("%s -> %s" % (m.name, dep))
    # Modules a compile reaches only through another module's headers: needed once a module
    # sees only its declared dependencies' headers.
    missing_closure = []
    for m in modules:
        for o, inc in sorted(closure[m.name].items()):
            if o not in m.deps and o not in direct[m.name]:
                missing_closure.append("%s (DEPS lacks %s): reaches %s" % (m.name, o, inc))
    rows.append(("includes of modules not in DEPS", undeclared))
    rows.append(("DEPS edges not used directly", unused + indirect_only))
    rows.append(("  of them needed by another module's headers", indirect_only))
    rows.append(("  of them reached by nothing", unused))
    rows.append(("modules reached only through headers, not in DEPS", missing_closure))

    width = max(len(r[0]) for r in rows)
    for label, items in rows:
        print("%-*s %5d" % (width, label, len(items)))
        if listing:
            for i in items:
                print("    " + i)


if __name__ == "__main__":
    main()
