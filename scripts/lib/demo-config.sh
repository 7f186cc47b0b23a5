# Sourced by the Windows tests: a free loopback port, and the merovan.ini that points a program
# folder's server at that port and at the demo database beside it.

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# write_demo_config FOLDER PORT
write_demo_config() {
  local b64_db b64_user
  b64_db=$(printf '%s' "sqlite:merovan-demo.db" | base64 -w0)
  b64_user=$(printf '%s' "merovan" | base64 -w0)
  cat >"$1/merovan.ini" <<INI
[SERVER]
PORT=$2
SERVER=$b64_db
SERVER1=$b64_user
SERVER2=$b64_user

[CONFIG]
EMPR_ID=1
USR_ID=1
LOG=1
INI
}
