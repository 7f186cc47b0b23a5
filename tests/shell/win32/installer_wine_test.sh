#!/usr/bin/env bash
# The Windows installer under Wine, each mode in a fresh prefix.
#  service: msiexec /i /qn puts the program under C:\Program Files\Merovan with merovan.ini made
#    from the sample and the demo database; the service MerovanSync runs and answers the online
#    route and a salesperson page byte for byte; sc stop stops it cleanly (exit code 0, the
#    session log written); a start without a port stops with service code 1 and says why in
#    the session log; an upgrade keeps the edited merovan.ini and starts the service again;
#    msiexec /x removes the service and the program and keeps merovan.ini and log\.
#  desktop: MODE=desktop writes the Run value as the quoted long path and no service; the
#    program started from that value serves.
#  Both: the installed executable's manifest asks for asInvoker, and it loads bcrypt.dll and
#    mswsock.dll only on first use (delay-loaded), from the system folder.
#
# Usage: installer_wine_test.sh WINDOWS_BUILD_DIR MSI UPGRADE_MSI
# Needs: wine, xvfb-run, curl, python3, and window_probe.exe of the build (closes the window).
set -euo pipefail

build="$(cd "${1:?usage: installer_wine_test.sh WINDOWS_BUILD_DIR MSI UPGRADE_MSI}" && pwd)"
msi="$(realpath "${2:?no .msi}")"
upgrade_msi="$(realpath "${3:?no upgrade .msi}")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
# shellcheck source=../../../scripts/lib/demo-config.sh
source "$root/scripts/lib/demo-config.sh"

# The desktop program needs an X display of its own.
if [[ -z "${MEROVAN_WINE_TEST_DISPLAY:-}" ]]; then
  exec env MEROVAN_WINE_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "${BASH_SOURCE[0]}" "$@"
fi

fail() { echo "FAILED: $*" >&2; exit 1; }
work="$(mktemp -d)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
desktop_pid=
cleanup() {
  if [[ -n "$desktop_pid" ]] && kill -0 "$desktop_pid" 2>/dev/null; then
    kill "$desktop_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fresh_prefix() {
  wineserver -k 2>/dev/null || true
  export WINEPREFIX="$work/$1"
  wineboot -i >/dev/null 2>&1
  # Wine ends its services with the last program of the prefix; a persistent server keeps
  # them running between the commands below, as Windows would. Made persistent only after
  # the prefix exists: a server started before would get a second SCM, and every other
  # program would ask the one that knows nothing.
  wineserver -k
  wineserver -p
  wineboot >/dev/null 2>&1
  program="$(winepath -u 'C:\Program Files\Merovan')"
}

install() { wine msiexec /i "$(winepath -w "$1")" /qn "${@:2}" || fail "msiexec /i $1 ${*:2}: status $?"; }

# `sc query MerovanSync`, one "NAME value" per line (STATE 4, WIN32_EXIT_CODE 0, ...); fails
# when there is no such service.
service_query() {
  local out
  out="$(wine sc query MerovanSync 2>/dev/null | tr -d '\r')" || true
  grep -q STATE <<<"$out" || return 1
  sed -n 's/^ *\([A-Z_0-9]*\) *: *\([0-9]*\).*/\1 \2/p' <<<"$out"
}
service_registered() { service_query >/dev/null; }
service_state() { service_query | sed -n 's/^STATE //p'; }
state_is() { [[ "$(service_state)" == "$1" ]]; }

wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.5
  done
}

answers_online() { curl -sf -m 2 -o /dev/null "http://127.0.0.1:$1/v1/accounts/validartoken"; }

expect_routes() {  # expect_routes PORT: the online route and a salesperson page, byte for byte
  local online listing
  online=$(curl -sf -m 5 "http://127.0.0.1:$1/v1/accounts/validartoken") || fail "no online route on $1"
  [[ "$online" == '{"sucesso":true,"mensagem":"Token v\u00E1lido","dados":null,"erro":null}' ]] ||
    fail "the online route answered '$online'"
  listing=$(curl -sf -m 10 -H 'Content-Type: application/json' \
    -d '{"pagina":"1","registrosPorPagina":"2"}' \
    "http://127.0.0.1:$1/v1/vendedores/listarvendedores") || fail "the listing route failed"
  [[ "$listing" == '{"pagina":"1","totalDePaginas":"2","registros":"2","totalDeRegistros":"3","vendedores":[{"VEND_ID":1,"VEND_NOME":"ANA SOUZA","ID_":1},{"VEND_ID":2,"VEND_NOME":"BRUNO LIMA","ID_":2}]}' ]] ||
    fail "the listing route answered '$listing'"
}

set_port() {  # set_port INI PORT: what IT would do with a text editor
  sed -i "0,/^PORT=.*/s//PORT=$2\r/" "$1"
}

expect_as_invoker() {
  local manifest
  manifest="$(python3 "$here/pe_manifest.py" "$1")" || fail "no manifest in $1"
  grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
    fail "the manifest of $1 does not ask for asInvoker: $(grep -o 'requestedExecutionLevel[^/]*' <<<"$manifest")"
}

