# Sourced by scripts/test-sanitize and scripts/fuzz: the one clang tree (build/sanitize) that
# holds both the C++ tests and the fuzz targets. Every library in it is compiled once, with
# AddressSanitizer, UBSan and libFuzzer's coverage hooks; the test binaries link GoogleTest's
# main and the fuzz targets libFuzzer's, so neither run needs a build of its own.
sanitize_cxx=${SANITIZE_CXX:-${FUZZ_CXX:-clang++-19}}
sanitize_cc=${SANITIZE_CC:-${FUZZ_CC:-clang-19}}
sanitize_build="$root/build/sanitize"

# Configures the tree once; ninja re-runs cmake itself when a CMakeLists.txt changes. The
# configure log sits beside the build folder, so the folders above it must be there first.
configure_sanitize_tree() {
  local who=$1
  if ! command -v "$sanitize_cxx" >/dev/null; then
    echo "$who: $sanitize_cxx not found; scripts/setup installs it"
    return 2
  fi
  mkdir -p "$sanitize_build"
  # A warning in the project's code fails this tree too (VELMOR_WERROR=OFF keeps warnings).
  local werror=${VELMOR_WERROR:-ON}
  [ -f "$sanitize_build/build.ninja" ] &&
    grep -qx "VELMOR_WERROR:BOOL=$werror" "$sanitize_build/CMakeCache.txt" 2>/dev/null && return 0
  cmake -S "$root" -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_FUZZ=ON \
    -DVELMOR_TESTS=ON -DVELMOR_MODULE=OFF -DCMAKE_C_COMPILER="$sanitize_cc" \
    -DCMAKE_CXX_COMPILER="$sanitize_cxx" -DVELMOR_WERROR="$werror" >"$sanitize_build.configure.log" 2>&1 || {
    cat "$sanitize_build.configure.log"
    echo "$who: configure failed"
    return 1
  }
}

# Reports name functions and lines: llvm-symbolizer where installed, else binutils' addr2line.
sanitizer_symbolizer() {
  [ -n "${ASAN_SYMBOLIZER_PATH:-}" ] && return 0
  local s
  for s in llvm-symbolizer-19 /usr/lib/llvm-19/bin/llvm-symbolizer llvm-symbolizer addr2line; do
    if command -v "$s" >/dev/null; then
      ASAN_SYMBOLIZER_PATH=$(command -v "$s")
      export ASAN_SYMBOLIZER_PATH
      return 0
    fi
  done
}
