#!/usr/bin/env bash
# Configures and builds one configuration into build/CONFIG.
#   native  the product build (x86-64), tests and benchmarks
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer (clang), the tests and the libFuzzer
#           targets
#   tsan    ThreadSanitizer
#   armel   32-bit ARM cross build; its tests run in qemu-arm
# Extra arguments are passed to the build tool (targets, for instance).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=${1:?usage: build.sh native|asan|tsan|armel [targets...]}
shift
build="$root/build/$config"
# Let every checkout share one compiler cache: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
werror=OFF
[ "${CI:-}" = true ] && werror=ON

# Optimisation and debug information per configuration: nobody reads the debug information of
# the cross build, backtraces and the sanitizers' reports need only line tables, and -O1 is what
# the sanitizers (and libFuzzer's own guide) run at; each makes its build markedly cheaper (line
# tables compile the product in about half the time of full debug information).
native=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
nodebug=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
sanitizer=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
           -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
common=(-G Ninja -S "$root" -B "$build" -DNUVO_WERROR=$werror)
case "$config" in
  native) args=("${native[@]}") ;;
  # The address sanitizer's build is clang's and holds the libFuzzer targets too: one compile
  # of the code serves the tests and the fuzzers.
  asan)   args=(-DNUVO_SANITIZE=address -DNUVO_FUZZ=ON -DCMAKE_C_COMPILER=clang
                -DCMAKE_CXX_COMPILER=clang++ "${sanitizer[@]}") ;;
  tsan)   args=(-DNUVO_SANITIZE=thread "${sanitizer[@]}") ;;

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
