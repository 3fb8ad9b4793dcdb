#!/usr/bin/env python3
"""The whole journey through the bridge, headless, as installed: the launcher with the stand-in
builder beside it prepares the demo disc, lists and exports its soundtrack, builds the game, reports
the build as its runtime, saves controls (input maps and the prompt pack appear), starts the game,
which reads them and follows control and prompt-mode changes while it runs, hears of its save state,
lists it, starts again from it, starts in an area with the menus skipped and then normally again
(the frontend restored byte for byte), and stops the game.

Usage: journey_e2e.py <lumo-launcher> <native-builder folder> <lumo-disc-author>
"""
import json
import queue
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testkit"))
import lumo_client  # noqa: E402


class Launcher(lumo_client.Launcher):
    """The client, with the events it heard kept in a queue."""

    def __init__(self, program: pathlib.Path, env: dict, extra_args: list = ()):
        super().__init__(program, env, extra_args)
        self.events = queue.Queue()
        self._name = None
        self.listen(self._frame)

    def _frame(self, raw: bytes):
        line = raw.decode("utf-8").rstrip("\n")
        if line.startswith("event: "):
            self._name = line[len("event: "):]
        elif line.startswith("data: ") and self._name:
            self.events.put((self._name, json.loads(line[len("data: "):])))
            self._name = None

    def wait_event(self, wanted: str, limit: float = 60):
        """The payload of the next event of that name; others are passed over."""
        deadline = time.monotonic() + limit
        while True:
            name, payload = self.events.get(timeout=max(0.01, deadline - time.monotonic()))
            if name == wanted:
                return payload


