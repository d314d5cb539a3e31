#!/usr/bin/env bash
# The real app started with an hour-long current take: the window comes up while the take is
# still loading (it does not wait for it), and a SIGTERM sent while it loads ends the app, leaving
# the take's file, its row and the current project as they were. Runs under a display and a JACK server of
# its own (scripts/with-servers, which ctest puts before it, else it starts itself under it).
# Usage: long_take_window_test.sh <tavrel binary> <artefact dir>
set -euo pipefail
window_servers=(--display --jack)
. "$(dirname "${BASH_SOURCE[0]}")/app_window_lib.sh" "$@"

private_folders "$root"
id="5B1E7C2A-3D4F-4A6B-8C9D-0E1F2A3B4C5D"
current_take "$id" 3600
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

start_app "$out/app.log"
await '[UI] window "Tavrel" is on screen'
await "[Engine] loading $id.wav: 172800000 frames at 48000 Hz"
terminate_app "SIGTERM did not end the app while the take loaded"
grep -qF "[Engine] loading $id.wav stopped after " "$log" ||
  fail "the load was not stopped part way (a machine this fast needs a longer take): $(tail -5 "$log")"
! grep -qF "is loaded" "$log" || fail "the take finished loading before SIGTERM: $(tail -5 "$log")"
[ "$(stat -c '%s %Y' "$wav")" = "$before" ] || fail "the take's file was touched"
[ "$(cat "$library/index.json")" = "$index_before" ] || fail "the take list changed: $(cat "$library/index.json")"
jq -e --arg id "$id" '."tavrel.currentProjectID" == $id' "$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json" >/dev/null ||
  fail "the current project changed: $(cat "$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json")"
echo "long_take_window_test: passed"
