#!/usr/bin/env python3
"""Checks that the code's layers include each other only downwards.

Every source under code/ belongs to the layer its folder names. An include
is resolved by its name to a file of the tree; the layers then form a graph
that must have no cycle, and a layer may include only the layers below it in
ALLOWED. Prints every offending include and exits 1; exits 0 when clean.
"""
import os
import re
import sys

# Each layer and the layers it may include (besides itself).
ALLOWED = {
    "crypto": set(),
    "release": {"crypto"},
    "install/platform": set(),
    "install/core": {"install/platform"},
    "install/network": set(),
    "install/branding": {"install/platform"},
    "install": {"install/core", "install/network", "install/branding", "install/platform"},
    "install/update/engine": {"crypto", "release", "install/core", "install/network", "install/branding",
                              "install/platform"},
    "install/update": {"install/update/engine", "install", "crypto", "release", "install/core", "install/network",
                       "install/branding", "install/platform"},
    "install/uninstall": {"install", "install/core", "install/network", "install/branding", "install/platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(relative):
    folder = os.path.dirname(relative)
    while folder and folder not in ALLOWED:
        folder = os.path.dirname(folder)
    return folder or None


def main(root):
    code = os.path.join(root, "code")
    files = {}
    for folder, _, names in os.walk(code):
        for name in names:
            if name.endswith((".h", ".cpp")):
                relative = os.path.relpath(os.path.join(folder, name), code)
                files[relative] = layer_of(relative)
    by_name = {}
    for relative in files:
        by_name.setdefault(os.path.basename(relative), []).append(relative)

    problems = []
    edges = {}
    for relative, layer in sorted(files.items()):
        if layer is None:
            problems.append(f"{relative}: in no layer")
            continue
        with open(os.path.join(code, relative), encoding="utf-8") as source:
            text = source.read()
        for included in INCLUDE.findall(text):
            candidates = [c for c in by_name.get(os.path.basename(included), [])
                          if c.endswith(included)]
            if not candidates:
                continue  # a generated header or a form's (ui_*.h)
            beside = [c for c in candidates if os.path.dirname(c) == os.path.dirname(relative)]
            candidates = beside or candidates
            if len(candidates) > 1:
                problems.append(f"{relative}: \"{included}\" names {len(candidates)} files")
                continue
            target = files[candidates[0]]
            if target != layer:
                edges.setdefault(layer, set()).add(target)
                if target not in ALLOWED[layer]:
                    problems.append(f"{relative}: includes {candidates[0]} ({layer} -> {target})")

    # A cycle among the layers, whatever ALLOWED says.
    state = {}

    def visit(layer, path):
        state[layer] = "open"
        for target in sorted(edges.get(layer, ())):
            if state.get(target) == "open":
                problems.append("cycle: " + " -> ".join(path[path.index(target):] + [target]))
            elif target not in state:
                visit(target, path + [target])
        state[layer] = "done"

    for layer in sorted(edges):
        if layer not in state:
            visit(layer, [layer])

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
