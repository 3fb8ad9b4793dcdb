"""Stage 1 of the stand-in build: checks the prepared main.dol and notes which disc the build is from.

A real builder recompiles the executable's code here; the stand-in game does not depend on it, so
this stage only checks that the file is a plausible DOL and records its digest.
"""
import hashlib
import os
import pathlib

# A DOL header is 0x100 bytes; anything shorter cannot be the game's executable.
DOL_HEADER_SIZE = 0x100


class StageError(Exception):
    pass


def run(dol_path: pathlib.Path, out_folder: pathlib.Path) -> str:
    try:
        data = dol_path.read_bytes()
    except OSError as e:
        raise StageError(f"cannot read main.dol: {e}")
    if len(data) < DOL_HEADER_SIZE:
        raise StageError(f"{dol_path} is too small to be a DOL ({len(data)} bytes)")
    digest = hashlib.sha256(data).hexdigest()
    out_folder.mkdir(parents=True, exist_ok=True)
    note = out_folder / "main.dol.sha256"
    temp = note.with_name(f".{note.name}.tmp-{os.getpid()}")
    temp.write_text(digest + "\n", encoding="utf-8")
    os.replace(temp, note)
    return digest
