#!/bin/sh
# Configures and builds one build tree: build.sh release|asan|fuzz
# [TARGET...] (JOBS, when set, bounds the compilers run at once). With
# targets, only those are built (and what they need), as make demo builds
# only the programs it runs.
set -eu
cd "$(dirname "$0")/.."
kind=${1:-release}
[ $# -gt 0 ] && shift
targets="$*"
dir=build/$kind
command -v cmake >/dev/null || { echo "cmake is missing: install the Debian package cmake" >&2; exit 1; }
command -v ninja >/dev/null || { echo "ninja is missing: install the Debian package ninja-build" >&2; exit 1; }
case $kind in
release)
  set -- -DCMAKE_BUILD_TYPE=Release -DQELTA_WERROR=ON ;;
asan)
  set -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
         -DQELTA_SANITIZE=ON -DQELTA_WERROR=ON -DQELTA_BENCH=OFF ;;
fuzz)
  command -v clang++ >/dev/null || { echo "clang++ is missing: install the Debian packages clang and libclang-rt-14-dev" >&2; exit 1; }
  set -- -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
         -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQELTA_FUZZ=ON \
         -DQELTA_TESTS=OFF -DQELTA_BENCH=OFF ;;
*)
  echo "usage: build.sh release|asan|fuzz [TARGET...]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
ninja -C "$dir" ${JOBS:+-j "$JOBS"} $targets
