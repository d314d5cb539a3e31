#!/usr/bin/env bash
# The real app started with a FIFO where its current take's WAV should be (another program put
# it there): the window comes up, the take is reported as not loaded and left where it is, and
# SIGTERM still ends the app. Runs under a display and a JACK server of its own
# (scripts/with-servers, which ctest puts before it, else it starts itself under it).
# Usage: fifo_take_window_test.sh <tavrel binary> <artefact dir>
set -euo pipefail
if [ -z "${TAVREL_PRIVATE_DISPLAY:-}" ] || [ "$TAVREL_PRIVATE_DISPLAY" != "${DISPLAY:-}" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/../../scripts/with-servers" --display --jack -- bash "${BASH_SOURCE[0]}" "$@"
fi
bin="$1"
out="$2"
mkdir -p "$out"
fail() { echo "fifo_take_window_test: $*" >&2; exit 1; }
# Each wait has its own allowance: on a loaded machine the steps before it may have taken long.
deadline=0
allow() { deadline=$((SECONDS + ${TAVREL_WINDOW_DEADLINE:-120})); }

pids=()
root=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -9 "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" TAVREL_REDUCE_MOTION=1
id="0F5C2A9E-7B1D-4C3A-9E8F-2D6B4A1C3E5F"
library="$XDG_DATA_HOME/app.quorvane.tavrel/Documents/Library"
mkdir -p "$library" "$XDG_CONFIG_HOME/app.quorvane.tavrel"
echo "{\"tavrel.currentProjectID\": \"$id\"}" >"$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json"
zeros=$(printf '0,%.0s' $(seq 63))0
cat >"$library/index.json" <<JSON
[{"id": "$id", "title": "Take 1", "createdAt": "2026-01-01T10:00:00Z", "durationSec": 1,
  "sampleRate": 48000, "waveform": [$zeros], "wavName": "$id.wav"}]
JSON
mkfifo "$library/$id.wav"

log="$out/app.log"
"$bin" >"$log" 2>&1 &
app=$!
pids+=("$app")
allow
until grep -qF '[UI] window "Tavrel" is on screen' "$log"; do
  [ $SECONDS -lt $deadline ] && kill -0 "$app" 2>/dev/null || fail "the window was not drawn ($log): $(tail -5 "$log")"
  sleep 0.1
done
# The take loads after the first frame: its failure is reported once that load ends.
allow
until grep -qF "[Face] the current take $id.wav could not be loaded (not a regular file)" "$log"; do
  [ $SECONDS -lt $deadline ] && kill -0 "$app" 2>/dev/null || fail "the FIFO was not reported: $(cat "$log")"
  sleep 0.1
done
window=$(xdotool search --sync --name '^Tavrel$' | head -1)
import -window "$window" "$out/window.png"

kill -TERM "$app"
allow
while kill -0 "$app" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "SIGTERM did not end the app"
  sleep 0.1
done
[ -p "$library/$id.wav" ] || fail "the FIFO in the take's place was touched"
jq -e --arg id "$id" 'map(.id) | index($id) != null' "$library/index.json" >/dev/null ||
  fail "the take's row went: $(cat "$library/index.json")"
echo "fifo_take_window_test: passed (window in $out/window.png)"
