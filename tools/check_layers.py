#!/usr/bin/env python3
"""Checks that the folders of src/ stack in layers.

A file may include files of its own folder and of folders in lower layers.
Folders that share a layer (the passes) never include one another. The
public header is the lowest layer; the rest of api/ (the exported functions)
is the highest.

Usage: tools/check_layers.py [source root]   (default: src next to this script)
Exits 1 and prints file:line for every include that breaks the order.
"""
import os
import re
import sys

# Lowest first. A layer is a list of folders; a folder may instead be a single
# file (relative to the source root) when one folder spans two layers.
LAYERS = [
    ["api/talvern.h"],
    ["base"],
    ["data"],
    ["hw"],
    ["ir"],
    ["cfg"],
    ["frontend", "opt", "execpred", "regalloc", "backend", "dwarf"],
    ["driver"],
    ["api"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unit_of(path):
    """The layer index and unit name of a path relative to the source root."""
    for index, units in enumerate(LAYERS):
        for unit in units:
            if path == unit:
                return index, unit
    folder = path.split("/", 1)[0]
    for index, units in enumerate(LAYERS):
        if folder in units:
            return index, folder
    return None, folder


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    root = os.path.normpath(root)
    faults = []
    for dirpath, _, filenames in os.walk(root):
        for name in sorted(filenames):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            layer, unit = unit_of(rel)
            if layer is None:
                faults.append(f"src/{rel}: folder '{unit}' has no layer")
                continue
            with open(full, encoding="utf-8") as handle:
                for number, line in enumerate(handle, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if "/" not in target:
                        # Same-folder include written without the folder.
                        target = rel.rsplit("/", 1)[0] + "/" + target
                    t_layer, t_unit = unit_of(target)
                    if t_layer is None:
                        faults.append(f"src/{rel}:{number}: includes '{match.group(1)}' from no layer")
                    elif t_unit == unit:
                        continue
                    elif t_layer > layer:
                        faults.append(f"src/{rel}:{number}: '{unit}' (layer {layer + 1}) includes "
                                      f"'{match.group(1)}' of the higher '{t_unit}' (layer {t_layer + 1})")
                    elif t_layer == layer:
                        faults.append(f"src/{rel}:{number}: '{unit}' includes '{match.group(1)}' of "
                                      f"'{t_unit}', a folder of the same layer")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
