#!/usr/bin/env bash
# run_under_wine.sh <test program .exe> <wine prefix folder> <case>
# Runs one case of the host's Windows tests under wine, inside xvfb-run. The prefix is made once
# per build folder (under a lock, since cases may be started together). Whenever wine itself
# cannot start, the case fails and says why.
set -uo pipefail
exe=$1 prefix=$2 case=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in wine wineserver wineboot xvfb-run flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps installs wine and xvfb)"
done
[ -f "$exe" ] || fail "the test program $exe was not built"

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or browser engine: the tests need neither, and wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")" || fail "cannot make the folder of the wine prefix $prefix"

exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.quelto-ready" ]; then
  rm -rf "$prefix"
  # wineserver -w waits until the prefix's registry is written.
  if ! out=$(xvfb-run -a sh -c 'wineboot --init && wineserver -w' 2>&1); then
    echo "$out" | tail -n 30 >&2
    fail "wine could not initialise its prefix $prefix"
  fi
  [ -f "$prefix/system.reg" ] || fail "wine could not initialise its prefix $prefix (no registry written)"
  touch "$prefix/.quelto-ready"
fi

# The server ends as soon as the case's processes have, so the next case starts cleanly.
out=$(xvfb-run -a sh -c 'wineserver -p0; wine "$0" "$1"; code=$?; wineserver -w; exit $code' "$exe" "$case" 2>&1)
code=$?
echo "$out"
grep -q "host-win-tests: started $case" <<<"$out" ||
  fail "wine could not start the test program (exit code $code)"
exit "$code"
