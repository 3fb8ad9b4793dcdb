#!/usr/bin/env python3
"""The game's output through the launcher: the stand-in game prints 1,000,000 lines as fast as it
can while the launcher reads them, batches them and sends them down the bridge's event stream to
one listener. Baseline, in the same run: the same game writing to /dev/null.

Reports the median time of each and their ratio (target: within 1.2x), and the launcher's peak
resident memory over the runs (target: under 60 MiB).

Usage: game_output_bench.py <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe> [runs] [lines]
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "testkit"))
import lumo_client  # noqa: E402


def main() -> int:
    launcher_exe, disc_author, game = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    lines = int(sys.argv[5]) if len(sys.argv) > 5 else 1_000_000
    quoted_last = f'"[stand-in] line {lines}"'.encode()
    scenario = f"lines:{lines}"
    with tempfile.TemporaryDirectory(prefix="lumo-output-bench-") as work:
        work = pathlib.Path(work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("POGO_")}
        env["XDG_DATA_HOME"] = str(work / "home")
        env["LUMO_STAND_IN_SCENARIO"] = scenario
        iso = work / "demo.iso"
        subprocess.run([str(disc_author), "--demo", str(iso)], check=True, stdout=subprocess.DEVNULL)

        launcher = lumo_client.Launcher(launcher_exe, env)
        launcher.call("prepare_game", {"iso": str(iso)})
        launcher.use_runtime(game)

        # The one listener: reads every event and notes when the game's last line has arrived.
        arrived = threading.Event()
        exited = threading.Event()
        current = [None]

        def frame(raw: bytes):
            if raw.startswith(b"event: "):
                current[0] = raw[7:].strip()
            elif current[0] == b"game-log" and quoted_last in raw[-200:]:
                arrived.set()
            elif current[0] == b"game-exit" and raw.startswith(b"data: "):
                exited.set()

        launcher.listen(frame)
        time.sleep(0.3)

        through, alone = [], []
        for _ in range(runs):
            arrived.clear()
            exited.clear()
            started = time.monotonic()
            launcher.call("launch_game")
            if not arrived.wait(120):
                print("bench: the last line never arrived", file=sys.stderr)
                return 1
            through.append(time.monotonic() - started)
            exited.wait(10)

            started = time.monotonic()
            subprocess.run([str(game), "game", "config"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env={**env, "LUMO_STAND_IN_SCENARIO": scenario}, check=True)
            alone.append(time.monotonic() - started)

        status = pathlib.Path(f"/proc/{launcher.pid}/status").read_text()
        peak_kib = int(next(l for l in status.splitlines() if l.startswith("VmHWM:")).split()[1])
        launcher.stop()

    t, a = statistics.median(through), statistics.median(alone)
    print(f"runs: {runs}, lines per run: {lines}")
    print(f"game under the launcher, to the listener  median {t * 1000:8.1f} ms")
    print(f"game writing to /dev/null                  median {a * 1000:8.1f} ms")
    print(f"ratio                                       {t / a:8.2f}    (target: within 1.2x)")
    print(f"launcher peak RSS                           {peak_kib / 1024:8.1f} MiB (target: under 60 MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