def check(condition: bool, what: str):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def wait_logged(launcher: Launcher, line: str, limit: float = 30) -> bool:
    """Whether the log buffer holds `line` within `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if line in launcher.call("get_logs"):
            return True
        time.sleep(0.1)
    print(f"not logged: {line!r}; the log ends with {launcher.call('get_logs')[-15:]}")
    return False


HEADER = "# Written by Pogo Launcher from the Controls page. Edit the launcher settings instead.\n"
OPTIONS = ("nunchuk_stick=left\ngyro_invert_x=false\ngyro_invert_y=false\nmotion=false\nmotion_target=both\n"
           "motion_sensitivity=1.00\nmotion_invert_x=false\nmotion_invert_y=false\n")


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
        env["LUMO_STAND_IN_SCENARIO"] = "echo-config,save-after:200,stay"
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        iso = work / "demo.iso"
        subprocess.run([str(disc_author), "--demo", str(iso)], check=True, stdout=subprocess.DEVNULL)

        dialogs = work / "dialogs"
        dialogs.mkdir()
        exported = work / "exported"
        (dialogs / "answers.json").write_text(json.dumps({"pick_folder": [str(exported)]}))
        launcher = Launcher(install / "lumo-launcher", env, [f"--scripted-dialogs={dialogs}"])
        try:
            state = launcher.call("get_state")
            check(state["builder_available"] is True, "the builder beside the launcher is found")
            check(state["runtime_label"] == "no runtime embedded", "no runtime before the build")
            check(launcher.call("prepare_game", {"iso": str(iso)}) is None, "the demo disc prepares")

            # The soundtrack: listed, one track fetched as WAV bytes, the music exported with progress.
            tracks = launcher.call("list_soundtrack")
            music = [t for t in tracks if t["category"] == "music"]
            check(len(music) == 6 and any(t["category"] == "ambience" for t in tracks),
                  "list_soundtrack lists the demo's music and ambience")
            wav = launcher.call_bytes("get_track_wav", {"id": music[0]["id"]})
            check(wav[:4] == b"RIFF" and wav[8:16] == b"WAVEfmt " and wav[36:40] == b"data" and
                  int.from_bytes(wav[4:8], "little") == len(wav) - 8 and
                  int.from_bytes(wav[40:44], "little") == len(wav) - 44, "get_track_wav answers a whole WAV file")
            check(launcher.call("export_tracks", {"ids": [t["id"] for t in music]}) == 6, "export_tracks writes six")
            progress = []
            while len(progress) < 7:
                progress.append(launcher.wait_event("export-progress"))
            check([p["done"] for p in progress] == list(range(7)) and progress[-1]["file"] == "",
                  "export-progress counts every file")
            written = sorted((exported / "Glass Harbor Soundtrack" / "Music").iterdir())
            check(len(written) == 6 and all(p.read_bytes()[:4] == b"RIFF" for p in written),
                  "the chosen folder holds the six WAV files")
            started = time.monotonic()
            check(launcher.call("build_runtime") is None, "build_runtime succeeds")
            print(f"build took {time.monotonic() - started:.1f} s")
            state = launcher.call("get_state")
            exe = pathlib.Path(state["settings"]["runtime_override"])
            check(exe.name == "PogoNative.exe" and exe.is_file(), "runtime_override names the built executable")
            check(state["runtime_ready"] is True and state["runtime_label"] == "built from your disc",
                  "get_state reports the build ready and built from your disc")
            check(launcher.call("get_logs")[-1] == f"Runtime ready: {exe}", "the log ends with Runtime ready")

            # Controls: player 1 binds b to F13, player 3 unbinds z; the files for the game appear.
            profile = pathlib.Path(env["XDG_DATA_HOME"]) / "net.kitehollow.lumo-launcher" / "profile"
            controls = {"active": "2", "pads": {"0": {"bindings": {"b": "key:F13"}}, "2": {"bindings": {"z": ""}}}}
            check(launcher.call("save_controls", {"controls": controls}) is None, "save_controls succeeds")
            check((profile / "input-map.txt").read_text() == HEADER + "b=Key:F13\n" + OPTIONS,
                  "input-map.txt holds player 1's layout")
            maps = profile / "input-maps"
            check(sorted(p.name for p in maps.glob("controller-*.txt")) == ["controller-0.txt", "controller-2.txt"],
                  "one controller file per configured player")
            check((maps / "controller-2.txt").read_text() == HEADER + "z=\n" + OPTIONS, "controller-2.txt unbinds z")
            check((maps / "prompt-mode.txt").read_text() == "6 auto\n", "prompt-mode.txt holds the prompt mode")
            pack = (profile / "button-prompts.bin").read_bytes()
            check(len(pack) == 131080 and pack.startswith(b"LQPRMT01"), "the prompt pack is built from the demo disc")
            check(launcher.call("get_state")["settings"]["controls"]["pads"]["0"]["bindings"] == {"b": "Key:F13"},
                  "the settings keep the repaired controls")

            # The game reads them, saves a state and stays until stopped.
            check(launcher.call("launch_game") is None, "launch_game starts the built game")
            launcher.wait_event("state-saved")
            check(True, "state-saved arrives")
            check(wait_logged(launcher, "[stand-in] prompt pack 131080 bytes"), "the game found the prompt pack")
            check(wait_logged(launcher, "[stand-in] prompt-mode: 6 auto"), "the game read the prompt mode")
            check(wait_logged(launcher, "[stand-in] input map input-map.txt: 1 bindings (b=Key:F13), pointer=auto, "
                                        "nunchuk_stick=left, motion=false"), "the game read player 1's input map")
            check(wait_logged(launcher, "[stand-in] input map controller-2.txt: 1 bindings (z=), pointer=auto, "
                                        "nunchuk_stick=left, motion=false"), "the game read player 3's input map")

            # While it runs: a new prompt mode and a changed layout reach it.
            settings = launcher.call("get_state")["settings"]
            settings["button_prompts"] = "playstation"
            settings["input_mode"] = 2
            check(launcher.call("save_settings", {"settings": settings}) is None, "save_settings while the game runs")
            check(wait_logged(launcher, "[stand-in] prompt-mode changed: 2 playstation"),
                  "the running game follows the prompt mode")
            controls["pads"] = {"0": {"bindings": {"b": "key:F13"}}}
            check(launcher.call("save_controls", {"controls": controls}) is None, "save_controls while the game runs")
            check(wait_logged(launcher, "[stand-in] input map controller-2.txt removed"),
                  "the running game sees player 3's layout go")
            states = launcher.call("list_states")
            check(len(states) == 1 and states[0]["compatible"] is True, "list_states shows the state, compatible")
            check(states[0]["thumbnail"].startswith("data:image/bmp;base64,"), "with its thumbnail")
            check(launcher.call("game_running") is True, "the game runs")
            check(launcher.call("stop_game") is True, "stop_game stops it")
            check(launcher.wait_event("game-exit") == 1, "game-exit reports 1")

            state_id = states[0]["id"]
            check(launcher.call("launch_game", {"stateId": state_id}) is None, "launching from the save state")
            launcher.wait_event("state-saved")
            logs = launcher.call("get_logs")
            check(any(line.startswith(f"[stand-in] loaded state {state_id}") for line in logs),
                  "the game was handed the state to load")
            check(launcher.call("stop_game") is True and launcher.wait_event("game-exit") == 1,
                  "stopped again, game-exit 1")

            # An area start, then a normal start that puts the frontend back.
            archive = pathlib.Path(env["XDG_DATA_HOME"]) / "net.kitehollow.lumo-launcher" / "game" / "SKQP4Z" / \
                "files" / "default.rcf"
            original = archive.read_bytes()
            chapters = launcher.call("list_chapters")
            check(any(c["id"] == "L3" for c in chapters), "list_chapters offers L3")
            check(launcher.call("launch_game", {"episode": "L3", "skipMenus": True}) is None, "launching in L3")
            check(wait_logged(launcher, "[stand-in] frontend start: L3, menus skipped"),
                  "the game starts in L3 with the menus skipped")
            check(archive.read_bytes() != original, "the frontend is patched for it")
            check(launcher.call("stop_game") is True and launcher.wait_event("game-exit") == 1, "stopped")
            check(launcher.call("launch_game") is None, "a normal launch")
            check(wait_logged(launcher, "[stand-in] frontend start: L0, title flow"), "the game starts on the title")
            check(archive.read_bytes() == original, "the frontend is restored byte for byte")
            check(launcher.call("stop_game") is True and launcher.wait_event("game-exit") == 1, "stopped")

            # A new modification time makes the launcher hash the executable again; same bytes, still ready.
            os.utime(exe, (time.time() + 5, time.time() + 5))
            check(launcher.call("get_state")["runtime_ready"] is True, "a touched executable stays ready")

            # One changed builder input: the builder is refused, the build it made stays current. The
            # launcher remembers a builder's check until its builder-revision.json changes, so a new
            # launcher process looks at the changed input.
            config = install / "native-builder" / "config.toml"
            config.write_bytes(config.read_bytes() + b"# changed\n")
            launcher.stop()
            launcher = Launcher(install / "lumo-launcher", env, [f"--scripted-dialogs={dialogs}"])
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
