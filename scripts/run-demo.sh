#!/usr/bin/env bash
# `make run`: the dev server on http://localhost:5173 and the app on the demo web app.
# Without a display the app runs under Xvfb and a screenshot of its window is saved.
set -euo pipefail
build_dir="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$build_dir/devserver" --port 5173 ${PELVAR_DEMO_FIXTURES:+--fixtures "$PELVAR_DEMO_FIXTURES"} &
devserver=$!
trap 'kill $devserver 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  curl -fsS http://localhost:5173/__health >/dev/null 2>&1 && break
  sleep 0.1
done

export PELVAR_URL="${PELVAR_URL:-http://localhost:5173}"
app="${PELVAR_APP:-$build_dir/pelvar}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$app"
  exit $?
fi

shot="$root/$build_dir/pelvar-demo.png"
xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash -c '
  "$1" >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 1 100); do
    xdotool search --name "^Pelvar$" >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 3
  import -window root "$2"
  kill $app
' run-demo "$app" "$shot"
echo "Sem tela: a janela rodou no Xvfb. Captura da janela: $shot"
