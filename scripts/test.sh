#!/usr/bin/env bash
# Sets everything up and runs every test: the unit and end-to-end tests in a normal build and
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the tests that run several
# threads under ThreadSanitizer, then each fuzz target for a fixed number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

bash scripts/build.sh release
bash scripts/build.sh asan
# Only what the threaded tests need (kr_tests brings krcom, krpack and the demo game).
bash scripts/build.sh tsan kr_tests krengine
bash scripts/build.sh fuzz
# Fresh seed corpora in build-fuzz/corpus (the fuzzers add what they find to them).
bash scripts/fuzz-seeds.sh

fuzz_runs="${KR_FUZZ_RUNS:-20000}"
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="build-fuzz/corpus/${name%_fuzz}"
  args=(-runs="$fuzz_runs" -max_len=65536 -seed=1)
  if [ -d "$corpus" ]; then args+=("$corpus"); fi
  echo "fuzz: $name ($fuzz_runs inputs)"
  "$target" "${args[@]}" >"build-fuzz/$name.log" 2>&1 || { tail -n 40 "build-fuzz/$name.log"; exit 1; }
done

echo "tests: normal build"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)
echo "tests: sanitizer build"
(cd build-asan && ctest -j "$jobs" --output-on-failure --timeout 900)

# The tests where more than one thread touches the engine: the frame thread (krengine runs
# with the tick on its own thread, driven by --input files), the single-instance guard (a
# second copy's raise request reaches the running one), the pixel workers and the compositor
# and effects that hand them stripes, the movie player's threads. The krengine processes these tests start are built with
# the sanitizer too and inherit its options; a report ends the process with code 66.
tsan_tests="FrameThread.*:EngineProcess.FrameThreadRunsTheTick:EngineProcess.SecondCopyOfAGameRaisesTheFirstAndExits"
tsan_tests+=":PixelWorkers.*:Seeds/IncrementalComposition.*:SoundThread.*"
tsan_tests+=":EffectsEngineScaling.WorkerStripesGiveTheSameBytes:EffectsTransitions.WorkerStripesGiveTheSameBytes"
# The movie player's reader and video threads, with the mixer pulling its sound.
tsan_tests+=":MoviePlayer.*:Movies.ThreeContainersShowTheirPicturesInTheRectangle:Movies.TheSoundPlaysAtTheMovieVolume"
tsan_tests+=":SaveFormat.TwoPieceRecordsAreOneValidZlibStream:SaveKill.ATemporaryLeftByAKillIsNeverLoadedAndTheNextSaveReplacesIt"
# A renamed test must not drop out of this list unnoticed: every pattern has to match.
for pattern in ${tsan_tests//:/ }; do
  if ! build-tsan/tests/kr_tests --gtest_filter="$pattern" --gtest_list_tests | grep -q '^  '; then
    echo "tsan: no test matches $pattern" >&2
    exit 1
  fi
done
echo "tests: thread sanitizer build (threaded tests)"
# FFmpeg's own threads are not instrumented: scripts/tsan-suppressions.txt says why.
suppressions="$PWD/scripts/tsan-suppressions.txt"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$suppressions" \
   ./tests/kr_tests --gtest_filter="$tsan_tests")
