#!/usr/bin/env python3
"""The Windows launcher, run under Wine, answers a client on this side: the start ticket buys the
session once, commands answer, settings land in the roaming application-data folder, and the bridge's
refusal rules hold (session, Host, Origin, Sec-Fetch-Site).

Usage: bridge_wine_e2e.py <emulator command...> <lumo-launcher.exe>
"""
import getpass
import http.client
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testkit"))
import lumo_client  # noqa: E402


def expect(actual, wanted, what: str):
    if actual != wanted:
        raise AssertionError(f"{what}: got {actual!r}, wanted {wanted!r}")
    print(f"ok: {what}")


def request(launcher, method: str, path: str, headers: dict, body: bytes = None):
    host, port = launcher.base.removeprefix("http://").split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=60)
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    return answer.status, dict(answer.getheaders()), answer.read()


def main() -> int:
    runner, program = sys.argv[1:-1], pathlib.Path(sys.argv[-1])
    prefix = next((a.split("=", 1)[1] for a in runner if a.startswith("WINEPREFIX=")), os.environ.get("WINEPREFIX"))
    # The known folder of the Wine prefix: the launcher is never told where it is.
    data = pathlib.Path(prefix) / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming" / "net.kitehollow.lumo-launcher"
    shutil.rmtree(data, ignore_errors=True)
    # Wine hands the launcher's error output on to the helpers it starts (its desktop process among them),
    # and one of those can outlive the launcher when it is killed early. Given the test's own, it would
    # keep the test runner waiting on that output; a file ends with the test.
    errors = tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace")
    launcher = lumo_client.Launcher(program, dict(os.environ), runner=runner, stderr=errors)
    try:
        host = launcher.base.removeprefix("http://")
        # The client exchanged the ticket as it started; a second exchange is refused.
        status, headers, body = request(launcher, "POST", "/api/session", {"Host": host, "Content-Type": "application/json"},
                                        json.dumps({"ticket": launcher.ticket}).encode())
        expect((status, json.loads(body)), (403, "Refused: the start ticket is not valid or was already used."),
               "a used start ticket is refused")
        status, headers, _ = request(launcher, "GET", "/", {"Host": host})
        expect((headers.get("X-Frame-Options"), "Set-Cookie" in headers), ("DENY", False),
               "the page may not be framed and sets no cookie")

        state = launcher.call("get_state")
        expect(state["game_ready"], False, "get_state answers on a fresh data folder")
        settings = state["settings"]
        settings["resolution_scale"] = 3
        launcher.call("save_settings", {"settings": settings})
        stored = json.loads((data / "settings.json").read_text(encoding="utf-8"))
        expect(stored["resolution_scale"], 3, "settings.json lands in the roaming application-data folder")

        call = "/api/invoke/get_state"
        good = {"Host": host, **launcher.headers()}
        refusals = [
            ("no session", {"Host": host}, "Refused: the request does not come from the launcher window."),
            ("a wrong session", {**good, "X-Lumo-Session": "0" * len(launcher.session)},
             "Refused: the request does not come from the launcher window."),
            ("another Host", {**good, "Host": "evil.example:80"},
             "Refused: the request does not name the launcher's own address."),
            ("a foreign Origin", {**good, "Origin": "http://evil.example"}, "Refused: the request comes from a foreign page."),
            ("a cross-site fetch", {**good, "Sec-Fetch-Site": "cross-site"}, "Refused: the request comes from a foreign page."),
        ]
        for what, headers, message in refusals:
            status, answer_headers, body = request(launcher, "POST", call, headers, b"{}")
            expect((status, json.loads(body)), (403, message), f"{what} is refused")
            expect("Access-Control-Allow-Origin" in answer_headers, False, f"{what}: no CORS header")
        status, _, body = request(launcher, "POST", "/api/invoke/nope", good, b"{}")
        expect(json.loads(body), "Unknown command `nope`.", "an unknown command names itself")

        # One launcher per data folder: a second one hands over a fresh address of the first and exits,
        # and a job that writes refuses.
        second = subprocess.run([*runner, str(program), "--no-window"], capture_output=True, text=True, timeout=120,
                                stdin=subprocess.DEVNULL)
        base, _, ticket = second.stdout.strip().partition("/#ticket=")
        expect((second.returncode, base, len(ticket)), (0, launcher.base, 64),
               "a second launcher prints a fresh address of the first and exits")
        expect(launcher.exchange(ticket), launcher.session, "that address opens the first launcher's page")
        refused = subprocess.run([*runner, str(program), "build"], capture_output=True, text=True, timeout=120,
                                 stdin=subprocess.DEVNULL)
        expect((refused.returncode, refused.stderr.splitlines()[-1:]), (1, ["lumo-launcher build: Lumo Launcher is already running."]),
               "build refuses while the launcher runs")
    finally:
        launcher.process.kill()
        launcher.process.wait(timeout=30)
        shutil.rmtree(data, ignore_errors=True)
        errors.seek(0)
        sys.stderr.write(errors.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
