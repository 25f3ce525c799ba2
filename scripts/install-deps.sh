#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Safe to run any number of times; does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libqt6svg6
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev
  libquazip1-qt6-dev libgl-dev
  fonts-liberation fonts-dejavu-core fonts-wine qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql libpq-dev libsystemd-dev libssl-dev sqlite3 libsqlite3-dev poppler-utils unzip
  xvfb xauth x11-apps imagemagick xdotool openbox
  time dpkg-dev openssl lintian systemd desktop-file-utils clang-format iproute2 python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
