#!/usr/bin/env python3
"""The serial part of a run: CPU time of the calling thread outside the parallel loops.

    perf record --call-graph dwarf,32768 -F 2000 -o run.data \
        build/app/vorlen --threads 15 run --no-images --set settings.N=2000 LAYOUT PROCESS
    tools/serial_time.py run.data [--top N]

A sample of the first thread (the one that runs the steps) whose stack holds no frame of
the thread pool or of a parallel loop's body counts as serial: all other threads wait
while it runs. Prints the CPU time of all threads, of the first one, of its serial part
and where that part goes (the first Vorlen frames of its stacks). The figures are CPU
time, so a busy machine changes them far less than the wall time.
"""

import argparse
import collections
import subprocess
import sys

PARALLEL_FRAMES = ("ParallelFor<", "RunParts", "TakeParts", "_FUN", "ZeroInChunks")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data", help="perf.data of a run recorded with --call-graph dwarf")
    parser.add_argument("--frequency", type=float, default=2000.0,
                        help="the -F of the recording (samples a second)")
    parser.add_argument("--top", type=int, default=12, help="places of the serial part to show")
    args = parser.parse_args()

    script = subprocess.run(["perf", "script", "-i", args.data, "-F", "comm,tid,ip,sym"],
                            capture_output=True, text=True, check=False)
    if script.returncode != 0:
        sys.exit(script.stderr.strip() or "perf script failed")

    first_thread = None
    samples = main_samples = serial_samples = 0
    places = collections.Counter()
    thread, frames = None, []

    def end_sample():
        nonlocal main_samples, serial_samples
        if thread is None or thread != first_thread:
            return
        main_samples += 1
        if any(any(p in f for p in PARALLEL_FRAMES) for f in frames):
            return
        serial_samples += 1
        ours = [f.split("(")[0][:48] for f in frames if "vorlen::" in f][:3]
        places[" < ".join(ours) if ours else "(no Vorlen frame) " + (frames[-1][:40] if frames else "?")] += 1

    for line in script.stdout.splitlines():
        if not line.strip():
            end_sample()
            thread, frames = None, []
        elif not line.startswith((" ", "\t")):
            thread = int(line.split()[1])
            samples += 1
            if first_thread is None:
                first_thread = thread
            frames = []
        else:
            parts = line.strip().split(" ", 1)
            frames.append(parts[-1])
    end_sample()

    ms = 1000.0 / args.frequency
    print(f"all threads {samples * ms:.0f} ms CPU, first thread {main_samples * ms:.0f} ms, "
          f"serial {serial_samples * ms:.0f} ms")
    for place, count in places.most_common(args.top):
        print(f"  {count * ms:6.1f} ms  {place}")


if __name__ == "__main__":
    main()
