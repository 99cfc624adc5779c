#!/usr/bin/env bash
# Installs what building, running and testing Gavelry needs on Debian 12:
# the system packages (apt-get, only those missing) and the UI's npm packages
# (npm ci from the committed lock file). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev nlohmann-json3-dev
  libvips-dev libvips-tools libsqlite3-dev libcurl4-openssl-dev libsoup-3.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-tidy
  libzip-dev zip unzip xclip python3
  xvfb xauth x11-utils xdotool webkit2gtk-driver dbus-daemon
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  sudo_if_needed apt-get update -q
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The UI build (Vite 8) needs Node.js 20.19 or newer with npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "Installing Node.js from Debian"
  sudo_if_needed apt-get update -q
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q nodejs npm
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js $(node --version) is too old for the UI build: install Node.js 20 or newer." >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
lock_hash=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
stamp=ui/node_modules/.gavelry-lock-hash
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  (cd ui && npm ci --no-audit --no-fund)
  echo "$lock_hash" > "$stamp"
fi
