#!/usr/bin/env python3
"""Fails when a folder includes a header from a layer it may not depend on."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
LIB = {"platform", "controls", "core", "formats", "disc", "game", "builder", "launch", "content", "ui"}
ALLOWED = {
    "platform": {"platform"},
    # The input-map writers reach the launcher state and the prompt pack reads the game's archive;
    # the model itself stays a leaf (its library links no core).
    "controls": {"platform", "core", "formats", "controls"},
    # The settings record holds the controls model, a leaf below core; nothing else of a feature.
    "core": {"platform", "core", "controls/model.hpp"},
    "formats": {"platform", "formats"},
    "disc": {"platform", "disc"},
    "game": {"platform", "core", "disc", "formats", "game"},
    "builder": {"platform", "core", "game", "builder"},
    "launch": {"platform", "core", "controls", "formats", "game", "builder", "launch"},
    "content": {"platform", "core", "formats", "game", "content"},
    "ui": {"ui"},
    "app": LIB | {"app"},
    "testkit": {"platform", "disc", "formats", "testkit"},
    "tools": LIB | {"testkit", "tools"},
}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
faults = []
for folder, allowed in ALLOWED.items():
    for f in sorted((root / folder).rglob("*")):
        if f.suffix not in {".cpp", ".hpp"}:
            continue
        for target in include.findall(f.read_text(errors="replace")):
            top = target.split("/", 1)[0]
            if "/" not in target or top not in LIB | {"app", "testkit", "tools", "tests"}:
                continue
            if top not in allowed and target not in allowed:
                faults.append(f"{f.relative_to(root)} includes {target}")
for fault in faults:
    print(fault)
print(f"{len(faults)} layering faults")
sys.exit(1 if faults else 0)
