#!/usr/bin/env bash
# The guide in the real app under a private Xvfb: the what's-new sheet after an update, GOT IT
# recording the version, no sheet on the next start, and the info overlay's two pages.
# The display and a JACK server are its own (scripts/with-servers, which ctest puts before it,
# else it starts itself under it).
# Usage: guide_window_test.sh <tavrel binary> <diamond still tool> <artefact dir>
set -euo pipefail
if [ -z "${TAVREL_PRIVATE_DISPLAY:-}" ] || [ "$TAVREL_PRIVATE_DISPLAY" != "${DISPLAY:-}" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/with-servers" --display --jack -- bash "${BASH_SOURCE[0]}" "$@"
fi
bin="$1"
still="$2"
out="$3"
mkdir -p "$out"
# Each wait has its own allowance: on a loaded machine the steps before it may have taken long.
deadline=0
allow() { deadline=$((SECONDS + ${TAVREL_SCREENSHOT_DEADLINE:-120})); }

pids=()
cleanup() { for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "guide_window_test: $*" >&2; exit 1; }

config=$(mktemp -d)
trap 'cleanup; rm -rf "$config"' EXIT
prefs="$config/app.quorvane.tavrel"
mkdir -p "$prefs"
echo '{"tavrel.playing": true}' >"$prefs/defaults.json"  # an earlier version ran here
export XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$config/data" TAVREL_REDUCE_MOTION=1

app_pid=""
window=""
start_app() {
  local log="$out/app-$1.log"
  "$bin" >"$log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  allow
  until grep -qF '[UI] window "Tavrel" is on screen' "$log"; do
    [ $SECONDS -lt $deadline ] && kill -0 "$app_pid" 2>/dev/null || fail "the window was not drawn ($log)"
    sleep 0.1
  done
  window=$(xdotool search --sync --name '^Tavrel$' | head -1)
}
stop_app() { kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; }
# The colour at (x, y) of a PNG as "r,g,b" (0…255).
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
is_magenta() { local r g b; IFS=, read -r r g b <<<"$(pixel "$@")"; [ "$r" -gt 200 ] && [ "$g" -lt 40 ] && [ "$b" -gt 90 ] && [ "$b" -lt 160 ]; }
shot() { import -window "$window" "$out/$1.png"; }
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# Frames come on their own while the app waits for events; a click needs one to be drawn.
settle() { xdotool mousemove --window "$window" 1 1; sleep 0.3; }

# 1. The notes are up on the first start after the update; GOT IT is the magenta bar.
start_app first
settle
shot whatsnew
is_magenta "$out/whatsnew.png" 512 730 || fail "no what's-new sheet: $(pixel "$out/whatsnew.png" 512 730)"
click 512 730
allow
until [ "$(jq -r '."tr.whatsnew.lastSeenVersion"' "$prefs/defaults.json" 2>/dev/null)" = "1.0.1" ]; do
  [ $SECONDS -lt $deadline ] || fail "GOT IT did not record the version: $(cat "$prefs/defaults.json")"
  sleep 0.1
done
stop_app

# 2. The next start shows no sheet; the logo opens the overlay, HOW IT WORKS its second page.
start_app second
settle
shot face
is_magenta "$out/face.png" 512 730 && fail "the sheet came back"
click 512 46  # the logo, centred in the face's header
settle
shot overlay-menu
click 512 111
settle
shot overlay-howto
[ "$(compare -metric AE "$out/overlay-menu.png" "$out/overlay-howto.png" null: 2>&1 || true)" != 0 ] ||
  fail "HOW IT WORKS did not change the page"
stop_app

# 3. The still pose renders the same picture every time.
"$still" "$out/diamond-a.png"
"$still" "$out/diamond-b.png"
ae=$(compare -metric AE "$out/diamond-a.png" "$out/diamond-b.png" null: 2>&1 || true)
[ "$ae" = 0 ] || fail "two still diamonds differ by $ae pixels"
echo "guide_window_test: passed (pictures in $out)"
