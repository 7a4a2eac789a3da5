#!/usr/bin/env bash
# Every Debian package that building, testing and running hisconv needs, in one place.
# Installs only what is missing, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  build-essential   # g++ and make
  cmake
  ninja-build
  pkg-config
  libsqlite3-dev    # clinic databases (.mdb files are SQLite databases)
  libzip-dev        # NHI claim archives
  libfreexl-dev     # .xls workbooks
  libexpat1-dev     # .xlsx workbooks (their XML parts)
  googletest        # GoogleTest and GoogleMock sources
  libgtest-dev
  libgmock-dev
  python3-dbfread   # scripts/check-sample.sh: independent readers of sample folders
  unzip
  libxml2-utils     # xmllint
  libcpp-httplib-dev  # the window's local HTTP server (hisconv ui)
  chromium          # browser tests and screenshots of the window, headless
  chromium-driver   # drives chromium for them (WebDriver), offline, no npm download
  python3-selenium  # the WebDriver client the browser tests are written with
  fonts-noto-cjk    # Traditional Chinese glyphs in the browser tests and screenshots
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
