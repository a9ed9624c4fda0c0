#!/usr/bin/env bash
# The Debian package, as a user gets it: built by CPack from this build, held
# to lintian, then installed with apt into a Debian 12 root of its own, made by
# debootstrap from Debian's packages, by following packaging/Containerfile's
# steps there (apt-get install of the .deb, the unprivileged user). As that
# user, the installed /usr/bin/tovrangel runs --version, demo, a video
# conversion and the README's Kubernetes and AWS Batch lines; then man finds
# the page, bash completes --codec, and apt-get purge leaves no file of it
# behind. The root is used through chroot in a mount and process namespace of
# its own, so this machine's /usr is never touched. Skipped (status 77) where
# not root or the tools are missing.
# Usage: INSTALL_PREFIX=PREFIX package_test.sh BUILD_DIR SOURCE_DIR WORKDIR (the build's CMAKE_INSTALL_PREFIX)
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$3

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}
[[ ${INSTALL_PREFIX-/usr} == /usr ]] ||
  skip "this build installs under $INSTALL_PREFIX, not /usr, where Debian's paths are (-DCMAKE_INSTALL_PREFIX=/usr)"
[[ $(id -u) == 0 ]] || skip "debootstrap, chroot and apt in a root of its own need root, and this is not root"
for program in cpack dpkg-shlibdeps lintian debootstrap unshare chroot ffmpeg ffprobe; do
  command -v $program >/dev/null || skip "$program is not installed (scripts/setup --test installs it)"
done

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"
root=$work/root
# Downloaded packages are kept across runs on this machine.
cache=/var/cache/tovrangel-package-test
mkdir -p "$cache"

