"""Stage 2 of the stand-in build: compiles and links the game with CMake and Ninja from PATH.

With resume the build folder of an earlier run is reused, so a second build only recompiles what
changed; without it the folder starts empty. A builder shipped to players' PCs, which have no
compiler, carries the game already built in prebuilt/PogoNative.exe beside the sources, and the
build installs that.
"""
import pathlib
import re
import shutil
import subprocess

NINJA_STEP = re.compile(r"^\[(\d+)/(\d+)\]")


class StageError(Exception):
    pass


def tool(name: str) -> str:
    found = shutil.which(name)
    if not found:
        raise StageError(f"{name} was not found on PATH")
    return found


def stream(command: list, say, progress=None) -> int:
    """Runs a command, passing each of its output lines on as it comes."""
    say("[builder] running " + " ".join(command))
    try:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
    except OSError as e:
        raise StageError(f"cannot start {command[0]}: {e}")
    with process.stdout:
        for raw in process.stdout:
            line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
            say(line)
            match = NINJA_STEP.match(line)
            if match and progress:
                done, total = int(match.group(1)), int(match.group(2))
                progress(10 + 85 * done // max(total, 1), f"Compiling ({done}/{total})")
    return process.wait()


def prebuilt(source: pathlib.Path) -> pathlib.Path:
    return source.parent / "prebuilt" / "PogoNative.exe"


def run(source: pathlib.Path, work: pathlib.Path, *, jobs: int, resume: bool, say, progress) -> pathlib.Path:
    if prebuilt(source).is_file():
        progress(10, "Using the prebuilt game")
        say(f"[builder] no compiler needed: installing {prebuilt(source)}")
        return prebuilt(source)
    cmake = tool("cmake")
    ninja = tool("ninja")
    if not (source / "CMakeLists.txt").is_file():
        raise StageError(f"the game sources are missing from {source}")
    if work.exists() and not resume:
        shutil.rmtree(work)
    if not (work / "build.ninja").is_file():
        progress(8, "Configuring")
        code = stream([cmake, "-S", str(source), "-B", str(work), "-G", "Ninja",
                       f"-DCMAKE_MAKE_PROGRAM={ninja}", "-DCMAKE_BUILD_TYPE=Release"], say)
        if code != 0:
            raise StageError(f"configuring the game failed (cmake exit code {code})")
    progress(10, "Compiling")
    code = stream([ninja, "-C", str(work), "-j", str(jobs)], say, progress)
    if code != 0:
        raise StageError(f"compiling the game failed (ninja exit code {code})")
    built = work / "PogoNative.exe"
    if not built.is_file():
        raise StageError(f"the build produced no {built.name}")
    return built
