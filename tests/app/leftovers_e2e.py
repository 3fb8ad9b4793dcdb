#!/usr/bin/env python3
"""What killed writers leave is cleared when the next launcher takes the data folder: temporary files
anywhere in its tree, the prompt pack's pending file, builder-pack download attempts and an unfinished
staging folder; a staging folder holding a complete, checked copy becomes the game when none is ready.
An export clears the half-written tracks of exports that are gone from the player's folder.

Usage: leftovers_e2e.py <lumo-launcher> <lumo-disc-author>
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testkit"))
from lumo_client import Launcher  # noqa: E402

BUNDLE = "net.kitehollow.lumo-launcher"


def check(condition: bool, what: str):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def run(launcher, env, *args):
    return subprocess.run([str(launcher), *args], env=env, capture_output=True, text=True, timeout=600,
                          stdin=subprocess.DEVNULL)


def start_and_stop(launcher, env):
    started = Launcher(launcher, env)
    state = started.call("get_state")
    started.process.send_signal(signal.SIGTERM)
    started.process.wait(timeout=60)
    return state


def gone_writer() -> int:
    """The id of a process that has ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def main():
    launcher, author = map(pathlib.Path, sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="lumo-leftovers-") as tmp:
        home = pathlib.Path(tmp)
        env = {**os.environ, "XDG_DATA_HOME": str(home / "xdg"), "ASAN_OPTIONS": "detect_leaks=0"}
        data = home / "xdg" / BUNDLE
        disc = home / "demo.iso"
        subprocess.run([str(author), "--demo", str(disc)], check=True, capture_output=True)
        check(run(launcher, env, "prepare", str(disc)).returncode == 0, "the demo disc is prepared")
        game = data / "game" / "SKQP4Z"

        # Leftovers as kills at exact file calls leave them, with a writer id that may even be alive.
        pid = os.getpid()
        temps = [game / "files" / f".default.rcf.episodes.lumo-tmp-{pid}-0a1b",
                 data / "profile" / "nand" / "shared2" / "sys" / f".SYSCONF.lumo-tmp-{gone_writer()}-ff",
                 data / f".settings.json.lumo-tmp-{pid}-12", data / "profile" / "input-maps" / f".p1.txt.lumo-tmp-1-2"]
        pending = data / "profile" / "button-prompts.pending"
        download = data / "builder-packs" / f"download-{gone_writer()}-1700000000.zip"
        staging = data / "game" / "SKQP4Z.partial"
        for p in [*temps, pending, download, staging / "files" / "half.bin"]:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(b"left over")
        start_and_stop(launcher, env)
        left = [p for p in [*temps, pending, download, staging] if os.path.lexists(p)]
        check(left == [], "the next start clears temporary files, the pending pack, download attempts and the staging folder")
        check(run(launcher, env, "verify").returncode == 0, "and the game folder checks as prepared")

        # Killed between taking the old game away and putting the checked copy in its place.
        game.rename(staging)
        (staging / ".lumo-staging-complete").write_text("SKQP4Z")
        check(start_and_stop(launcher, env)["game_ready"], "a complete staging copy is published when no game is ready")
        check(not staging.exists() and not (game / ".lumo-staging-complete").exists(), "leaving no staging folder or its mark")
        check(run(launcher, env, "verify").returncode == 0, "the published game checks against its disc")

        # Without the mark the copy may be half written: it goes, and a ready game stays as it is.
        shutil.copytree(game, staging)
        (staging / "files" / "default.rcf").unlink()
        check(start_and_stop(launcher, env)["game_ready"] and not staging.exists(),
              "an unmarked staging folder is removed and the ready game kept")

        # Exports: the player's folder is shared, so only the temporary files of exports that are gone go.
        music = home / "music" / "Glass Harbor Soundtrack" / "Music"
        music.mkdir(parents=True)
        dead, alive = music / f".t.wav.lumo-tmp-{gone_writer()}-aa", music / f".u.wav.lumo-tmp-{pid}-bb"
        dead.write_bytes(b"half")
        alive.write_bytes(b"being written")
        check(run(launcher, env, "soundtrack", "export", str(home / "music")).returncode == 0, "an export runs")
        check(not dead.exists() and alive.exists(), "it clears a gone export's temporary file and keeps a running one's")
    print("leftovers: ok")


if __name__ == "__main__":
    main()
