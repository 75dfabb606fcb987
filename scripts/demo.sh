#!/usr/bin/env bash
# Builds and installs the module into .venv, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python -m pip install -q --no-build-isolation .
.venv/bin/python examples/demo.py
