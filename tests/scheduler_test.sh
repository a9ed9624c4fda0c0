#!/usr/bin/env bash
# The README's job array script under a real Slurm, and its GNU parallel line,
# over a dozen small videos. The test starts a single-node Slurm from Debian's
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
parallel_line=$(grep '^parallel --sshloginfile' "$readme")
join_line=$(grep '^cat converted/report-\*.jsonl > report.jsonl' "$readme" | sed 's/ *#.*//')
[[ -n $array_script && -n $parallel_line && -n $join_line ]] || { echo "FAILED: the README's commands were not found"; exit 1; }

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

# A dozen small videos, and the list that every task reads.
export PATH="$(cd "$(dirname "$tool")" && pwd):$PATH"
mkdir in
inputs=()
for i in $(seq -w 1 12); do
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=$((24 + 8 * 10#$i))x24:rate=10" \
    -frames:v 3 -c:v libx264 -pix_fmt yuv420p "in/clip$i.mp4"
  inputs+=("in/clip$i.mp4")
done
printf '%s\n' "${inputs[@]}" >inputs.txt

# Every input converted once, and a report line for each with `status`.
check() {
  local folder=$1 status=$2 input name
  [[ $(cd "$folder/converted" && ls ./*.mkv | wc -l) == 12 ]] || { echo "FAILED: $folder: not 12 outputs"; exit 1; }
  (cd "$folder" && eval "$join_line")
  [[ $(wc -l <"$folder/report.jsonl") == 12 ]] || { echo "FAILED: $folder: the joined report is not 12 lines"; exit 1; }
  for input in "${inputs[@]}"; do
    name=$(basename "$input" .mp4)
    [[ -s $folder/converted/$name.mkv ]] || { echo "FAILED: $folder: no output for $input"; exit 1; }
    [[ $(grep -c "\"in\":\"$input\",\"out\":\"converted/$name.mkv\",\"status\":\"$status\"" "$folder/report.jsonl") == 1 ]] ||
      { echo "FAILED: $folder: $input is not once $status in the report"; cat "$folder/report.jsonl"; exit 1; }
  done
}

mkdir slurm
cp -r in inputs.txt slurm/
printf '%s\n' "$array_script" >slurm/convert.sbatch
(cd slurm && timeout 90 sbatch --wait --quiet convert.sbatch)
check slurm converted
echo "sbatch --wait convert.sbatch: 4 tasks, 12 inputs, each converted once, one report line each"

# A lost node: the outputs it made are gone; resubmitted, only they are redone.
rm slurm/converted/clip03.mkv slurm/converted/clip10.mkv
(cd slurm && timeout 90 sbatch --wait --quiet convert.sbatch)
[[ $(cat slurm/converted/report-*.jsonl | grep -c '"status":"converted"') == 2 &&
   $(cat slurm/converted/report-*.jsonl | grep -c '"status":"skipped"') == 10 ]] ||
  { echo "FAILED: resubmitted, not 2 converted and 10 skipped"; cat slurm/converted/report-*.jsonl; exit 1; }
echo "resubmitted after two outputs were lost: those 2 converted, 10 skipped"

mkdir parallel
cp -r in inputs.txt parallel/
echo : >parallel/nodes.txt
(cd parallel && PARALLEL=--will-cite timeout 90 bash -c "$parallel_line")
check parallel converted
echo "GNU parallel, 4 shards: 12 inputs, each converted once, one report line each"
