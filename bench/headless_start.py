#!/usr/bin/env python3
"""The launcher started without a window: time from exec to the address line on stdout, and its
resident memory once idle. Baseline, in the same run: the same executable answering --version,
which loads the same libraries and does nothing else.

Targets: the address line within 0.05 s, idle resident memory under 20 MiB.

Usage: headless_start.py <lumo-launcher> [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def rss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def main() -> int:
    launcher = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with tempfile.TemporaryDirectory(prefix="lumo-start-bench-") as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        starts, versions, memory = [], [], []
        for _ in range(runs):
            started = time.monotonic()
            subprocess.run([launcher, "--version"], stdout=subprocess.DEVNULL, env=env, check=True)
            versions.append(time.monotonic() - started)

            started = time.monotonic()
            child = subprocess.Popen([launcher, "--no-window"], stdout=subprocess.PIPE, env=env, text=True)
            if not child.stdout.readline().startswith("http://127.0.0.1:"):
                raise SystemExit("no address line")
            starts.append(time.monotonic() - started)
            time.sleep(1.0)
            memory.append(rss_kib(child.pid))
            child.terminate()
            child.wait()
    start, version = statistics.median(starts), statistics.median(versions)
    print(f"runs: {runs}")
    print(f"--version (baseline)           median {version * 1000:7.1f} ms")
    print(f"--no-window to address line    median {start * 1000:7.1f} ms   (target 50 ms)")
    print(f"ratio start/baseline           {start / version:7.2f}")
    print(f"idle resident memory           median {statistics.median(memory) / 1024:7.1f} MiB (target 20 MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
