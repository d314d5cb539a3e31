# Shared by the shell tests that run the real app in a window. Sourced first, with the test's
# arguments: the app ($bin) and the artefact folder ($out); the test names the servers it runs
# under in $window_servers (scripts/with-servers options), and when it is not under them yet (ctest
# puts them before it) it starts again under them here. The test's own name, for its failure
# lines, is its file name.
if [ -z "${TAVREL_PRIVATE_DISPLAY:-}" ] || [ "$TAVREL_PRIVATE_DISPLAY" != "${DISPLAY:-}" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/../../scripts/with-servers" "${window_servers[@]}" -- bash "$0" "$@"
fi
bin="$1"
out="$2"
mkdir -p "$out"
# Without animations every frame of a screen is the same picture.
export TAVREL_REDUCE_MOTION=1
window_test=$(basename "$0" .sh)
fail() { echo "$window_test: $*" >&2; exit 1; }
# Each wait has its own allowance: on a loaded machine the steps before it may have taken long.
deadline=0
allow() { deadline=$((SECONDS + ${TAVREL_WINDOW_DEADLINE:-120})); }

# Everything the test starts is killed, last first, and its private folders removed on exit.
pids=()
root=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -9 "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

# Gives the app fresh data and config folders of its own under $1.
private_folders() {
  export XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
}

# Makes the take $1 (lasting $2 seconds, its WAV not written) the one library row and the current
# project; sets $library, the folder its WAV belongs in.
current_take() {
  library="$XDG_DATA_HOME/app.quorvane.tavrel/Documents/Library"
  mkdir -p "$library" "$XDG_CONFIG_HOME/app.quorvane.tavrel"
  echo "{\"tavrel.currentProjectID\": \"$1\"}" >"$XDG_CONFIG_HOME/app.quorvane.tavrel/defaults.json"
  local zeros
  zeros=$(printf '0,%.0s' $(seq 63))0
  cat >"$library/index.json" <<JSON
[{"id": "$1", "title": "Take 1", "createdAt": "2026-01-01T10:00:00Z", "durationSec": $2,
  "sampleRate": 48000, "waveform": [$zeros], "wavName": "$1.wav"}]
JSON
}

# Starts the app logging to $1, with the environment settings that follow (VAR=value); sets $app
# and $log.
start_app() {
  log="$1"
  shift
  # Emptied before the app starts: the redirection below runs in the child, and until then a
  # wait could read an earlier run's log from the artefact folder.
  : >"$log"
  env "$@" "$bin" >"$log" 2>&1 &
  app=$!
  pids+=("$app")
}

# Waits for a line holding $1 in the app's log while the app runs; fails with $2 (by default
# that the line never came) and the log's last lines.
await() {
  allow
  until grep -qF "$1" "$log"; do
    [ $SECONDS -lt $deadline ] && kill -0 "$app" 2>/dev/null || fail "${2:-no \"$1\"} ($log): $(tail -5 "$log")"
    sleep 0.05
  done
}

# Waits for the app's window to be drawn and sets $window.
await_window() {
  await '[UI] window "Tavrel" is on screen' "the window was not drawn"
  window=$(xdotool search --sync --pid "$app" --name '^Tavrel$' | head -1)
}

# Sends the app SIGTERM and waits for it to end; fails with $1 when it does not.
terminate_app() {
  kill -TERM "$app"
  allow
  while kill -0 "$app" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "$1"
    sleep 0.1
  done
  wait "$app" || true
}

# A picture of the window in $1.
shoot() { import -window "$window" "$1" 2>/dev/null; }
