# shellcheck shell=bash disable=SC2154
# Shared by the whole-command benchmarks (source it): commands timed in
# alternating pairs, A, B, A, B..., each pair's ratio, and the medians.
# Expects `runs` to be set by the script that sources it.

seconds() {  # command...: runs it, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { awk 'NF' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

pair_header() {
  printf '%-64s %9s %9s %7s %11s\n' "A against B" "A" "B" "A / B" "A/B range"
}

pair() {  # name A B: one warm-up of each, then RUNS pairs; medians of A, B and of the ratios
  local name=$1 a=$2 b=$3 r ta tb ratios="" as="" bs=""
  "$a"
  "$b"
  for ((r = 0; r < runs; ++r)); do
    ta=$(seconds "$a")
    tb=$(seconds "$b")
    as+="$ta"$'\n'
    bs+="$tb"$'\n'
    ratios+=$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')$'\n'
  done
  printf '%-64s %7.2f s %7.2f s %7.2f %11s\n' "$name" "$(median <<<"$as")" "$(median <<<"$bs")" \
    "$(median <<<"$ratios")" "$(range <<<"$ratios")"
}

machine() {  # tool: the processor, its cores, the tool's path, FFmpeg, and the load now
  grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
  echo "$(nproc) cores; $("$1" --version); $(ffmpeg -hide_banner -version | head -1 | cut -d' ' -f1-3)"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $runs pairs a row, medians"
}
