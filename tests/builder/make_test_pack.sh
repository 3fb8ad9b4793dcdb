#!/bin/sh
# Makes a builder pack for tests: the given native builder, and a toolchain whose programs are the
# system's own (Python linked with its standard library, cmake and ninja behind small wrappers).
# Usage: make_test_pack.sh <native-builder folder> <pack folder>
set -eu
builder=$1
pack=$2
# The system's interpreter itself, not a version manager's wrapper script that would pick another.
if [ -x /usr/bin/python3 ]; then python=$(readlink -f /usr/bin/python3); else python=$(readlink -f "$(command -v python3)"); fi
version=$("$python" -c 'import sys; print(f"python{sys.version_info[0]}.{sys.version_info[1]}")')
stdlib=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')

rm -rf "$pack"
mkdir -p "$pack/toolchain/python/bin" "$pack/toolchain/python/lib" "$pack/toolchain/bin" \
         "$pack/deps/sdl2-src" "$pack/deps/tomlplusplus-src" "$pack/deps/glad-src"
cp -R "$builder" "$pack/native-builder"
mkdir -p "$pack/native-builder/vendor/Kestrel"
echo 0000000000000000000000000000000000000000 > "$pack/native-builder/vendor/Kestrel/PINNED_COMMIT"
# PYTHONHOME points here, so the interpreter finds its standard library below it.
ln -s "$python" "$pack/toolchain/python/bin/python3"
ln -s "$stdlib" "$pack/toolchain/python/lib/$version"
for tool in cmake ninja; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\necho "[toolchain] %s from the pack" >&2\nexec "%s" "$@"\n' "$tool" "$real" > "$pack/toolchain/bin/$tool"
  chmod +x "$pack/toolchain/bin/$tool"
done
