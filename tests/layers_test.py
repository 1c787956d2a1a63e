#!/usr/bin/python3
"""Reads the include lines of the sources and fails on an include of a higher layer from a lower
one, of another folder of the same layer, or on an include cycle between folders.

    tests/layers_test.py SOURCE_DIR
"""
import os
import re
import sys

# Layer of each top folder, from the bottom. A folder includes only its own files and those of
# lower layers; the folders of one layer know nothing of each other. A folder under a library
# folder (synth/voice) is part of that library's one target.
LAYERS = {
    "common": 0, "synth": 0, "data": 0,
    "player": 1,
    "audio": 2, "compiler": 2,
    "app": 3, "editor": 3,
    "tools": 4, "devtools": 4, "lv2": 4,
    "tests": 5,
    "bench": 6, "fuzz": 6,  # on the tests' helpers
}
# Program folders sit side by side under these: tools/render may not include tools/songc.
PROGRAM_PARENTS = {"tools", "devtools"}
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unit_of(path):
    """The folder a file belongs to for the layer rule: the top folder, or for programs
    tools/NAME."""
    parts = path.split("/")
    if parts[0] in PROGRAM_PARENTS and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def includes_of(root):
    """(including file, included path, line number) for every quoted include that names a file
    of the tree from its root."""
    found = []
    for top in LAYERS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1).split("/")[0] in LAYERS:
                            found.append((rel, m.group(1), number))
    return found


def layer_faults(edges):
    faults = []
    for src, dst, number in edges:
        a, b = unit_of(src), unit_of(dst)
        if a == b:
            continue
        la, lb = LAYERS[a.split("/")[0]], LAYERS[b.split("/")[0]]
        if lb > la:
            faults.append(f"{src}:{number}: {a} (layer {la}) includes {dst} of the higher {b} (layer {lb})")
        elif lb == la:
            faults.append(f"{src}:{number}: {a} includes {dst} of {b}, a folder of its own layer")
    return faults


def cycle_faults(edges):
    """Include cycles between the folders of the layer rule."""
    graph = {}
    for src, dst, _ in edges:
        a, b = unit_of(src), unit_of(dst)
        if a != b:
            graph.setdefault(a, set()).add(b)
    faults, state = [], {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                faults.append("include cycle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return faults


def self_test():
    """The rules catch what they are for: a fault of each kind in a small made-up tree."""
    edges = [
        ("player/a.cpp", "audio/b.h", 3),        # upward
        ("audio/b.cpp", "compiler/c.h", 4),      # sideways
        ("tools/render/r.cpp", "tools/songc/s.h", 5),
        ("synth/x.h", "synth/voice/y.h", 1),     # inside one library
        ("synth/voice/y.cpp", "synth/x.h", 2),
        ("tools/songc/s.cpp", "tools/render/r.h", 7),  # and back: a cycle
        ("audio/b.cpp", "player/a.h", 6),        # allowed
    ]
    layers = layer_faults(edges)
    cycles = cycle_faults(edges)
    assert len(layers) == 4 and "higher audio" in layers[0] and "own layer" in layers[1], layers
    assert "tools/songc" in layers[2], layers
    assert cycles == ["include cycle: audio -> player -> audio",
                      "include cycle: tools/render -> tools/songc -> tools/render"], cycles


def main():
    self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges = includes_of(root)
    if not edges:
        print(f"no includes found under {root}", file=sys.stderr)
        return 1
    faults = layer_faults(edges) + cycle_faults(edges)
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"{len(edges)} includes read, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
