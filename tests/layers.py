#!/usr/bin/env python3
"""Checks the layers of src/ from the #include lines alone.

usage: layers.py [SRC_DIR]            check; status 1 and one line a fault
       layers.py --list [SRC_DIR]     the module graph, lowest first
       layers.py --self-test [SRC_DIR]  also shows the check fails on a planted fault

A file may include files of its own folder and of the folders its row in
MAY_INCLUDE names; a subfolder counts as its nearest folder in the table. A
module is a file's path without extension, or a whole subfolder below a
table folder (the ADC's sources, the terminal); no two modules may include
each other, however far round.
"""
import os
import re
import sys

# folder -> the folders below it that its files may include; nothing else.
MAY_INCLUDE = {
    # The program, which knows the PC only by its services.
    "control": ["acquisition", "spectrum", "display", "platform/services"],
    "acquisition": ["control", "platform/services"],
    "spectrum": ["control"],
    "display": ["control", "spectrum", "platform/services"],
    # The PC's services: BIOS and DOS calls the program makes.
    "platform/services": ["platform", "platform/shared", "platform/hardware"],
    # The PC's set-up: the settings, power-on, the host interface.
    "platform": ["platform/shared", "platform/hardware"],
    # What every host shares: snapshot, movie, afterglow.
    "platform/shared": ["platform/hardware"],
    # The PC's devices: they call nothing above them.
    "platform/hardware": [],
    # The hosts: they implement platform/host.h and feed the devices.
    "host/native": ["platform", "platform/shared", "platform/hardware"],
    "host/web": ["platform", "platform/shared", "platform/hardware"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The table folder a path (relative to src, with or without a file name) belongs to."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        if "/".join(parts[:n]) in MAY_INCLUDE:
            return "/".join(parts[:n])
    return None


def module_of(path):
    folder = folder_of(os.path.dirname(path))
    rest = path[len(folder) + 1:] if folder else path
    if "/" in rest:
        return folder + "/" + rest.split("/")[0]
    return os.path.splitext(path)[0]


def read_includes(src):
    """{file: [included files]} for every C++ source and header under src."""
    found = {}
    for root, _, names in os.walk(src):
        for name in names:
            if not name.endswith((".cpp", ".h")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src)
            with open(full, encoding="utf-8") as f:
                found[rel] = [m.group(1) for line in f if (m := INCLUDE.match(line))]
    return found


def check(includes, src_files):
    """The faults, one line each; and the module graph."""
    faults = []
    graph = {}
    for path, targets in sorted(includes.items()):
        here = folder_of(os.path.dirname(path))
        if here is None:
            faults.append(f"{path}: its folder is not in the table")
            continue
        me = module_of(path)
        graph.setdefault(me, set())
        for target in targets:
            if target not in src_files:
                continue  # a library's header, or one in the same folder by plain name
            there = folder_of(os.path.dirname(target))
            if there != here and there not in MAY_INCLUDE[here]:
                faults.append(f"{path}: includes {target}, but {here} may include only "
                              f"{', '.join(MAY_INCLUDE[here]) or 'itself'}")
            other = module_of(target)
            if other != me:
                graph[me].add(other)
    cycle = find_cycle(graph)
    if cycle:
        faults.append("modules include each other in a circle: " + " -> ".join(cycle))
    return faults, graph


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def lowest_first(graph):
    order, done = [], set()

    def visit(node):
        if node in done:
            return
        done.add(node)
        for nxt in sorted(graph.get(node, ())):
            visit(nxt)
        order.append(node)

    for node in sorted(graph):
        visit(node)
    return order


def main(argv):
    flags = [a for a in argv if a.startswith("--")]
    rest = [a for a in argv if not a.startswith("--")]
    src = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    includes = read_includes(src)
    faults, graph = check(includes, set(includes))
    if "--list" in flags:
        # Each module after everything it includes: only a graph without a circle has such an order.
        for module in lowest_first(graph):
            below = ", ".join(sorted(graph[module])) or "-"
            print(f"{module:36} {folder_of(module) or '?':18} includes {below}")
    if "--self-test" in flags:
        # The check itself must catch what it is for: plant a fault of each kind.
        planted = dict(includes)
        planted["platform/hardware/pit.cpp"] = planted.get("platform/hardware/pit.cpp", []) + [
            "host/native/output/presenter.h"]
        upward, _ = check(planted, set(includes))
        planted = dict(includes)
        planted["platform/hardware/pit.h"] = planted.get("platform/hardware/pit.h", []) + [
            "platform/hardware/clock.h"]
        planted["platform/hardware/clock.h"] = planted.get("platform/hardware/clock.h", []) + [
            "platform/hardware/pit.h"]
        circle, _ = check(planted, set(includes))
        if not any("presenter.h" in f for f in upward) or not any("circle" in f for f in circle):
            print("layers.py: a planted fault went unseen", file=sys.stderr)
            return 1
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"layers.py: {len(includes)} files, {len(graph)} modules: every include goes down, no circle")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
