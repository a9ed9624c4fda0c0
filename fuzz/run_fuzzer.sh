#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time, starting from its seed corpus and
# from what earlier runs in WORKDIR found; new inputs and any crash go to
# WORKDIR, never into the source tree. Fails if the fuzzer finds a fault.
# Usage: run_fuzzer.sh FUZZER SEEDS WORKDIR SECONDS [libFuzzer options...]
set -euo pipefail
fuzzer=$1
seeds=$2
work=$3
seconds=$4
shift 4
mkdir -p "$work/corpus" "$work/crashes"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" "$@" "$work/corpus" "$seeds"
