#!/usr/bin/env bash
# The library screen in a window under a private Xvfb, shot through scripts/screenshot: the shared
# rail with the NOXA and VELMO chips in their accents and two rows; COLLECTIONS with the take's
# first bar over 92 % of its 20-point strip; and the sibling apps' entries still in the registry.
# Usage: library_window_test.sh <library_window binary> <screenshot script> <artefact dir>
set -euo pipefail
bin="$1"
screenshot="$2"
out="$3"
mkdir -p "$out"
fail() { echo "library_window_test: $*" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
registry="$XDG_DATA_HOME/quorvane/group.app.quorvane.shared/registry.json"

# scripts/screenshot starts a binary without arguments: one small launcher per shot.
launcher() {
  printf '#!/bin/sh\nexec "%s" %s\n' "$bin" "$1" >"$root/$2"
  chmod +x "$root/$2"
}
launcher "--seed 1" rail
launcher "0" collections

# Pixels of `png` within 4 % of rgb(r,g,b).
count() { convert "$1" -alpha off -fuzz 4% -fill black +opaque "rgb($2)" -fill white -opaque "rgb($2)" \
  -format "%[fx:int(mean*w*h+0.5)]" info:; }

# 1. QUORVANE: two rows, the owner chips in their accents.
TAVREL_BIN="$root/rail" bash "$screenshot" "$out/rail.png" 0.5
noxa=$(count "$out/rail.png" "92,158,235")   # accentNoxa
velmo=$(count "$out/rail.png" "214,166,46")  # accentVelmo
[ "$noxa" -gt 150 ] || fail "no NOXA accent on the rail ($noxa pixels)"
[ "$velmo" -gt 150 ] || fail "no VELMO accent on the rail ($velmo pixels)"
[ "$(jq length "$registry")" -ge 2 ] || fail "the registry lost entries: $(cat "$registry")"

# 2. COLLECTIONS: the take's bars in teal at 75 % over the background; the tallest column is the
# first bar, 92 % of 20 points.
TAVREL_BIN="$root/collections" bash "$screenshot" "$out/collections.png" 0.5
tallest=$(convert "$out/collections.png" -alpha off -fuzz 6% -fill black +opaque "rgb(38,153,142)" \
  -fill white -opaque "rgb(38,153,142)" -colorspace gray txt:- |
  awk -F'[,: ]+' '/#FFFFFF|white/ {n[$1]++} END {m = 0; for (x in n) if (n[x] > m) m = n[x]; print m}')
echo "library_window_test: tallest bar $tallest px"
[ "$tallest" -ge 18 ] && [ "$tallest" -le 19 ] || fail "the first bar is $tallest px high, not 92 % of 20"

# 3. Both sibling owners are still listed after the screen reconciled the library.
owners=$(jq -c '[.[].owner]' "$registry")
echo "library_window_test: owners $owners"
jq -e '[.[].owner] | (index("velmo") != null) and (index("noxa") != null)' "$registry" >/dev/null ||
  fail "the registry lost a sibling's entry: $owners"
echo "library_window_test: passed (pictures in $out)"
