#!/usr/bin/env python3
"""Prints this machine's own apt entries for a Debian release, as one-line sources entries.

Reads /etc/apt/sources.list and /etc/apt/sources.list.d/*.list (one-line form) and *.sources
(deb822 form), and prints `deb URI SUITE main` for every binary entry whose suite is RELEASE,
RELEASE-updates or RELEASE-security. The release's own entries come first: the first line's URI is
the mirror to bootstrap from. Entries switched off (Enabled: no), source entries and other
components are left out. Exits with 1 when the release has no entry.

Usage: debian_sources.py RELEASE [APT_FOLDER]   (APT_FOLDER: /etc/apt unless given)
"""
import pathlib
import sys


def one_line_entries(text: str):
    """(types, uris, suites, components) of each line of a .list file."""
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        kind, rest = words[0], words[1:]
        # Options in brackets may hold spaces: "[ arch=amd64 signed-by=/usr/share/keyrings/x.gpg ]".
        if rest and rest[0].startswith("["):
            while rest and not rest[0].endswith("]"):
                rest = rest[1:]
            rest = rest[1:]
        if len(rest) >= 2:
            yield [kind], [rest[0]], [rest[1]], rest[2:]


def deb822_entries(text: str):
    """(types, uris, suites, components) of each enabled stanza of a .sources file."""
    stanzas, fields, last = [], {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if fields:
                stanzas.append(fields)
            fields, last = {}, None
        elif line[0] in " \t" and last:
            fields[last] += " " + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            last = key.strip().lower()
            fields[last] = value.strip()
    for f in stanzas:
        if f.get("enabled", "yes").lower() == "no":
            continue
        yield f.get("types", "").split(), f.get("uris", "").split(), f.get("suites", "").split(), \
            f.get("components", "").split()


def entries(release: str, apt: pathlib.Path) -> list:
    suites = [release, f"{release}-updates", f"{release}-security"]
    found = []
    lists = [apt / "sources.list"] + sorted((apt / "sources.list.d").glob("*.list"))
    for path in lists + sorted((apt / "sources.list.d").glob("*.sources")):
        if not path.is_file():
            continue
        read = deb822_entries if path.suffix == ".sources" else one_line_entries
        for types, uris, entry_suites, components in read(path.read_text(encoding="utf-8", errors="replace")):
            if "deb" not in types or "main" not in components:
                continue
            for uri in uris:
                for suite in entry_suites:
                    line = f"deb {uri.rstrip('/')} {suite} main"
                    if suite in suites and line not in found:
                        found.append(line)
    # Stable order: the release's own entries first, then its updates, then its security entries.
    return sorted(found, key=lambda line: suites.index(line.split()[2]))


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    release = sys.argv[1]
    apt = pathlib.Path(sys.argv[2] if len(sys.argv) == 3 else "/etc/apt")
    found = entries(release, apt)
    if not found or found[0].split()[2] != release:
        print(f"debian_sources.py: no apt entry of this machine serves Debian {release} main", file=sys.stderr)
        return 1
    print("\n".join(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
