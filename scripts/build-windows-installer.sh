#!/usr/bin/env bash
# Builds the Windows installer build/windows/merovan-server-VERSION.msi from the cross build
# (the `windows` preset) with wixl: merovan-server.exe, the sample merovan.ini and the demo
# database, made by this build's demo tool under Wine.
# Usage: scripts/build-windows-installer.sh [OUTPUT.msi]
# MEROVAN_MSI_VERSION overrides the version (the tests make an "upgrade" with it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/windows"
bin="$build_dir/bin"

bash "$root/scripts/install-windows-deps.sh"
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target merovan-server merovan-erp-demo

version="${MEROVAN_MSI_VERSION:-$(sed -n 's/^project(merovan .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)}"
[[ -n "$version" ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
output="$(realpath -m "${1:-$build_dir/merovan-server-$version.msi}")"

# wixl reads the files by the names the .wxs gives, from the folder it runs in.
stage="$build_dir/installer-stage"
rm -rf "$stage"
mkdir -p "$stage"
cp "$bin/merovan-server.exe" "$root/packaging/windows/merovan.ini.sample" "$stage/"
if compgen -G "$bin/*.dll" >/dev/null; then
  echo "the build left DLLs beside merovan-server.exe; the installer has no place for them" >&2
  exit 1
fi

# The demo ERP, as scripts/run.sh makes it; Wine runs this build's tool in its own prefix.
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine "$bin/merovan-erp-demo.exe" "$(winepath -w "$stage/merovan-demo.db")" >/dev/null
[[ -f "$stage/merovan-demo.db" ]] || { echo "the demo tool made no database" >&2; exit 1; }

(cd "$stage" && wixl -a x64 -D Version="$version" -o "$output" "$root/packaging/windows/merovan.wxs")
echo "$output"
