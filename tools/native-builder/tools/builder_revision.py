#!/usr/bin/env python3
"""Writes this builder's identity: its revision and the SHA-256 of every input it compiles from.

The launcher accepts a builder only when builder-revision.json in the builder root names exactly the
revision and input digests the launcher was compiled with, and it hashes the inputs the same way:
".bin" files as stored, every other file with CR LF turned into LF (so a checkout with Windows line
endings still matches).

Usage: builder_revision.py [--write] [--out FILE]
  without options the identity is printed; --write stores it as builder-revision.json in the root,
  --out stores it in FILE as well.
"""
import argparse
import hashlib
import json
import pathlib
import sys

REVISION = "2026.12.1-demo"
SCHEMA_VERSION = 1

# The builder's own order: configuration first, then the patch and its data, the tools, overlays and
# reference material. Paths are relative to the builder root, with forward slashes.
INPUTS = [
    "recomp_config.toml",
    "config.toml",
    "patches/lumo-release-runtime.patch",
    "data/main.dol.sha256",
    "tools/clean_room_build.py",
    "tools/builder_revision.py",
    "tools/stages/__init__.py",
    "tools/stages/recompile.py",
    "tools/stages/link.py",
    "tools/tests/test_builder_revision.py",
    "overlays/font-widths.bin",
    "reference/symbols.txt",
]

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The game's sources are inputs too, so a changed source makes earlier builds stale.
GAME_SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".txt", ".md"}


def game_sources() -> list:
    folder = ROOT / "game"
    if not folder.is_dir():
        return []
    # A CMake build folder left inside the sources holds generated files, not inputs.
    builds = [c.parent for c in folder.rglob("CMakeCache.txt")]
    found = [p for p in folder.rglob("*")
             if p.is_file() and p.suffix in GAME_SOURCE_SUFFIXES and not any(b in p.parents for b in builds)]
    return sorted(p.relative_to(ROOT).as_posix() for p in found)


def input_digest(relative: str) -> str:
    data = (ROOT / relative).read_bytes()
    if not relative.endswith(".bin"):
        data = data.replace(b"\r\n", b"\n")
    return hashlib.sha256(data).hexdigest()


def identity() -> dict:
    return {
        "schema_version": SCHEMA_VERSION,
        "revision": REVISION,
        "required_inputs": {path: input_digest(path) for path in INPUTS + game_sources()},
    }


def identity_text() -> str:
    return json.dumps(identity(), indent=2, ensure_ascii=False) + "\n"


def write(path: pathlib.Path, text: str) -> None:
    # Written beside the target and renamed over it, so a reader never sees half a record.
    temp = path.with_name(f".{path.name}.tmp")
    temp.write_text(text, encoding="utf-8", newline="\n")
    temp.replace(path)


def main() -> int:
    parser = argparse.ArgumentParser(description="Prints or writes this builder's identity.")
    parser.add_argument("--write", action="store_true", help="write builder-revision.json in the builder root")
    parser.add_argument("--out", type=pathlib.Path, help="also write the identity to this file")
    args = parser.parse_args()
    try:
        text = identity_text()
    except OSError as e:
        print(f"builder_revision: cannot read an input: {e}", file=sys.stderr)
        return 1
    if args.write:
        write(ROOT / "builder-revision.json", text)
    if args.out:
        write(args.out, text)
    if not args.write and not args.out:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
