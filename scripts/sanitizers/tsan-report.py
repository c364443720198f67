#!/usr/bin/env python3
"""Sums up ThreadSanitizer's report files (log_path.<program>.<pid>).

Usage: tsan-report.py SOURCE_ROOT REPORT_DIR (REPORT_DIR is <build>/tsan-reports)

Each report with two stacks (a data race, a use after free) is named by the
innermost frame of our code on each side, as "file:function"; a lock-order
inversion by the same frame of each lock taken while holding another (one per
edge of its cycle). Reports with our code on every side are listed once per
set of sides, with how often and in which test programs they came; the rest
are counted. Exit status 1 when any such report was found.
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


def our_frame(stack, root, build):
    """The innermost frame in our source tree: (file, function) or None.
    Relative paths (ccache's base directory makes them) are the build
    folder's."""
    for line in stack:
        m = FRAME.match(line)
        if not m:
            continue
        function, path = m.group(1), m.group(2)
        path = os.path.normpath(os.path.join(build, path))
        # Our tree, generated code (moc) included; not the annotations.
        if path.startswith(root + os.sep) and "/support/tsan/" not in path:
            return os.path.relpath(path, root), short_function(function)
    return None


def reports_in(text):
    for block in text.split("==================\n"):
        m = re.search(r"WARNING: ThreadSanitizer: ([^(\n]+)", block)
        if m:
            yield m.group(1).strip(), block


# Where a stack of a report starts: an access of a race or a use after free,
# or, in a lock-order inversion, a lock taken while another is held. The
# "previously acquired" stacks of an inversion only show where the held lock
# was taken and name no side of their own.
ACCESS = re.compile(r"^\s+(previous )?(atomic )?(write|read) of size", re.IGNORECASE)
ACQUIRED = re.compile(r"^\s+Mutex \S+ acquired here while holding mutex")


def stacks_of(block, kind):
    """The stacks that name the sides of a report: the two accesses of a race
    or a use after free, or each acquisition of a lock-order inversion."""
    inversion = kind.startswith("lock-order-inversion")
    start = ACQUIRED if inversion else ACCESS
    stacks, current = [], None
    for line in block.splitlines():
        if start.match(line):
            current = []
            stacks.append(current)
        elif current is not None:
            if re.match(r"^\s+#\d+ ", line):
                current.append(line)
            else:
                current = None
    return stacks if inversion else stacks[:2]


def main():
    root = os.path.realpath(sys.argv[1])
    folder = sys.argv[2]
    # The reports are kept in <build>/tsan-reports.
    build = os.path.dirname(os.path.realpath(folder))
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
            stacks = stacks_of(block, kind)
            sides = [our_frame(s, root, build) for s in stacks]
            if len(sides) >= 2 and all(sides):
                entry = pairs[tuple(sorted("%s:%s" % side for side in sides))]
                entry["count"] += 1
                entry["programs"].add(program)
                entry["kinds"].add(kind)
            else:
                others[kind] += 1

    inversions = sum(1 for entry in pairs.values()
                     if any(k.startswith("lock-order-inversion") for k in entry["kinds"]))
    print("ThreadSanitizer: %d distinct reports with our code on every side (%d of them lock-order inversions)"
          % (len(pairs), inversions))
    for sides, entry in sorted(pairs.items(), key=lambda kv: (-kv[1]["count"], kv[0])):
        print("  %s   [%s; %d times; %s]" % ("  <->  ".join(sides), ", ".join(sorted(entry["kinds"])),
                                            entry["count"], ", ".join(sorted(entry["programs"]))))
    if others:
        print("Other reports (not ours on every side): " +
              ", ".join("%s: %d" % (k, v) for k, v in sorted(others.items())))
    print("Full reports: %s" % folder)
    return 1 if pairs else 0


if __name__ == "__main__":
    sys.exit(main())
