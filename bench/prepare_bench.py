#!/usr/bin/env python3
"""Preparing 2 GiB demo-style discs through the launcher's bridge, the whole process as a player runs
it, against baselines timed in the same run and interleaved with it:
  ISO images (GameCube layout, incompressible and compressible; Wii layout, encrypted): `cp` of the
  image on the same disk, and `cp` + `sync -f`, since preparation flushes its files before the ready
  marker;
  RVZ (Zstandard) images of both GameCube ISOs: `dolphin-tool convert -f iso` of the same image, and
  that + `sync -f` for the same reason.
Each figure is the median of RUNS runs; memory is the launcher's peak resident set (VmHWM).
Images are read from the page cache after a warm-up read.

Goals: ISO <= 1.1x cp (GameCube layout), <= 1.3x cp (encrypted Wii); RVZ <= 0.8x dolphin-tool.

Usage: prepare_bench.py BUILD_DIR [RUNS] [WORK_DIR]
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "testkit"))
from lumo_client import Launcher  # noqa: E402

KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
DOLPHIN = pathlib.Path("/usr/games/dolphin-tool")


def timed(fn) -> float:
    started = time.monotonic()
    fn()
    return time.monotonic() - started


def run(*args, **kw):
    subprocess.run([str(a) for a in args], check=True, stdout=subprocess.DEVNULL, **kw)


def peak_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def prepare_once(launcher_bin: pathlib.Path, image: pathlib.Path, data: pathlib.Path, wii: bool):
    """Seconds of the prepare_game call and the launcher's peak memory in KiB."""
    shutil.rmtree(data, ignore_errors=True)
    if wii:
        keys = data / "net.kitehollow.lumo-launcher" / "keys"
        keys.mkdir(parents=True)
        (keys / "common-key.bin").write_bytes(bytes.fromhex(KEY))
    launcher = Launcher(launcher_bin, dict(os.environ, XDG_DATA_HOME=str(data)))
    try:
        seconds = timed(lambda: launcher.call("prepare_game", {"iso": str(image)}))
        return seconds, peak_kib(launcher.pid)
    finally:
        launcher.stop()
        shutil.rmtree(data, ignore_errors=True)


def main() -> int:
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else tempfile.gettempdir()) / "lumo-prepare-bench"
    work.mkdir(parents=True, exist_ok=True)
    maker = build / "bench" / "bench_prepare"
    launcher_bin = build / "app" / "lumo-launcher"

    isos = [("GameCube ISO, incompressible", "gc.iso", []),
            ("GameCube ISO, compressible", "gc-text.iso", ["--compressible"]),
            ("Wii ISO, encrypted", "wii.iso", ["--wii", KEY])]
    for _, name, options in isos:
        if not (work / name).exists():
            run(maker, "--make", work / name, 2, *options)
    rvzs = []
    if DOLPHIN.exists():
        for label, name in (("RVZ (zstd) of the incompressible ISO", "gc.iso"), ("RVZ (zstd) of the compressible ISO", "gc-text.iso")):
            rvz = work / name.replace(".iso", ".rvz")
            if not rvz.exists():
                run(DOLPHIN, "convert", "-u", work / "user", "-i", work / name, "-o", rvz, "-f", "rvz", "-c", "zstd",
                    "-l", 5, "-b", 131072, env=dict(os.environ, HOME=str(work / "home")))
            rvzs.append((label, rvz))
    else:
        print(f"(RVZ figures skipped: {DOLPHIN} is missing; scripts/install-deps bench installs it)")

    copy, data, converted = work / "copy", work / "data", work / "converted.iso"

    def cp(image):
        run("cp", image, copy)
        copy.unlink()

    def cp_sync(image):
        run("cp", image, copy)
        run("sync", "-f", copy)
        copy.unlink()

    def dolphin(rvz, flush=False):
        run(DOLPHIN, "convert", "-u", work / "user", "-i", rvz, "-o", converted, "-f", "iso",
            env=dict(os.environ, HOME=str(work / "home")))
        if flush:
            run("sync", "-f", converted)
        converted.unlink()

    for label, name, options in isos:
        image = work / name
        run("cat", image)
        cps, syncs, preps, peaks = [], [], [], []
        for _ in range(runs):
            cps.append(timed(lambda: cp(image)))
            syncs.append(timed(lambda: cp_sync(image)))
            seconds, peak = prepare_once(launcher_bin, image, data, "--wii" in options)
            preps.append(seconds)
            peaks.append(peak)
        p, c, s = statistics.median(preps), statistics.median(cps), statistics.median(syncs)
        print(f"prepare {label:<40} {p:6.2f} s (peak {max(peaks) / 1024:5.1f} MiB)   cp {c:6.2f} s   ratio {p / c:.2f}"
              f"   cp + sync {s:6.2f} s   ratio {p / s:.2f}")

    for label, rvz in rvzs:
        run("cat", rvz)
        converts, flushed, preps, peaks = [], [], [], []
        for _ in range(runs):
            converts.append(timed(lambda: dolphin(rvz)))
            flushed.append(timed(lambda: dolphin(rvz, flush=True)))
            seconds, peak = prepare_once(launcher_bin, rvz, data, False)
            preps.append(seconds)
            peaks.append(peak)
        p, d, f = statistics.median(preps), statistics.median(converts), statistics.median(flushed)
        print(f"prepare {label:<40} {p:6.2f} s (peak {max(peaks) / 1024:5.1f} MiB)   dolphin-tool {d:6.2f} s   ratio {p / d:.2f}"
              f"   dolphin-tool + sync {f:6.2f} s   ratio {p / f:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
