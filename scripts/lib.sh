# Shared by the scripts: project root and a session bus with an unlocked keyring.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QUELTO_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Prints how long a phase took, on stderr: phase_took <name> <start in $SECONDS>.
phase_took() {
  local took=$((SECONDS - $2))
  printf '%s: %s took %dm%02ds\n' "$(basename "$0")" "$1" $((took / 60)) $((took % 60)) >&2
}

configure_and_build() {  # configure_and_build <build dir> <cmake args...>
  local dir=$1; shift
  local start=$SECONDS
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  phase_took configure "$start"
  start=$SECONDS
  cmake --build "$dir" -j "$jobs"
  phase_took build "$start"
}

# Let ccache hit across clones in other folders (CI builds a fresh clone on this machine).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
