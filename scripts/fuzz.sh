#!/usr/bin/env bash
# Builds the fuzz targets with Clang and libFuzzer (address and undefined-behaviour sanitizers,
# coverage in all of our code) and runs each for a million executions, or `runs` if given.
# A crash stops the script with the target's report; its input is left in build/fuzz/.
# Usage: scripts/fuzz.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-1000000}"
bash "$root/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  SUDO=; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DMEROVAN_BUILD_SHELL=OFF -DMEROVAN_BUILD_BENCH=OFF >/dev/null
targets=(json_fuzz ini_fuzz text_fuzz http_fuzz sql_fuzz oracle_response_fuzz)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
cd "$build"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  if ! "$build/bin/$target" -runs="$runs" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
    >"$build/$target.log" 2>&1; then
    tail -n 40 "$build/$target.log"
    echo "$target found a fault (its log: $build/$target.log)"
    exit 1
  fi
  echo "$target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$') executions, no fault"
done
echo "every target ran $runs times without a fault"
