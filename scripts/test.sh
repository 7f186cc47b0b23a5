#!/usr/bin/env bash
# Builds everything and runs every test; with the default preset, then the Windows build under
# Wine too (scripts/test-windows.sh). Usage: scripts/test.sh [preset]   (default: release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-release}"
bash "$root/scripts/build.sh" "$preset"
cd "$root"
ctest --preset "$preset" -j 2 --timeout 600
if [[ "$preset" == release ]]; then
  bash "$root/scripts/test-windows.sh"
fi
