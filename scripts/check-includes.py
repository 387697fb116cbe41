#!/usr/bin/python3
"""Checks every #include "..." of convert/ and flipsplit/ against the include rules of
docs/architecture.md, and that no files include each other in a circle.

    scripts/check-includes.py [--root DIR]

A rule is a list item under the heading "Include rules" and reads `FOLDER -> FOLDER, FOLDER` or
`FOLDER includes nothing`; a folder may always include its own files. Folders are those
below convert/ (core, io, ...), "convert" for the files directly in convert/, and
"flipsplit". A file and its header (x.h, x.cpp) count as one unit for the circle check.
Prints every include the rules do not allow and every circle, and fails when there is
one (or when the rules themselves are missing, unreadable or allow a circle)."""
import argparse
import os
import re
import sys

PROGRAM_DIRS = ("convert", "flipsplit")
SOURCE_SUFFIXES = (".cpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
HEADING = re.compile(r"^#+\s+(.*?)\s*$")
RULE = re.compile(r"^(\w+)\s*->\s*(\w+(?:\s*,\s*\w+)*)$")
NOTHING = re.compile(r"^(\w+)\s+includes nothing$")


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
    rules, problems = read_rules(os.path.join(root, "docs", "architecture.md"))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    problems = check(os.path.abspath(args.root))
    for p in problems:
        print(p)
    if problems:
        print("include check: FAILED (%d problems)" % len(problems))
        return 1
    print("include check: every include follows docs/architecture.md, and no files include each other in a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
