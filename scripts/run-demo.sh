#!/usr/bin/env bash
# `make run`: the dev server on http://localhost:5173 and the app on the demo web app.
# Without a display the app runs under Xvfb and a screenshot of its window is saved.
set -euo pipefail
build_dir="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# The demo runs the end-to-end build: its release server is this dev server, so the demo
# page shows a real update cycle (a 0.3.2 signed with the test key) and nothing leaves
# the machine.
fixtures="${PELVAR_DEMO_FIXTURES:-$build_dir/demo-release}"
if [ -z "${PELVAR_DEMO_FIXTURES:-}" ]; then
  python3 tools/devserver/make_release_fixtures.py "$fixtures" \
    --key tests/e2e/settings/release-test.key --size $((8 * 1024 * 1024)) >/dev/null
fi
"$build_dir/devserver" --port 5173 --fixtures "$fixtures" &
devserver=$!
trap 'kill $devserver 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  curl -fsS http://localhost:5173/__health >/dev/null 2>&1 && break
  sleep 0.1
done

export PELVAR_URL="${PELVAR_URL:-http://localhost:5173}"
app="${PELVAR_APP:-$build_dir/pelvar_e2e}"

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
