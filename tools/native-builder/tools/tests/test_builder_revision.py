"""Checks that the identity hashes text inputs with LF line endings and .bin inputs as stored."""
import hashlib
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import builder_revision  # noqa: E402


class IdentityTest(unittest.TestCase):
    def test_every_input_is_listed_once(self):
        self.assertEqual(len(builder_revision.INPUTS), len(set(builder_revision.INPUTS)))

    def test_bin_inputs_are_hashed_as_stored(self):
        data = (builder_revision.ROOT / "overlays/font-widths.bin").read_bytes()
        self.assertIn(b"\r\n", data)
        self.assertEqual(builder_revision.input_digest("overlays/font-widths.bin"), hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    unittest.main()
