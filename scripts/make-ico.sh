#!/usr/bin/env bash
# Makes the Windows icon from the PNG icon set: one 32-bit image per size,
# 8 bits per channel (Windows reads no 16-bit PNG inside an icon).
# Usage: scripts/make-ico.sh OUT.ico IN.png...
set -euo pipefail
out=$1
shift
convert "$@" -depth 8 "$out"
