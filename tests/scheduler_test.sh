#!/usr/bin/env bash
# The README's job array script under a real Slurm, and its GNU parallel line,
# over a dozen videos: as written, with one index resubmitted, as a stepped
# array, two arrays at once, and one of its batches killed by SIGKILL in the
# middle of a file; each ends with every input converted exactly once and a
# joined report of one line an input. The test starts a single-node Slurm from Debian's
# packages (munged, slurmctld and slurmd, with a key and a configuration it
# writes in WORKDIR), and stops every daemon it started, by its pid, however
# it ends. Skipped (status 77) where Slurm cannot start: not root, or the
# packages missing.
# Usage: scheduler_test.sh TOOL README WORKDIR
set -euo pipefail
tool=$1
readme=$2
work=$3

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[[ $(id -u) == 0 ]] || skip "Slurm's daemons run here as root (SlurmUser=root), and this is not root"
for program in munged mungekey slurmctld slurmd sbatch sinfo parallel ffmpeg; do
  command -v $program >/dev/null || skip "$program is not installed (scripts/setup --test installs it)"
done

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"

pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
show_logs() {
  local log
  for log in "$work"/munge/munged.log "$work"/slurmctld.log "$work"/slurmd.log; do
    [[ -f $log ]] && { echo "--- $log"; tail -n 20 "$log"; }
  done
}
trap 'status=$?; ((status == 0 || status == 77)) || show_logs; stop_daemons; exit $status' EXIT

# The README's commands, as the user would copy them.
array_script=$(awk '/^```/ { if (block ~ /#SBATCH --array/) { print block; exit } block = ""; inside = !inside; next }
                    inside { block = block $0 "\n" }' "$readme")
parallel_line=$(grep '^parallel .*--joblog' "$readme")
join_line=$(grep '^tovrangel report converted > report.jsonl$' "$readme")
[[ -n $array_script && -n $parallel_line && -n $join_line ]] ||
  { echo "FAILED: the README's commands were not found"; exit 1; }

# munge, with a key of its own; the socket's folder must be open to all.
mkdir -m 700 munge
mkdir -m 755 socket
mungekey --create --keyfile=munge/munge.key
munged --foreground --key-file=munge/munge.key --socket="$work/socket/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed" \
  2>munge/stderr.txt &
pids+=($!)
for _ in $(seq 50); do [[ -S socket/munge.socket ]] && break; sleep 0.1; done
[[ -S socket/munge.socket ]] || skip "munged does not start here: $(tail -n 1 munge/munged.log 2>/dev/null)"

# Slurm on this machine alone, with its own host name and cores, on ports of
# its own so that it leaves any other Slurm alone.
host=$(hostname -s)
node=$(slurmd -C | head -n 1)
port=$((20000 + RANDOM % 20000))
mkdir state spool
touch plugstack.conf
cat >slurm.conf <<EOF
ClusterName=tovrangeltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/socket/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
MailProg=/bin/true
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -i >slurmctld.out 2>&1 &
pids+=($!)
slurmd -D >slurmd.out 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ $(sinfo -h -o %t 2>/dev/null) == idle ]] && break; sleep 0.2; done
[[ $(sinfo -h -o %t 2>/dev/null) == idle ]] || { echo "FAILED: the Slurm node did not come up"; exit 1; }
echo "a single-node Slurm on $host: $node"

