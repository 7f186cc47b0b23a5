#!/usr/bin/env bash
# The lint gate: clang-format in check mode on every tracked C++ source, then clang-tidy with
# the project's .clang-tidy checks as errors.
#
#   scripts/lint.sh            format check, and clang-tidy on the C++ sources changed since the
#                              branch left main (origin/main, else main, else the last commit)
#   scripts/lint.sh --all      format check, and clang-tidy on every C++ source
#   scripts/lint.sh --format   format check only (what CI runs: it is fast)
#
# LINT_BASE=<commit> picks another base for the changed files. clang-tidy reads the release
# build's compile_commands.json; the build is configured first when it is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mode=changed
case "${1:-}" in
  "") ;;
  --all) mode=all ;;
  --format) mode=format ;;
  *) echo "usage: scripts/lint.sh [--all|--format]" >&2; exit 2 ;;
esac

cxx_sources() { git ls-files -- '*.cpp' '*.hpp' '*.h'; }

echo "clang-format: checking $(cxx_sources | wc -l) files"
cxx_sources | xargs -r clang-format --dry-run -Werror
[[ "$mode" == format ]] && exit 0

# Only translation units clang-tidy can compile on this platform: the files the build knows.
# Headers are checked through the sources that include them (HeaderFilterRegex).
build="$root/build/release"
if [[ ! -f "$build/compile_commands.json" ]]; then
  cmake --preset release >/dev/null
fi
if [[ "$mode" == all ]]; then
  files=$(git ls-files -- '*.cpp')
else
  base="${LINT_BASE:-}"
  if [[ -z "$base" ]]; then
    for candidate in origin/main main HEAD~1; do
      if git rev-parse -q --verify "$candidate^{commit}" >/dev/null; then
        base=$(git merge-base HEAD "$candidate")
        break
      fi
    done
  fi
  if [[ -z "$base" ]]; then
    echo "clang-tidy: no base commit to compare with; use --all" >&2
    exit 2
  fi
  # A changed header is checked through the sources of its own folder tree that include it.
  changed=$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp' '*.h')
  files=$(
    for f in $changed; do
      case "$f" in
        *.cpp) echo "$f" ;;
        *) git grep -l -F "$(basename "$f")" -- '*.cpp' || true ;;
      esac
    done | sort -u
  )
fi
known=$(python3 - "$build/compile_commands.json" "$root" <<'EOF'
import json, os, sys
root = sys.argv[2]
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + os.sep) and "/build/" not in path[len(root):]:
        print(os.path.relpath(path, root))
EOF
)
files=$(comm -12 <(echo "$files" | sort -u) <(echo "$known" | sort -u))
if [[ -z "$files" ]]; then
  echo "clang-tidy: no changed sources to check"
  exit 0
fi
# The generated sources (embedded SQL, API document, Oracle corpus) are written when the build
# is configured, so checking needs no build. clang's "N warnings generated" counts the
# diagnostics of system and filtered headers that clang-tidy does not show: noise here.
echo "clang-tidy: checking $(echo "$files" | wc -l) files"
echo "$files" | xargs -r -P "${LINT_JOBS:-2}" -n 4 \
  clang-tidy --quiet -p "$build" --warnings-as-errors='*' 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
echo "clang-tidy: clean"
