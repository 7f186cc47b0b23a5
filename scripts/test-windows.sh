#!/usr/bin/env bash
# Builds the Windows programs and their tests with MinGW-w64 (the `windows` preset) and runs
# them under Wine: the unit tests through ctest, then the server end to end, started from
# another folder than its own and answered from Linux with curl, the window's own check when
# that is in the tree, and the installer (.msi) in both modes, each in a fresh prefix.
# Usage: scripts/test-windows.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/windows"
bin="$build_dir/bin"
# shellcheck source=lib/demo-config.sh
source "$root/scripts/lib/demo-config.sh"

bash "$root/scripts/install-windows-deps.sh"
cd "$root"
cmake --preset windows >/dev/null
# Everything the preset configures: the two programs and the tests that run under Wine.
cmake --build --preset windows -j 2

export WINEPREFIX="$build_dir/wineprefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for every test program (it may already run), stopped when the script ends.
# wineboot creates the prefix the first time, and each time starts Wine's own background
# programs away from our output: started by a test program instead, they would hold its
# output pipe open and ctest would wait for them.
wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1

ctest --preset windows -j 2 --timeout 600

# --- end to end: the server under Wine in a folder whose name is not ASCII ---------------
folder="$build_dir/e2e/Usuários/Loja ção"
rm -rf "$build_dir/e2e"
mkdir -p "$folder"
cp "$bin/merovan-server.exe" "$bin/merovan-erp-demo.exe" "$folder/"
wine "$folder/merovan-erp-demo.exe" "$(winepath -w "$folder/merovan-demo.db")" >/dev/null

port=$(free_port)
write_demo_config "$folder" "$port"

fail() {
  echo "Windows end to end: $*" >&2
  echo "--- server output:" >&2
  cat "$folder/server.out" >&2 || true
  exit 1
}

# Run from / : the configuration, the database and the logs are found beside the .exe.
(cd / && wine "$folder/merovan-server.exe" --check-config) >"$folder/check.out" 2>&1 ||
  fail "--check-config found problems: $(cat "$folder/check.out")"

(cd / && exec wine "$folder/merovan-server.exe" --headless) >"$folder/server.out" 2>&1 &
server=$!
online=
for _ in $(seq 1 150); do
  if online=$(curl -sf "http://127.0.0.1:$port/v1/accounts/validartoken"); then
    break
  fi
  kill -0 "$server" 2>/dev/null || fail "the server ended before it answered"
  sleep 0.2
done
expected_online='{"sucesso":true,"mensagem":"Token v\u00E1lido","dados":null,"erro":null}'
[[ "$online" == "$expected_online" ]] || fail "the online route answered '$online'"

listing=$(curl -sf -H 'Content-Type: application/json' \
  -d '{"pagina":"1","registrosPorPagina":"2"}' \
  "http://127.0.0.1:$port/v1/vendedores/listarvendedores") || fail "the listing route failed"
expected_listing='{"pagina":"1","totalDePaginas":"2","registros":"2","totalDeRegistros":"3","vendedores":[{"VEND_ID":1,"VEND_NOME":"ANA SOUZA","ID_":1},{"VEND_ID":2,"VEND_NOME":"BRUNO LIMA","ID_":2}]}'
[[ "$listing" == "$expected_listing" ]] || fail "the listing route answered '$listing'"

# Wine turns SIGINT into the console's Ctrl+C: the server stops cleanly and exits 0.
kill -INT "$server"
status=0
wait "$server" || status=$?
((status == 0)) || fail "the server exited with status $status after Ctrl+C"
grep -q "Servidor iniciado na porta $port" "$folder/server.out" || fail "no start line in the log"
compgen -G "$folder/log/*/log.txt" >/dev/null || fail "no session log in $folder/log"
echo "Windows end to end: configuration checked, online and listing routes answered, clean stop on Ctrl+C"

if [[ -f tests/shell/win32/window_wine_test.sh ]]; then
  bash tests/shell/win32/window_wine_test.sh "$build_dir"
fi

# --- the installer: built as the README says, then installed, upgraded and removed ----------
version=$(sed -n 's/^project(merovan .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
msi=$(bash scripts/build-windows-installer.sh | tail -1)
# The same programs under a higher version: what an upgrade looks like to Windows Installer.
upgrade_msi="$build_dir/merovan-server-upgrade-test.msi"
MEROVAN_MSI_VERSION="${version%.*}.$((${version##*.} + 1))" \
  bash scripts/build-windows-installer.sh "$upgrade_msi" >/dev/null
bash tests/shell/win32/installer_wine_test.sh "$build_dir" "$msi" "$upgrade_msi"
