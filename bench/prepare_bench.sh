#!/usr/bin/env bash
# Preparing a 2 GiB demo-style disc (ISO and RVZ) against `cat image > /dev/null` plus a plain
# `cp` of the same file on the same disk, in the same run; peak memory of the preparation. The
# preparation flushes its files before the ready marker, so it is also set against `cp` + `sync -f`.
# Usage: bench/prepare_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build="$1"
work="${2:-${TMPDIR:-/tmp}/lumo-prepare-bench}"
bench="$build/bench/bench_prepare"
dolphin=/usr/games/dolphin-tool
mkdir -p "$work"
[ -f "$work/demo.iso" ] || "$bench" --make "$work/demo.iso" 2
if [ -x "$dolphin" ] && [ ! -f "$work/demo.rvz" ]; then
  HOME="$work/home" "$dolphin" convert -u "$work/user" -i "$work/demo.iso" -o "$work/demo.rvz" -f rvz -c zstd -l 5 -b 131072
fi

measure() {  # median of three: "<seconds> <max RSS KiB>"
  local runs=()
  for _ in 1 2 3; do
    rm -rf "$work/data" "$work/copy"
    if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/err"; then
      echo "failed: $* ($(tail -1 "$work/err"))" >&2
      exit 1
    fi
    runs+=("$(cat "$work/time")")
  done
  rm -rf "$work/data" "$work/copy"
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

for image in demo.iso demo.rvz; do
  [ -f "$work/$image" ] || continue
  cat "$work/$image" > /dev/null
  read -r cat_s _ <<< "$(measure cat "$work/$image")"
  read -r cp_s _ <<< "$(measure cp "$work/demo.iso" "$work/copy")"
  read -r sync_s _ <<< "$(measure sh -c "cp '$work/demo.iso' '$work/copy' && sync -f '$work/copy'")"
  read -r prep_s prep_kb <<< "$(measure env XDG_DATA_HOME="$work/data" "$bench" --prepare "$work/$image")"
  awk -v n="$image" -v p="$prep_s" -v k="$prep_kb" -v c="$cat_s" -v y="$cp_s" -v z="$sync_s" 'BEGIN {
    printf "prepare %-9s %6.2f s (peak %5.1f MiB)   cat + cp %6.2f s   ratio %.2f   cat + cp + sync %6.2f s   ratio %.2f\n",
           n, p, k / 1024, c + y, p / (c + y), c + z, p / (c + z) }'
done
