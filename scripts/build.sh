#!/usr/bin/env bash
# Configures and builds one configuration into build/CONFIG.
#   native  the product build (x86-64), tests and benchmarks
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan    ThreadSanitizer
#   armel   32-bit ARM cross build; its tests run in qemu-arm
#   fuzz    clang + libFuzzer targets
# Extra arguments are passed to the build tool (targets, for instance).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=${1:?usage: build.sh native|asan|tsan|armel|fuzz [targets...]}
shift
build="$root/build/$config"
# Let every checkout share one compiler cache: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
werror=OFF
[ "${CI:-}" = true ] && werror=ON

# Optimisation and debug information per configuration: nobody reads the debug information of
# the cross and fuzz builds, backtraces and the sanitizers' reports need only line tables, and
# -O1 is what the sanitizers are usually run at; each makes its build markedly cheaper (line
# tables compile the product in about half the time of full debug information).
native=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
nodebug=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
sanitizer=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
           -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
# The fuzz targets run a short smoke test in CI (longer runs are one variable away): -O1, as
# libFuzzer's own guide builds them, compiles them markedly cheaper than -O2.
fuzzing=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG")
common=(-G Ninja -S "$root" -B "$build" -DNUVO_WERROR=$werror)
case "$config" in
  native) args=("${native[@]}") ;;
  asan)   args=(-DNUVO_SANITIZE=address "${sanitizer[@]}") ;;
  tsan)   args=(-DNUVO_SANITIZE=thread "${sanitizer[@]}") ;;
  fuzz)   args=(-DNUVO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${fuzzing[@]}") ;;
  armel)
    # GoogleTest has no armel package: build it once from Debian's sources.
    gtest="$root/build/armel-gtest"
    if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
      cmake -G Ninja -S /usr/src/googletest -B "$gtest/build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armel.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
      cmake --build "$gtest/build" --target install >/dev/null
    fi
    args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armel.cmake"
          -DGTest_DIR="$gtest/install/lib/cmake/GTest" "${nodebug[@]}")
    ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac

if [ ! -f "$build/build.ninja" ]; then
  cmake "${common[@]}" "${args[@]}" >/dev/null
fi
cmake --build "$build" -- "$@"
