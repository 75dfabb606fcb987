#!/usr/bin/env bash
# Builds the core, the module and the C++ tests incrementally in build/test,
# then runs every test: the GoogleTest binary and the Python suite.
# QUARVID_SANITIZE=1 builds and runs the C++ tests under ASan/UBSan as well.
# CMAKE_BUILD_PARALLEL_LEVEL=N compiles N files at a time (every core by
# default), as cmake --build itself reads it.
# CI=true (as CI services set it) makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Given both ways, so that a build directory configured once with the other
# value follows the environment of this run.
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
# Line tables only (-g1): backtraces keep files and lines, and the build
# takes half the time full debug information costs.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DPython3_EXECUTABLE="$PWD/.venv/bin/python" -DQUARVID_WERROR="$werror" >/dev/null
cmake --build build/test -j "$jobs"

status=0
./build/test/quarvid_tests --gtest_brief=1 || status=1

if [ "${QUARVID_SANITIZE:-0}" = "1" ]; then
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVID_SANITIZE=ON \
        -DQUARVID_BUILD_MODULE=OFF -DQUARVID_WERROR="$werror" >/dev/null
  cmake --build build/asan -j "$jobs"
  ./build/asan/quarvid_tests --gtest_brief=1 || status=1
fi

PYTHONPATH="$PWD/build/test" .venv/bin/python -m pytest -q -p no:cacheprovider tests/python || status=1
exit $status
