#!/usr/bin/env bash
# Disc reading throughput and memory on 2 GiB images, each against a baseline from the same run:
#   GameCube-layout ISO: every file read by the reader vs `cat image` and vs `wit extract`;
#   Wii-layout encrypted ISO: reader vs `cat image`;
#   RVZ (Zstandard): reader vs `dolphin-tool convert -f iso` of the same image.
# Images are read from the page cache after a warm-up read, so `cat` is the memory-speed limit.
# Usage: bench/disc_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build="$1"
work="${2:-${TMPDIR:-/tmp}/lumo-disc-bench}"
author="$build/tools/disc_author/lumo-disc-author"
dump="$build/tools/disc_dump/lumo-disc-dump"
dolphin=/usr/games/dolphin-tool
mkdir -p "$work"
key=0f1e2d3c4b5a69788796a5b4c3d2e1f0
printf '%s' "$key" | xxd -r -p > "$work/common-key.bin"
files=64 size=$((32 << 20))  # 2 GiB of file data

[ -f "$work/gc.iso" ] || "$author" --synthetic "$files:$size" "$work/gc.iso"
[ -f "$work/wii.iso" ] || "$author" --wii --key "$key" --synthetic "$files:$size" "$work/wii.iso"
if [ -x "$dolphin" ] && [ ! -f "$work/gc.rvz" ]; then
  HOME="$work/home" "$dolphin" convert -u "$work/user" -i "$work/gc.iso" -o "$work/gc.rvz" -f rvz -c zstd -l 5 -b 131072
fi

# Median of three runs: prints "<seconds> <max RSS KiB>".
measure() {
  local runs=()
  for _ in 1 2 3; do
    if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/err"; then
      echo "failed: $* ($(tail -1 "$work/err"))" >&2
      exit 1
    fi
    runs+=("$(cat "$work/time")")
    rm -rf "$work/extract" "$work/out.iso"
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}
# The same from disk: the page cache is emptied before each run (root only; skipped otherwise).
measure_cold() {
  local runs=()
  for _ in 1 2 3; do
    sync
    echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || return 1
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1 || return 1
    runs+=("$(cat "$work/time")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
report() {  # name reader baseline-name baseline
  local rs rm bs
  read -r rs rm <<< "$2"; read -r bs _ <<< "$4"
  printf '%-34s reader %6.2f s (peak %6.1f MiB)   %-24s %6.2f s   ratio %s\n' "$1" "$rs" "$(awk -v k="$rm" 'BEGIN{print k/1024}')" "$3" "$bs" "$(ratio "$rs" "$bs")"
}

cat "$work/gc.iso" "$work/wii.iso" > /dev/null
gc_cat=$(measure cat "$work/gc.iso")
gc_read=$(measure "$dump" --read "$work/gc.iso")
report "GameCube ISO, 2 GiB" "$gc_read" "cat" "$gc_cat"
if command -v wit > /dev/null; then
  gc_wit=$(measure wit extract -q "$work/gc.iso" "$work/extract")
  report "GameCube ISO, 2 GiB" "$gc_read" "wit extract" "$gc_wit"
fi
if cold_cat=$(measure_cold cat "$work/gc.iso") && cold_read=$(measure_cold "$dump" --read "$work/gc.iso"); then
  report "GameCube ISO, 2 GiB, from disk" "$cold_read" "cat (from disk)" "$cold_cat"
  cold_cat=$(measure_cold cat "$work/wii.iso")
  cold_read=$(measure_cold "$dump" --read "$work/wii.iso" "$work/common-key.bin")
  report "Wii encrypted ISO, from disk" "$cold_read" "cat (from disk)" "$cold_cat"
fi
cat "$work/gc.iso" "$work/wii.iso" > /dev/null
wii_cat=$(measure cat "$work/wii.iso")
wii_read=$(measure "$dump" --read "$work/wii.iso" "$work/common-key.bin")
report "Wii encrypted ISO, 2 GiB" "$wii_read" "cat" "$wii_cat"
if [ -f "$work/gc.rvz" ]; then
  cat "$work/gc.rvz" > /dev/null
  rvz_read=$(measure "$dump" --read "$work/gc.rvz")
  rvz_dolphin=$(measure env HOME="$work/home" "$dolphin" convert -u "$work/user" -i "$work/gc.rvz" -o "$work/out.iso" -f iso)
  report "RVZ (zstd) of the GameCube ISO" "$rvz_read" "dolphin-tool -f iso" "$rvz_dolphin"
fi
