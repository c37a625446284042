# Sourced by the scripts: where things are, and how each build is configured.
# Every build lives in build/<name>; the deliverables go to dist/<platform>
# (the web page to dist/web).

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
buildRoot=$repo/build
distRoot=$repo/dist
jobs=2

sanitizerFlags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
threadSanitizerFlags="-fsanitize=thread -fno-omit-frame-pointer"

# The full option set of each build, spelt out every time, so that one
# script's configuration never lingers in the cache for another.
build_options() {
  case $1 in
    native)
      echo -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON -DTESSEL_TOOLS=ON -DTESSEL_BENCH=ON \
        -DTESSEL_FUZZ=OFF "-DTESSEL_DIST_DIR=$distRoot/linux-x86_64" -DTESSEL_FAULT_INJECTION=OFF ;;
    win32)
      echo "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DTESSEL_TESTS=ON -DTESSEL_TOOLS=ON -DTESSEL_BENCH=OFF -DTESSEL_FUZZ=OFF \
        "-DTESSEL_DIST_DIR=$distRoot/win32" -DTESSEL_FAULT_INJECTION=OFF ;;
    win64)
      echo "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DTESSEL_TESTS=ON -DTESSEL_TOOLS=ON -DTESSEL_BENCH=OFF -DTESSEL_FUZZ=OFF \
        "-DTESSEL_DIST_DIR=$distRoot/win64" \
        -DTESSEL_FAULT_INJECTION=OFF ;;
    asan)
      # With the fault-injection switch: the sanitizers watch every failure path.
      echo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSEL_TESTS=ON -DTESSEL_TOOLS=ON -DTESSEL_BENCH=OFF -DTESSEL_FUZZ=OFF -DTESSEL_DIST_DIR= \
        -DTESSEL_FAULT_INJECTION=ON ;;
    tsan)
      # ThreadSanitizer: the tests that run exports on several threads at once.
      echo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSEL_TESTS=ON -DTESSEL_TOOLS=OFF -DTESSEL_BENCH=OFF -DTESSEL_FUZZ=OFF -DTESSEL_DIST_DIR= \
        -DTESSEL_FAULT_INJECTION=OFF ;;
    fuzz)
      echo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSEL_TESTS=OFF -DTESSEL_TOOLS=OFF -DTESSEL_BENCH=OFF -DTESSEL_FUZZ=ON -DTESSEL_DIST_DIR= \
        -DTESSEL_FAULT_INJECTION=OFF ;;
    web)
      echo -DCMAKE_BUILD_TYPE=Release "-DTESSEL_DIST_DIR=$distRoot/web" ;;
    *)
      echo "unknown build: $1" >&2
      return 1 ;;
  esac
}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo}

# Emscripten's compiler is a Node.js program that finds its modules (acorn)
# in Debian's folder for them.
emscripten() { NODE_PATH=/usr/share/nodejs "$@"; }

# configure NAME: configures build/NAME (flags with spaces are passed here,
# not through build_options).
configure() {
  local name=$1 options
  options=$(build_options "$name") || return 1
  if [[ $name == web ]]; then
    # shellcheck disable=SC2086  # options are single words
    emscripten emcmake cmake -S "$repo/web" -B "$buildRoot/web" $options
    return
  fi
  local flags=()
  # A compiler cache, where there is one: a machine that built these sources
  # before builds them again in a fraction of the time. Paths below the tree
  # are hashed relative to it, so another clone of it hits the cache too.
  if command -v ccache >/dev/null; then
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  case $name in
    asan) flags+=("-DCMAKE_C_FLAGS=$sanitizerFlags" "-DCMAKE_CXX_FLAGS=$sanitizerFlags") ;;
    tsan) flags+=("-DCMAKE_C_FLAGS=$threadSanitizerFlags" "-DCMAKE_CXX_FLAGS=$threadSanitizerFlags") ;;
    fuzz) flags+=("-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer") ;;
  esac
  # shellcheck disable=SC2086  # options are single words
  cmake -S "$repo" -B "$buildRoot/$name" $options "${flags[@]}"
}

# build NAME [TARGET...]: configures and builds build/NAME.
build() {
  local name=$1
  shift
  local targets=()
  [[ $# -gt 0 ]] && targets=(--target "$@")
  local run=()
  [[ $name == web ]] && run=(emscripten)
  configure "$name" && "${run[@]}" cmake --build "$buildRoot/$name" -j "$jobs" "${targets[@]}"
}

# Seconds since the epoch, for stage timings.
now() { date +%s; }

# Whether this machine's kernel runs 32-bit x86 programs itself: a tiny
# static i386 program must run, and not through an emulator that
# binfmt_misc hands i386 programs to (qemu-i386 user mode, where 32-bit
# Wine does not come up). Where it does not, the 32-bit stages run in the
# 32-bit VM (scripts/vm32.sh).
kernel_runs_32bit() {
  local handler
  for handler in /proc/sys/fs/binfmt_misc/*; do
    [[ -f $handler ]] || continue
    if grep -qx enabled "$handler" 2>/dev/null &&
      grep -q '^magic 7f454c4601010100000000000000000002000300' "$handler" 2>/dev/null; then
      return 1
    fi
  done
  # A static i386 program of 236 bytes that exits with 42 (assembled from
  # "movl $1, %eax; movl $42, %ebx; int $0x80"), kept as bytes so that no
  # assembler is needed: the 32-bit VM has none.
  local program status=1
  program=$(mktemp)
  echo 'f0VMRgEBAQAAAAAAAAAAAAIAAwABAAAAVIAECDQAAAB0AAAAAAAAADQAIAABACgAAwACAAEAAABUAAAAVIAECFSABAgMAAAADAAAAAUAAAABAAAAuAEAAAC7KgAAAM2AAC5zaHN0cnRhYgAudGV4dAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACwAAAAEAAAAGAAAAVIAECFQAAAAMAAAAAAAAAAAAAAABAAAAAAAAAAEAAAADAAAAAAAAAAAAAABgAAAAEQAAAAAAAAAAAAAAAQAAAAAAAAA=' |
    base64 -d >"$program" && chmod +x "$program" && { "$program"; status=$?; } 2>/dev/null
  rm -f "$program"
  [[ $status -eq 42 ]]
}

# seed_wine_prefix PREFIX: in the 32-bit VM, a new 32-bit Wine prefix is a
# copy of the one made when its image was built (wineboot takes minutes
# under emulation), which is what a new prefix holds. Elsewhere, and where
# PREFIX is there already, it does nothing and fails.
seed_wine_prefix() {
  local prefix=$1 template=${TESSEL_VM32_WINE_PREFIX:-}
  [[ -n $template && -f $template/system.reg && ! -e $prefix/system.reg ]] || return 1
  mkdir -p "$prefix" && cp -a "$template/." "$prefix/"
}
