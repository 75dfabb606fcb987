#!/usr/bin/env bash
# Builds the core, the module and the C++ tests incrementally in build/test,
# then runs every test: the GoogleTest binary and the Python suite.
# QUARVID_SANITIZE=1 builds and runs the C++ tests under ASan/UBSan as well.
# CMAKE_BUILD_PARALLEL_LEVEL=N compiles N files at a time (every core by
# default), as cmake --build itself reads it.
# CI=true (as CI services set it) makes every compiler warning an error.
# Each phase ends with a line "== <phase>: <time>" (and the time since the
# start), so that a log shows where the time goes, and says that it is still
# running after each 30 seconds without output (steps.sh's heartbeat), so no
# phase is silent longer, however long a compile or a test takes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
start=$SECONDS

# took PHASE SECONDS_AT_ITS_START
took() {
  local spent=$((SECONDS - $2)) total=$((SECONDS - start))
  printf '== %s: %dm%02ds (%dm%02ds since the start)\n' "$1" $((spent / 60)) $((spent % 60)) \
         $((total / 60)) $((total % 60))
}

t=$SECONDS
bash scripts/setup.sh
took "set-up" "$t"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Given both ways, so that a build directory configured once with the other
# value follows the environment of this run.
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
sanitize=${QUARVID_SANITIZE:-0}
# A first build says how long it takes, as the module build of demo.sh does.
if [ ! -f build/test/build.ninja ]; then
  echo "==> Test build: building build/test; the first took 6 minutes on 2 cores, and the whole first run" \
       "of this script (the build, the C++ tests, the Python suite) 15 minutes on 2 cores"
fi
# Through the heartbeat's pipe the test runners see no terminal: on one,
# they are asked for their colours all the same.
pytest_color=()
if [ -t 1 ]; then
  pytest_color=(--color=yes)
  export GTEST_COLOR=yes
fi
# Line tables only (-g1): backtraces keep files and lines, and the build
# takes half the time full debug information costs.
configure_test_build() {
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DPython3_EXECUTABLE="$PWD/.venv/bin/python" -DQUARVID_WERROR="$werror" >/dev/null
}
t=$SECONDS
heartbeat configure_test_build
heartbeat cmake --build build/test -j "$jobs"
took "test build" "$t"

cpp_tests() {
  local t=$SECONDS status=0
  heartbeat ./build/test/quarvid_tests --gtest_brief=1 || status=1
  took "C++ tests" "$t"
  return $status
}

python_suite() {
  local t=$SECONDS status=0
  PYTHONPATH="$PWD/build/test" heartbeat .venv/bin/python -m pytest -q -p no:cacheprovider \
    "${pytest_color[@]}" tests/python || status=1
  took "Python suite" "$t"
  return $status
}

status=0
if [ "$sanitize" != "1" ]; then
  cpp_tests || status=1
  python_suite || status=1
  exit $status
fi

# With the sanitizer build, the C++ tests and then the Python suite run
# beside it: each of them keeps about one core busy, and the build takes what
# they leave, so the run ends about when all its work is done instead of
# after each part in turn. Their output goes to a log, shown (and followed
# as it grows, heartbeats included) once the sanitizer's part is done; the
# build's progress is shown as it happens.
logs=$(mktemp -d)
touch "$logs/beside"
(
  cpp_tests || touch "$logs/failed"
  python_suite || touch "$logs/failed"
) >"$logs/beside" 2>&1 </dev/null &
beside=$!
trap 'kill "$beside" 2>/dev/null; exit 130' INT TERM
trap 'rm -rf "$logs"' EXIT

configure_sanitizer_build() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVID_SANITIZE=ON \
        -DQUARVID_BUILD_MODULE=OFF -DQUARVID_WERROR="$werror" >/dev/null
}
t=$SECONDS
heartbeat configure_sanitizer_build
if heartbeat cmake --build build/asan -j "$jobs"; then
  took "sanitizer build" "$t"
  t=$SECONDS
  heartbeat ./build/asan/quarvid_tests --gtest_brief=1 || status=1
  took "sanitizer tests" "$t"
else
  status=1
fi

echo "== the C++ tests and the Python suite, run beside the sanitizer build:"
tail -n +1 --pid="$beside" -f "$logs/beside"
wait "$beside" || true
[ ! -e "$logs/failed" ] || status=1
exit $status
