#!/usr/bin/env bash
# Builds the server and starts it beside its configuration file. On a first run it creates
# merovan.ini and the demo database (the embedded substitute ERP) next to the executable.
# Usage: scripts/run.sh [server options]   e.g. scripts/run.sh --headless
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" release merovan-server merovan-erp-demo
bin="$root/build/release/bin"

if [[ ! -f "$bin/merovan-demo.db" ]]; then
  "$bin/merovan-erp-demo" "$bin/merovan-demo.db"
fi

if [[ ! -f "$bin/merovan.ini" ]]; then
  b64() { printf '%s' "$1" | base64 -w0; }
  # Base64 hides nothing: the file holds the database password, so only its owner may read it.
  (umask 077 && cat > "$bin/merovan.ini") <<INI
[SERVER]
PORT=9000
; Base64 of the database server: "sqlite:FILE" for the demo ERP, or an Oracle descriptor
SERVER=$(b64 "sqlite:merovan-demo.db")
; Base64 of the database user name and password
SERVER1=$(b64 "merovan")
SERVER2=$(b64 "merovan")

[CONFIG]
EMPR_ID=1
USR_ID=1
LOG=1

[ADMIN]
; /live, /ready and /metrics on 127.0.0.1
PORT=9090

[VARS]
INI
  echo "Created $bin/merovan.ini"
fi

args=("$@")
if [[ ${#args[@]} -eq 0 && -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  args=(--headless)
fi
exec "$bin/merovan-server" "${args[@]}"
