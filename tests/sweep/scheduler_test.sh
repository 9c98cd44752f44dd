#!/usr/bin/env bash
# A planned sweep run by a real scheduler gives the results of the same sweep in one
# process, byte for byte. Mode "parallel" runs DIR/jobs.txt through GNU parallel; mode
# "slurm" starts a single-node Slurm in a scratch folder (local_slurm.sh), submits
# DIR/sweep.sbatch as a job array and waits for it. Exit 77 (skipped) only when the tool
# is missing or the daemons cannot start, saying why.
#
#   scheduler_test.sh parallel|slurm VORLEN SOURCE_DIR
set -uo pipefail
mode=$1
vorlen=$2
source_dir=$3
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorlen_scheduler_${mode}_XXXXXX")
slurm_dir=""
cleanup() {
  if [ -n "$slurm_dir" ]; then StopLocalSlurm "$slurm_dir"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }

example="$source_dir/examples/cmos_stack"
sweep=("$vorlen" sweep "$example/layout.gds" "$example/process.txt"
       --vary metal_etch.depth=500:900:3 --vary dielectric.thickness=1000,1200
       --set settings.N=200 --measure "$example/measurements.txt" --threads 2)

# The one-process sweep; its variants break a limit, so 4 is its exit code.
"${sweep[@]}" --out "$scratch/one" >"$scratch/one.log" 2>&1
code=$?
[ $code -eq 4 ] || fail "the one-process sweep exited $code (see its log below)"$'\n'"$(tail -n 20 "$scratch/one.log")"
[ -s "$scratch/one/results.csv" ] || fail "the one-process sweep wrote no results.csv"

plan() {  # plan DIR JOBS
  "${sweep[@]}" --out "$1" --plan --jobs "$2" >"$1.plan.log" 2>&1 ||
    fail "--plan exited $?: $(cat "$1.plan.log")"
  [ "$(wc -l <"$1/jobs.txt")" -eq "$2" ] || fail "jobs.txt does not hold $2 lines"
}
collect() {  # collect DIR
  "${sweep[@]}" --out "$1" --jobs "$2" --collect >"$1.collect.log" 2>&1
  local code=$?
  [ $code -eq 4 ] || fail "--collect exited $code: $(cat "$1.collect.log")"
  cmp "$scratch/one/results.csv" "$1/results.csv" ||
    fail "the collected results.csv differs from the one-process sweep's:"$'\n'"$(diff "$scratch/one/results.csv" "$1/results.csv")"
  for plot in "$scratch/one/plots/"*; do
    [ -s "$1/plots/$(basename "$plot")" ] || fail "the collected sweep has no plots/$(basename "$plot")"
  done
}

case $mode in
  parallel)
    command -v parallel >/dev/null 2>&1 || skip "GNU parallel is not installed (tools/setup.sh installs it)"
    plan "$scratch/par" 3
    # Before any job ran, --collect names all of them.
    "${sweep[@]}" --out "$scratch/par" --jobs 3 --collect >"$scratch/early.log" 2>&1
    [ $? -eq 1 ] && grep -q "3 of 3 jobs have not finished: 0, 1, 2" "$scratch/early.log" ||
      fail "--collect before the jobs did not name them: $(cat "$scratch/early.log")"
    parallel --will-cite -j 4 <"$scratch/par/jobs.txt" >"$scratch/parallel.log" 2>&1 ||
      fail "GNU parallel reported failed jobs: $(tail -n 20 "$scratch/parallel.log")"
    collect "$scratch/par" 3
    echo "GNU parallel: 3 jobs collected into the one-process results"
    ;;
  slurm)
    # shellcheck source=local_slurm.sh
    source "$here/local_slurm.sh"
    slurm_dir="$scratch/slurm"
    mkdir -p "$slurm_dir"
    if ! StartLocalSlurm "$slurm_dir" 2>"$scratch/slurm_start.log"; then
      reason=$(cat "$scratch/slurm_start.log")
      skip "a single-node Slurm could not start here: $reason"
    fi
    plan "$scratch/array" 3
    grep -q '^#SBATCH --array=0-2$' "$scratch/array/sweep.sbatch" || fail "sweep.sbatch has no --array=0-2"
    grep -q '^#SBATCH --cpus-per-task=2$' "$scratch/array/sweep.sbatch" || fail "sweep.sbatch has no --cpus-per-task=2"
    job=$(cd "$scratch" && sbatch --parsable "$scratch/array/sweep.sbatch" 2>"$scratch/sbatch.log") ||
      fail "sbatch refused the array: $(cat "$scratch/sbatch.log")"
    job=${job%%;*}
    for _ in $(seq 600); do
      [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
      sleep 0.5
    done
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] || fail "the array $job did not finish within five minutes"
    collect "$scratch/array" 3
    echo "Slurm: the array of 3 tasks collected into the one-process results"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
