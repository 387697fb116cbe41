#!/usr/bin/python3
"""Checks every #include "..." of convert/ and flipsplit/ against the include rules of
docs/architecture.md, every #include <...> against its rules for system and library
headers, and that no files include each other in a circle.

    scripts/check-includes.py [--root DIR] [--objects BUILD_DIR]

A rule is a list item under the heading "Include rules" and reads `FOLDER -> FOLDER, FOLDER` or
`FOLDER includes nothing`; a folder may always include its own files. Folders are those
below convert/ (core, io, ...), "convert" for the files directly in convert/, and
"flipsplit". A file and its header (x.h, x.cpp) count as one unit for the circle check.
A system rule is a list item under the heading "System and library headers" and reads
`GROUP headers: PLACE, PLACE` (or `everywhere`), a place being a rule folder or a
repository-relative file; the groups and the headers in each are those of HEADER_GROUPS.
With --objects, the object files of a build are read as well (nm): a circle of calls
between source files (one uses a symbol another defines, and back) fails too.
Prints every include the rules do not allow and every circle, and fails when there is
one (or when the rules themselves are missing, unreadable or allow a circle)."""
import argparse
import os
import re
import subprocess
import sys

PROGRAM_DIRS = ("convert", "flipsplit")
SOURCE_SUFFIXES = (".cpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>")
SYSTEM_RULE = re.compile(r"^(\w+) headers:\s*(.+?)$")

# The C++ standard library, with the C library as C++ names it (<cstdio>, not <stdio.h>).
STANDARD = {
    "algorithm", "array", "atomic", "bitset", "cassert", "cctype", "cerrno", "cfloat", "chrono",
    "cinttypes", "climits", "clocale", "cmath", "condition_variable", "csetjmp", "csignal",
    "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "deque",
    "functional", "future", "initializer_list", "iterator", "limits", "list", "map", "memory",
    "mutex", "new", "numeric", "optional", "queue", "random", "set", "string", "string_view", "system_error",
    "thread", "tuple", "type_traits", "unordered_map", "unordered_set", "utility", "vector",
}
POSIX = {
    "dirent.h", "dlfcn.h", "fcntl.h", "poll.h", "pthread.h", "pwd.h", "sched.h", "signal.h",
    "strings.h", "termios.h", "unistd.h",
}
HEADER_GROUPS = {
    "standard": lambda h: h in STANDARD,
    "simd": lambda h: re.fullmatch(r"[a-z]*mmintrin\.h|immintrin\.h|arm_neon\.h", h) is not None,
    "posix": lambda h: h in POSIX or h.startswith("sys/"),
    "sdl": lambda h: h in ("SDL.h", "SDL2/SDL.h"),
    "libpng": lambda h: h in ("png.h", "pngconf.h"),
    "libjpeg": lambda h: h in ("jpeglib.h", "jerror.h", "jconfig.h", "jmorecfg.h"),
    "libtiff": lambda h: h in ("tiffio.h", "tiff.h"),
    "zlib": lambda h: h == "zlib.h",
}


def group_of(header):
    for name, member in HEADER_GROUPS.items():
        if member(header):
            return name
    return None
HEADING = re.compile(r"^#+\s+(.*?)\s*$")
RULE = re.compile(r"^(\w+)\s*->\s*(\w+(?:\s*,\s*\w+)*)$")
NOTHING = re.compile(r"^(\w+)\s+includes nothing$")


def read_system_rules(page):
    """{group: set of places, or None for everywhere}, and the problems found in the page."""
    rules, problems, inside = {}, [], False
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            heading = HEADING.match(line)
            if heading:
                inside = heading.group(1) == "System and library headers"
                continue
            if not inside or not re.match(r"\s*[-*]\s", line):
                continue
            text = re.match(r"\s*[-*]\s+`([^`]*)`", line)
            rule = SYSTEM_RULE.match(text.group(1).strip()) if text else None
            if not rule or rule.group(1) not in HEADER_GROUPS:
                problems.append("%s:%d: not a rule for a group of headers: %s" % (page, number, line.strip()))
                continue
            places = {p.strip() for p in rule.group(2).split(",")}
            rules[rule.group(1)] = None if places == {"everywhere"} else places
    if not rules:
        problems.append('%s: no rules under a heading "System and library headers"' % page)
    return rules, problems


def system_include_allowed(rules, path, folder, header):
    """None when allowed, else why not."""
    group = group_of(header)
    if group is None:
        return "a header of no group"
    if group not in rules:
        return "%s headers have no rule" % group
    places = rules[group]
    if places is None or folder in places or path in places:
        return None
    return "%s headers are not allowed in %s" % (group, path)


