#!/usr/bin/env bash
# Static checks: shellcheck over the project's shell scripts, and clang-tidy (.clang-tidy) over the
# project's own .cpp files that the default build compiles (its compile_commands.json; the build is
# configured here when it is not yet). The Windows-only files are left to the Windows build's
# warnings: clang-tidy would need the mingw-w64 headers and target to read them.
# Usage: scripts/lint.sh [files...]  (without files: every one; LINT_JOBS sets the parallel runs)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${LINT_JOBS:-$(nproc)}"
status=0

scripts=()
cpps=()
if [ $# -gt 0 ]; then
  for f in "$@"; do
    case "$f" in
    *.cpp) cpps+=("$f") ;;
    *) scripts+=("$f") ;;
    esac
  done
else
  # The shell scripts are the *.sh files, CI's own and the package's maintainer scripts.
  mapfile -t scripts < <(git ls-files '*.sh' .ci/run .ci/extra resources/linux/postinst resources/linux/postrm)
  mapfile -t cpps < <(git ls-files '*.cpp')
fi

if [ ${#scripts[@]} -gt 0 ]; then
  echo "lint: shellcheck over ${#scripts[@]} scripts"
  shellcheck --severity=warning "${scripts[@]}" || status=1
fi

if [ ${#cpps[@]} -gt 0 ]; then
  db=build/default/compile_commands.json
  if [ ! -f "$db" ]; then
    cmake --preset default >/dev/null
  fi
  # clang-tidy reads the headers the build generates (Qt's moc output): nothing to do when built.
  cmake --build --preset default >/dev/null
  mapfile -t compiled < <(python3 - "$db" "${cpps[@]}" <<'PY'
import json, os, sys
known = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
for f in sys.argv[2:]:
    if os.path.realpath(f) in known:
        print(f)
PY
  )
  echo "lint: clang-tidy over ${#compiled[@]} files ($jobs at a time)"
  if [ ${#compiled[@]} -gt 0 ]; then
    printf '%s\n' "${compiled[@]}" |
      xargs -P "$jobs" -n 4 clang-tidy -p build/default --quiet --warnings-as-errors='*' \
        2> >(grep -v '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' >&2) ||
      status=1
  fi
fi
exit $status