# The DLLs that are no KnownDLLs are delay-loaded, after the search is limited to the system
# folder: the loader never looks for them beside the executable.
expect_no_load_time_import() {
  local imports dll
  imports="$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
  for dll in bcrypt.dll mswsock.dll; do
    grep -qx "$dll" <<<"$imports" && fail "$1 imports $dll at load time"
  done
  return 0
}

# The sample's port is where a fresh install serves.
sample_port="$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$root/packaging/windows/merovan.ini.sample" | head -1)"
answers_online "$sample_port" && fail "port $sample_port is taken on this machine; a fresh install serves there"

# --- service mode ---------------------------------------------------------------------------
fresh_prefix service
install "$msi"
for file in merovan-server.exe merovan.ini.sample merovan.ini demo/merovan-demo.db; do
  [[ -f "$program/$file" ]] || fail "no $program/$file after the install"
done
cmp -s "$program/merovan.ini" "$root/packaging/windows/merovan.ini.sample" ||
  fail "merovan.ini is not the sample"
expect_as_invoker "$program/merovan-server.exe"
expect_no_load_time_import "$program/merovan-server.exe"
wait_for 30 state_is 4 || fail "MerovanSync is not running: $(service_query)"
wait_for 60 answers_online "$sample_port" || fail "the service does not answer on $sample_port"
expect_routes "$sample_port"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v MerovanSync >/dev/null 2>&1 &&
  fail "service mode wrote an autostart entry"

wine sc stop MerovanSync >/dev/null || fail "sc stop MerovanSync refused"
wait_for 30 state_is 1 ||
  fail "MerovanSync did not stop: $(service_query)"
[[ "$(service_query | sed -n 's/^WIN32_EXIT_CODE //p')" == 0 ]] ||
  fail "the service's exit code: $(service_query)"
grep -qs "Servidor iniciado na porta $sample_port" "$program"/log/*/log.txt ||
  fail "the session log has no start line"
answers_online "$sample_port" && fail "port $sample_port still answers after sc stop"

# A start that fails (no port) stops the service with service code 1 and says why in the log.
cp "$program/merovan.ini" "$work/good.ini"
sed -i '/^PORT=/d' "$program/merovan.ini"
wine sc start MerovanSync >/dev/null 2>&1 || true
wait_for 30 state_is 1 || fail "MerovanSync did not stop after a failed start: $(service_query)"
[[ "$(service_query | sed -n 's/^WIN32_EXIT_CODE //p;s/^SERVICE_EXIT_CODE //p' | tr '\n' ' ')" == "1066 1 " ]] ||
  fail "a failed start reported: $(service_query)"
grep -qs "Verifique o arquivo de configura" "$program"/log/*/log.txt ||
  fail "the session log does not say why the start failed"

# An upgrade: the edited configuration stays, the new programs run as the service again.
port="$(free_port)"
cp "$work/good.ini" "$program/merovan.ini"
set_port "$program/merovan.ini" "$port"
cp "$program/merovan.ini" "$work/edited.ini"
install "$upgrade_msi"
cmp -s "$program/merovan.ini" "$work/edited.ini" || fail "the upgrade changed merovan.ini"
wait_for 30 state_is 4 || fail "MerovanSync is not running after the upgrade: $(service_query)"
wait_for 60 answers_online "$port" || fail "the upgraded service does not answer on $port"
expect_routes "$port"

wine msiexec /x "$(winepath -w "$upgrade_msi")" /qn || fail "msiexec /x: status $?"
service_registered && fail "MerovanSync is still registered after msiexec /x"
answers_online "$port" && fail "port $port still answers after msiexec /x"
[[ -e "$program/merovan-server.exe" ]] && fail "msiexec /x left merovan-server.exe"
cmp -s "$program/merovan.ini" "$work/edited.ini" || fail "msiexec /x did not keep merovan.ini"
compgen -G "$program/log/*/log.txt" >/dev/null || fail "msiexec /x did not keep log\\"
echo "installer, service mode: installed, served, stopped cleanly, upgraded, removed"

# --- desktop mode ---------------------------------------------------------------------------
fresh_prefix desktop
install "$msi" MODE=desktop
expect_as_invoker "$program/merovan-server.exe"
service_registered && fail "desktop mode registered the service"
entry="$( (wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v MerovanSync || true) |
  tr -d '\r' | sed -n 's/^ *MerovanSync *REG_SZ *//p')"
[[ "$entry" == '"C:\Program Files\Merovan\merovan-server.exe"' ]] ||
  fail "the Run value is '$entry', not the quoted long path"

# What log-on would start: the value's command, on another port than the sample's.
port="$(free_port)"
set_port "$program/merovan.ini" "$port"
command_path="${entry#\"}"
command_path="${command_path%\"}"
(cd "$work" && exec wine "$command_path" >"$work/desktop.out" 2>&1) &
desktop_pid=$!
wait_for 60 answers_online "$port" || fail "the program started from the Run value does not answer: $(cat "$work/desktop.out")"
expect_routes "$port"
if [[ -f "$build/bin/window_probe.exe" ]]; then
  wine "$build/bin/window_probe.exe" close || fail "the window did not close"
  wait_for 20 bash -c "! kill -0 $desktop_pid 2>/dev/null" || fail "the program still runs after its window closed"
fi
desktop_pid=
echo "installer, desktop mode: Run value is the quoted long path and the program it starts serves"