# --- The package, from this build.
(cd "$build" && cpack -G DEB -B "$work/dist" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
rm -rf "$work/dist/_CPack_Packages"
debs=("$work"/dist/tovrangel_*_amd64.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "not one dist/tovrangel_VERSION_amd64.deb: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "built $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" >contents.txt
grep -q ' \./usr/lib/x86_64-linux-gnu/tovrangel/libtovrangel-video\.so$' contents.txt ||
  fail "the video module is not in /usr/lib/x86_64-linux-gnu/tovrangel"

# --- lintian: no error, and each warning named in the README, which says why it stays.
lintian --tag-display-limit 0 "$deb" >lintian.txt 2>&1 || true
cat lintian.txt
grep -q '^E: ' lintian.txt && fail "lintian reports errors"
for tag in $(sed -n 's/^W: [^ ]* \([^ ]*\).*/\1/p' lintian.txt | sort -u); do
  grep -q "\`$tag\`" "$source_dir/README.md" || fail "lintian's warning $tag is not explained in the README"
done
echo "lintian: no errors; $(grep -c '^W: ' lintian.txt || true) warnings, each explained in the README"

# --- A Debian 12 root, from the mirror and suites this machine's apt uses.
mirror=$(sed -n 's|^URIs:[[:space:]]*\(http[^[:space:]]*/debian\)/*[[:space:]]*$|\1|p' /etc/apt/sources.list.d/*.sources \
  2>/dev/null | head -n 1)
security=$(sed -n 's|^URIs:[[:space:]]*\(http[^[:space:]]*/debian-security\)/*[[:space:]]*$|\1|p' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" >debootstrap.log 2>&1 ||
  { tail -n 20 debootstrap.log; fail "debootstrap"; }
rm -f "$root/etc/apt/sources.list"
{
  printf 'Types: deb\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\n' "$mirror"
  [[ -z $security ]] || printf '\nTypes: deb\nURIs: %s\nSuites: bookworm-security\nComponents: main\n' "$security"
} >"$root/etc/apt/sources.list.d/debian.sources"

# A command in the root, with a /proc of its own that ends with it.
in_root() {  # [--userspec=U:G] COMMAND...
  local user=() home=/root
  if [[ ${1-} == --userspec=* ]]; then
    user=("$1")
    home=/nonexistent
    shift
  fi
  unshare --mount --pid --fork --mount-proc="$root/proc" chroot "${user[@]}" "$root" \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=$home LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "${build_args[@]}" "$@"
}
build_args=()
# The packages apt downloads in the root, kept with debootstrap's.
cp -l "$cache"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
keep_downloads() { cp -n "$root"/var/cache/apt/archives/*.deb "$cache/" 2>/dev/null || true; }

# --- packaging/Containerfile's steps in the root: its ARGs (VERSION as --build-arg
# gives it), COPY from dist/ (the build context), RUN, and each stage's USER and
# ENTRYPOINT, a stage FROM another taking the other's.
declare -A stage_user stage_entry
stage=
containerfile=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$source_dir/packaging/Containerfile" | grep -v '^#')
while IFS= read -r line; do
  [[ -n ${line// /} ]] || continue
  read -r instruction arguments <<<"$line"
  case $instruction in
    FROM)
      read -r base _ name <<<"$arguments"
      stage=${name:-default}
      stage_user[$stage]=${stage_user[$base]-root}
      stage_entry[$stage]=${stage_entry[$base]-}
      ;;
    ARG)
      name=${arguments%%=*}
      value=${arguments#*=}
      [[ $name == VERSION ]] && value=$version
      build_args+=("$name=$value")
      ;;
    COPY)
      for arg in "${build_args[@]}"; do arguments=${arguments//\$\{${arg%%=*}\}/${arg#*=}}; done
      read -r from to <<<"$arguments"
      cp "$work/dist/$from" "$root$to"
      ;;
    RUN) in_root sh -c "$arguments" >>containerfile-run.log 2>&1 || { tail -n 30 containerfile-run.log; fail "RUN $arguments"; } ;;
    USER) stage_user[$stage]=$arguments ;;
    ENTRYPOINT) stage_entry[$stage]=$( (grep -o '"[^"]*"' <<<"$arguments" || true) | tr -d '"' | paste -sd ' ') ;;
    *) fail "the test does not follow the Containerfile's $instruction" ;;
  esac
done <<<"$containerfile"
build_args=()
keep_downloads
user=${stage_user[default]}
[[ $user != root && $user != 0* ]] || fail "the image runs as root"
read -r -a entry <<<"${stage_entry[default]}"
[[ ${entry[*]} == /usr/bin/tovrangel ]] || fail "the image's entry point is not /usr/bin/tovrangel: ${entry[*]}"
in_root dpkg -L tovrangel >installed.txt
grep -qx /usr/bin/tovrangel installed.txt || fail "dpkg -L tovrangel does not list /usr/bin/tovrangel"
for plugin in /usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgsttovrangel.so /usr/lib/frei0r-1/tovrangel.so; do
  grep -qx "$plugin" installed.txt || fail "dpkg -L tovrangel does not list $plugin, where its host looks"
done
echo "the Containerfile's steps in a Debian 12 root: apt-get installed $(basename "$deb") with" \
  "$(($(grep -c 'Setting up' containerfile-run.log) - 1)) other packages; user $user, entry point ${entry[*]}"

# --- As the image's user, with the tool as entry point.
as_user() { in_root --userspec="$user" "$@"; }
mkdir -p "$root/data/in"
for i in 1 2 3; do
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=$((32 + 16 * i))x32:rate=10" \
    -frames:v 4 -c:v libx264 -pix_fmt yuv420p "$root/data/in/clip$i.mp4"
done
chown -R "$user" "$root/data"
as_user "${entry[@]}" --version | tee version.txt
grep -q "^tovrangel $version " version.txt || fail "--version does not say $version"
as_user "${entry[@]}" demo /data/demo >/dev/null
[[ -s $root/data/demo/after.png ]] || fail "tovrangel demo wrote no after.png"
as_user "${entry[@]}" -q /data/in/clip1.mp4 /data/clip1.mkv
[[ $(ffprobe -v error -select_streams v -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 \
  "$root/data/clip1.mkv") == ffv1,4 ]] || fail "the converted video is not 4 frames of FFV1"
echo "as user $user: tovrangel --version, demo and a conversion (H.264 into 4 frames of FFV1) from /usr/bin"

# The README's lines for the schedulers: Kubernetes' args and AWS Batch's
# command, each after the image's entry point, four batches of each over one
# list, their records joined by tovrangel report.
kubernetes=$(grep -o 'args: \["batch",[^]]*\]' "$source_dir/README.md") ||
  fail "the README's Kubernetes args were not found"
aws=$(grep -o '"command": \["batch",[^]]*\]' "$source_dir/README.md") ||
  fail "the README's AWS Batch command was not found"
mkdir -p "$root/mnt/efs"
cp -r "$root/data/in" "$root/mnt/efs/"
printf '/data/in/clip%s.mp4\n' 1 2 3 >"$root/data/inputs.txt"
printf '/mnt/efs/in/clip%s.mp4\n' 1 2 3 >"$root/mnt/efs/inputs.txt"
chown -R "$user" "$root/data" "$root/mnt/efs"
mapfile -t kubernetes_args < <(grep -o '"[^"]*"' <<<"${kubernetes#args: }" | tr -d '"')
mapfile -t aws_args < <(grep -o '"[^"]*"' <<<"${aws#\"command\": }" | tr -d '"')
for _ in 1 2 3 4; do
  as_user "${entry[@]}" "${kubernetes_args[@]}" 2>>schedulers.log
  as_user "${entry[@]}" "${aws_args[@]}" 2>>schedulers.log
done
for folder in /data /mnt/efs; do
  as_user "${entry[@]}" report "$folder/converted" >"joined-${folder//\//}.jsonl" 2>>schedulers.log
  [[ $(grep -c '"status":"converted"' "joined-${folder//\//}.jsonl") == 3 ]] ||
    fail "$folder: the joined record does not hold 3 conversions"
  for i in 1 2 3; do
    [[ -s $root$folder/converted/clip$i.mkv ]] || fail "$folder: no converted/clip$i.mkv"
  done
done
echo "the README's Kubernetes args and AWS Batch command, 4 batches each: 3 inputs each converted once"

# --- The manual page and bash's completion, once a user has man-db and bash-completion.
in_root apt-get update -q >apt.log 2>&1
in_root apt-get install -y -q --no-install-recommends man-db bash-completion zsh >>apt.log 2>&1 ||
  { tail -n 20 apt.log; fail "apt-get install man-db bash-completion zsh"; }
keep_downloads
[[ $(as_user man -w tovrangel) == /usr/share/man/man1/tovrangel.1.gz ]] || fail "man -w tovrangel"
as_user man --warnings -E UTF-8 -l /usr/share/man/man1/tovrangel.1.gz 2>&1 >/dev/null | tee man-warnings.txt
[[ ! -s man-warnings.txt ]] || fail "man warns of the page"
complete_codec=$(as_user bash -c 'source /usr/share/bash-completion/bash_completion
  COMP_LINE="tovrangel --codec "; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(tovrangel --codec ""); COMP_CWORD=2
  _completion_loader tovrangel; _tovrangel tovrangel "" --codec; printf "%s\n" "${COMPREPLY[@]}"' | paste -sd ' ')
# The codecs the tool's own table knows, as it lists them for a name it does not.
known=$( (as_user "${entry[@]}" --codec none /data/in/clip1.mp4 /data/none.mkv 2>&1 || true) |
  sed -n 's/.*(known: \(.*\)).*/\1/p' | sed 's/, / /g')
[[ -n $known && $complete_codec == "$known" ]] || fail "tovrangel --codec <Tab> gives '$complete_codec', the tool knows '$known'"
in_root zsh -n /usr/share/zsh/vendor-completions/_tovrangel || fail "zsh does not read _tovrangel"
echo "man -w tovrangel: /usr/share/man/man1/tovrangel.1.gz, no warnings; tovrangel --codec <Tab>: $complete_codec"

# --- Removed, nothing of it is left: a path it listed that still exists is a
# folder that another package holds too.
in_root apt-get purge -y -q tovrangel >>apt.log 2>&1 || { tail -n 20 apt.log; fail "apt-get purge tovrangel"; }
in_root dpkg -L tovrangel >/dev/null 2>&1 && fail "dpkg still lists tovrangel"
left=0
while IFS= read -r path; do
  [[ $path != /. && -e $root$path ]] || continue
  if [[ -d $root$path && ! -L $root$path ]] && in_root dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  echo "left behind: $path"
  left=1
done <installed.txt
((left == 0)) || fail "apt-get purge tovrangel left files behind"
echo "apt-get purge tovrangel: none of its $(wc -l <installed.txt) paths left but folders other packages hold"
rm -rf "$root"
