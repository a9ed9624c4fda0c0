#!/usr/bin/env bash
# Times the Windows module's ProcessFrame on 1920x1080 frames on each path the
# processor runs, through the stand-in host under Wine, and says whether this
# machine runs 32-bit code natively: under an emulator the figures say
# nothing about the module's speed.
# Usage: bench/module_bench.sh [WIN32_BUILD_DIR] [FRAMES]   (default: build/win32 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win32}
frames=${2:-9}
export WINEARCH=win32 WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix-bench}
trap 'wineserver -k 2>/dev/null || true' EXIT
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

binfmt=/proc/sys/fs/binfmt_misc/qemu-i386
if [[ -f $binfmt ]] && grep -qx enabled "$binfmt"; then
  echo "32-bit code runs under qemu-user on this machine: the figures below say nothing about the module's speed"
else
  echo "32-bit code runs natively on this machine"
fi
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
wine "$build/host/tovrangel-check.exe" bench "Z:$PWD/$build/plugin/tovrangel.auf" --frames "$frames" | tr -d '\r'
