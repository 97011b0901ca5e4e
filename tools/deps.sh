#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need; a package
# that is already there is skipped, so a prepared machine does not touch apt at all.
set -euo pipefail
packages=(
  build-essential cmake ccache pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qttools5-dev-tools qttranslations5-l10n
  libsqlite3-dev libjsoncpp-dev
  libsecret-1-dev libsodium-dev
  sqlite3
  libjpeg62-turbo-dev libtiff-dev libpng-dev libexiv2-dev liblcms2-dev libraw-dev libx11-dev libxcb1-dev
  xvfb xauth
  libimage-exiftool-perl
  clang libclang-rt-14-dev lld
  strace util-linux
  fonts-open-sans fonts-liberation
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
