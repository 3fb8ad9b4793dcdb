#!/usr/bin/env python3
"""Start to first paint of the launcher's real window against a bare WebKitGTK window loading a
static page of the same size, in the same run, under one virtual X server.

Each run starts the program and times until the page, once loaded, has painted twice (a script
waits two animation frames and then sets the title, which both programs print). The static page
holds the launcher's own page files inline, so the bytes to load are the same. Target: within 1.3x.

Usage: xvfb-run -a first_paint.py <lumo-launcher> <bench_bare_window> <ui folder> [runs]
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

SCRIPT = "requestAnimationFrame(() => requestAnimationFrame(() => { document.title = 'painted'; }));"
# A window that never paints has failed; no run takes near this long.
LIMIT_SECONDS = 60


def time_to_paint(command: list, env: dict) -> float:
    started = time.monotonic()
    child = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env, text=True)
    try:
        for line in child.stderr:
            if line.strip().endswith("window: title: painted"):
                return time.monotonic() - started
            if time.monotonic() - started > LIMIT_SECONDS:
                break
        raise SystemExit(f"{command[0]} never painted")
    finally:
        child.kill()
        child.wait()


def main() -> int:
    launcher, bare, ui = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 11
    with tempfile.TemporaryDirectory(prefix="lumo-first-paint-") as work:
        work = pathlib.Path(work)
        script = work / "paint.js"
        script.write_text(SCRIPT)
        # The served page's bytes, inline: index.html, the joined app.js (not run) and the style sheet.
        index = (ui / "index.html").read_text()
        sources = sorted((ui / "src").glob("*.js"))
        app = "".join(p.read_text() for p in sources)
        style = (ui / "style.css").read_text()
        static = work / "page.html"
        static.write_text(index.replace("</head>", f"<style>{style}</style></head>").replace(
            "</body>", f"<script type='text/plain'>{app}</script></body>"))
        env = dict(os.environ, XDG_DATA_HOME=str(work / "data"), LUMO_DEBUG="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        ours, base = [], []
        time_to_paint([bare, str(static), str(script)], env)  # warms the file cache for both
        for _ in range(runs):
            base.append(time_to_paint([bare, str(static), str(script)], env))
            ours.append(time_to_paint([launcher, f"--page-script={script}"], env))
        ratios = [o / b for o, b in zip(ours, base)]
        print(f"start to first paint over {runs} paired runs: launcher median {statistics.median(ours) * 1000:.0f} ms, "
              f"bare WebKitGTK window {statistics.median(base) * 1000:.0f} ms; "
              f"ratio median {statistics.median(ratios):.2f}x (min {min(ratios):.2f}x, max {max(ratios):.2f}x); "
              f"target within 1.3x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
