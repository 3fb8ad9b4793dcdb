#!/usr/bin/env python3
"""The command line as a user runs it: the real launcher in its own process, with its data folder in a
temporary folder and output that is not a terminal. Usage errors and mistyped commands, help,
inspection, preparation with its progress lines and one stopped by Ctrl+C, verify's findings for each
kind of damage (and that it changes nothing), a missing image, an image of another game, a read-only
data folder, the soundtrack, a failing and a working build and one cancelled by Ctrl+C, play with the
game's output, how it ended and Ctrl+C, and the save states.

Usage: cli_e2e.py <lumo-launcher> <lumo-disc-author> <native-builder folder>
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUNDLE = "net.kitehollow.lumo-launcher"
LIST = "SKQP4Z (PAL)"
# prepare's and verify's plain progress lines: percent, sizes, then rate and time left once known.
PROGRESS = re.compile(r"^\d{1,3}% [\d.]+ (bytes?|KiB|MiB|GiB) of [\d.]+ (bytes?|KiB|MiB|GiB)"
                      r"(, [\d.]+ (bytes?|KiB|MiB|GiB)/s, \d+:\d\d left)?(, .+)?$")


def check(condition: bool, what: str):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


class Cli:
    def __init__(self, launcher: pathlib.Path, env: dict):
        self.launcher = launcher
        self.env = env

    def run(self, *args, timeout=600, wrap=()):
        return subprocess.run([*wrap, str(self.launcher), *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def expect(self, args, code, stdout=None, stderr=None, what="", **kw):
        r = self.run(*args, **kw)
        good = r.returncode == code and (stdout is None or r.stdout == stdout) and (stderr is None or r.stderr == stderr)
        if not good:
            print(f"lumo-launcher {' '.join(args)} -> {r.returncode}\n--- stdout\n{r.stdout}--- stderr\n{r.stderr}")
        check(good, what or f"lumo-launcher {' '.join(args)} exits with {code}")
        return r


def snapshot(folder: pathlib.Path) -> dict:
    """Every entry below `folder` with its kind, size, modification time and content digest."""
    seen = {}
    for p in sorted(folder.rglob("*")):
        st = p.lstat()
        digest = hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() and not p.is_symlink() else ""
        seen[str(p.relative_to(folder))] = (st.st_mode, st.st_size, st.st_mtime_ns, digest)
    return seen


def usage_errors(cli: Cli):
    cases = [
        (["prepare"], "lumo-launcher prepare: IMAGE is missing\n"
                      "Usage: lumo-launcher prepare IMAGE (see lumo-launcher prepare --help)\n"),
        (["inspect", "--bogus", "x.iso"], "lumo-launcher inspect: unknown option '--bogus'\n"
                                          "Usage: lumo-launcher inspect IMAGE [--json] (see lumo-launcher inspect --help)\n"),
        (["verify", "now"], "lumo-launcher verify: verify takes no arguments\n"
                            "Usage: lumo-launcher verify (see lumo-launcher verify --help)\n"),
        (["play", "--skip-menus"], "lumo-launcher play: --skip-menus needs --episode\n"
                                   "Usage: lumo-launcher play [--state ID | --episode ID [--skip-menus]] "
                                   "(see lumo-launcher play --help)\n"),
        (["play", "--state", "a", "--episode", "L1"], "lumo-launcher play: --state and --episode cannot be combined\n"
                                                      "Usage: lumo-launcher play [--state ID | --episode ID [--skip-menus]] "
                                                      "(see lumo-launcher play --help)\n"),
        (["play", "--episode"], "lumo-launcher play: --episode needs an ID\n"
                                "Usage: lumo-launcher play [--state ID | --episode ID [--skip-menus]] "
                                "(see lumo-launcher play --help)\n"),
        (["soundtrack"], "lumo-launcher soundtrack: say list or export\n"
                         "Usage: lumo-launcher soundtrack list | export FOLDER [IDS...] "
                         "(see lumo-launcher soundtrack --help)\n"),
        (["soundtrack", "export", "out", "3", "x7"], "lumo-launcher soundtrack: 'x7' is not a track ID (see soundtrack list)\n"
                                                     "Usage: lumo-launcher soundtrack list | export FOLDER [IDS...] "
                                                     "(see lumo-launcher soundtrack --help)\n"),
        (["build", "--fast"], "lumo-launcher build: unknown option '--fast'\n"
                              "Usage: lumo-launcher build (see lumo-launcher build --help)\n"),
        (["states", "--all"], "lumo-launcher states: unknown option '--all'\n"
                              "Usage: lumo-launcher states (see lumo-launcher states --help)\n"),
        (["help", "play", "build"], "lumo-launcher help: help takes one COMMAND\n"
                                    "Usage: lumo-launcher help [COMMAND] (see lumo-launcher help --help)\n"),
        # A word where the command goes: the nearest command when it is a slip or two away.
        (["prepar"], "lumo-launcher: 'prepar' is not a command. Did you mean 'prepare'?\n"),
        (["verfiy"], "lumo-launcher: 'verfiy' is not a command. Did you mean 'verify'?\n"),
        (["Sttes"], "lumo-launcher: 'Sttes' is not a command. Did you mean 'states'?\n"),
        (["frobnicate"], "lumo-launcher: 'frobnicate' is not a command. See 'lumo-launcher --help'.\n"),
        (["help", "prepar"], "lumo-launcher: 'prepar' is not a command. Did you mean 'prepare'?\n"),
        (["--no-windw"], "lumo-launcher: unknown option '--no-windw'. Did you mean '--no-window'?\n"),
        (["--page-scrip=x.js"], "lumo-launcher: unknown option '--page-scrip=x.js'. Did you mean '--page-script'?\n"),
        (["--frob"], "lumo-launcher: unknown option '--frob'. See 'lumo-launcher --help'.\n"),
        (["--no-window", "prepare"], "lumo-launcher: unexpected argument 'prepare'. See 'lumo-launcher --help'.\n"),
    ]
    for args, message in cases:
        cli.expect(args, 2, stdout="", stderr=message, what=f"usage error: {' '.join(args)}")

    r = cli.expect(["--help"], 0)
    check(all(f"  {name}" in r.stdout for name in ("inspect IMAGE", "prepare IMAGE", "build", "play [--state ID",
                                                    "states", "verify", "soundtrack list | export FOLDER",
                                                    "help [COMMAND]")),
          "--help lists every subcommand")
    cli.expect(["help"], 0, stdout=r.stdout, stderr="", what="help alone is --help")
    for name in ("inspect", "prepare", "build", "play", "states", "verify", "soundtrack", "help"):
        r = cli.expect([name, "--help"], 0, stderr="")
        check(r.stdout.startswith("Usage: lumo-launcher " + name), f"{name} --help shows its usage")
        cli.expect(["help", name], 0, stdout=r.stdout, stderr="", what=f"help {name} is {name} --help")
    r = cli.expect(["--version"], 0, stderr="")
    lines = r.stdout.splitlines()
    check(re.fullmatch(r"Lumo Launcher \d+\.\d+\.\d+", lines[0]) is not None, "--version names the launcher")
    check(re.fullmatch(r"Release: SKQP4Z \(PAL\), main\.dol SHA-256 [0-9a-f]{64}", lines[1]) is not None,
          "--version names the release it accepts")
    check(re.fullmatch(r"Builder identity: revision \S+, digest [0-9a-f]{64}", lines[2]) is not None,
          "--version names the builder identity")


def main() -> int:
    launcher, disc_author, builder = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory(prefix="lumo-cli-e2e-") as work:
        work = pathlib.Path(work)
        home = work / "home"
        data = home / BUNDLE
        game = data / "game" / "SKQP4Z"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("POGO_", "LUMO_"))}
        env["XDG_DATA_HOME"] = str(home)
        env["POGO_NATIVE_BUILDER_ROOT"] = str(builder)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        cli = Cli(launcher, env)
        iso = work / "demo.iso"
        subprocess.run([str(disc_author), "--demo", str(iso)], check=True, stdout=subprocess.DEVNULL)
        other = work / "other.iso"
        subprocess.run([str(disc_author), "--id", "RMGE01", "--title", "Another Game", str(other)], check=True,
                       stdout=subprocess.DEVNULL)
        missing = work / "nowhere.iso"

        usage_errors(cli)

        # Inspection.
        r = cli.expect(["inspect", str(iso)], 0, stderr="")
        check(r.stdout.splitlines()[0] == f"Path:      {iso}" and "Disc ID:   SKQP4Z\n" in r.stdout and
              "Supported: yes\n" in r.stdout and r.stdout.endswith("PAL release. Ready to prepare.\n"),
              "inspect shows the supported demo disc")
        r = cli.expect(["inspect", "--json", str(iso)], 0, stderr="")
        info = json.loads(r.stdout)
        check(list(info) == ["path", "game_id", "title", "format", "size", "is_wii", "supported", "message"] and
              info["game_id"] == "SKQP4Z" and info["format"] == "ISO" and info["size"] == iso.stat().st_size,
              "inspect --json prints the IsoInfo object")
        not_this = f"lumo-launcher inspect: This is not Pogo: Lumo Quest (disc ID RMGE01). This build supports {LIST}.\n"
        r = cli.expect(["inspect", str(other)], 1, stderr=not_this, what="inspect of another game's image fails")
        check("Supported: no\n" in r.stdout, "after showing its details")
        r = cli.expect(["inspect", str(missing)], 1, stdout="")
        check(r.stderr.startswith("lumo-launcher inspect: Could not read this disc image: ") and r.stderr.count("\n") == 1,
              "inspect of a missing image fails with the reader's message")

        # Before anything is prepared.
        cli.expect(["verify"], 1, stdout="",
                   stderr="lumo-launcher verify: No disc image is set (iso_path), so there is nothing to verify against. "
                          "Prepare the game from your disc image first.\n")
        cli.expect(["play"], 1, stdout="", stderr="lumo-launcher play: Prepare the game from your ISO first.\n")
        cli.expect(["soundtrack", "list"], 1, stdout="",
                   stderr="lumo-launcher soundtrack: Prepare your game first. The soundtrack is read from your disc files.\n")
        cli.expect(["prepare", str(other)], 1, stderr=f"lumo-launcher prepare: This disc is not {LIST}.\n",
                   what="prepare refuses another game's image")
        r = cli.expect(["prepare", str(missing)], 1)
        check(r.stderr.startswith("lumo-launcher prepare: Could not read this disc image: "), "prepare of a missing image says so")
        check(not game.exists(), "and leaves no game folder")

        # Preparation: plain progress lines without a terminal, then the result; the image is remembered.
        r = cli.expect(["prepare", str(iso)], 0, stderr="")
        lines = r.stdout.splitlines()
        check(lines[-1] == f"The game files are prepared in {game}.", "prepare says where the files are")
        progress = lines[:-1]
        check(len(progress) >= 1 and all(PROGRESS.match(line) for line in progress),
              f"every other line is a progress line: {progress}")
        check(progress[-1].startswith("100% ") and "\r" not in r.stdout and "\x1b" not in r.stdout,
              "the last progress line is at 100%, and nothing is redrawn in place")
        settings = json.loads((data / "settings.json").read_text())
        check(settings["iso_path"] == str(iso), "the prepared image is kept as iso_path")

        # A clean folder verifies, with progress lines and without changing anything.
        before = snapshot(data)
        r = cli.expect(["verify"], 0, stderr="")
        lines = r.stdout.splitlines()
        check(re.fullmatch(r"All \d+ game files match the disc image\.", lines[-1]) is not None, "verify: all match")
        check(all(PROGRESS.match(line) for line in lines[:-1]) and lines[-2].startswith("100% "),
              "verify shows progress lines up to 100%")
        check(snapshot(data) == before, "verify changed nothing")

        # Each kind of damage, one at a time and all together.
        # The demo disc's files, largest first: sound.rcf, default.rcf, readme.txt.
        big, second, third = sorted((p for p in (game / "files").rglob("*") if p.is_file()), key=lambda p: -p.stat().st_size)
        apploader, bi2, boot = game / "sys" / "apploader.img", game / "sys" / "bi2.bin", game / "sys" / "boot.bin"
        rel = lambda p: str(p.relative_to(game))  # noqa: E731
        originals = {p: p.read_bytes() for p in (big, second, third, apploader, bi2, boot)}

        def flip(p: pathlib.Path, at: int):
            b = bytearray(originals[p])
            b[at] ^= 0x5A
            p.write_bytes(bytes(b))

        damages = [
            ("truncated", lambda: big.write_bytes(originals[big][: len(originals[big]) // 2]),
             f"{rel(big)}: truncated: {len(originals[big]) // 2} bytes instead of {len(originals[big])} bytes"),
            ("removed", lambda: third.unlink(), f"{rel(third)}: missing"),
            ("one byte changed", lambda: flip(second, 777), f"{rel(second)}: changed: differs from the disc image at byte 777"),
            ("added", lambda: (game / "files" / "notes.txt").write_text("mine"), "files/notes.txt: not on the disc"),
            ("a system file too long", lambda: apploader.write_bytes(originals[apploader] + b"!"),
             f"sys/apploader.img: too long: {len(originals[apploader]) + 1} bytes instead of {len(originals[apploader])} bytes"),
            ("a system file changed", lambda: flip(bi2, 5), "sys/bi2.bin: changed: differs from the disc image at byte 5"),
            ("a link in a file's place", lambda: (boot.unlink(), boot.symlink_to(bi2)), "sys/boot.bin: not a regular file"),
        ]

        def restore():
            for p, b in originals.items():
                if p.is_symlink():
                    p.unlink()
                p.write_bytes(b)
            (game / "files" / "notes.txt").unlink(missing_ok=True)

        for name, damage, finding in damages:
            damage()
            before = snapshot(data)
            r = cli.expect(["verify"], 1, stderr="lumo-launcher verify: 1 game file differs from the disc image.\n",
                           what=f"verify finds one difference: {name}")
            check(r.stdout.splitlines()[-1] == finding, f"and names it: {finding}")
            check(snapshot(data) == before, "verify changed nothing")
            restore()
        for _, damage, _ in damages:
            damage()
        r = cli.expect(["verify"], 1, stderr=f"lumo-launcher verify: {len(damages)} game files differ from the disc image.\n",
                       what="verify finds every damage at once")
        found = [line for line in r.stdout.splitlines() if not PROGRESS.match(line)]
        check(sorted(found) == sorted(f for _, _, f in damages), "and lists each once")
        restore()
        cli.expect(["verify"], 0, what="the repaired folder verifies again")

        # The image in the settings is gone, or another game's.
        shutil.move(iso, work / "moved.iso")
        r = cli.expect(["verify"], 1, stdout="")
        check(r.stderr.startswith(f"lumo-launcher verify: Could not read the disc image {iso}: "), "verify names the missing image")
        shutil.move(work / "moved.iso", iso)
        settings = json.loads((data / "settings.json").read_text())
        (data / "settings.json").write_text(json.dumps({**settings, "iso_path": str(other)}, indent=2))
        cli.expect(["verify"], 1, stdout="",
                   stderr=f"lumo-launcher verify: The disc image {other} is RMGE01, not SKQP4Z, so it cannot vouch for these game files. "
                          "Set the image the game was prepared from.\n")
        (data / "settings.json").write_text(json.dumps({**settings, "iso_path": str(iso)}, indent=2))

        # An encrypted Wii image of the same files: every byte comes through the reader's decryption.
        key = bytes(range(16))
        wii = work / "wii.iso"
        subprocess.run([str(disc_author), "--id", "SKQP4Z", "--title", "Pogo: Lumo Quest", "--wii", "--key", key.hex(),
                        "--files", str(game / "files"), "--dol", str(game / "sys" / "main.dol"), str(wii)], check=True,
                       stdout=subprocess.DEVNULL)
        wii_home = work / "wii-home"
        (wii_home / BUNDLE / "keys").mkdir(parents=True)
        (wii_home / BUNDLE / "keys" / "common-key.bin").write_bytes(key)
        wii_cli = Cli(launcher, {**env, "XDG_DATA_HOME": str(wii_home)})
        wii_cli.expect(["prepare", str(wii)], 0, stderr="", what="an encrypted Wii image prepares")
        r = wii_cli.expect(["verify"], 0, stderr="", what="and verifies")
        sound = wii_home / BUNDLE / "game" / "SKQP4Z" / "files" / "sound.rcf"
        with open(sound, "r+b") as f:
            f.seek(300000)
            byte = f.read(1)
            f.seek(300000)
            f.write(bytes([byte[0] ^ 1]))
        r = wii_cli.expect(["verify"], 1, stderr="lumo-launcher verify: 1 game file differs from the disc image.\n",
                           what="a changed byte is found against the decrypted image")
        check(r.stdout.splitlines()[-1] == "files/sound.rcf: changed: differs from the disc image at byte 300000",
              "at its offset")

        # A data folder on a read-only file system: a private mount namespace binds it read-only.
        wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'mount --bind -o ro "{home}" "{home}" && exec "$0" "$@"']
        probe = subprocess.run([*wrap[:-1], f'mount --bind -o ro "{home}" "{home}" && ! touch "{home}/probe"'],
                               capture_output=True)
        if probe.returncode != 0:
            print(f"skip: no read-only bind mount here ({probe.stderr.decode().strip()})")
        else:
            for args in (["prepare", str(iso)], ["build"], ["play"]):
                cli.expect(args, 1, stdout="",
                           stderr=f"lumo-launcher {args[0]}: Cannot write to the data folder {data}: Read-only file system\n", wrap=wrap,
                           what=f"{args[0]} refuses a read-only data folder")
            cli.expect(["verify"], 0, stderr="", wrap=wrap, what="verify still works there: it only reads")

        # Too little room for the game files: refused before copying, with the space needed and free, and
        # nothing left behind (a small tmpfs in a private mount namespace).
        small = work / "small"
        small.mkdir()
        tight = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 f'mount -t tmpfs -o size=512k tmpfs "{small}" && exec "$0" "$@"']
        probe = subprocess.run([*tight[:-1], "true"], capture_output=True)
        if probe.returncode != 0:
            print(f"skip: no tmpfs mount here ({probe.stderr.decode().strip()})")
        else:
            r = cli.run("--data-dir", str(small / "data"), "prepare", str(iso), wrap=tight)
            check(r.returncode == 1 and re.fullmatch(
                rf"lumo-launcher prepare: There is not enough free space for the game files in {re.escape(str(small / 'data' / 'game'))}: "
                r"they need 1\.\d MB and 0\.\d MB are free\.\n", r.stderr) is not None,
                f"a full disk is found before the copy: {r.stderr!r}")

        # The preparation succeeds but the settings cannot be saved: the player is told the game is ready.
        blocked = work / "blocked"
        (blocked / "settings.json").mkdir(parents=True)
        r = cli.run("--data-dir", str(blocked), "prepare", str(iso))
        check(r.returncode == 1 and r.stderr.startswith(f"lumo-launcher prepare: The game files are prepared in {blocked / 'game' / 'SKQP4Z'}, "
                                                        "but the disc image could not be saved in the settings (")
              and r.stderr.endswith("), so verify does not know it yet.\n"), "a failed save after preparing says what was done")

        # Ctrl+C during a preparation: the copy stops and goes, and the game folder from before stays.
        big = work / "big.iso"
        subprocess.run([str(disc_author), "--id", "SKQP4Z", "--title", "Pogo: Lumo Quest", "--files", str(game / "files"),
                        "--dol", str(game / "sys" / "main.dol"), "--synthetic", "4:150000000", str(big)], check=True,
                       stdout=subprocess.DEVNULL)
        before = snapshot(game)
        settings_before = (data / "settings.json").read_bytes()
        preparing = subprocess.Popen([str(launcher), "prepare", str(big)], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            first = preparing.stdout.readline()
            check(PROGRESS.match(first) is not None and not first.startswith("100% "),
                  f"the copy of the large image is under way: {first!r}")
            preparing.send_signal(signal.SIGINT)
            _, err = preparing.communicate(timeout=60)
            check(preparing.returncode == 130 and err == "lumo-launcher: the preparation was stopped\n",
                  f"Ctrl+C stops prepare, which exits with 130 ({preparing.returncode}, {err!r})")
        finally:
            preparing.kill()
        check(not (data / "game" / "SKQP4Z.partial").exists(), "no staging folder is left")
        check(snapshot(game) == before, "the game folder prepared before is untouched")
        check((data / "settings.json").read_bytes() == settings_before, "and the settings still name its image")
        big.unlink()

        # The soundtrack.
        r = cli.expect(["soundtrack", "list"], 0, stderr="")
        tracks = [re.match(r"^ *(\d+)  (music|ambience) +(\d+:\d\d)  (.+)$", line) for line in r.stdout.splitlines()]
        check(all(tracks) and sum(t[2] == "music" for t in tracks) == 6, "soundtrack list shows the demo's tracks")
        ids = [t[1] for t in tracks if t[2] == "music"][:2]
        exported = work / "exported"
        r = cli.expect(["soundtrack", "export", str(exported), *ids], 0, stderr="")
        check(r.stdout.splitlines()[-1] == f"Exported 2 tracks to {exported / 'Glass Harbor Soundtrack'}.",
              "soundtrack export says what it wrote")
        check(re.fullmatch(r"100% 2 of 2", r.stdout.splitlines()[-2]) is not None, "after its last progress line")
        wavs = list((exported / "Glass Harbor Soundtrack" / "Music").glob("*.wav"))
        check(len(wavs) == 2 and all(w.read_bytes()[:4] == b"RIFF" for w in wavs), "two WAV files are written")

        # The build: a failing builder with progress lines, then a real build.
        r = cli.run("build", timeout=600, wrap=["env", "LUMO_STAND_IN_BUILDER=progress:40|Compiling,progress:55|Linking,exit:3"])
        check(r.returncode == 1 and r.stderr == "lumo-launcher build: Native build failed with exit code: 3. See the Log tab for its output.\n",
              f"a failing build exits with 1 and the build's message ({r.returncode}, {r.stderr!r})" + ("" if r.returncode == 1 else r.stdout[-600:]))
        out = r.stdout.splitlines()
        check(any(line.startswith("[builder] args ") for line in out), "the builder's output is streamed")
        check(not any(line.startswith("@progress|") for line in out) and out[-1] == "55%, Linking",
              f"its progress lines become the bar, ending at the last one: {out[-3:]}")
        # Ctrl+C once the builder runs: the build is cancelled and says so.
        building = subprocess.Popen([str(launcher), "build"], env={**env, "LUMO_STAND_IN_BUILDER": "sleep:60000"},
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            for line in building.stdout:
                if line.startswith("[builder] args "):
                    break
            building.send_signal(signal.SIGINT)
            _, err = building.communicate(timeout=30)
            check(building.returncode == 130 and err == "lumo-launcher build: The build was cancelled.\n",
                  f"Ctrl+C cancels the build and build exits with 130 ({building.returncode}, {err!r})")
        finally:
            building.kill()
        started = time.monotonic()
        r = cli.run("build", timeout=900)
        print(f"build took {time.monotonic() - started:.1f} s")
        exe = pathlib.Path(json.loads((data / "settings.json").read_text())["runtime_override"])
        check(r.returncode == 0 and r.stderr == "" and f"Runtime ready: {exe}" in r.stdout.splitlines(),
              f"a build succeeds and names the runtime ({r.returncode}, {r.stderr!r})")

        # Play: the game's output on the matching streams, its exit code, an area start, and Ctrl+C.
        r = cli.run("play", wrap=["env", "LUMO_STAND_IN_SCENARIO=lines:3,stderr:2,exit:7"])
        check(r.returncode == 7 and r.stderr.endswith("\nlumo-launcher: the game exited with code 7\n"),
              f"play exits with the game's code and says so last ({r.returncode}, {r.stderr!r})")
        check([f"[stand-in] line {i}" for i in range(1, 4)] == [l for l in r.stdout.splitlines() if l.startswith("[stand-in] line")],
              "its standard output is relayed")
        check([f"[stand-in] stderr line {i}" for i in range(1, 3)] ==
              [l for l in r.stderr.splitlines() if l.startswith("[stand-in] stderr line")], "its standard error too")
        r = cli.run("play", "--episode", "L3", "--skip-menus", wrap=["env", "LUMO_STAND_IN_SCENARIO=echo-config,exit:0"])
        check(r.returncode == 0 and "[stand-in] frontend start: L3, menus skipped" in r.stdout.splitlines(),
              "play --episode L3 --skip-menus starts in the area")
        # The area start left the frontend patched: verify says so, and a normal start puts it back.
        r = cli.expect(["verify"], 1, stderr="lumo-launcher verify: 1 game file differs from the disc image.\n",
                       what="verify after an area start")
        check(re.fullmatch(r"files/default\.rcf: changed: differs from the disc image at byte \d+ \(patched for an area "
                           r"start; the next start without one puts it back\)", r.stdout.splitlines()[-1]) is not None,
              f"names the patched frontend and not its restore record: {r.stdout.splitlines()[-1]}")
        cli.run("play", wrap=["env", "LUMO_STAND_IN_SCENARIO=exit:0"])
        cli.expect(["verify"], 0, stderr="", what="after a normal start the folder verifies again")
        cli.expect(["play", "--state", "nope"], 1, stdout="", stderr="lumo-launcher play: That save state no longer exists.\n")

        # How the game ended, in words, with the shells' codes.
        ends = [
            ("crash", 139, "lumo-launcher: the game crashed (signal 11, SIGSEGV)\n"),
            ("signal:6", 134, "lumo-launcher: the game crashed (signal 6, SIGABRT)\n"),
            ("signal:10", 138, "lumo-launcher: the game crashed (signal 10)\n"),
            ("exit:3", 3, "lumo-launcher: the game exited with code 3\n"),
            ("exit:0", 0, ""),
        ]
        for scenario, code, said in ends:
            cli.expect(["play"], code, stderr=said, wrap=["env", f"LUMO_STAND_IN_SCENARIO={scenario}"],
                       what=f"a game that ends with {scenario}: play exits with {code}")

        # Save states: none yet, then the one the game saved and one of another build, newest first.
        states = data / "profile" / "savestates"
        cli.expect(["states"], 0, stdout="", stderr="", what="no save states yet")
        cli.expect(["play"], 0, wrap=["env", "LUMO_STAND_IN_SCENARIO=save-after:0,exit:0"], what="the game saves a state")
        (saved,) = [p.stem for p in states.glob("*.kstate")]
        meta = json.loads((states / f"{saved}.json").read_text())
        shutil.copy(states / f"{saved}.kstate", states / "old.kstate")
        (states / "old.json").write_text(json.dumps({**meta, "saved_ms": meta["saved_ms"] - 86_400_000,
                                                     "dol_sha256": "0" * 64, "note": ""}))
        when = lambda ms: time.strftime("%Y-%m-%d %H:%M", time.localtime(ms / 1000))  # noqa: E731
        pad = " " * (len(saved) - len("old"))
        cli.expect(["states"], 0, stderr="",
                   stdout=f"{saved}  {when(meta['saved_ms'])}  compatible    {meta['note']}\n"
                          f"old{pad}  {when(meta['saved_ms'] - 86_400_000)}  incompatible\n",
                   what="states lists each state's ID, date, compatibility and note")
        r = cli.expect(["play", "--state", saved], 0, wrap=["env", "LUMO_STAND_IN_SCENARIO=echo-config,exit:0"],
                       what="a listed ID starts the game from its state")
        check(f"[stand-in] env KSTR_LOAD_STATE={states / (saved + '.kstate')}" in r.stdout.splitlines(),
              "the game is handed that state")

        game_env = {**env, "LUMO_STAND_IN_SCENARIO": "stay"}
        playing = subprocess.Popen([str(launcher), "play"], env=game_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, text=True)
        try:
            seen = []
            for line in playing.stdout:
                seen.append(line)
                if "staying until stopped" in line:
                    break
            check(any("staying until stopped" in line for line in seen), "the game runs under play")
            cli.expect(["states"], 0, stderr="", what="states runs while play holds the data folder")
            playing.send_signal(signal.SIGINT)
            _, err = playing.communicate(timeout=60)
            check(playing.returncode == 130 and err.endswith("lumo-launcher: the game was stopped\n"),
                  f"Ctrl+C stops the game, says so and play exits with 130 ({playing.returncode}, {err!r})")
        finally:
            playing.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
