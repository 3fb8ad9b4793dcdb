#!/usr/bin/env python3
"""A long run of the game's output through the launcher: the stand-in game prints 100 lines a second
while one listener follows the event stream; the launcher's resident memory is sampled every 10 s.
Prints each sample and whether memory stayed flat (last sample within 10% of the first after warm-up).

Usage: game_output_soak.py <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe> [minutes]
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "testkit"))
import lumo_client  # noqa: E402

SAMPLE_SECONDS = 10


def rss_kib(pid: int) -> int:
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(next(l for l in status.splitlines() if l.startswith("VmRSS:")).split()[1])


def main() -> int:
    launcher_exe, disc_author, game = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    minutes = float(sys.argv[4]) if len(sys.argv) > 4 else 15
    seconds = int(minutes * 60)
    with tempfile.TemporaryDirectory(prefix="lumo-soak-") as work:
        work = pathlib.Path(work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("POGO_")}
        env["XDG_DATA_HOME"] = str(work / "home")
        # 100 lines a second: 10 lines, then a 100 ms pause, for the whole run.
        steps = ",".join(["lines:10,sleep:100"] * min(64 // 2, 32))
        env["LUMO_STAND_IN_SCENARIO"] = steps
        iso = work / "demo.iso"
        subprocess.run([str(disc_author), "--demo", str(iso)], check=True, stdout=subprocess.DEVNULL)
        launcher = lumo_client.Launcher(launcher_exe, env)
        launcher.call("prepare_game", {"iso": str(iso)})
        launcher.use_runtime(game)
        received = [0]

        def frame(raw: bytes):
            if raw.startswith(b"data: ["):
                received[0] += raw.count(b'"line":')

        launcher.listen(frame)
        # The scenario holds 32 steps of 10 lines; the game is started again whenever it ends.
        started = time.monotonic()
        samples = []
        next_sample = started
        while time.monotonic() - started < seconds:
            if not launcher.call("game_running"):
                launcher.call("launch_game")
            if time.monotonic() >= next_sample:
                samples.append(rss_kib(launcher.pid))
                print(f"{time.monotonic() - started:6.0f} s  RSS {samples[-1] / 1024:6.1f} MiB  lines received {received[0]}",
                      flush=True)
                next_sample += SAMPLE_SECONDS
            time.sleep(0.2)
        launcher.call("stop_game")
        launcher.stop()
        warm = samples[min(3, len(samples) - 1)]
        growth = (samples[-1] - warm) / warm
        print(f"RSS after warm-up {warm / 1024:.1f} MiB, at the end {samples[-1] / 1024:.1f} MiB "
              f"({growth * 100:+.1f}%): {'flat' if abs(growth) <= 0.10 else 'NOT flat'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
