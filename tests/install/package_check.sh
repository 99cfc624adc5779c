#!/usr/bin/env bash
# Builds the .deb from a build folder and checks it as a user's machine would
# meet it: every file in its place, no lintian errors, installs, runs, removes.
# Usage: package_check.sh <build folder>
set -euo pipefail
build=${1:?usage: package_check.sh <build folder>}
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

cmake --build "$build" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/gavelry_${version}_$(dpkg --print-architecture).deb"
test -f "$deb" || { echo "no package at $deb" >&2; exit 1; }

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
expected=(
  ./usr/bin/gavelry
  ./usr/bin/gavelry-detect
  ./usr/libexec/gavelry/gavelry-sticker-reader
  ./usr/share/applications/com.gavelry.app.desktop
  ./usr/share/metainfo/com.gavelry.app.metainfo.xml
  ./usr/share/doc/gavelry/copyright
  ./usr/share/doc/gavelry/changelog.gz
  ./usr/share/gavelry/detect-instructions.txt
  ./usr/lib/systemd/user/gavelry-detect.service
)
for size in 16 24 32 48 64 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/com.gavelry.app.png")
done
missing=0
for file in "${expected[@]}"; do
  if ! grep -qxF "$file" <<<"$contents"; then
    echo "missing from the package: $file" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ]
dpkg-deb --field "$deb" Depends | grep -q libwebkit2gtk-4.1-0 || {
  echo "Depends does not name the linked libraries" >&2
  exit 1
}

# Errors fail; the warnings left are listed in the README.
lintian --fail-on error "$deb"

# dpkg with another apt or dpkg (an update, a second checkout's tests) given
# up to two minutes to let go of its lock; any other failure fails at once.
dpkg_waiting() {
  local tries=0 status output
  while :; do
    status=0
    output=$(as_root dpkg "$@" 2>&1) || status=$?
    if [ "$status" -eq 0 ]; then return 0; fi
    if ! grep -q 'lock' <<<"$output" || [ $((tries += 1)) -gt 60 ]; then
      echo "$output" >&2
      return "$status"
    fi
    sleep 2
  done
}

dpkg_waiting -i "$deb"
trap 'as_root dpkg -r gavelry >/dev/null 2>&1 || true' EXIT
printed=$(/usr/bin/gavelry --version)
[ "$printed" = "Gavelry $version" ] || { echo "gavelry --version printed: $printed" >&2; exit 1; }
/usr/bin/gavelry --help | grep -q 'preferences.json'
/usr/bin/gavelry-detect --help >/dev/null
dpkg_waiting -r gavelry
trap - EXIT
if [ -e /usr/bin/gavelry ] || dpkg-query -W -f='${Status}' gavelry 2>/dev/null | grep -q installed; then
  echo "dpkg -r left gavelry behind" >&2
  exit 1
fi
echo "gavelry_${version} builds, installs, runs and removes cleanly"
