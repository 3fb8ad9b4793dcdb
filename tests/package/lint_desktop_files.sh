#!/usr/bin/env bash
# What the desktop and the package tools read about the launcher, checked with their own tools:
#   lint_desktop_files.sh appstream FILE VERSION   AppStream metainfo, its newest release VERSION
#   lint_desktop_files.sh desktop FILE             desktop entry
#   lint_desktop_files.sh manual FILE VERSION      manual page, its header naming VERSION
# Any warning fails, not only errors.
set -euo pipefail
kind=$1 file=$2 version=${3:-}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

case "$kind" in
  appstream)
    # Strict: infos fail too. The one accepted is the hyphen in the ID, which is the desktop
    # entry's name and is not ours to change.
    if ! appstreamcli validate --no-net --strict --override=cid-contains-hyphen=pedantic "$file" >"$out" 2>&1; then
      cat "$out"; echo "appstreamcli refuses $file"; exit 1
    fi
    # The first release listed is the newest; it must be the version being built.
    newest=$(grep -o '<release [^>]*version="[^"]*"' "$file" | head -n 1 | sed 's/.*version="\([^"]*\)"/\1/')
    if [ "$newest" != "$version" ]; then
      echo "$file: the newest release is '$newest', but this is version $version"; exit 1
    fi
    ;;
  desktop)
    desktop-file-validate "$file" >"$out" 2>&1 || true
    if grep -qE '(error|warning):' "$out"; then
      cat "$out"; echo "desktop-file-validate refuses $file"; exit 1
    fi
    ;;
  manual)
    # -ww: every warning groff knows; -z: render without output.
    LC_ALL=C.UTF-8 groff -man -ww -z "$file" >"$out" 2>&1
    if [ -s "$out" ]; then
      cat "$out"; echo "groff warns about $file"; exit 1
    fi
    if ! head -n 1 "$file" | grep -qF "\"Lumo Launcher $version\""; then
      echo "$file: the .TH line does not name Lumo Launcher $version"; exit 1
    fi
    ;;
  *) echo "lint_desktop_files.sh: unknown kind '$kind'" >&2; exit 2 ;;
esac
echo "$kind: $file is clean"
