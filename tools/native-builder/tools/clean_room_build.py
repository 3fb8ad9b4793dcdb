#!/usr/bin/env python3
"""Stand-in for the native builder's entry point: builds PogoNative.exe from a prepared main.dol.

It takes the launcher's command line, checks that the launcher expects this builder's revision, then
compiles the stand-in game kept in this builder's own `game` folder with CMake, Ninja and the C++
compiler found on PATH, and records the build in runtime-build.json beside the executable.

Output: the compiler's own lines, and "@progress|<percent>|<description>" lines the launcher shows as
a progress bar. Exit code 0 means PogoNative.exe and its record are in place; anything else is a
failed build with a line saying why.

For tests, LUMO_STAND_IN_BUILDER may hold comma-separated steps that change what happens:
  exit:N        stop with exit code N before compiling
  sleep:MS      wait MS milliseconds before starting
  no-exe        finish with exit code 0 without writing the executable
  revision:TEXT record TEXT as the builder revision in runtime-build.json
  lines:N       print N filler lines before compiling
  kill:N        end itself with signal N before compiling
  progress:TEXT print "@progress|TEXT" as it stands (TEXT may hold "|"), for the page's progress bar;
                progress steps in a row are printed in one write, so they reach the launcher together
"""
import argparse
import hashlib
import json
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from stages import link, recompile  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
BAD_INPUT_EXIT = 2


class BuildError(Exception):
    pass


def say(line: str) -> None:
    print(line, flush=True)


def progress(percent: int, description: str) -> None:
    say(f"@progress|{percent}|{description}")


def canonical_digest(patchset: dict) -> str:
    """The identity digest: compact JSON of the inputs sorted by path, then revision and schema."""
    def text(value: str) -> str:
        return json.dumps(value, ensure_ascii=False)

    inputs = sorted(patchset["required_inputs"].items(), key=lambda item: item[0].encode("utf-8"))
    body = ",".join(f"{text(path)}:{text(digest)}" for path, digest in inputs)
    canonical = (f'{{"required_inputs":{{{body}}},"revision":{text(patchset["revision"])},'
                 f'"schema_version":{int(patchset["schema_version"])}}}')
    return hashlib.sha256(canonical.encode("utf-8")).hexdigest()


def read_own_record() -> dict:
    path = ROOT / "builder-revision.json"
    try:
        record = json.loads(path.read_text(encoding="utf-8"))
        revision = record["revision"]
        schema = record["schema_version"]
        inputs = record["required_inputs"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise BuildError(f"this builder's builder-revision.json cannot be read ({e}); reinstall the builder")
    if not isinstance(revision, str) or not isinstance(schema, int) or not isinstance(inputs, dict):
        raise BuildError("this builder's builder-revision.json is damaged; reinstall the builder")
    return record


def file_sha256(path: pathlib.Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write_atomic(path: pathlib.Path, data: bytes, mode: int = 0o644) -> None:
    temp = path.with_name(f".{path.name}.tmp-{os.getpid()}")
    with open(temp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(temp, mode)
    os.replace(temp, path)


def test_steps() -> list:
    text = os.environ.get("LUMO_STAND_IN_BUILDER", "")
    steps = []
    for step in filter(None, (s.strip() for s in text.split(","))):
        name, _, value = step.partition(":")
        steps.append((name, value))
    return steps


def report_invocation(args: argparse.Namespace) -> None:
    # What the launcher handed over, so its tests can compare argument lists and environments.
    say("[builder] args " + json.dumps(sys.argv, ensure_ascii=False))
    say("[builder] cwd " + os.getcwd())
    say("[builder] python " + sys.executable)
    say(f"[builder] utf8 mode {sys.flags.utf8_mode}")
    for name in ("PATH", "PYTHONHOME", "PYTHONPATH"):
        value = os.environ.get(name)
        say(f"[builder] env {name}=" + value if value is not None else f"[builder] env {name} unset")
    if args.deps:
        say("[builder] deps " + args.deps)


def build(args: argparse.Namespace) -> int:
    steps = test_steps()
    report_invocation(args)
    progress(1, "Checking the builder")
    record = read_own_record()
    if args.expected_builder_revision != record["revision"]:
        raise BuildError(f"the launcher expects builder revision {args.expected_builder_revision}, "
                         f"but this builder is revision {record['revision']}")
    if args.jobs < 1:
        raise BuildError(f"--jobs must be at least 1, not {args.jobs}")

    recorded_revision = record["revision"]
    # Progress steps in a row go out in one write: however slow this machine, they arrive in one batch.
    pending = []
    for name, value in steps:
        if name != "progress" and pending:
            say("\n".join(pending))
            pending.clear()
        if name == "sleep":
            time.sleep(int(value) / 1000)
        elif name == "lines":
            for i in range(int(value)):
                say(f"[builder] filler line {i + 1}")
        elif name == "exit":
            say(f"[builder] stopping with exit code {value} as asked")
            return int(value)
        elif name == "kill":
            os.kill(os.getpid(), int(value))
        elif name == "revision":
            recorded_revision = value
        elif name == "progress":
            pending.append("@progress|" + value)
    if pending:
        say("\n".join(pending))

    dest = pathlib.Path(args.dest)
    dol = pathlib.Path(args.dol)
    progress(5, "Reading main.dol")
    dol_sha256 = recompile.run(dol, dest / "storage" / "recomp")

    executable = dest / "storage" / "toolchain" / "PogoNative.exe"
    built = link.run(ROOT / "game", dest / "storage" / "work", jobs=args.jobs, resume=args.resume, say=say,
                     progress=progress)
    if any(name == "no-exe" for name, _ in steps):
        say("[builder] leaving out PogoNative.exe as asked")
        return 0

    progress(97, "Installing PogoNative.exe")
    executable.parent.mkdir(parents=True, exist_ok=True)
    write_atomic(executable, built.read_bytes(), 0o755)
    record_text = json.dumps({
        "dol_sha256": dol_sha256,
        "builder_revision": recorded_revision,
        "builder_inputs": canonical_digest(record),
        "executable_sha256": file_sha256(executable),
    }, indent=2) + "\n"
    write_atomic(executable.parent / "runtime-build.json", record_text.encode("utf-8"))
    progress(100, "Build complete")
    say(f"[builder] wrote {executable}")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description="Builds PogoNative.exe from a prepared main.dol.")
    parser.add_argument("--dest", required=True, help="build folder")
    parser.add_argument("--dol", required=True, help="the prepared game's sys/main.dol")
    parser.add_argument("--resume", action="store_true", help="reuse earlier work in the build folder")
    parser.add_argument("--expected-builder-revision", required=True, help="revision the launcher expects")
    parser.add_argument("--jobs", type=int, default=4, help="parallel compile jobs")
    parser.add_argument("--reuse-deps", action="store_true", help="reuse built libraries")
    parser.add_argument("--deps", help="library sources of the builder pack")
    args = parser.parse_args()
    try:
        return build(args)
    except (BuildError, link.StageError, recompile.StageError) as e:
        print(f"clean_room_build: {e}", file=sys.stderr, flush=True)
        return BAD_INPUT_EXIT
    except OSError as e:
        print(f"clean_room_build: {e}", file=sys.stderr, flush=True)
        return BAD_INPUT_EXIT


if __name__ == "__main__":
    sys.exit(main())
