#!/usr/bin/env bash
# Installs the Debian packages that building and testing both targets need (only those
# that are missing). Runs as root or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  g++-mingw-w64-x86-64-posix wine wine64
  libtomlplusplus-dev rapidjson-dev libfmt-dev libcurl4-openssl-dev libpcre2-dev
  googletest ca-certificates openssl
  python3 python3-pytest python3-pexpect
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
