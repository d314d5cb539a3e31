#!/usr/bin/env bash
# The real app's main window resized from outside (xdotool windowsize, as a user or a window
# manager does), larger, smaller and wider, then in bursts of random sizes with pointer moves:
# after each resize the window shows exactly what the same app drawing only whole frames
# (TAVREL_WHOLE_FRAMES=1) shows at that size, a frame reaches every pixel of it, and neither run
# logs an X error. Runs under a display of its own (scripts/with-servers, which ctest puts before
# it, else it starts itself under it).
# Usage: window_resize_test.sh <tavrel binary> <artefact dir>
set -euo pipefail
window_servers=(--display)
. "$(dirname "${BASH_SOURCE[0]}")/app_window_lib.sh" "$@"
rm -f "$out"/*.png "$out"/*.log
# Within the private display's 1280x800 screen once the window stands at its top left corner.
sizes=("800 800" "480 480" "1200 700")

# Starts the app with a fresh data folder of its own (named $1), drawing whole frames only when
# $1 is "whole"; sets $app, $log and $window.
launch() {
  private_folders "$root/$1"
  local whole=0
  [ "$1" = whole ] && whole=1
  start_app "$out/$1.log" TAVREL_WHOLE_FRAMES=$whole
  await_window
  # Wholly on screen, so that its picture can be read back.
  xdotool windowmove --sync "$window" 0 0
}

# Resizes the window to $1 x $2 and waits until the X server has it at that size.
resize() {
  xdotool windowsize "$window" "$1" "$2"
  allow
  until xwininfo -id "$window" | grep -q "Width: $1\$" && xwininfo -id "$window" | grep -q "Height: $2\$"; do
    [ $SECONDS -lt $deadline ] || fail "the window never became $1x$2"
    sleep 0.1
  done
}

# Pixels that differ between two pictures of one size (the count of a failed compare otherwise).
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# Black pixels in a $2 x $3 picture: the face's ground is not black, a part of the window that no
# frame reached is (Xvfb fills it so).
black() {
  convert -size "$2x$3" xc:black "$out/black.png"
  echo $(($2 * $3 - $(differing "$1" "$out/black.png")))
}

# 1. The reference: whole frames only, each picture taken once two in a row agree.
launch whole
for size in "${sizes[@]}"; do
  read -r w h <<<"$size"
  resize "$w" "$h"
  ref="$out/whole-${w}x${h}.png"
  shoot "$ref"
  allow
  while :; do
    sleep 0.3
    shoot "$out/again.png"
    [ "$(differing "$ref" "$out/again.png")" = "0" ] && break
    [ $SECONDS -lt $deadline ] || fail "the whole-frame window never settled at ${w}x${h}"
    mv "$out/again.png" "$ref"
  done
  [ "$(black "$ref" "$w" "$h")" = "0" ] || fail "no whole frame reached all of the window at ${w}x${h} ($ref)"
done
kill -TERM "$app"
wait "$app" || true

# 2. The app as it runs: each resize shows the reference picture.
launch partial
for size in "${sizes[@]}"; do
  read -r w h <<<"$size"
  resize "$w" "$h"
  shot="$out/partial-${w}x${h}.png"
  allow
  until shoot "$shot" && [ "$(differing "$shot" "$out/whole-${w}x${h}.png")" = "0" ]; do
    [ $SECONDS -lt $deadline ] ||
      fail "after the resize to ${w}x${h} the window differs from a whole frame in $(differing "$shot" "$out/whole-${w}x${h}.png") pixels ($shot)"
    sleep 0.3
  done
done
kill -TERM "$app"
wait "$app" || true

# 3. Bursts of resizes to sizes drawn at random, each with a pointer move, as fast as xdotool sends
# them, over a take that plays (the app draws all the while): Mesa may size the back buffer to a
# size the frame was not laid out for. After each burst a frame reaches all of the window.
private_folders "$root/burst"
id="6A2B8C4D-1E3F-4A5B-9C7D-8E0F1A2B3C4D"
current_take "$id" 1
sox -n -r 48000 -c 2 -b 32 -e floating-point "$library/$id.wav" synth 1 sine 440 vol 0.5
start_app "$out/burst.log"
await_window
await "[Face] the current take $id.wav is loaded" "the take did not load"
xdotool windowmove --sync "$window" 0 0
RANDOM=7
for burst in 0 1 2 3 4 5; do
  for ((i = 0; i < 40; i++)); do
    w=$((480 + RANDOM % 760)) h=$((480 + RANDOM % 300))
    xdotool windowsize "$window" "$w" "$h"
    xdotool mousemove --window "$window" $((RANDOM % w)) $((RANDOM % h))
    # Up to 90 ms apart, so that resizes also land while the app draws a frame.
    sleep "0.0$((RANDOM % 10))"
  done
  read -r w h <<<"${sizes[burst % ${#sizes[@]}]}"
  resize "$w" "$h"
  shot="$out/burst-$burst-${w}x${h}.png"
  allow
  until shoot "$shot" && [ "$(black "$shot" "$w" "$h")" = "0" ]; do
    [ $SECONDS -lt $deadline ] || fail "after burst $burst no frame reached all of the window at ${w}x${h} ($shot)"
    sleep 0.3
  done
done
kill -TERM "$app"
wait "$app" || true
rm -f "$out/again.png" "$out/black.png"

for run in whole partial burst; do
  if grep -F 'X error' "$out/$run.log"; then fail "the $run run logged X errors ($out/$run.log)"; fi
done
echo "window_resize_test: passed (pictures in $out)"
