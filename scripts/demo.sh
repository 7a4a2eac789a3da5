#!/usr/bin/env bash
# Quick start, first command: installs what is missing, builds, and runs the main job on the
# built-in sample clinic.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The conversion is not built yet: until it is, the main job shows the version.
echo "hisconv demo is not available yet; showing the version instead:"
build/hisconv --version
