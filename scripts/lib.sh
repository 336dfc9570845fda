# Shared by the scripts: project root and a session bus with an unlocked keyring.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QUELTO_JOBS:-$(nproc 2>/dev/null || echo 2)}

configure_and_build() {  # configure_and_build <build dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Let ccache hit across clones in other folders (CI builds a fresh clone on this machine).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
