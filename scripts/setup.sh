#!/usr/bin/env bash
# Installs every Debian package the project needs, when it is missing.
# Run as root on Debian 12; quiet and idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm binutils valgrind
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth
  libzip-dev zip unzip xdg-utils
  libp11-kit-dev p11-kit lintian desktop-file-utils
  softhsm2 opensc openssl
  pcscd vsmartcard-vpcd python3-cryptography
  openjdk-17-jdk-headless
  python3 poppler-utils devscripts qt6-translations-l10n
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

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