# A dozen videos, and the list that every task reads: eleven small clips and
# a longer one, which the batches take first and take long enough over to be
# killed in the middle of.
export PATH="$(cd "$(dirname "$tool")" && pwd):$PATH"
mkdir in
inputs=()
declare -A frames_of
for i in $(seq -w 1 11); do
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=$((24 + 8 * 10#$i))x24:rate=10" \
    -frames:v 3 -c:v libx264 -pix_fmt yuv420p "in/clip$i.mp4"
  inputs+=("in/clip$i.mp4")
  frames_of[in/clip$i.mp4]=3
done
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=480x270:rate=25 -frames:v 50 \
  -c:v libx264 -pix_fmt yuv420p in/long.mp4
inputs+=(in/long.mp4)
frames_of[in/long.mp4]=50
printf '%s\n' "${inputs[@]}" >inputs.txt

fail() {
  echo "FAILED: $*"
  local log
  for log in "$work"/*/slurm-*.out; do [[ -s $log ]] && { echo "--- $log"; cat "$log"; }; done
  exit 1
}

# A folder of its own for a scenario, with the inputs and the list.
fresh() {
  mkdir "$1"
  cp -r in inputs.txt "$1"/
  printf '%s\n' "$array_script" >"$1"/convert.sbatch
}

# Every input's output there, the longest read back whole by ffprobe, nothing
# temporary left, and the record: `once` converted lines for each input in
# all the batches' records ("" to leave the count alone), and the joined
# report, by the README's line, one line an input with its latest conversion
# and its frames.
check() {
  local folder=$1 once=$2 input name count line
  [[ $(cd "$folder/converted" && ls ./*.mkv | wc -l) == 12 ]] || fail "$folder: not 12 outputs"
  [[ -z $(find "$folder/converted" -name '.*.tmp-*') ]] || fail "$folder: a temporary file is left"
  [[ $(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 \
    "$folder/converted/long.mkv") == 50 ]] || fail "$folder: long.mkv does not read back whole"
  (cd "$folder" && eval "$join_line")
  [[ $(wc -l <"$folder/report.jsonl") == 12 ]] || fail "$folder: the joined report is not 12 lines"
  cat "$folder"/converted/.tovrangel/reports/*.jsonl | grep -o '^{"in":"[^"]*","out":"[^"]*","status":"converted"' |
    sort | uniq -c >"$folder/conversions.txt"
  for input in "${inputs[@]}"; do
    name=$(basename "$input" .mp4)
    count=$(grep -F "{\"in\":\"$input\"," "$folder/conversions.txt" | awk '{ print $1 }')
    [[ -z $once || $count == "$once" ]] || fail "$folder: $input converted ${count:-0} times, not $once"
    line="^{\"in\":\"$input\",\"out\":\"converted/$name.mkv\",\"status\":\"converted\","
    grep -q "$line.*\"frames\":${frames_of[$input]}," "$folder/report.jsonl" ||
      { cat "$folder/report.jsonl"; fail "$folder: no joined line for $input with its frames"; }
  done
}

# Submits the script in folder $1 with sbatch's options after it; prints the
# job's id.
submit() {
  local folder=$1
  shift
  (cd "$folder" && sbatch --parsable "$@" convert.sbatch) || fail "$folder: sbatch $* refused the script"
}

# Waits for job $1 to end (polling squeue, which answers sooner than
# sbatch --wait) and prints its tasks' exit codes, status:signal, one a line.
finish() {
  local job=$1
  for _ in $(seq 2400); do
    [[ -z $(squeue -h -j "$job" 2>/dev/null) ]] && break
    sleep 0.25
  done
  [[ -z $(squeue -h -j "$job" 2>/dev/null) ]] || fail "job $job did not end within 10 minutes"
  scontrol -o show job "$job" | grep -o 'ExitCode=[0-9]*:[0-9]*' | sed 's/ExitCode=//'
}

# True when every task of job $1 ended with status 0.
succeeded() {
  local codes
  codes=$(finish "$1")
  [[ -n $codes && -z $(grep -vx '0:0' <<<"$codes") ]]
}

# The array as the README writes it.
fresh array
succeeded "$(submit array)" || fail "the array failed"
check array 1
echo "[${SECONDS} s] sbatch convert.sbatch: 4 batches, 12 inputs, each converted once, the joined report one line each"

# Two outputs lost; one index resubmitted alone redoes them and nothing else.
rm array/converted/clip03.mkv array/converted/clip10.mkv
ls array/converted/.tovrangel/reports >array/records-before
succeeded "$(submit array --array=3)" || fail "index 3 alone failed"
check array ""
new=$(cd array/converted/.tovrangel/reports && ls | grep -vxFf ../../../records-before | xargs cat)
[[ $(wc -l <<<"$new") == 2 &&
   $(grep -c '"status":"converted"' <<<"$new") == 2 && $new == *clip03.mp4* && $new == *clip10.mp4* ]] ||
  fail "index 3 resubmitted did not convert exactly the two lost outputs: $new"
echo "[${SECONDS} s] two outputs lost, sbatch --array=3 alone: those two converted again, nothing else recorded"

# A step: indexes 0, 2, 4 and 6.
fresh step
succeeded "$(submit step --array=0-6:2)" || fail "the stepped array failed"
check step 1
echo "[${SECONDS} s] sbatch --array=0-6:2: 4 batches, each input converted once"

# Two arrays at once over one list: eight batches, no input converted twice.
fresh twice
first=$(submit twice)
second=$(submit twice)
succeeded "$first" || fail "the first of two arrays at once failed"
succeeded "$second" || fail "the second of two arrays at once failed"
check twice 1
echo "[${SECONDS} s] two arrays submitted at once: 8 batches, each input converted once"

# A batch killed by SIGKILL in the middle of the long file: another takes it.
fresh killed
job=$(submit killed)
claim=killed/converted/.tovrangel/claims/long.mkv
holder=
for _ in $(seq 1200); do
  if [[ -f $claim ]]; then
    holder=$(awk -v inode=":$(stat -c %i "$claim")" '$6 ~ inode"$" { print $5 }' /proc/locks | head -n 1)
    [[ -n $holder ]] && break
  fi
  sleep 0.05
done
[[ -n $holder ]] || fail "no batch took the long file"
kill -KILL "$holder"
killed_at=$(date +%s%N)
[[ ! -e killed/converted/long.mkv ]] || fail "the long file was done before its batch was killed"
# Who takes it, and after how long (said, not judged: the machine may be
# loaded; the README states a second while a batch waits).
taker=
for _ in $(seq 1200); do
  taker=$(awk -v inode=":$(stat -c %i "$claim")" -v old="$holder" '$6 ~ inode"$" && $5 != old { print $5 }' /proc/locks)
  [[ -n $taker || -e killed/converted/long.mkv ]] && break
  sleep 0.01
done
taken_after=$(( ($(date +%s%N) - killed_at) / 1000000 ))
codes=$(finish "$job")
[[ $(grep -cx '0:0' <<<"$codes") == 3 && $(grep -cx '137:0' <<<"$codes") == 1 ]] ||
  fail "not three tasks ending with 0 and the killed one with 137: $codes"
check killed 1
grep '"in":"in/long.mp4"' killed/report.jsonl | grep -qv "\"pid\":$holder," ||
  fail "the killed batch's pid converted it"
echo "[${SECONDS} s] a batch killed by SIGKILL in the middle of the long file (pid $holder): pid ${taker:-?} took it" \
  "${taken_after} ms later and converted it, once"

# The README's GNU parallel line, on this machine.
fresh parallel
echo : >parallel/nodes.txt
(cd parallel && PARALLEL=--will-cite timeout 300 bash -c "$parallel_line") || fail "the parallel line failed"
check parallel 1
[[ $(awk -F'\t' 'NR > 1 && $7 == 0 && $8 == 0' parallel/joblog.tsv | wc -l) == 4 ]] ||
  { cat parallel/joblog.tsv; fail "the joblog does not show 4 batches ending with status 0"; }
echo "[${SECONDS} s] GNU parallel, 4 batches: each input converted once, the joblog 4 lines of status 0"
