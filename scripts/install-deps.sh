#!/usr/bin/env bash
# Installs every Debian package Orvane needs to build, run, test and benchmark.
# Idempotent: packages already present are skipped; `apt-get update` runs once,
# only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # PDF structure and encryption
  libqpdf-dev qpdf
  # inflating damaged content streams up to the damage (qpdf ignores a bad checksum)
  zlib1g-dev
  # rendering (PDFium through Qt PDF) and the window
  qt6-base-dev qt6-pdf-dev qt6-image-formats-plugins libgl-dev
  # Qt's own button and dialog texts in Chinese
  qt6-translations-l10n
  # images
  libvips-dev libexif-dev zlib1g-dev
  # flattened pages are written row by row straight through libjpeg-turbo
  libjpeg-dev
  # the programs' memory allocator (tcmalloc)
  libgoogle-perftools-dev
  # JSON, SHA-256 and secure random
  nlohmann-json3-dev libssl-dev
  # digital signatures: certificates on USB keys through PKCS#11
  libp11-dev
  # Chinese text in the window and the sample documents
  fonts-noto-cjk
  # tests
  googletest libgtest-dev libgmock-dev poppler-utils xvfb xauth
  # signed test documents: pdfsig signs with keys from an NSS database
  libnss3-tools
  # a software USB key (PKCS#11 token) for the signing tests
  softhsm2
  # checking the installed desktop entry
  desktop-file-utils
  # Word documents on Linux desktops, and the Windows build check
  libreoffice-writer-nogui g++-mingw-w64-x86-64
  # running the Windows platform tests (cross compiled with MinGW-w64)
  wine wine64
  # benchmark peers
  img2pdf ghostscript time
  # a large real document for the stamping benchmark: the R reference manual
  r-doc-pdf
  # a desktop locale that writes decimals with a comma, for the tests
  locales
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The comma-decimal locale the tests switch to (generated once).
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [ -f /etc/locale.gen ]; then
      $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
      grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
      $SUDO locale-gen >/dev/null 2>&1 || true
    fi
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
ensure_test_locale
