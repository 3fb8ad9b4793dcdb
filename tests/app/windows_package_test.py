"""The Windows folder a player unpacks: installed from the build tree, it holds the launcher and, beside
it, the stand-in builder with its game already built, and the launcher names the builder revision
that folder carries.

Usage: windows_package_test.py <build folder> <stage folder> <runner of Windows programs...>
"""
import json
import pathlib
import shutil
import subprocess
import sys
import unittest

BUILD, STAGE = (pathlib.Path(a) for a in sys.argv[1:3])
RUNNER = sys.argv[3:]


class WindowsPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(STAGE, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(STAGE)], check=True,
                       stdout=subprocess.DEVNULL)

    def test_the_launcher_and_its_builder_with_the_game_prebuilt(self):
        for relative in ["lumo-launcher.exe", "native-builder/tools/clean_room_build.py",
                         "native-builder/builder-revision.json", "native-builder/prebuilt/PogoNative.exe"]:
            self.assertTrue((STAGE / relative).is_file(), relative)
        self.assertTrue((STAGE / "native-builder" / "vendor").is_dir())
        self.assertEqual((STAGE / "native-builder/prebuilt/PogoNative.exe").read_bytes()[:2], b"MZ")

    def test_the_launcher_accepts_the_revision_beside_it(self):
        record = json.loads((STAGE / "native-builder" / "builder-revision.json").read_text(encoding="utf-8"))
        out = subprocess.run(RUNNER + [str(STAGE / "lumo-launcher.exe"), "--version"], capture_output=True,
                             timeout=240, check=True).stdout.decode("utf-8", "replace")
        self.assertIn(f"Builder identity: revision {record['revision']}, digest ", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
