#!/usr/bin/env bash
# Installs the Debian packages that the Windows build and its tests under
# Wine need, when they are missing. Usage: scripts/deps-wine.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

packages=(
  cmake make gcc libc6-dev python3             # host side: build, modem-line shim, pty peer
  g++-mingw-w64-x86-64-posix                   # MinGW-w64 C++ with std::thread (posix threads)
  gcc-mingw-w64-x86-64-posix                   # MinGW-w64 C
  binutils-mingw-w64-x86-64                    # windres, ar, ld
  googletest                                   # sources, built for Windows by cmake/gtest-mingw.cmake
  wine wine64                                  # 64-bit Wine only; no i386 architecture needed
  fonts-noto-cjk                               # Chinese texts in Windows dialogs
  locales                                      # zh_CN locale data (wine_env_chinese_locale)
  xvfb imagemagick x11-utils                   # screenshots of Windows windows (xwininfo)
  socat mbpoll                                 # COM ports as pty pairs, the backend of the end-to-end test
)
exec "$here/apt-ensure.sh" "${packages[@]}"
