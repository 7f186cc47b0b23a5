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
sh -n "$work/control/postinst" && sh -n "$work/control/prerm"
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
echo "package test passed"
