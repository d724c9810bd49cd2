#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given
# arguments (the window, or --smoke-test INPUT SEAL OUTPUT).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release >&2
exec "$root/build/release/src/app/orvane" "$@"
