#!/usr/bin/env bash
# The main job of `make run`.
set -euo pipefail
echo "Nothing to run yet."
