#!/usr/bin/env bash
# The real app started with a FIFO where its current take's WAV should be (another program put
# it there): the window comes up, the take is reported as not loaded and left where it is, and
# SIGTERM still ends the app. Runs under a display and a JACK server of its own
# (scripts/with-servers, which ctest puts before it, else it starts itself under it).
# Usage: fifo_take_window_test.sh <tavrel binary> <artefact dir>
set -euo pipefail
window_servers=(--display --jack)
. "$(dirname "${BASH_SOURCE[0]}")/app_window_lib.sh" "$@"

private_folders "$root"
id="0F5C2A9E-7B1D-4C3A-9E8F-2D6B4A1C3E5F"
current_take "$id" 1
mkfifo "$library/$id.wav"

start_app "$out/app.log"
await_window
# The take loads after the first frame: its failure is reported once that load ends.
await "[Face] the current take $id.wav could not be loaded (not a regular file)" "the FIFO was not reported"
shoot "$out/window.png"

terminate_app "SIGTERM did not end the app"
[ -p "$library/$id.wav" ] || fail "the FIFO in the take's place was touched"
jq -e --arg id "$id" 'map(.id) | index($id) != null' "$library/index.json" >/dev/null ||
  fail "the take's row went: $(cat "$library/index.json")"
echo "fifo_take_window_test: passed (window in $out/window.png)"
