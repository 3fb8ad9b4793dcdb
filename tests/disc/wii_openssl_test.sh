#!/usr/bin/env bash
# The Wii partition layer against an independent AES implementation: the disc author writes a Wii
# disc whose partition clusters are left in the clear, `openssl enc` encrypts every cluster as a
# console disc is encrypted, and the reader must give back every file unchanged.
set -euo pipefail
author="$1"; dump="$2"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
common=0f1e2d3c4b5a69788796a5b4c3d2e1f0
printf '%s' "$common" | xxd -r -p > "$work/common-key.bin"

mkdir -p "$work/tree/sub"
seq 1 20000 > "$work/tree/numbers.txt"
head -c 100000 /dev/zero | openssl enc -aes-128-ctr -K "$common" -iv 00000000000000000000000000000000 > "$work/tree/sub/noise.bin"
"$author" --wii --key "$common" --no-encrypt --files "$work/tree" "$work/disc.iso"

img="$work/disc.iso"
part=$((0x50000))
hexat() { xxd -s "$1" -l "$2" -p "$img" | tr -d '\n'; }
title_id=$(hexat $((part + 0x1DC)) 8)
wrapped=$(hexat $((part + 0x1BF)) 16)
title_key=$(printf '%s' "$wrapped" | xxd -r -p |
  openssl enc -d -aes-128-cbc -nopad -K "$common" -iv "${title_id}0000000000000000" | xxd -p | tr -d '\n')
data=$((part + (0x$(hexat $((part + 0x2B8)) 4) << 2)))
size=$((0x$(hexat $((part + 0x2BC)) 4) << 2))
clusters=$((size / 0x8000))

for ((i = 0; i < clusters; i++)); do
  at=$((data + i * 0x8000))
  dd if="$img" of="$work/h" iflag=skip_bytes,count_bytes skip=$at count=$((0x400)) status=none
  dd if="$img" of="$work/d" iflag=skip_bytes,count_bytes skip=$((at + 0x400)) count=$((0x7C00)) status=none
  openssl enc -aes-128-cbc -nopad -K "$title_key" -iv 00000000000000000000000000000000 -in "$work/h" -out "$work/he"
  iv=$(xxd -s $((0x3D0)) -l 16 -p "$work/he")
  openssl enc -aes-128-cbc -nopad -K "$title_key" -iv "$iv" -in "$work/d" -out "$work/de"
  cat "$work/he" "$work/de" | dd of="$img" oflag=seek_bytes seek=$at conv=notrunc status=none
done

# Without the key the reader says what is missing; with it every file matches.
if "$dump" "$img" > /dev/null 2> "$work/err"; then echo "read without a key"; exit 1; fi
grep -q "needs the Wii common key" "$work/err"
"$dump" "$img" "$work/common-key.bin" | grep '  files/' | sed 's|  files/|  |' | LC_ALL=C sort -k2 > "$work/got"
(cd "$work/tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) > "$work/want"
diff "$work/want" "$work/got"
echo "Wii partition read back through openssl-encrypted clusters: $clusters clusters, $(wc -l < "$work/want") files"
