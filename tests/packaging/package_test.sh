#!/usr/bin/env bash
# The Debian package as built: its files and modes, its maintainer scripts, its systemd unit
# (systemd-analyze verify) and its programs, which check a configuration laid out as the
# package lays it. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb="$(ls "$work"/out/merovan_*.deb)"
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

mode_of() { stat -c '%a %U' "$work/root$1"; }
[ "$(mode_of /opt/merovan/merovan-server)" = "755 root" ] || fail "merovan-server: $(mode_of /opt/merovan/merovan-server)"
[ "$(mode_of /opt/merovan/merovan-erp-demo)" = "755 root" ] || fail "merovan-erp-demo mode"
[ "$(mode_of /opt/merovan/merovan.ini.sample)" = "644 root" ] || fail "sample ini mode"
[ "$(mode_of /lib/systemd/system/merovan.service)" = "644 root" ] || fail "unit mode"

# The maintainer scripts are valid shell and give the account its files, the ini mode 600.
sh -n "$work/control/postinst" && sh -n "$work/control/prerm" && sh -n "$work/control/postrm"
grep -q 'restart merovan.service$' "$work/control/postinst" || fail "a failed restart is hidden"
grep -q 'adduser --system --group' "$work/control/postinst" || fail "no system account"
grep -q -- '-o merovan -g merovan -m 0600 .*merovan.ini' "$work/control/postinst" || fail "ini not 600"
grep -q -- '-o merovan -g merovan -m 0750 /opt/merovan/log' "$work/control/postinst" || fail "log folder"

# The unit as installed, with its program where this scratch root holds it.
sed "s|/opt/merovan/|$work/root/opt/merovan/|" "$work/root/lib/systemd/system/merovan.service" \
  > "$work/merovan.service"
verify="$(systemd-analyze verify "$work/merovan.service" 2>&1)" || fail "systemd-analyze: $verify"
[ -z "$verify" ] || fail "systemd-analyze: $verify"
grep -q '^User=merovan$' "$work/merovan.service" || fail "the unit runs as root"
grep -q '^ExecStart=.*merovan-server --headless$' "$work/merovan.service" || fail "not headless"

# The programs of the package run: the sample configuration, pointed at a demo database made
# by the packaged tool, checks out.
"$work/root/opt/merovan/merovan-erp-demo" "$work/demo.db" >/dev/null
sed "s|^SERVER=.*|SERVER=$(printf '%s' "sqlite:$work/demo.db" | base64 -w0)|" \
  "$work/root/opt/merovan/merovan.ini.sample" > "$work/root/opt/merovan/merovan.ini"
"$work/root/opt/merovan/merovan-server" --check-config > "$work/check.txt" ||
  fail "the sample configuration does not check out: $(cat "$work/check.txt")"
# The service's program is the headless build, stripped: no GUI library, no symbols.
needed="$(objdump -p "$work/root/opt/merovan/merovan-server" | awk '/NEEDED/ {print $2}')"
if echo "$needed" | grep -qi 'qt'; then fail "merovan-server needs Qt: $needed"; fi
if readelf -S "$work/root/opt/merovan/merovan-server" | grep -q '\.symtab'; then fail "not stripped"; fi

# The unit's exposure as systemd rates it: 2.0 or better.
score="$(systemd-analyze security --offline=yes "$work/merovan.service" 2>&1 |
  sed -n 's/.*Overall exposure level for merovan.service: \([0-9.]*\).*/\1/p')"
[ -n "$score" ] || fail "no exposure level from systemd-analyze security"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure level $score, above 2.0"

# The maintainer scripts in a scratch root: remove keeps the configuration, the logs and the
# data; purge leaves nothing of the package behind. The system's tools are stand-ins that
# record their calls.
scratch="$work/scratch"
mkdir -p "$scratch/bin" "$scratch/opt/merovan/log/20240101" "$scratch/var/lib/merovan"
touch "$scratch/opt/merovan/merovan.ini" "$scratch/opt/merovan/log/20240101/log.txt" \
  "$scratch/var/lib/merovan/merovan-demo.db"
for tool in systemctl deluser delgroup; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$scratch" > "$scratch/bin/$tool"
done
printf '#!/bin/sh\nexit 0\n' > "$scratch/bin/getent"
chmod +x "$scratch"/bin/*
sed -e "s|/opt/merovan|$scratch/opt/merovan|g" -e "s|/var/lib/merovan|$scratch/var/lib/merovan|g" \
  "$work/control/postrm" > "$scratch/postrm"
PATH="$scratch/bin:$PATH" sh "$scratch/postrm" remove
[ -e "$scratch/opt/merovan/merovan.ini" ] && [ -e "$scratch/var/lib/merovan/merovan-demo.db" ] ||
  fail "remove took the configuration or the data"
! grep -q deluser "$scratch/calls" 2>/dev/null || fail "remove deleted the account"
PATH="$scratch/bin:$PATH" sh "$scratch/postrm" purge
[ ! -e "$scratch/opt/merovan" ] || fail "purge left $(find "$scratch/opt/merovan")"
[ ! -e "$scratch/var/lib/merovan" ] || fail "purge left /var/lib/merovan"
grep -q 'deluser --system --quiet merovan' "$scratch/calls" || fail "purge kept the account"

echo "package test passed"
