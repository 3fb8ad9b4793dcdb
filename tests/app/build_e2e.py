#!/usr/bin/env python3
"""The native build end to end through the bridge, as installed: the launcher with the stand-in
builder beside it prepares the demo disc, builds, and reports the build as its runtime.

Usage: build_e2e.py <lumo-launcher> <native-builder folder> <lumo-disc-author>
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


class Launcher:
    def __init__(self, program: pathlib.Path, env: dict):
        self.process = subprocess.Popen([str(program), "--no-window"], stdout=subprocess.PIPE, env=env, text=True)
        first = self.process.stdout.readline().strip()
        base, _, token = first.partition("/?token=")
        if not token:
            raise SystemExit(f"no address line from the launcher: {first!r}")
        self.base = base
        self.cookie = f"lumo_token={token}"

    def call(self, command: str, args: dict = None):
        request = urllib.request.Request(f"{self.base}/api/invoke/{command}", data=json.dumps(args or {}).encode(),
                                         headers={"Cookie": self.cookie, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{command} failed: {json.loads(e.read())}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def check(condition: bool, what: str):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def main() -> int:
    launcher_exe, builder, disc_author = (pathlib.Path(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory(prefix="lumo-build-e2e-") as work:
        work = pathlib.Path(work)
        # An install: the launcher with its builder beside it.
        install = work / "install"
        install.mkdir()
        shutil.copy2(launcher_exe, install / "lumo-launcher")
        shutil.copytree(builder, install / "native-builder", symlinks=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("POGO_", "LUMO_STAND_IN"))}
        env["XDG_DATA_HOME"] = str(work / "home")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        iso = work / "demo.iso"
        subprocess.run([str(disc_author), "--demo", str(iso)], check=True, stdout=subprocess.DEVNULL)

        launcher = Launcher(install / "lumo-launcher", env)
        try:
            state = launcher.call("get_state")
            check(state["builder_available"] is True, "the builder beside the launcher is found")
            check(state["runtime_label"] == "no runtime embedded", "no runtime before the build")
            check(launcher.call("prepare_game", {"iso": str(iso)}) is None, "the demo disc prepares")
            started = time.monotonic()
            check(launcher.call("build_runtime") is None, "build_runtime succeeds")
            print(f"build took {time.monotonic() - started:.1f} s")
            state = launcher.call("get_state")
            exe = pathlib.Path(state["settings"]["runtime_override"])
            check(exe.name == "PogoNative.exe" and exe.is_file(), "runtime_override names the built executable")
            check(state["runtime_ready"] is True and state["runtime_label"] == "built from your disc",
                  "get_state reports the build ready and built from your disc")
            check(launcher.call("get_logs")[-1] == f"Runtime ready: {exe}", "the log ends with Runtime ready")
            run = subprocess.run([str(exe), "game", "config"], capture_output=True, text=True, timeout=60,
                                 env={**env, "LUMO_STAND_IN_SCENARIO": "exit:0"})
            check(run.returncode == 0, "the built executable runs")

            # A new modification time makes the launcher hash the executable again; same bytes, still ready.
            os.utime(exe, (time.time() + 5, time.time() + 5))
            check(launcher.call("get_state")["runtime_ready"] is True, "a touched executable stays ready")

            # One changed builder input: the builder is refused, the build it made stays current. The
            # launcher remembers a builder's check until its builder-revision.json changes, so a new
            # launcher process looks at the changed input.
            config = install / "native-builder" / "config.toml"
            config.write_bytes(config.read_bytes() + b"# changed\n")
            launcher.stop()
            launcher = Launcher(install / "lumo-launcher", env)
            state = launcher.call("get_state")
            check(state["builder_available"] is False, "a builder with a changed input is not available")
            check(state["runtime_ready"] is True, "the earlier build stays ready")

            # The runtime pointed elsewhere in builds: preparing the disc again brings it back to its build.
            settings = state["settings"]
            settings["runtime_override"] = str(exe.parents[3] / "clean-room-000000000000-old-00000000" /
                                               "storage" / "toolchain" / "PogoNative.exe")
            launcher.call("save_settings", {"settings": settings})
            check(launcher.call("get_state")["runtime_ready"] is False, "an old build's path is not ready")
            check(launcher.call("prepare_game", {"iso": str(iso)}) is None, "the disc prepares again")
            state = launcher.call("get_state")
            check(state["settings"]["runtime_override"] == str(exe) and state["runtime_ready"] is True,
                  "after the preparation runtime_override follows the current build")
        finally:
            launcher.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
