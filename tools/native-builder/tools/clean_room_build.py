#!/usr/bin/env python3
"""Stand-in for the native builder's entry point: takes the launcher's command line.

Compiling the stand-in game is not part of this stand-in yet; it says so and fails, so the launcher's
failed-build path is what runs.
"""
import argparse
import sys

NOT_IMPLEMENTED_EXIT = 3


def main() -> int:
    parser = argparse.ArgumentParser(description="Builds PogoNative.exe from a prepared main.dol.")
    parser.add_argument("--dest", required=True, help="build folder")
    parser.add_argument("--dol", required=True, help="the prepared game's sys/main.dol")
    parser.add_argument("--resume", action="store_true", help="reuse earlier work in the build folder")
    parser.add_argument("--expected-builder-revision", required=True, help="revision the launcher expects")
    parser.add_argument("--jobs", type=int, default=4, help="parallel compile jobs")
    parser.add_argument("--reuse-deps", action="store_true", help="reuse built libraries")
    parser.add_argument("--deps", help="library sources of the builder pack")
    parser.parse_args()
    print("clean_room_build: building the native game is not implemented in this stand-in yet", file=sys.stderr)
    return NOT_IMPLEMENTED_EXIT


if __name__ == "__main__":
    sys.exit(main())
