#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan|tsan|fuzz|bench]
# (default release); more arguments name the targets to build (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
shift || true
jobs="$(nproc)"
# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD"
case "$kind" in
  release) dir=build;      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=ON) ;;
  tsan)    dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_TSAN=ON) ;;
  fuzz)    dir=build-fuzz; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_BUILD_FUZZ=ON -DKR_BUILD_TESTS=OFF
                                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  bench)   dir=build-bench; args=(-DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON -DKR_BUILD_TESTS=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz|bench] [target...]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
ninja -C "$dir" -j "$jobs" "$@"
