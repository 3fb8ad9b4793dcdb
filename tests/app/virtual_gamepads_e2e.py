#!/usr/bin/env python3
"""The test-only --virtual-gamepads flag: through the bridge, a virtual controller is plugged in,
listed under its mapping name, pressed, captured, moved and unplugged; without the flag the command
does not exist.

Usage: virtual_gamepads_e2e.py <lumo-launcher>
"""
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testkit"))
import lumo_client  # noqa: E402


def expect(actual, wanted, what: str):
    if actual != wanted:
        raise AssertionError(f"{what}: got {actual!r}, wanted {wanted!r}")
    print(f"ok: {what}")


def fails(launcher, command: str, args: dict) -> str:
    try:
        launcher.call(command, args)
    except lumo_client.CommandFailed as e:
        return str(e)
    return "(succeeded)"


def main() -> int:
    program = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="lumo-virtual-pads-") as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        plain = lumo_client.Launcher(program, env)
        try:
            expect(fails(plain, "virtual_gamepad", {"action": "attach", "name": "Pad"}),
                   "virtual_gamepad: Unknown command `virtual_gamepad`.", "without the flag there is no such command")
        finally:
            plain.stop()

        launcher = lumo_client.Launcher(program, env, extra_args=["--virtual-gamepads"])
        try:
            if launcher.call("list_gamepads"):
                print("skipped: a real controller is connected")
                return 0
            pad = launcher.call("virtual_gamepad", {"action": "attach", "name": "Xbox Wireless Controller"})
            second = launcher.call("virtual_gamepad", {"action": "attach", "name": "DualSense Wireless Controller"})
            launcher.call("virtual_gamepad", {"action": "press", "pad": pad, "input": "South"})
            launcher.call("virtual_gamepad", {"action": "move", "pad": second, "input": "LY", "value": 1})
            listed = launcher.call("list_gamepads")
            expect([(p["slot"], p["name"], p["buttons"]) for p in listed],
                   [(0, "Xbox Wireless Controller", ["South"]), (1, "DualSense Wireless Controller", [])],
                   "both are listed in order with their mapping names and held buttons")
            expect(listed[1]["axes"], [["LX", 0.0], ["LY", 1.0], ["RX", 0.0], ["RY", 0.0]], "a stick pushed up reads LY 1")

            launcher.call("begin_capture")
            launcher.call("virtual_gamepad", {"action": "press", "pad": second, "input": "East"})
            expect(launcher.call("poll_capture"), "East", "a press after begin_capture is captured")
            expect(launcher.call("poll_capture"), None, "and handed out once")

            expect(fails(launcher, "virtual_gamepad", {"action": "press", "pad": pad, "input": "Jump"}),
                   'virtual_gamepad: A virtual controller has no button "Jump".', "an unknown button is refused")
            expect(fails(launcher, "virtual_gamepad", {"action": "press", "pad": 9, "input": "South"}),
                   "virtual_gamepad: No virtual controller 9 is attached.", "an unknown controller is refused")
            launcher.call("virtual_gamepad", {"action": "detach", "pad": pad})
            expect([p["name"] for p in launcher.call("list_gamepads")], ["DualSense Wireless Controller"],
                   "an unplugged controller leaves the list")
        finally:
            launcher.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
