#!/usr/bin/env bash
# `lumo-launcher verify` of a 2 GiB demo-style preparation against `cmp` of the same files in the same
# run: each prepared file against its bytes in the image (cmp -i OFFSET:0 -n SIZE). Both read the
# same 2 x 2 GiB from a warm page cache; medians of five.
# Usage: bench/verify_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build="$1"
work="${2:-${TMPDIR:-/tmp}/lumo-verify-bench}"
bench="$build/bench/bench_prepare"
launcher="$build/app/lumo-launcher"
mkdir -p "$work"
[ -f "$work/demo.iso" ] || "$bench" --make "$work/demo.iso" 2
export XDG_DATA_HOME="$work/data"
game="$work/data/net.kitehollow.lumo-launcher/game/SKQP4Z"
[ -f "$game/.pogo-launcher-ready" ] || "$launcher" prepare "$work/demo.iso" > /dev/null
"$bench" --plan "$work/demo.iso" > "$work/plan"
cat > "$work/cmp-all" <<SCRIPT
#!/usr/bin/env bash
set -e
while read -r offset size path; do cmp -i "\$offset:0" -n "\$size" "$work/demo.iso" "$game/files/\$path"; done < "$work/plan"
SCRIPT
chmod +x "$work/cmp-all"

measure() {  # median seconds of five runs
  local runs=()
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e" -o "$work/time" "$@" > /dev/null 2> "$work/err" || { echo "failed: $* ($(tail -1 "$work/err"))" >&2; exit 1; }
    runs+=("$(cat "$work/time")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

"$work/cmp-all" && "$launcher" verify > /dev/null  # warm the page cache for both
cmp_s="$(measure "$work/cmp-all")"
verify_s="$(measure "$launcher" verify)"
bytes="$(awk '{ s += $2 } END { print s }' "$work/plan")"
awk -v v="$verify_s" -v c="$cmp_s" -v b="$bytes" 'BEGIN {
  printf "verify %6.2f s (%.0f MiB/s)   cmp %6.2f s   ratio %.2f (target 1.20)\n", v, b / v / 1048576, c, v / c }'
