#!/usr/bin/env bash
# Builds the release configuration and makes the Debian package
# build/package/orvane_<version>_<arch>.deb with CPack, then checks it with
# lintian (any error fails). Prints the package's path on the last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
if ! command -v lintian >/dev/null; then
  echo "Installing: lintian" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian >&2
fi
"$root/scripts/build.sh" release >&2
out="$root/build/package"
rm -rf "$out"
mkdir -p "$out"
cpack --config "$root/build/release/CPackConfig.cmake" -G DEB -B "$out" >&2
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/orvane_*.deb)"
# Errors fail; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
