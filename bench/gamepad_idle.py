#!/usr/bin/env python3
"""The idle launcher's CPU use with the gamepad thread polling every 16 ms and no controller.

Starts `lumo-launcher --no-window` on a fresh data folder, lets it settle, then reads its CPU
time from /proc over the measured window. Reports the share of one core for the whole process
and for its busiest thread (the poller, when nothing else runs). Target: under 1 % of one core.

Usage: gamepad_idle.py <lumo-launcher> [seconds]
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")
# Start-up work (settings, the builder lookup) is over well within this.
SETTLE_SECONDS = 3


def cpu_ticks(stat_path: pathlib.Path) -> int:
    # Fields after the command name, which is in parentheses and may hold spaces.
    fields = stat_path.read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def threads(pid: int) -> dict:
    out = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            out[task.name] = cpu_ticks(task / "stat")
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def main() -> int:
    launcher = pathlib.Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    with tempfile.TemporaryDirectory(prefix="lumo-idle-bench-") as home:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("POGO_", "LUMO_"))}
        env["XDG_DATA_HOME"] = home
        proc = subprocess.Popen([str(launcher), "--no-window"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            proc.stdout.readline()
            time.sleep(SETTLE_SECONDS)
            stat = pathlib.Path(f"/proc/{proc.pid}/stat")
            start_total, start_threads, t0 = cpu_ticks(stat), threads(proc.pid), time.monotonic()
            time.sleep(seconds)
            end_total, end_threads, t1 = cpu_ticks(stat), threads(proc.pid), time.monotonic()
        finally:
            proc.terminate()
            proc.wait(timeout=10)
    wall = t1 - t0
    share = (end_total - start_total) / TICKS / wall * 100
    busiest = max(end_threads[t] - start_threads.get(t, 0) for t in end_threads) / TICKS / wall * 100
    print(f"idle launcher over {wall:.1f} s: {share:.3f} % of one core "
          f"(busiest thread {busiest:.3f} %, {len(end_threads)} threads); target under 1 %")
    return 0 if share < 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