def read_rules(page):
    """{folder: set of folders it may include}, and the problems found in the page."""
    rules, problems, inside = {}, [], False
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            heading = HEADING.match(line)
            if heading:
                inside = heading.group(1) == "Include rules"
                continue
            if not inside or not re.match(r"\s*[-*]\s", line):
                continue  # the rules are the list items; other lines explain them
            text = line.strip()[1:].strip().strip("`").strip()
            rule, nothing = RULE.match(text), NOTHING.match(text)
            if not rule and not nothing:
                problems.append("%s:%d: not a rule: %s" % (page, number, line.strip()))
                continue
            folder = (rule or nothing).group(1)
            if folder in rules:
                problems.append("%s:%d: a second rule for %s" % (page, number, folder))
            rules[folder] = {t.strip() for t in rule.group(2).split(",")} if rule else set()
    if not rules:
        problems.append("%s: no rules under a heading \"Include rules\"" % page)
    for folder, targets in sorted(rules.items()):
        for t in sorted(targets - set(rules)):
            problems.append("%s: %s -> %s names a folder without a rule" % (page, folder, t))
    for circle in circles({f: sorted(t & set(rules)) for f, t in rules.items()}):
        problems.append("%s: the rules allow a circle: %s" % (page, " -> ".join(circle)))
    return rules, problems


def folder_of(path):
    """The rule folder of a repository-relative path: convert/io/x.h -> io."""
    parts = path.split("/")
    if parts[0] == "convert" and len(parts) > 2:
        return parts[1]
    return parts[0]


def unit_of(path):
    stem, suffix = os.path.splitext(path)
    return stem if suffix in (".cpp", ".h") else path


def resolve(root, path, name):
    """The repository-relative file an include names: from its program's top folder first
    (convert/ includes read "io/work_files.h"), then beside the including file."""
    top = path.split("/")[0]
    for base in (top, os.path.dirname(path)):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def circles(graph):
    """Every circle found by a depth-first walk, each as a list of nodes ending where it began."""
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == "open":
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def check(root):
    page = os.path.join(root, "docs", "architecture.md")
    rules, problems = read_rules(page)
    system_rules, system_problems = read_system_rules(page)
    problems += system_problems
    units = {}
    for top in PROGRAM_DIRS:
        for here, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(here, name), root).replace(os.sep, "/")
                folder = folder_of(path)
                if folder not in rules:
                    problems.append("%s: folder %s has no include rule" % (path, folder))
                    continue
                edges = units.setdefault(unit_of(path), set())
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        system = SYSTEM_INCLUDE.match(line)
                        if system:
                            why = system_include_allowed(system_rules, path, folder, system.group(1))
                            if why:
                                problems.append("%s:%d: includes <%s>: %s" % (path, number, system.group(1), why))
                            continue
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(1))
                        if target is None:
                            problems.append('%s:%d: includes "%s", which is no file of the program'
                                            % (path, number, m.group(1)))
                            continue
                        to = folder_of(target)
                        if to != folder and to not in rules[folder]:
                            problems.append('%s:%d: includes "%s": %s -> %s is not allowed'
                                            % (path, number, m.group(1), folder, to))
                        if unit_of(target) != unit_of(path):
                            edges.add(unit_of(target))
    for circle in circles({u: sorted(e) for u, e in units.items()}):
        problems.append("files include each other in a circle: %s" % " -> ".join(circle))
    return problems


def symbols(obj):
    """(defined, undefined) external symbols of an object file, by nm."""
    out = subprocess.run(["nm", "-P", obj], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRVWu":  # code, data and weak or unique definitions others may call
            defined.add(name)
    return defined, undefined


def call_circles(build):
    """Circles of calls between the program's source files, from the objects the build made:
    a file calls another when it uses a symbol the other defines. Template and inline code
    that every user instantiates itself (weak symbols defined in both) is no call."""
    objects = {}
    for here, dirs, files in os.walk(build):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".cpp.o"):
                continue
            full = os.path.join(here, name)
            inside = full.replace(os.sep, "/").split(".dir/", 1)
            if len(inside) == 2 and inside[1].split("/")[0] in PROGRAM_DIRS:
                objects[inside[1][:-len(".cpp.o")]] = full
    if not objects:
        return None
    table = {unit: symbols(obj) for unit, obj in objects.items()}
    owner = {}
    for unit, (defined, _) in table.items():
        for name in defined:
            owner.setdefault(name, set()).add(unit)
    graph = {}
    for unit, (defined, undefined) in table.items():
        callees = set()
        for name in undefined:
            owners = owner.get(name, set())
            if len(owners) == 1:
                callees |= owners - {unit}
        graph[unit] = sorted(callees)
    return circles(graph)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--objects", help="a build directory: also find circles of calls between files")
    args = parser.parse_args()
    problems = check(os.path.abspath(args.root))
    if args.objects:
        found = call_circles(args.objects)
        if found is None:
            problems.append("%s: no object files of the program to read calls from" % args.objects)
        for circle in found or []:
            problems.append("files call each other in a circle: %s" % " -> ".join(circle))
    for p in problems:
        print(p)
    if problems:
        print("include check: FAILED (%d problems)" % len(problems))
        return 1
    print("include check: every include follows docs/architecture.md, and no files include each other in a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
