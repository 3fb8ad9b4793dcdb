#!/usr/bin/env python3
"""Fails when a folder includes a header from a layer it may not depend on. Tests of a folder may
include what that folder may, the folder itself and the test kit; benchmarks and tools sit on top."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
LIB = {"platform", "controls", "core", "formats", "disc", "game", "builder", "launch", "gamepad", "content", "ui"}
ALLOWED = {
    "platform": {"platform"},
    # The controls model and its input-map text: a leaf the settings record holds.
    "controls": {"platform", "controls"},
    "core": {"platform", "core", "controls"},
    "formats": {"platform", "formats"},
    "disc": {"platform", "disc"},
    "game": {"platform", "core", "disc", "formats", "game"},
    "builder": {"platform", "core", "game", "builder"},
    "launch": {"platform", "core", "controls", "formats", "game", "builder", "launch"},
    "gamepad": {"platform", "core", "controls", "gamepad"},
    "content": {"platform", "core", "formats", "game", "content"},
    "ui": {"ui"},
    "app": LIB | {"app"},
    "testkit": {"platform", "disc", "formats", "testkit"},
    "tools": LIB | {"testkit", "tools"},
    "bench": LIB | {"app", "testkit", "bench"},
}
TOPS = LIB | {"app", "testkit", "tools", "tests", "bench"}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def check(files, allowed, faults):
    for f in files:
        if f.suffix not in {".cpp", ".hpp"}:
            continue
        for target in include.findall(f.read_text(errors="replace")):
            top = target.split("/", 1)[0]
            if "/" not in target or top not in TOPS:
                continue
            if top not in allowed and target not in allowed:
                faults.append(f"{f.relative_to(root)} includes {target}")


faults = []
for folder, allowed in ALLOWED.items():
    check(sorted((root / folder).rglob("*")), allowed, faults)
# tests/<folder> follows <folder>; the helpers shared by every suite sit at the top of tests/.
for suite in sorted(p for p in (root / "tests").iterdir() if p.is_dir()):
    own = ALLOWED.get(suite.name, LIB | {"app"})
    check(sorted(suite.rglob("*")), own | {suite.name, "testkit", f"tests/{suite.name}", "tests"}, faults)
for fault in faults:
    print(fault)
print(f"{len(faults)} layering faults")
sys.exit(1 if faults else 0)
