#!/usr/bin/env bash
# Requests per second of GET /v1/accounts/validartoken with 32 concurrent clients, one request
# per connection, against merovan-server and, in the same run, against nginx serving the same
# body from a static file with keep-alive off; then the server's peak resident memory.
# The two are measured in alternating rounds, so that a change in the machine's load (other
# programs on a shared machine) weighs on both alike; the processor time each spent per request
# (user + system, all threads and worker processes) is printed too, as it depends far less on
# that load than the rates do.
# Usage: http_bench.sh MEROVAN_SERVER_EXE [SECONDS_PER_ROUND] [ROUNDS]
set -euo pipefail

exe=${1:?usage: http_bench.sh MEROVAN_SERVER_EXE [SECONDS_PER_ROUND] [ROUNDS]}
seconds=${2:-5}
rounds=${3:-3}
connections=32
path=/v1/accounts/validartoken

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

work=$(mktemp -d /tmp/merovan-bench.XXXXXX)
server_pid=
nginx_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The server, from a copy in its own folder with its own configuration and a database that opens.
cp "$exe" "$work/merovan-server"
python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("create table probe(x)"); c.commit()' "$work/erp.db"
server_port=$(free_port)
printf '[SERVER]\r\nPORT=%s\r\nSERVER=%s\r\n[CONFIG]\r\nLOG=0\r\n' \
  "$server_port" "$(printf 'sqlite:erp.db' | base64)" >"$work/merovan.ini"
"$work/merovan-server" --headless >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "Servidor iniciado na porta $server_port" "$work/server.out" && break
  sleep 0.1
done
grep -q "Servidor iniciado" "$work/server.out" || { cat "$work/server.out" >&2; exit 1; }

# nginx with the same body from a file, in the foreground, keep-alive off.
mkdir -p "$work/www/v1/accounts" "$work/nginx-temp"
curl -s "http://127.0.0.1:$server_port$path" >"$work/www$path"
# nginx's workers drop to an unprivileged user when started as root: let them read the file.
chmod 755 "$work"
chmod -R a+rX "$work/www"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = $path { default_type application/json; }
  }
}
CONF
"$nginx_bin" -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$nginx_port$path" >/dev/null && break
  sleep 0.1
done
cmp -s <(curl -s "http://127.0.0.1:$nginx_port$path") "$work/www$path" ||
  { echo "nginx does not serve the body" >&2; tail -3 "$work/nginx-error.log" >&2; exit 1; }

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() {  # PID... -> user + system clock ticks of those processes and their children
  local total=0 pid
  for pid in "$@" $(pgrep -P "$(IFS=,; echo "$*")" || true); do
    # Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

rate() {  # URL PID -> requests per second reported by wrk, and the PID's CPU µs per request
  local before after
  before=$(cpu_ticks "$2")
  timeout $((seconds + 30)) wrk -t2 -c"$connections" -d"${seconds}s" --latency "$1" >"$work/wrk.txt"
  after=$(cpu_ticks "$2")
  grep -E "Non-2xx|Socket errors" "$work/wrk.txt" >&2 || true
  awk -v t=$((after - before)) -v hz="$ticks_per_second" '
    /requests in/ {n = $1}
    /Requests\/sec/ {r = $2}
    END {printf "%s %.1f\n", r, (n > 0 ? t * 1e6 / hz / n : 0)}' "$work/wrk.txt"
}

echo "GET $path, $connections connections, one request per connection," \
  "$rounds rounds of ${seconds}s each"
server_total=0
nginx_total=0
server_cpu_total=0
nginx_cpu_total=0
for round in $(seq "$rounds"); do
  read -r server_rate server_cpu < <(rate "http://127.0.0.1:$server_port$path" "$server_pid")
  read -r nginx_rate nginx_cpu < <(rate "http://127.0.0.1:$nginx_port$path" "$nginx_pid")
  echo "  round $round: merovan-server $server_rate/s (${server_cpu} µs CPU each)," \
    "nginx $nginx_rate/s (${nginx_cpu} µs)"
  server_total=$(awk -v a="$server_total" -v b="$server_rate" 'BEGIN {print a + b}')
  nginx_total=$(awk -v a="$nginx_total" -v b="$nginx_rate" 'BEGIN {print a + b}')
  server_cpu_total=$(awk -v a="$server_cpu_total" -v b="$server_cpu" 'BEGIN {print a + b}')
  nginx_cpu_total=$(awk -v a="$nginx_cpu_total" -v b="$nginx_cpu" 'BEGIN {print a + b}')
done
server_rate=$(awk -v t="$server_total" -v n="$rounds" 'BEGIN {print t / n}')
nginx_rate=$(awk -v t="$nginx_total" -v n="$rounds" 'BEGIN {print t / n}')
server_cpu=$(awk -v t="$server_cpu_total" -v n="$rounds" 'BEGIN {print t / n}')
nginx_cpu=$(awk -v t="$nginx_cpu_total" -v n="$rounds" 'BEGIN {print t / n}')
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
kill -TERM "$server_pid"
wait "$server_pid" && server_status=0 || server_status=$?
server_pid=

awk -v s="$server_rate" -v n="$nginx_rate" -v m="$peak_kib" -v st="$server_status" \
  -v sc="$server_cpu" -v nc="$nginx_cpu" 'BEGIN {
  printf "merovan-server: %10.0f requests/s, %6.1f µs CPU per request\n", s, sc
  printf "nginx:          %10.0f requests/s, %6.1f µs CPU per request\n", n, nc
  printf "ratio:          %10.2f (goal >= 0.95, %s)\n", s / n, (s / n >= 0.95 ? "met" : "not met")
  printf "peak RSS:       %10.1f MiB (goal < 50)\n", m / 1024
  printf "server exit:    %10d after SIGTERM\n", st
}'
