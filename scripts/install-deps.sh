#!/usr/bin/env bash
# Installs every system and npm dependency. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS=(
  build-essential cmake ninja-build ccache pkg-config python3 git
  libssl-dev libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev
  libfmt-dev libhowardhinnant-date-dev libicu-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  xvfb xauth x11-utils dbus dbus-x11 argon2 openssl curl ca-certificates
  libzip-dev libexpat1-dev clang-14 libclang-rt-14-dev
  python3-openpyxl python3-odf libreoffice-calc-nogui
  fonts-dejavu-core
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node.js 20 and npm come with the machine; Debian's nodejs/npm packages would bring Node 18.
command -v node >/dev/null || { echo "Node.js 20 is required (the machine's own package)" >&2; exit 1; }
command -v npm >/dev/null || { echo "npm is required (comes with the machine's Node.js)" >&2; exit 1; }

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi
