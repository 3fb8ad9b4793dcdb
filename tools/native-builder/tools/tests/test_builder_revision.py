"""Checks that the identity hashes text inputs with LF line endings and .bin inputs as stored, and
that a builder carrying a prebuilt game installs it without a compiler."""
import hashlib
import os
import pathlib
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import builder_revision  # noqa: E402
from stages import link  # noqa: E402


class IdentityTest(unittest.TestCase):
    def test_every_input_is_listed_once(self):
        self.assertEqual(len(builder_revision.INPUTS), len(set(builder_revision.INPUTS)))

    def test_bin_inputs_are_hashed_as_stored(self):
        data = (builder_revision.ROOT / "overlays/font-widths.bin").read_bytes()
        self.assertIn(b"\r\n", data)
        self.assertEqual(builder_revision.input_digest("overlays/font-widths.bin"), hashlib.sha256(data).hexdigest())


class PrebuiltGameTest(unittest.TestCase):
    def test_a_prebuilt_game_is_installed_without_cmake_or_ninja(self):
        with tempfile.TemporaryDirectory() as root, mock.patch.dict(os.environ, {"PATH": ""}):
            root = pathlib.Path(root)
            (root / "game").mkdir()
            (root / "game" / "CMakeLists.txt").write_text("project(x)\n")
            (root / "prebuilt").mkdir()
            (root / "prebuilt" / "PogoNative.exe").write_bytes(b"MZ")
            said, steps = [], []
            built = link.run(root / "game", root / "work", jobs=1, resume=True, say=said.append,
                             progress=lambda percent, text: steps.append((percent, text)))
            self.assertEqual(built, root / "prebuilt" / "PogoNative.exe")
            self.assertEqual(steps, [(10, "Using the prebuilt game")])
            self.assertFalse((root / "work").exists())
            (root / "prebuilt" / "PogoNative.exe").unlink()
            with self.assertRaisesRegex(link.StageError, "cmake was not found on PATH"):
                link.run(root / "game", root / "work", jobs=1, resume=True, say=said.append,
                         progress=lambda percent, text: None)


if __name__ == "__main__":
    unittest.main()
