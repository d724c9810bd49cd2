#!/usr/bin/env bash
# Configures (once) and builds one configuration incrementally.
# Usage: scripts/build.sh release|test [extra cmake -D options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"; shift || true
case "$kind" in
  release) dir="$root/build/release"; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF) ;;
  test)    dir="$root/build/test";    opts=(-DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON) ;;
  bench)   dir="$root/build/bench";   opts=(-DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=ON) ;;
  *) echo "usage: scripts/build.sh release|test|bench" >&2; exit 2 ;;
esac
export CCACHE_DIR="${CCACHE_DIR:-$root/build/.ccache}"
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
