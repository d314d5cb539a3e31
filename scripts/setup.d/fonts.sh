#!/usr/bin/env bash
# Installs the brand fonts (WOFF files from npm) into .deps/fonts, where the app looks for them.
# Idempotent and offline-safe: skips when the files are already there; a failed download is
# reported and the app falls back to DejaVu.
set -uo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
dest="$root/.deps/fonts"
want=(
  "node_modules/@fontsource/finlandica/files/finlandica-latin-500-normal.woff"
  "node_modules/@fontsource/finlandica/files/finlandica-latin-600-normal.woff"
  "node_modules/@fontsource/micro-5/files/micro-5-latin-400-normal.woff"
  "node_modules/@fontsource/finlandica/files/finlandica-latin-400-normal.woff"
  "node_modules/@fontsource/finlandica/files/finlandica-latin-700-normal.woff"
)
have=1
for f in "${want[@]}"; do [ -e "$dest/$f" ] || have=0; done
[ "$have" -eq 1 ] && exit 0

if ! command -v npm >/dev/null; then
  echo "fonts: npm not found; the app will fall back to DejaVu" >&2
  exit 0
fi
mkdir -p "$dest"
[ -e "$dest/package.json" ] || echo '{ "name": "tavrel-fonts", "private": true }' >"$dest/package.json"
if ! npm install --prefix "$dest" --no-audit --no-fund --no-update-notifier --loglevel=error \
     @fontsource/micro-5 @fontsource/finlandica >/dev/null; then
  echo "fonts: npm install failed; the app will fall back to DejaVu" >&2
fi
exit 0
