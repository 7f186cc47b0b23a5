#!/usr/bin/env bash
# The Windows program's window, run under Wine on a virtual X display: merovan-server.exe
# started without --headless beside a merovan.ini and the demo database serves its port,
# writes the autostart entry with the quoted long path of the executable, logs the four start-up lines
# in its window (newest on top) and in the session log file, hides into the tray, comes back
# on a double click of the tray icon, and stops when its window is closed. Runs the window's
# own tests (shell_win32_window_test.exe) first, on the same display. Saves window-wine.png
# (the restored window) into the build folder.
#
# Usage: window_wine_test.sh WINDOWS_BUILD_DIR
# Needs: wine, xvfb-run, x11-apps (xwd), netpbm, curl, python3, and window_probe.exe of the
# build (which drives the window as the shell and a user would).
set -euo pipefail

build="$(cd "${1:?usage: window_wine_test.sh WINDOWS_BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
# shellcheck source=../../../scripts/lib/demo-config.sh
source "$root/scripts/lib/demo-config.sh"

# Everything below needs an X display of its own.
if [[ -z "${MEROVAN_WINE_TEST_DISPLAY:-}" ]]; then
  exec env MEROVAN_WINE_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "${BASH_SOURCE[0]}" "$build"
fi

fail() { echo "FAILED: $*" >&2; exit 1; }
# A check the next steps do not depend on: said at once, the script fails at its end.
problems=0
problem() { echo "FAILED: $*" >&2; problems=$((problems + 1)); }

exe="$build/bin/merovan-server.exe"
[[ -f "$exe" ]] || fail "no $exe"

work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A folder name with a space and accents: the autostart entry must keep it whole.
program="$work/Loja ção"
mkdir -p "$program"
cp "$exe" "$program/"
# A build that links the runtime dynamically needs its DLLs beside the executable.
find "$build/bin" -maxdepth 1 -name '*.dll' -exec cp {} "$program/" \;

[[ -f "$build/bin/window_probe.exe" ]] || fail "no $build/bin/window_probe.exe"
probe() { wine "$build/bin/window_probe.exe" "$@"; }

wineboot -i >/dev/null 2>&1

# The demo ERP, made by the demo tool of this build, or of a native build given by
# MEROVAN_ERP_DEMO.
if [[ -f "$build/bin/merovan-erp-demo.exe" ]]; then
  (cd "$program" && wine "$build/bin/merovan-erp-demo.exe" merovan-demo.db >/dev/null)
elif [[ -n "${MEROVAN_ERP_DEMO:-}" ]]; then
  "$MEROVAN_ERP_DEMO" "$program/merovan-demo.db" >/dev/null
else
  fail "no demo tool: neither merovan-erp-demo.exe in the build nor MEROVAN_ERP_DEMO"
fi
[[ -f "$program/merovan-demo.db" ]] || fail "the demo tool made no database"

# The window's own tests (shell_win32_window_test), which need this display.
unit_tests="$build/bin/shell_win32_window_test.exe"
if [[ -f "$unit_tests" ]]; then
  wine "$unit_tests" || problem "shell_win32_window_test"
else
  echo "no $unit_tests: the window's own tests were not built"
fi

port="$(free_port)"
write_demo_config "$program" "$port"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
if wine reg query "$run_key" /v MerovanSync >/dev/null 2>&1; then
  fail "the fresh prefix already has an autostart entry"
fi

(cd "$program" && exec wine "$program/merovan-server.exe" > "$work/server.out" 2>&1) &
server_pid=$!

online() {
  [[ "$(curl -s -o /dev/null -m 2 -w '%{http_code}' "http://127.0.0.1:$port/v1/accounts/validartoken")" == 200 ]]
}
for _ in $(seq 1 120); do
  online && break
  kill -0 "$server_pid" 2>/dev/null || fail "the program ended: $(cat "$work/server.out")"
  sleep 0.5
done
online || fail "nothing answers on port $port after 60 s"

# Once it listens, the window goes to the tray.
probe wait-hidden 20 || fail "the window did not hide into the tray"

# The autostart entry: this very executable's long path, in quotes.
# Exported as UTF-16 (reg query would print the accents in the console's code page).
wine reg export "$run_key" "$(winepath -w "$work/run.reg")" /y >/dev/null 2>&1 || true
entry="$(python3 - "$work/run.reg" <<'PY'
import re, sys
try:
    text = open(sys.argv[1], "rb").read().decode("utf-16")
except OSError:
    sys.exit(0)
m = re.search(r'^"MerovanSync"="((?:[^"\\]|\\.)*)"', text, re.M)
if m:
    print(re.sub(r'\\(.)', r'\1', m.group(1)))
PY
)"
[[ -n "$entry" ]] || fail "no autostart entry MerovanSync"
[[ "$entry" == \"*\" ]] || fail "autostart entry $entry is not in quotes"
unquoted="${entry:1:${#entry}-2}"
[[ "$(realpath "$(winepath -u "$unquoted" 2>/dev/null)")" == "$(realpath "$program/merovan-server.exe")" ]] ||
  fail "autostart entry $entry does not name $program/merovan-server.exe"
[[ "$unquoted" == *"Loja ção"* ]] || fail "autostart entry $entry is not the long path"

# The window's log, newest line on top, accents and all.
expected="ATENÇÃO: nenhum token exigido ([SERVER] TOKEN_SHA256 ausente): qualquer um que alcance a porta pode chamar o servidor
Servidor iniciado na porta $port
Parametros de configurações OK!
Checando conexão com o banco de dados...
Checando a porta do server..."
shown="$(probe log)" || fail "cannot read the window's log"
[[ "$shown" == "$expected" ]] || problem "the window's log reads:
$shown"

# The session log file beside the executable has the start line too (its writer takes up to
# about a second).
start_line="Servidor iniciado na porta $port"
for _ in $(seq 1 40); do
  grep -qs -- "$start_line" "$program"/log/*/log.txt && break
  sleep 0.25
done
grep -qs -- "$start_line" "$program"/log/*/log.txt || problem "no start line in log/*/log.txt"

# A double click on the tray icon brings the window back; a picture of it for people to see.
probe restore || fail "the window did not come back from the tray"
sleep 0.5
xwd -silent -name "Servidor Merovan" | xwdtopnm 2>/dev/null | pnmtopng > "$build/window-wine.png" ||
  fail "no screenshot"
echo "screenshot: $build/window-wine.png"

# Closing the window ends the program and the server with it.
probe close || fail "the window did not close"
for _ in $(seq 1 40); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.25
done
if kill -0 "$server_pid" 2>/dev/null; then
  fail "the program still runs after its window closed"
fi
status=0
wait "$server_pid" || status=$?
server_pid=
[[ "$status" == 0 ]] || fail "the program ended with status $status: $(cat "$work/server.out")"
online && fail "port $port still answers after the window closed"
((problems == 0)) || fail "$problems check(s) above"
echo "window wine test passed"
