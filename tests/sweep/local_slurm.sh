# A single-node Slurm in a folder of its own, for tests: munged on a private socket and key,
# slurmctld and slurmd with a generated slurm.conf on free ports. Sourced by the scheduler
# tests; everything it starts is stopped by the pids in its pid files (StopLocalSlurm).
#
#   StartLocalSlurm DIR   -> 0 and SLURM_CONF exported, or 1 with the reason on stderr
#   StopLocalSlurm DIR    -> stops slurmd, slurmctld and munged of DIR, whatever ran

_local_slurm_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

_local_slurm_stop_pid() {  # PIDFILE: TERM, then KILL when it outlives five seconds
  local file=$1 pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  case $pid in ''|*[!0-9]*) return 0 ;; esac
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

StopLocalSlurm() {
  local dir=$1
  _local_slurm_stop_pid "$dir/slurmd.pid"
  _local_slurm_stop_pid "$dir/slurmctld.pid"
  _local_slurm_stop_pid "$dir/munged.pid"
}

StartLocalSlurm() {
  local dir=$1
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo python3; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
      echo "local Slurm: $tool is not installed" >&2
      return 1
    fi
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "local Slurm: slurmd must run as root to start jobs; this user is $(id -un)" >&2
    return 1
  fi
  export PATH="$PATH:/usr/sbin"
  local host cpus memory
  host=$(hostname -s)
  cpus=$(nproc)
  memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
  mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
  chmod 700 "$dir" "$dir/munge"

  if ! mungekey -c -k "$dir/munge/munge.key" >"$dir/mungekey.log" 2>&1; then
    echo "local Slurm: mungekey could not make a key (see $dir/mungekey.log)" >&2
    return 1
  fi
  if ! munged --force --socket="$dir/munge/sock" --key-file="$dir/munge/munge.key" \
      --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" \
      --seed-file="$dir/munge/seed" >"$dir/munged.out" 2>&1; then
    echo "local Slurm: munged did not start: $(tail -n 3 "$dir/munged.out" "$dir/munged.log" 2>/dev/null)" >&2
    return 1
  fi

  local ctld_port slurmd_port
  ctld_port=$(_local_slurm_free_port)
  slurmd_port=$(_local_slurm_free_port)
  cat >"$dir/slurm.conf" <<CONF
ClusterName=vorlentest
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/sock
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
MaxArraySize=10001
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$dir/slurm.conf"
  if ! slurmctld -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1; then
    echo "local Slurm: slurmctld did not start: $(tail -n 3 "$dir/slurmctld.out" "$dir/slurmctld.log" 2>/dev/null)" >&2
    return 1
  fi
  if ! slurmd -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1; then
    echo "local Slurm: slurmd did not start: $(tail -n 3 "$dir/slurmd.out" "$dir/slurmd.log" 2>/dev/null)" >&2
    return 1
  fi
  # The node reports in within a few seconds.
  local state=""
  for _ in $(seq 150); do
    state=$(sinfo -h -n "$host" -o '%t' 2>/dev/null | head -n 1)
    case $state in idle|mix|alloc) return 0 ;; esac
    sleep 0.2
  done
  echo "local Slurm: the node did not become idle (state '$state'); slurmctld.log says: $(tail -n 3 "$dir/slurmctld.log" 2>/dev/null)" >&2
  return 1
}
