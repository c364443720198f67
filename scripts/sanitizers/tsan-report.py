#!/usr/bin/env python3
"""Sums up ThreadSanitizer's report files (log_path.<program>.<pid>).

Usage: tsan-report.py SOURCE_ROOT REPORT_DIR

Each report with two stacks (a data race, a use after free) is named by the
innermost frame of our code on each side, as "file:function". Reports with our
code on both sides are listed once per pair, with how often and in which test
programs they came; the rest are counted. Exit status 1 when any such pair
was found.
"""
import os
import re
import sys
from collections import defaultdict

FRAME = re.compile(r"^\s+#\d+ (?:0x[0-9a-f]+ )?(?:in )?(.*?) (\S+?):(\d+)(?::\d+)? \(")
ARGS = re.compile(r"\((?:[^()]|\([^()]*\))*\)")


def short_function(name):
    # Drop argument lists and template arguments: one name per function.
    name = name.replace("operator()", "operator@")
    previous = None
    while previous != name:
        previous = name
        name = ARGS.sub("", name)
    name = re.sub(r"<[^<>]*>", "", name)
    name = re.sub(r"\s*const$", "", name.replace("{lambda#", "{lambda"))
    return name.replace("operator@", "operator()").strip()


def our_frame(stack, root):
    """The innermost frame in our source tree: (file, function) or None."""
    for line in stack:
        m = FRAME.match(line)
        if not m:
            continue
        function, path = m.group(1), m.group(2)
        path = os.path.normpath(path)
        # Our tree, generated code (moc) included; not the annotations.
        if path.startswith(root + os.sep) and "/support/tsan/" not in path:
            return os.path.relpath(path, root), short_function(function)
    return None


def reports_in(text):
    for block in text.split("==================\n"):
        m = re.search(r"WARNING: ThreadSanitizer: ([^(\n]+)", block)
        if m:
            yield m.group(1).strip(), block


def stacks_of(block):
    """The stacks of the two accesses of a report (a race, a use after free)."""
    stacks, current = [], None
    for line in block.splitlines():
        if re.match(r"^\s+(previous )?(atomic )?(write|read) of size", line, re.IGNORECASE):
            current = []
            stacks.append(current)
        elif current is not None:
            if re.match(r"^\s+#\d+ ", line):
                current.append(line)
            else:
                current = None
    return stacks[:2]


def main():
    root = os.path.realpath(sys.argv[1])
    folder = sys.argv[2]
    pairs = defaultdict(lambda: {"count": 0, "programs": set(), "kinds": set()})
    others = defaultdict(int)
    for name in sorted(os.listdir(folder)):
        m = re.match(r".*\.(\w+)\.\d+$", name)
        if not m or name.endswith(".log"):
            continue
        program = m.group(1)
        with open(os.path.join(folder, name), errors="replace") as f:
            text = f.read()
        for kind, block in reports_in(text):
            stacks = stacks_of(block)
            sides = [our_frame(s, root) for s in stacks]
            if len(sides) == 2 and all(sides):
                a, b = sorted("%s:%s" % side for side in sides)
                entry = pairs[(a, b)]
                entry["count"] += 1
                entry["programs"].add(program)
                entry["kinds"].add(kind)
            else:
                others[kind] += 1

    print("ThreadSanitizer: %d distinct reports with our code on both sides" % len(pairs))
    for (a, b), entry in sorted(pairs.items(), key=lambda kv: (-kv[1]["count"], kv[0])):
        print("  %s  <->  %s   [%s; %d times; %s]" % (a, b, ", ".join(sorted(entry["kinds"])), entry["count"],
                                                     ", ".join(sorted(entry["programs"]))))
    if others:
        print("Other reports (not both sides ours): " +
              ", ".join("%s: %d" % (k, v) for k, v in sorted(others.items())))
    print("Full reports: %s" % folder)
    return 1 if pairs else 0


if __name__ == "__main__":
    sys.exit(main())
