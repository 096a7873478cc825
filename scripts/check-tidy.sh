#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: the bug-prone and performance checks) over
# every C++ source of the project that build directory BUILD compiles, from
# its compile_commands.json; fails on any finding. Also run by ctest (the
# test "clang_tidy"), so every full test run checks what it changed.
#
# A source that passed is remembered in BUILD/clang-tidy/ under a key of its
# own text, every project header, .clang-tidy and its compile command; only
# sources whose key is new are checked again.
#
# check-tidy.sh [BUILD]   (default: build; TIDY_JOBS: parallel runs, nproc)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
  echo "check-tidy: no $database (configure the build first)" >&2
  exit 1
fi
if ! command -v clang-tidy >/dev/null; then
  echo "SKIP: clang-tidy is not installed (scripts/install-deps.sh tests installs it)"
  exit 77
fi
cache=$build/clang-tidy
mkdir -p "$cache"
start=$(date +%s)

# What every source's result depends on besides its own text.
shared=$( (cd "$top" && git ls-files -z '*.h' '*.inc' .clang-tidy | xargs -0 cat) | sha256sum | cut -c1-64)

# The project's sources in the database (not the build's own files), each
# with its key.
mapfile -t entries < <(python3 - "$database" "$top" "$shared" <<'PY'
import hashlib, json, os, sys
database, top, shared = sys.argv[1], sys.argv[2], sys.argv[3]
seen = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(top + "/") or path.startswith(top + "/build") or path in seen:
        continue
    if not path.endswith(".cpp"):
        continue
    seen.add(path)
    key = hashlib.sha256()
    key.update(shared.encode())
    key.update(entry.get("command", " ".join(entry.get("arguments", []))).encode())
    with open(path, "rb") as source:
        key.update(source.read())
    print(key.hexdigest() + " " + path)
PY
)

todo=()
for entry in "${entries[@]}"; do
  [ -f "$cache/${entry%% *}" ] || todo+=("$entry")
done

check_one() {
  local key=${1%% *} path=${1#* }
  # -Wno-error: clang's own compiler warnings are the build's business (the
  # checks leave them out); a build with WARNINGS_AS_ERRORS would make them
  # errors here.
  if clang-tidy -p "$2" --quiet --extra-arg=-Wno-error "$path" >"$3/$key.log" 2>&1; then
    rm -f "$3/$key.log"
    touch "$3/$key"
  else
    echo "$path" >>"$3/failed"
  fi
}
export -f check_one
rm -f "$cache/failed"
if [ "${#todo[@]}" -gt 0 ]; then
  printf '%s\0' "${todo[@]}" |
    xargs -0 -P "${TIDY_JOBS:-$(nproc)}" -I{} bash -c 'check_one "$1" "$2" "$3"' _ {} "$build" "$cache"
fi
if [ -f "$cache/failed" ]; then
  for entry in "${todo[@]}"; do
    log=$cache/${entry%% *}.log
    [ -f "$log" ] && grep -v -E "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" "$log" >&2
  done
  echo "check-tidy: findings above in $(sort -u "$cache/failed" | wc -l) files" >&2
  exit 1
fi
echo "tidy: no findings (${#todo[@]} of ${#entries[@]} sources checked, the rest unchanged; $(( $(date +%s) - start )) s)"
