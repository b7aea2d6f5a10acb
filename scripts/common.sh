# Shared helpers of the build scripts (sourced, not run).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Build jobs: KORVANA_JOBS when set, else every core.
jobs="${KORVANA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that two clones share cached objects.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # The test programs share a precompiled header, which ccache caches only
  # when told to trust its defines and time stamps.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  # The object's own dependency list (Ninja asks for it anyway) names its
  # inputs, so a miss does not run the preprocessor a second time; on a
  # machine with no cache every object is a miss.
  export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
fi
