"""Stage 1 of the stand-in build: recompiles main.dol into C sources (not done by this stand-in)."""


def run(dol_path, out_folder):
    raise NotImplementedError("the stand-in builder does not recompile yet")
