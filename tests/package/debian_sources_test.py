#!/usr/bin/env python3
"""debian_sources.py on small apt folders: both file forms, the entries it must leave out, the order."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "debian_sources.py"

DEB822 = """\
Types: deb deb-src
# a comment between fields
URIs: file:/srv/apt/primary/
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file:/srv/apt/security
Suites: bookworm-security
Components: main
"""


def run(files: dict):
    with tempfile.TemporaryDirectory() as folder:
        apt = pathlib.Path(folder)
        (apt / "sources.list.d").mkdir()
        for name, text in files.items():
            (apt / name).write_text(text, encoding="utf-8")
        return subprocess.run([sys.executable, "-B", str(SCRIPT), "bookworm", str(apt)], capture_output=True,
                              text=True)


class DebianSources(unittest.TestCase):
    def test_the_release_entries_of_either_form_come_out_one_per_line_release_first(self):
        cases = [
            ("deb822 stanzas, one with two suites", {"sources.list.d/debian.sources": DEB822},
             ["deb file:/srv/apt/primary bookworm main",
              "deb file:/srv/apt/primary bookworm-updates main",
              "deb file:/srv/apt/security bookworm-security main"]),
            ("one-line entries with options, comments, sources and other archives",
             {"sources.list": "# deb file:/srv/apt/old bookworm main\n"
                              "deb-src file:/srv/apt/primary bookworm main\n"
                              "deb [ arch=amd64 signed-by=/k.gpg ] file:/srv/apt/primary bookworm main  # ours\n"
                              "deb file:/srv/apt/primary bookworm contrib\n"
                              "deb file:/srv/apt/vendor nodistro main\n"
                              "deb file:/srv/apt/vendor cloud-sdk-bookworm main\n"},
             ["deb file:/srv/apt/primary bookworm main"]),
            ("security listed before the release, a switched-off stanza, the same entry twice",
             {"sources.list": "deb file:/srv/apt/security bookworm-security main\n",
              "sources.list.d/off.sources": "Types: deb\nURIs: file:/srv/apt/off\nSuites: bookworm\n"
                                            "Components: main\nEnabled: no\n",
              "sources.list.d/debian.list": "deb file:/srv/apt/primary bookworm main\n"
                                            "deb file:/srv/apt/primary/ bookworm main\n"},
             ["deb file:/srv/apt/primary bookworm main",
              "deb file:/srv/apt/security bookworm-security main"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                result = run(files)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout.splitlines(), expected)

    def test_a_machine_without_the_release_itself_is_refused(self):
        for name, files in [("nothing at all", {}),
                            ("only its security suite",
                             {"sources.list": "deb file:/srv/apt/security bookworm-security main\n"})]:
            with self.subTest(name):
                result = run(files)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "debian_sources.py: no apt entry of this machine serves Debian bookworm main\n")


if __name__ == "__main__":
    unittest.main()
