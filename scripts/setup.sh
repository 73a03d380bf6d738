#!/usr/bin/env bash
# Installs, on Debian, everything the build and the tests need, and the
# locales ja_JP.UTF-8 (the viewer's) and en_US.UTF-8 (a desktop's, for the
# launcher's tests). Does nothing when all of it is already present.
set -euo pipefail

native_pkgs=(build-essential cmake ninja-build make googletest libgtest-dev
  libbenchmark-dev clang libclang-rt-14-dev llvm
  g++-mingw-w64-i686-posix mingw-w64-i686-dev
  wine xvfb xdotool x11-utils libx11-dev imagemagick locales fonts-ipafont-gothic time libspng-dev zlib1g-dev strace)
native_pkgs+=(pkg-config libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin libimlib2-dev qt6-base-dev qtbase5-dev shared-mime-info libglib2.0-bin xdg-utils libfile-mimeinfo-perl dpkg-dev)
native_pkgs+=(emscripten chromium)  # the page: the core as WebAssembly, tested in headless Chromium
native_pkgs+=(binaryen)  # wasm-opt: the page's tests check which WebAssembly features each core needs
i386_pkgs=(wine32:i386)
native_pkgs+=(nsis unzip)  # makensis for the Windows installer; unzip reads the portable archive in its test
native_pkgs+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64)  # the 64-bit WIC codec and its tests (win64 preset)
# The packages' checks (lintian, the desktop entry's validator).
native_pkgs+=(lintian desktop-file-utils)
native_pkgs+=(fonts-wine)  # Wine's own fonts (caption buttons): only recommended by wine, so --no-install-recommends skips it

missing=()
for p in "${native_pkgs[@]}" "${i386_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

locales=(ja_JP.UTF-8 en_US.UTF-8)
have_locale() { locale -a 2>/dev/null | grep -qix "$(sed 's/UTF-8$/utf-\\?8/' <<<"$1")"; }
have_locales() { local l; for l in "${locales[@]}"; do have_locale "$l" || return 1; done; }

if [ ${#missing[@]} -eq 0 ] && have_locales; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! have_locales; then
  for l in "${locales[@]}"; do
    have_locale "$l" && continue
    echo "setup: generating $l" >&2
    if [ -f /etc/locale.gen ] && grep -q "^# *$l UTF-8" /etc/locale.gen; then
      $SUDO sed -i "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen
fi
