#!/usr/bin/env bash
# The real app started with an hour-long current take: the window comes up while the take is
# still loading (it does not wait for it), and a SIGTERM sent while it loads ends the app, leaving
# the take's file, its row and the current project as they were. Runs under a display and a JACK server of
# its own (scripts/with-servers, which ctest puts before it, else it starts itself under it).
# Usage: long_take_window_test.sh <tavrel binary> <artefact dir>
set -euo pipefail
if [ -z "${TAVREL_PRIVATE_DISPLAY:-}" ] || [ "$TAVREL_PRIVATE_DISPLAY" != "${DISPLAY:-}" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/../../scripts/with-servers" --display --jack -- bash "${BASH_SOURCE[0]}" "$@"
fi
bin="$1"
out="$2"
mkdir -p "$out"
fail() { echo "long_take_window_test: $*" >&2; exit 1; }
# Each wait has its own allowance: on a loaded machine the steps before it may have taken long.
deadline=0
allow() { deadline=$((SECONDS + ${TAVREL_WINDOW_DEADLINE:-120})); }
# Waits for a line holding $1 in the app's log while the app runs.
await() {
  allow
  until grep -qF "$1" "$log"; do
    [ $SECONDS -lt $deadline ] && kill -0 "$app" 2>/dev/null || fail "no \"$1\" in $log: $(tail -5 "$log")"
    sleep 0.05
  done
}

pids=()
root=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -9 "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" TAVREL_REDUCE_MOTION=1
id="5B1E7C2A-3D4F-4A6B-8C9D-0E1F2A3B4C5D"
library="$XDG_DATA_HOME/app.quorvane.tavrel/Documents/Library"
mkdir -p "$library" "$XDG_CONFIG_HOME/app.quorvane.tavrel"
echo "{\"tavrel.currentProjectID\": \"$id\"}" >"$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json"
zeros=$(printf '0,%.0s' $(seq 63))0
cat >"$library/index.json" <<JSON
[{"id": "$id", "title": "Take 1", "createdAt": "2026-01-01T10:00:00Z", "durationSec": 3600,
  "sampleRate": 48000, "waveform": [$zeros], "wavName": "$id.wav"}]
JSON
# An hour of 16-bit stereo at 48000 Hz, as a sparse file: silence that takes no disk.
le32() { printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
data=$((3600 * 48000 * 4))
wav="$library/$id.wav"
{
  printf 'RIFF'; le32 $((36 + data)); printf 'WAVEfmt '; le32 16
  printf '\x01\x00\x02\x00'; le32 48000; le32 192000; printf '\x04\x00\x10\x00'
  printf 'data'; le32 $data
} >"$wav"
truncate -s $((44 + data)) "$wav"
before=$(stat -c '%s %Y' "$wav")
index_before=$(cat "$library/index.json")

log="$out/app.log"
"$bin" >"$log" 2>&1 &
app=$!
pids+=("$app")
await '[UI] window "Tavrel" is on screen'
await "[Engine] loading $id.wav: 172800000 frames at 48000 Hz"
kill -TERM "$app"
allow
while kill -0 "$app" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "SIGTERM did not end the app while the take loaded"
  sleep 0.1
done
wait "$app" || true
grep -qF "[Engine] loading $id.wav stopped after " "$log" ||
  fail "the load was not stopped part way (a machine this fast needs a longer take): $(tail -5 "$log")"
! grep -qF "is loaded" "$log" || fail "the take finished loading before SIGTERM: $(tail -5 "$log")"
[ "$(stat -c '%s %Y' "$wav")" = "$before" ] || fail "the take's file was touched"
[ "$(cat "$library/index.json")" = "$index_before" ] || fail "the take list changed: $(cat "$library/index.json")"
jq -e --arg id "$id" '."tavrel.currentProjectID" == $id' "$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json" >/dev/null ||
  fail "the current project changed: $(cat "$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json")"
echo "long_take_window_test: passed"
