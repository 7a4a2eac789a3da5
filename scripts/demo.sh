#!/usr/bin/env bash
# Quick start, first command: installs what is missing, builds, and runs the main job on the
# built-in sample clinic: writes it with the NHI lists of its codes, loads the lists into MX.mdb
# (hisconv mx import), converts the clinic with the one-shot sequence, checks the result and
# prints what each step did (in ./hisconv-demo unless --dir DIR is given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build/hisconv demo "$@"
