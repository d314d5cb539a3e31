#!/usr/bin/env bash
# The real app's wave video NAME field under a performer's hands (xdotool as fast as it goes):
# 1. `key ctrl+a BackSpace` and `key ctrl+a type xyz`, 20 times each: select-all acts before the
#    key that follows it at once, every time. The take is titled "XYZ", so the field opens with the
#    picture every edit must end on. Then cut, paste and a word move, each followed by a key.
# 2. The window moved (xdotool windowmove, no window manager) to three places: a click at the
#    field's left end puts the caret before its text, a click just right of the field does not
#    reach it.
# Each edit ends with Return, which leaves the field: its picture then has no blinking caret.
# Runs under a display of its own (scripts/with-servers, which ctest puts before it, else it
# starts itself under it).
# Usage: text_field_window_test.sh <tavrel binary> <artefact dir>
set -euo pipefail
window_servers=(--display)
. "$(dirname "${BASH_SOURCE[0]}")/app_window_lib.sh" "$@"
rm -f "$out"/*.png "$out"/*.log
tries=20

# A one-second take titled "XYZ", its WAV there: the share button works and the wave video sheet
# opens with the take's title as its NAME.
private_folders "$root"
id="3C1E5B7A-2D4F-4A6B-8C9D-0E1F2A3B4C5D"
current_take "$id" 1
sed -i 's/"title": "Take 1"/"title": "XYZ"/' "$library/index.json"
sox -n -r 48000 -c 2 -b 32 -e floating-point "$library/$id.wav" synth 1 sine 440 vol 0.5

start_app "$out/app.log"
await_window
await "[Face] the current take $id.wav is loaded" "the take did not load"
xdotool windowfocus --sync "$window"

# The colour of the window's pixel at $1,$2 as ImageMagick names it.
pixel() { import -window "$window" -crop "1x1+$1+$2" +repage txt:- 2>/dev/null | tail -1 | grep -o 'srgb([0-9,]*)'; }
# Pixels that differ between two pictures of one size (the count of a failed compare otherwise).
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

# The share button, tapped until the share sheet lists WAVE VIDEO (a first tap may go to the
# first-loop toast); then that row. The row's bar is its pink.
read -r width height < <(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}')
card_left=$(((width - 640) / 2)) card_top=$((height - 360))
allow
until [ "$(pixel $((card_left + 20)) $((card_top + 140)))" = "srgb(255,0,128)" ]; do
  [ $SECONDS -lt $deadline ] || fail "the share sheet did not open ($(pixel $((card_left + 20)) $((card_top + 140))))"
  xdotool mousemove --window "$window" 150 45 click 1
  sleep 0.5
done
xdotool mousemove --window "$window" $((card_left + 76)) $((card_top + 140)) click 1

# The NAME field: the rows under the sheet's title outlined across the card's padded width (it
# covers the card's 66th row).
left=$((card_left + 18)) right=$((card_left + 640 - 18 - 1))
ground="srgb(13,17,17)"
allow
until [ "$(pixel "$left" $((card_top + 66)))" != "$ground" ]; do
  [ $SECONDS -lt $deadline ] || fail "the wave video sheet did not open"
  sleep 0.1
done
top=$((card_top + 66))
while [ "$(pixel "$left" $((top - 1)))" != "$ground" ]; do top=$((top - 1)); done
bottom=$top
while [ "$(pixel "$left" $((bottom + 1)))" != "$ground" ]; do bottom=$((bottom + 1)); done
[ $((bottom - top)) -gt 20 ] || fail "no NAME field under the sheet's title ($top..$bottom)"
middle=$(((top + bottom) / 2))
field() { import -window "$window" -crop "$((right - left + 1))x$((bottom - top + 1))+$left+$top" +repage "$1" 2>/dev/null; }
xyz="$out/field-XYZ.png"
field "$xyz"

# Waits until the field shows the picture $1; fails naming $2 and the picture it shows instead.
expect() {
  allow
  until field "$out/field.png" && [ "$(differing "$out/field.png" "$1")" = "0" ]; do
    if [ $SECONDS -ge $deadline ]; then
      cp "$out/field.png" "$out/field-wrong.png"
      fail "$2: the field does not show $(basename "$1") ($out/field-wrong.png)"
    fi
    sleep 0.1
  done
}
# A click on the field at $1 (its left end by default): the field takes the keys after it at once.
click_field() { xdotool mousemove --window "$window" "${1:-$((left + 6))}" "$middle" click 1; }

# 1. Select-all, then a key at once. After BackSpace, End: a selection BackSpace left would be
# typed after, not over.
for ((try = 1; try <= tries; try++)); do
  click_field
  xdotool key ctrl+a BackSpace
  xdotool key End
  xdotool type xyz
  xdotool key Return
  expect "$xyz" "try $try of key ctrl+a BackSpace"
  click_field
  xdotool key ctrl+a type xyz
  xdotool key Return
  expect "$xyz" "try $try of key ctrl+a type xyz"
done

# The picture of QXYZ, typed where the window opened, once three shots over a second agree (a
# blinking caret would not).
click_field
xdotool type q
xdotool key Return
qxyz="$out/field-QXYZ.png"
allow
shots=0
while [ $shots -lt 3 ]; do
  [ $SECONDS -lt $deadline ] || fail "the field never settled after typing Q before XYZ"
  sleep 0.5
  field "$out/shot.png"
  if [ $shots -gt 0 ] && [ "$(differing "$out/shot.png" "$qxyz")" = "0" ]; then
    shots=$((shots + 1))
  else
    mv "$out/shot.png" "$qxyz"
    shots=1
  fi
done
[ "$(differing "$qxyz" "$xyz")" != "0" ] || fail "Q typed at the field's left end did not reach it"

# Cut, paste and a word move, each followed at once by another key.
for ((try = 1; try <= 5; try++)); do
  click_field $((right - 6))
  xdotool key ctrl+Left Delete Return
  expect "$xyz" "try $try of key ctrl+Left Delete"
  click_field
  xdotool key ctrl+a ctrl+x
  xdotool type q
  xdotool key ctrl+v Return
  expect "$qxyz" "try $try of key ctrl+a ctrl+x, type q, key ctrl+v"
done

# 2. The window moved: the field where it shows.
for place in "0 0" "256 32" "64 8"; do
  read -r x y <<<"$place"
  xdotool windowmove --sync "$window" "$x" "$y"
  # The field shows QXYZ: only a click that reaches it lets the keys make it XYZ.
  click_field
  xdotool key ctrl+a type xyz
  xdotool key Return
  expect "$xyz" "a click on the field's left end after the move to $x,$y"
  # Just right of the field: not the field, whose keys go nowhere.
  click_field $((right + 4))
  xdotool type w
  xdotool key Return
  # At the field's left end: the caret before X.
  click_field
  xdotool type q
  xdotool key Return
  expect "$qxyz" "clicks right of the field, then at its left end, after the move to $x,$y"
  import -window "$window" "$out/moved-to-$x-$y.png"
done

# EXPORT stores the name as the take's title: exactly what the field shows.
xdotool mousemove --window "$window" $(((left + right) / 2)) $((card_top + 249)) click 1
allow
until [ "$(jq -r '.[0].title' "$library/index.json")" = "QXYZ" ]; do
  [ $SECONDS -lt $deadline ] || fail "EXPORT did not store QXYZ as the title: $(jq -r '.[0].title' "$library/index.json")"
  sleep 0.1
done

terminate_app "SIGTERM did not end the app"
rm -f "$out/field.png" "$out/shot.png"
echo "text_field_window_test: passed (pictures in $out)"
