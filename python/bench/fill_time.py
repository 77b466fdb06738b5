"""Time of the EFIE fill of sie-scatter's default case (PEC sphere,
icosphere level 3, 1920 unknowns, ka = 2) from Python against sie-scatter's
own fill, at several thread counts. Prints a table; asserts nothing.

    PYTHONPATH=build/python python3 python/bench/fill_time.py \
        --sie-scatter build/apps/sie-scatter [--threads 1 4 0] [--repeat 3]

sie-scatter's figure is the fill_seconds of its summary.json (the matrix
fill alone, entry by entry); the Python figure is siekernels.assemble (the
library's block routine) with the same rules, near distance and thread
count. Each is the fastest of --repeat runs.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

import siekernels as sk

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--sie-scatter", required=True, help="the sie-scatter executable")
parser.add_argument("--threads", type=int, nargs="+", default=[1, 4, 0], help="thread counts (0: all cores)")
parser.add_argument("--repeat", type=int, default=3, help="runs per figure; the fastest counts")
args = parser.parse_args()
if not os.access(args.sie_scatter, os.X_OK):
    sys.exit(f"fill_time: {args.sie_scatter} is not an executable")

mesh = sk.Mesh(*sk.icosphere(1.0, 3))
rules = sk.Rules(far=3, near=7, segment=6)
near = 2.0 * mesh.mean_edge_length


def python_fill(threads):
    start = time.perf_counter()
    sk.assemble(mesh, "L", 2.0, rules, near_distance=near, threads=threads)
    return time.perf_counter() - start


def tool_fill(threads, folder):
    run = subprocess.run([args.sie_scatter, "--formulation", "efie", "--threads", str(threads), "--output", folder],
                         capture_output=True,
                         text=True)
    if run.returncode != 0:
        sys.exit(f"fill_time: sie-scatter failed: {run.stderr.strip()}")
    with open(os.path.join(folder, "summary.json")) as f:
        return json.load(f)["fill_seconds"]


print(f"EFIE fill, PEC sphere ka = 2, {mesh.unknowns} unknowns ({mesh.unknowns**2} L entries), "
      f"fastest of {args.repeat}, {os.cpu_count()} cores")
print(f"{'threads':>8} {'sie-scatter (s)':>16} {'Python (s)':>11} {'Python / C++':>13}")
with tempfile.TemporaryDirectory() as folder:
    for threads in args.threads:
        tool = min(tool_fill(threads, folder) for _ in range(args.repeat))
        python = min(python_fill(threads) for _ in range(args.repeat))
        label = "all" if threads == 0 else str(threads)
        print(f"{label:>8} {tool:16.3f} {python:11.3f} {python / tool:13.2f}")

# The fills release the interpreter's lock: two Python threads, each with a
# one-thread fill, take about the time of one fill when two cores are free.
def two_at_once():
    workers = [threading.Thread(target=python_fill, args=(1,)) for _ in range(2)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return time.perf_counter() - start


alone = min(python_fill(1) for _ in range(args.repeat))
together = min(two_at_once() for _ in range(args.repeat))
print(f"one-thread fills from Python threads: one alone {alone:.3f} s, two at once {together:.3f} s "
      f"(ratio {together / alone:.2f}; 2 if the lock were held)")
