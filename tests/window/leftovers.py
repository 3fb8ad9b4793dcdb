#!/usr/bin/env python3
"""After a run in the real window, while the launcher still serves: nothing named after the launcher
sits in the user's cache, configuration or data folders but the data folder itself, and no file under
them (or under the home folder) holds a start ticket or a session secret that the bridge still takes.

Usage: leftovers.py <port> <home> <cache> <config> <data> <data folder>
"""
import http.client
import json
import os
import pathlib
import re
import sys

SECRET = re.compile(rb"(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])")


def named_after_launcher(root: pathlib.Path, data_folder: pathlib.Path) -> list:
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        here = pathlib.Path(dirpath)
        if here == data_folder:
            dirnames.clear()
            continue
        for name in dirnames + filenames:
            if "lumo" in name.lower() and here / name != data_folder:
                found.append(str(here / name))
    return found


def candidates(roots: list) -> set:
    seen = set()
    for root in roots:
        for dirpath, _, filenames in os.walk(root):
            for name in filenames:
                path = pathlib.Path(dirpath) / name
                try:
                    if path.is_symlink() or not path.is_file():
                        continue
                    seen.update(SECRET.findall(path.read_bytes()))
                except OSError:
                    pass
    return {s.decode() for s in seen}


def works(port: int, value: str) -> bool:
    def ask(path: str, headers: dict, body: bytes) -> int:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("POST", path, body=body, headers={"Content-Type": "application/json", **headers})
        return connection.getresponse().status
    return (ask("/api/invoke/game_running", {"X-Lumo-Session": value}, b"{}") == 200 or
            ask("/api/session", {}, json.dumps({"ticket": value}).encode()) == 200)


def main() -> int:
    port = int(sys.argv[1])
    home, cache, config, data, data_folder = (pathlib.Path(a) for a in sys.argv[2:7])
    problems = []
    for root in (cache, config, data):
        problems += [f"left outside the data folder: {p}" for p in named_after_launcher(root, data_folder)]
    found = candidates([home, cache, config, data])
    problems += [f"a file holds a working secret ({v[:8]}...)" for v in sorted(found) if works(port, v)]
    for p in problems:
        print(p)
    print(f"checked {len(found)} secret-shaped strings in files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
