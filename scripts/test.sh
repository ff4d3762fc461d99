#!/usr/bin/env bash
# Sets everything up and runs every test: the unit and end-to-end tests in a normal build and
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# fixed number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

bash scripts/build.sh release
bash scripts/build.sh asan
bash scripts/build.sh fuzz

fuzz_runs="${KR_FUZZ_RUNS:-20000}"
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  seeds="fuzz/corpus/${name%_fuzz}"
  args=(-runs="$fuzz_runs" -max_len=65536 -seed=1)
  # The fuzzer adds what it finds to its corpus folder: give it a copy of the seeds.
  if [ -d "$seeds" ]; then
    corpus="build-fuzz/corpus/${name%_fuzz}"
    rm -rf "$corpus" && mkdir -p "$corpus" && cp "$seeds"/* "$corpus"/
    args+=("$corpus")
  fi
  echo "fuzz: $name ($fuzz_runs inputs)"
  "$target" "${args[@]}" >"build-fuzz/$name.log" 2>&1 || { tail -n 40 "build-fuzz/$name.log"; exit 1; }
done

echo "tests: normal build"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)
echo "tests: sanitizer build"
(cd build-asan && ctest -j "$jobs" --output-on-failure --timeout 900)
