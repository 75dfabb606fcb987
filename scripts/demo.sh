#!/usr/bin/env bash
# Builds and installs the module into .venv, then runs the demo.
# CMAKE_BUILD_PARALLEL_LEVEL=N compiles N files at a time (every core by
# default): pip's build runs cmake --build, which reads it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/steps.sh

if [ -f build/wheel/build.ninja ]; then
  build_text="Module: rebuilding it in build/wheel and installing it into .venv (pip install .); only what changed is compiled"
else
  build_text="Module: building it (Release, in build/wheel) and installing it into .venv (pip install .); the first build takes about 2 minutes on 8 cores, 7 on 2"
fi
run_step build-module "$build_text" --show "$build_progress" \
  -- .venv/bin/python -m pip install -v --no-build-isolation .
run_step demo "Demo: running examples/demo.py" -- .venv/bin/python examples/demo.py
