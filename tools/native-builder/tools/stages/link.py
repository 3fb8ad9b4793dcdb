"""Stage 2 of the stand-in build: links the recompiled sources into PogoNative.exe (not done yet)."""


def run(objects, executable):
    raise NotImplementedError("the stand-in builder does not link yet")
