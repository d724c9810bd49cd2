#!/usr/bin/env bash
# Tries the Debian package on a clean Debian 12: makes (once, cached under
# build/package-test/) a minimal root with debootstrap, installs the package
# into a fresh copy of it with `apt-get install ./orvane_….deb` (apt resolves
# every dependency from Debian), runs the installed program's --smoke-test on
# the samples and checks --version and --help and that the window starts,
# then purges the package and its dependencies and checks that nothing is
# left under /usr. As root (chroot and mounts). Slow: minutes, and it
# downloads the dependencies once (cached with the root).
# Usage: scripts/package-test.sh [orvane_….deb]   (default: build it with scripts/package.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then echo "scripts/package-test.sh: run as root (chroot)" >&2; exit 2; fi
work="$root/build/package-test"
base="$work/debian12-minbase.tar"
archives="$work/apt-archives"
chroot_dir="$work/root"
mkdir -p "$work" "$archives/partial"

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*"; exit 1; }

if ! command -v debootstrap >/dev/null; then
  step "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

if [ $# -ge 1 ]; then
  deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
else
  step "building the package (scripts/package.sh)"
  deb="$("$root/scripts/package.sh" | tail -n 1)"
fi
[ -f "$deb" ] || fail "no package at $deb"
echo "package: $deb"

if [ ! -f "$base" ]; then
  step "debootstrap: a minimal Debian 12 root (cached in $base)"
  rm -rf "$work/base-new"
  debootstrap --variant=minbase bookworm "$work/base-new" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap (see $work/debootstrap.log)"
  tar -C "$work/base-new" -cf "$base.partial" . && mv "$base.partial" "$base"
  rm -rf "$work/base-new"
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  rm -rf "$chroot_dir"
}
trap cleanup EXIT
mount_in() {  # mount_in TARGET mount-args...
  local target="$1"; shift
  mount "$@" "$target"
  mounted+=("$target")
}

step "a fresh clean root from the cache"
rm -rf "$chroot_dir"
mkdir -p "$chroot_dir"
tar -C "$chroot_dir" -xf "$base"
mount_in "$chroot_dir/proc" -t proc proc
mount_in "$chroot_dir/dev" --bind /dev
mount_in "$chroot_dir/var/cache/apt/archives" --bind "$archives"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true
# The suites a Debian 12 desktop follows: the release, its updates and security.
cat >"$chroot_dir/etc/apt/sources.list" <<'SOURCES'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
in_root() {
  chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
in_root apt-get update -qq
in_root find /usr -xdev | LC_ALL=C sort >"$work/usr-before.txt"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$chroot_dir/tmp/"
pkg="/tmp/$(basename "$deb")"
# With its recommendations (LibreOffice Writer) every dependency must resolve...
in_root apt-get install --simulate "$pkg" >"$work/simulate.log" || fail "apt cannot resolve the package with its recommendations"
echo "resolves with recommendations: $(grep -c '^Inst ' "$work/simulate.log") packages"
# ...and the real install takes only what the program needs.
in_root apt-get install -y -q --no-install-recommends "$pkg" >"$work/install.log" ||
  { tail -n 30 "$work/install.log"; fail "apt-get install"; }
echo "installed with $(grep -c '^Setting up ' "$work/install.log") packages"
in_root dpkg -L orvane

step "orvane --version"
in_root orvane --version | tee "$work/version.txt"
version="$(dpkg-deb --field "$deb" Version)"
[ "$(head -n 1 "$work/version.txt")" = "Orvane·PDF 本地盖章助手 $version" ] || fail "--version does not name version $version"

step "orvane --help"
in_root orvane --help | tee "$work/help.txt"
grep -q -- '--smoke-test' "$work/help.txt" || fail "--help does not show --smoke-test"

step "orvane --smoke-test on the samples"
mkdir -p "$chroot_dir/tmp/samples"
cp "$root/samples/contract.pdf" "$root/samples/seal.png" "$chroot_dir/tmp/samples/"
in_root orvane --smoke-test /tmp/samples/contract.pdf /tmp/samples/seal.png /tmp/samples/stamped.pdf ||
  fail "the smoke test"
out="$chroot_dir/tmp/samples/stamped.pdf"
pages="$(qpdf --show-npages "$out")"
encryption="$(qpdf --show-encryption "$out")"
echo "output: $pages pages; $(echo "$encryption" | tr '\n' ' ')"
[ "$pages" = 3 ] || fail "expected 3 pages, got $pages"
grep -q 'print high resolution: allowed' <<<"$encryption" || fail "the output cannot be printed"
grep -q 'extract for any purpose: not allowed' <<<"$encryption" || fail "the output allows copying"
grep -q 'modify anything: not allowed' <<<"$encryption" || fail "the output allows changes"
[ -z "$(ls "$chroot_dir/tmp" | grep '^orvane-smoke-' || true)" ] || fail "a smoke folder was left"

step "the window starts (offscreen) and runs until stopped"
status=0
in_root env QT_QPA_PLATFORM=offscreen timeout 8 orvane >"$work/window.log" 2>&1 || status=$?
cat "$work/window.log"
[ "$status" = 124 ] || fail "the window ended by itself with status $status"
echo "window still running after 8 s: ok"

step "apt-get purge orvane, then autoremove"
in_root apt-get purge -y -q orvane >"$work/purge.log"
left="$(in_root find /usr /etc /var/lib/dpkg/info -iname '*orvane*' || true)"
[ -z "$left" ] || fail "left after purge: $left"
echo "no orvane file left"
in_root apt-get autoremove --purge -y -q >"$work/autoremove.log"
in_root find /usr -xdev | LC_ALL=C sort >"$work/usr-after.txt"
if ! diff "$work/usr-before.txt" "$work/usr-after.txt" >"$work/usr-diff.txt"; then
  cat "$work/usr-diff.txt"
  fail "/usr differs from before the install"
fi
echo "/usr is as before the install ($(wc -l <"$work/usr-before.txt") entries)"
step "PASSED"
