#!/usr/bin/env bash
# Screenshots of the window (hisconv ui) in headless chromium at 1280x800, written to
# docs/images/window-{rs-empty,rs-done,dx,set,his,merge,item}.png for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Without a Traditional Chinese font every caption would be drawn as boxes.
if ! fc-list ':lang=zh-tw' family | grep -q 'Noto Sans CJK TC'; then
  echo "screenshots.sh: no Traditional Chinese font (Noto Sans CJK TC, package fonts-noto-cjk)" >&2
  exit 1
fi
bash scripts/build.sh
/usr/bin/python3 tests/browser/screenshots.py build docs/images
