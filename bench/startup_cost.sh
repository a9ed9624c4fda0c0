#!/usr/bin/env bash
# What a single-picture run of the tool pays for the shared libraries it links:
# `tovrangel in.png out.png` on a 16x16 picture beside programs whose main does
# nothing, linked with the tool's libraries and its video module's (what every
# run paid when the tool linked FFmpeg's container and codec libraries), with
# all but the module's FFmpeg libraries (what the tool links), with neither
# those nor cairo, and with none. Each variant runs in turn,
# round after round; the figures are medians of the rounds' means, wall time
# of fork, exec, loading, main and exit.
# Usage: bench/startup_cost.sh [RELEASE_BUILD_DIR] [ROUNDS] [RUNS]   (default: build/release 7 20)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release}/tool/tovrangel
rounds=${2:-7}
runs=${3:-20}
[[ -x $tool ]] || { echo "no $tool: build the release first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 16x16 8-bit RGB picture of gradients.
base64 -d >"$work/in.png" <<<'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAABlklEQVR4nBXRURVEIQhFUSMYgQhGMAIRiGCEE8EIRiACEYhABCLMG7/ZrMt1jMEcyGAN9kAHNjgDBnfwBj6IQQ5q0IMxJnMikzXZE53Y5EyY3Mmb+CQmOalJzw8IUxBhCVtQwYQjIFzhCS6EkEIJLR9YzIUs1mIvdGGLs2BxF2/hi1jkoha9PrCZG9mszd7oxjZnw+Zu3sY3sclNbXp/QJmKKEvZiiqmHAXlKk9xJZRUSmn9gDENMZaxDTXMOAbGNZ7hRhhplNH2gcM8yGEd9kEPdjgHDvfwDn6IQx7q0OcD/wK/Sr4jv9hfkG/1N/x/Fx44BCQU9Pc94zIvclmXfdGLXc79j9/Lu/glLnmpS98PPOZDHuuxH/qwx3n/5ffxHv6IRz7q0e8DznTEWc521DHn+D/KdZ7jTjjplNP+gWAGEqxgBxpYcOIf/AYv8CCCDCro+EAyE0lWshNNLDn5P/MmL/Ekkkwq6fxAMQspVrELLaw49S/lFq/wIoosquj6QDMbaVazG22sOf2v8Dav8SaabKrp5geIAnAQEbP2+wAAAABJRU5ErkJggg=='

module=$(dirname "$tool")/libtovrangel-video.so
libs=$( (ldd "$tool"; ldd "$module") | awk '$3 ~ /^\// {print $3}')
lib() { grep -m1 "/lib$1\.so" <<<"$libs"; }
ffmpeg=("$(lib avformat)" "$(lib avcodec)")
cairo=("$(lib cairo)")
own=("$(lib png16)" "$(lib z)" "$(lib zimg)" "$(lib avutil)")
echo 'int main() { return 0; }' >"$work/main.cpp"
link() { g++ -O2 "$work/main.cpp" -o "$work/$1" -Wl,--no-as-needed "${@:2}"; }
link all "${own[@]}" "${cairo[@]}" "${ffmpeg[@]}"
link no-ffmpeg "${own[@]}" "${cairo[@]}"
link no-ffmpeg-cairo "${own[@]}"
link bare

variants=(tool all no-ffmpeg no-ffmpeg-cairo bare)
command_of() {
  case $1 in
    tool) echo "$tool $work/in.png $work/out.png" ;;
    *) echo "$work/$1" ;;
  esac
}
declare -A means
for ((r = 0; r < rounds; r++)); do
  for v in "${variants[@]}"; do
    read -ra cmd <<<"$(command_of "$v")"
    start=$EPOCHREALTIME
    for ((i = 0; i < runs; i++)); do "${cmd[@]}" >/dev/null; done
    means[$v]+="$(awk -v s="$start" -v e="$EPOCHREALTIME" -v n="$runs" 'BEGIN { printf "%.3f", (e - s) * 1000 / n }') "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "One run of each, ms of wall time (median of $rounds rounds of $runs runs), and the shared objects it loads:"
for v in "${variants[@]}"; do
  read -ra cmd <<<"$(command_of "$v")"
  printf '  %-16s %8.2f ms  %4d objects\n' "$v" "$(median "${means[$v]}")" "$(ldd "${cmd[0]}" | wc -l)"
done
echo "tool: tovrangel on a 16x16 PNG; the others: a main that returns at once, linked with the tool's and its"
echo "video module's libraries (all), without libavformat and libavcodec, which only the module links (no-ffmpeg),"
echo "without cairo too (no-ffmpeg-cairo), with none (bare)."
