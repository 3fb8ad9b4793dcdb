"""Drives a `lumo-launcher --no-window` through its bridge, for tests and benchmarks."""
import atexit
import http.client
import json
import pathlib
import subprocess
import threading
import urllib.error
import urllib.request


class CommandFailed(Exception):
    pass


class Launcher:
    def __init__(self, program: pathlib.Path, env: dict, extra_args: list = (), runner: list = (), stderr=None):
        """`runner` goes before the program: the emulator a Windows build runs under. `stderr` is where the
        launcher's own error output goes (inherited when None)."""
        self.process = subprocess.Popen([*runner, str(program), "--no-window", *extra_args], stdout=subprocess.PIPE,
                                        stderr=stderr, env=env, text=True)
        atexit.register(self.process.kill)
        first = self.process.stdout.readline().strip()
        self.base, _, self.ticket = first.partition("/#ticket=")
        if not self.ticket:
            raise SystemExit(f"no address line from the launcher: {first!r}")
        self.pid = self.process.pid
        self.session = self.exchange(self.ticket)

    def exchange(self, ticket: str) -> str:
        """The session secret for the start ticket, which the launcher hands out once."""
        request = urllib.request.Request(f"{self.base}/api/session", data=json.dumps({"ticket": ticket}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["session"]

    def headers(self) -> dict:
        return {"X-Lumo-Session": self.session, "Content-Type": "application/json"}

    def call(self, command: str, args: dict = None):
        """The command's JSON result; a failure raises CommandFailed with the launcher's message."""
        request = urllib.request.Request(f"{self.base}/api/invoke/{command}", data=json.dumps(args or {}).encode(),
                                         headers=self.headers())
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as e:
            raise CommandFailed(f"{command}: {json.loads(e.read())}")

    def call_bytes(self, command: str, args: dict = None) -> bytes:
        """The raw bytes a byte-answering command sends; a failure raises CommandFailed."""
        request = urllib.request.Request(f"{self.base}/api/invoke/{command}", data=json.dumps(args or {}).encode(),
                                         headers=self.headers())
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                return answer.read()
        except urllib.error.HTTPError as e:
            raise CommandFailed(f"{command}: {json.loads(e.read())}")

    def listen(self, on_frame):
        """Follows the event stream on a thread, handing each raw line (bytes) of it to `on_frame`."""
        def run():
            host, port = self.base.removeprefix("http://").split(":")
            connection = http.client.HTTPConnection(host, int(port))
            connection.request("GET", "/api/events", headers={"X-Lumo-Session": self.session})
            for raw in connection.getresponse():
                on_frame(raw)
        threading.Thread(target=run, daemon=True).start()

    def use_runtime(self, path: pathlib.Path):
        settings = self.call("get_state")["settings"]
        settings["runtime_override"] = str(path)
        self.call("save_settings", {"settings": settings})

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
