#!/usr/bin/env python3
"""One launcher per data folder, and where that folder is: real launcher processes on temporary folders.
A second windowless launcher hands over (prints a fresh address of the first and exits); the command
line's writing jobs refuse while a launcher holds the folder and change nothing, its reading jobs run;
a killed launcher's lock never blocks the next start; --data-dir and portable mode choose the folder.

Usage: instance_e2e.py <lumo-launcher> <lumo-disc-author>
"""
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testkit"))
from lumo_client import Launcher  # noqa: E402

BUNDLE = "net.kitehollow.lumo-launcher"
ALREADY = "Lumo Launcher is already running.\n"


def check(condition: bool, what: str):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def snapshot(folder: pathlib.Path) -> dict:
    seen = {}
    for p in sorted(folder.rglob("*")):
        st = p.lstat()
        digest = hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() and not p.is_symlink() else ""
        seen[str(p.relative_to(folder))] = (st.st_mode, st.st_size, st.st_mtime_ns, digest)
    return seen


def run(launcher, env, *args, timeout=120):
    return subprocess.run([str(launcher), *args], env=env, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def stop(first: Launcher):
    first.process.send_signal(signal.SIGTERM)
    first.process.wait(timeout=60)


def second_hands_over(launcher, env, data):
    first = Launcher(launcher, env)
    try:
        second = run(launcher, env, "--no-window", timeout=30)
        check(second.returncode == 0 and second.stderr == "", "a second windowless launcher exits at once with 0")
        base, _, ticket = second.stdout.strip().partition("/#ticket=")
        check(base == first.base and len(ticket) == 64 and ticket != first.ticket,
              "it prints a fresh start address of the first one")
        check(first.exchange(ticket) == first.session, "that address opens the first launcher's page")
        check(first.call("get_state")["data_dir"] == str(data), "the first launcher serves on")
        note = (data / "launcher.lock").stat()
        check(note.st_mode & 0o077 == 0, "the lock file with the handover secret is readable by its owner only")
    finally:
        stop(first)


def jobs_while_held(launcher, author, env, data, home):
    disc = home / "demo.iso"
    subprocess.run([str(author), "--demo", str(disc)], check=True, capture_output=True)
    prepared = run(launcher, env, "prepare", str(disc), timeout=600)
    check(prepared.returncode == 0, "prepare runs while no launcher holds the folder")
    first = Launcher(launcher, env)
    try:
        before = snapshot(data)
        for args in (["prepare", str(disc)], ["build"], ["play"], ["soundtrack", "export", str(home / "music"), "1"]):
            r = run(launcher, env, *args)
            check(r.returncode == 1 and r.stderr == f"lumo-launcher {args[0]}: {ALREADY}", f"{args[0]} refuses while a launcher runs")
        check(snapshot(data) == before and not (home / "music").exists(), "the refused jobs changed nothing")
        check(run(launcher, env, "verify", timeout=600).returncode == 0, "verify runs while a launcher runs")
        check(run(launcher, env, "inspect", str(disc)).returncode == 0, "inspect runs while a launcher runs")
        check(run(launcher, env, "soundtrack", "list").returncode == 0, "soundtrack list runs while a launcher runs")
    finally:
        stop(first)


def killed_launcher(launcher, env):
    first = Launcher(launcher, env)
    first.process.send_signal(signal.SIGKILL)
    first.process.wait(timeout=30)
    nxt = Launcher(launcher, env)
    try:
        check(nxt.base != first.base and nxt.process.poll() is None, "after a kill the next launcher takes the folder")
        time.sleep(0.5)
        check(nxt.process.poll() is None, "and keeps serving")
    finally:
        stop(nxt)
    # A job that was killed holds nothing either.
    r = run(launcher, env, "build")
    check(r.stderr != f"lumo-launcher build: {ALREADY}", "a job after the launcher's end is not refused as running")


def processes() -> dict:
    """pid -> (parent pid, process group) of every process."""
    found = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        found[int(stat.parent.name)] = (int(fields[1]), int(fields[2]))
    return found


def builder_ends_with_launcher(launcher, env, home):
    """A launcher killed mid-build takes its builder's whole process group with it."""
    disc = home / "demo.iso"
    first = Launcher(launcher, {**env, "LUMO_STAND_IN_BUILDER": "sleep:600000"})
    first.call("prepare_game", {"iso": str(disc)})
    def build():
        try:
            first.call("build_runtime")
        except OSError:
            pass  # the launcher is killed while the call waits
    threading.Thread(target=build, daemon=True).start()
    group = None
    for _ in range(200):
        seen = processes()
        leaders = [pid for pid, (parent, pgrp) in seen.items() if parent == first.pid and pgrp == pid]
        members = [pid for pid, (_, pgrp) in seen.items() if leaders and pgrp == leaders[0] and pid != leaders[0]]
        if members:
            group = leaders[0]
            break
        time.sleep(0.05)
    check(group is not None, "the builder runs in a process group of its own, below its leader")
    first.process.send_signal(signal.SIGKILL)
    first.process.wait(timeout=30)
    for _ in range(100):
        if not any(pgrp == group for _, pgrp in processes().values()):
            break
        time.sleep(0.05)
    check(not any(pgrp == group for _, pgrp in processes().values()), "killing the launcher ends the builder's whole group")


def chosen_folders(launcher, env, home):
    given = home / "given"
    a = Launcher(launcher, env, ["--data-dir", str(given)])
    b = Launcher(launcher, env, [f"--data-dir={home / 'other'}"])
    try:
        check(a.call("get_state")["data_dir"] == str(given), "--data-dir FOLDER names the data folder")
        check(b.call("get_state")["data_dir"] == str(home / "other"), "--data-dir=FOLDER too, with its own launcher")
    finally:
        stop(a)
        stop(b)
    r = run(launcher, env, "verify", "--data-dir", str(given))
    check("nothing to verify against" in r.stderr, "--data-dir after a command's own arguments applies to it")
    check(run(launcher, env, "--data-dir").returncode == 2, "--data-dir without a folder is a usage error")

    # Portable mode: a copy of the launcher with portable.txt beside it keeps its data in user/.
    portable = home / "portable"
    portable.mkdir()
    shutil.copy2(launcher, portable / "lumo-launcher")
    (portable / "portable.txt").write_text("")
    p = Launcher(portable / "lumo-launcher", env)
    try:
        check(p.call("get_state")["data_dir"] == str(portable / "user"), "portable.txt makes the data folder user/")
    finally:
        stop(p)
    q = Launcher(portable / "lumo-launcher", env, ["--data-dir", str(given)])
    try:
        check(q.call("get_state")["data_dir"] == str(given), "--data-dir goes before portable mode")
    finally:
        stop(q)


def main():
    launcher, author = map(pathlib.Path, sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="lumo-instance-") as tmp:
        home = pathlib.Path(tmp)
        env = {**os.environ, "XDG_DATA_HOME": str(home / "xdg"), "ASAN_OPTIONS": "detect_leaks=0"}
        env.pop("LUMO_DEBUG", None)
        data = home / "xdg" / BUNDLE
        second_hands_over(launcher, env, data)
        jobs_while_held(launcher, author, env, data, home)
        killed_launcher(launcher, env)
        builder_ends_with_launcher(launcher, env, home)
        chosen_folders(launcher, env, home)
    print("instance: ok")


if __name__ == "__main__":
    main()
