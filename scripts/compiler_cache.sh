# Sourced by the build scripts: compile through ccache where it is installed
# (scripts/setup.sh installs it). The base folder is this checkout, so a clone
# in another folder hits what an earlier clone built; the cache itself is the
# user's (~/.cache/ccache).
gavelry_checkout="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
compiler_launcher=()
if command -v ccache >/dev/null; then
  compiler_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$gavelry_checkout"
  # The compile folder is in the debug info; left in the hash, no other
  # clone's object would ever match.
  export CCACHE_NOHASHDIR=1
  # Three builds (two sanitizers and the plain one) of every file fit.
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
fi
unset gavelry_checkout
