#!/usr/bin/env bash
# Builds and installs the module into .venv, then runs the demo.
# CMAKE_BUILD_PARALLEL_LEVEL=N compiles N files at a time (every core by
# default): pip's build runs cmake --build, which reads it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python -m pip install -q --no-build-isolation .
.venv/bin/python examples/demo.py
