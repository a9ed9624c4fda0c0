#!/usr/bin/env bash
# The Windows module's frame pass, estimated on a machine that cannot time
# 32-bit code (bench/module_bench.sh times the module itself where it runs):
# builds the module's pass natively with the 32-bit module's registers and
# times it beside the native build, each path of the module, one thread, a
# 1920x1080 frame; prints its method, the machine's instruction sets and a
# frame's estimated time on each path.
# Usage: bench/module_estimate.sh [RELEASE_BUILD_DIR] [BENCHMARK_OPTIONS...]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DTOVRANGEL_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target module_estimate_bench >/dev/null
"$build/bench/module_estimate_bench" "${@:2}"
