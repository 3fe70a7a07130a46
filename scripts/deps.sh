#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when they are missing.
# Usage: scripts/deps.sh run|test
set -euo pipefail

# libtomlplusplus-dev: the scenario reader (header-only, for the Windows build too).
build_pkgs=(g++ make cmake pkg-config qt6-base-dev libgl-dev fonts-noto-cjk libtomlplusplus-dev)
# clang and its runtime libraries (libFuzzer, sanitizers) build the fuzz
# targets; lintian and man-db check the .deb; python3 runs the end-to-end
# scripts; the shellcheck package checks every script; pymodbus and pyserial
# are masters nobody here wrote; pytest, xdist, venv, pip and setuptools test
# the Python package as its users install and run it; nlohmann-json reads the
# tap test's recording back.
test_pkgs=(libgtest-dev nlohmann-json3-dev libmodbus-dev mbpoll socat xvfb clang libclang-rt-14-dev dpkg-dev lintian man-db python3
           shellcheck python3-pymodbus python3-serial python3-pytest python3-pytest-xdist python3-venv python3-pip
           python3-setuptools)

case "${1:-}" in
  run) wanted=("${build_pkgs[@]}") ;;
  test) wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

exec "$(dirname "$0")/apt-ensure.sh" "${wanted[@]}"
