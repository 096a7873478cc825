#!/usr/bin/env python3
"""Many small parts: what file creation costs korvex-cli.

  bench/many_parts.py --korvex-cli build-bench/cli/korvex-cli [--dir /dev/shm] [--count 10000]
                      [--file-floor build-bench/bench/file_floor]

Each input is a small message with one 20 KB JPEG attachment. Measured, as
medians of --rounds whole runs (wall time):
  - one process on COUNT inputs whose parts all carry one name
    (image001.jpg, as pasted images do) against COUNT distinct names: the
    free-name search must cost about the same per part either way;
  - the same COUNT inputs split over 15 processes saving into one folder,
    against one process;
  - 8 processes on 3,000 same-name inputs each into one folder: every part
    must land (24,000 files, each input's bytes once).
With --index-dedupe, the distinct-name run also takes its turn with
--index FILE and with --dedupe (every part new: the cost of hashing and
looking up each part), each against the plain run of the same round.
With --file-floor, the same inputs are also run through file_floor, which
makes only the system calls a small saved part cannot do without (open,
fstat, read; an unnamed file, one write, its link; two closes): the floor
under the time per file, on this machine and file system; and through 15
file_floor processes into one folder, the floor of the 15-process run; and
through file_floor --looks, which adds the two looks by path korvex-cli
makes for each part to keep its guarantees (the input's name, the output
folder's path), so that what those cost shows apart from the program's
own time. The
runs take turns, round after round (--rounds, 9 by default), and each one's
median is kept; the ratios also come as the median of each round's own
ratio ("paired", with the middle half of them), which a drift of the
machine's speed during the series does not move.
Inputs and outputs go below --dir (tmpfs by default; a disk folder measures
the file system too).
"""

import argparse
import base64
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def message(index, name):
    body = hashlib.sha256(str(index).encode()).digest() * (20 * 1024 // 32)
    data = b"\xff\xd8\xff\xe0" + body
    encoded = base64.encodebytes(data).replace(b"\n", b"\r\n")
    return (
        b"MIME-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        b"--b\r\nContent-Type: image/jpeg; name=\"" + name.encode() + b"\"\r\n"
        b"Content-Transfer-Encoding: base64\r\n\r\n" + encoded + b"--b--\r\n"
    )


def write_inputs(folder, count, same_name, start=0):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(start, start + count):
        name = "image001.jpg" if same_name else "image%05d.jpg" % i
        path = os.path.join(folder, "m%05d.eml" % i)
        with open(path, "wb") as f:
            f.write(message(i, name))
        paths.append(path)
    return paths


def run_processes(cli, groups, out, command=None):
    """Runs one korvex-cli (or `command`, given the output folder and the
    inputs) per group of inputs at once; wall seconds."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    command = command or (lambda group: [cli, "-q", "-y", "-o", out] + group)
    begin = time.perf_counter()
    procs = [
        subprocess.Popen(command(group), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for group in groups
    ]
    statuses = [p.wait() for p in procs]
    elapsed = time.perf_counter() - begin
    if any(statuses):
        sys.exit("%s failed: statuses %s" % (command(groups[0])[0], statuses))
    return elapsed


def split(paths, parts):
    return [paths[i::parts] for i in range(parts)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--korvex-cli", required=True)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--file-floor", help="path of the file_floor program")
    parser.add_argument("--index-dedupe", action="store_true",
                        help="also time --index FILE and --dedupe on the distinct names")
    args = parser.parse_args()
    cli = os.path.abspath(args.korvex_cli)
    work = tempfile.mkdtemp(prefix="korvex-many-", dir=args.dir)
    try:
        same = write_inputs(os.path.join(work, "same"), args.count, True)
        distinct = write_inputs(os.path.join(work, "distinct"), args.count, False)
        out = os.path.join(work, "out")

        # Every kind of run takes its turn in each round, so that a change in
        # the machine's load falls on all of them alike; medians are kept.
        runs = {
            "distinct": ([distinct], None),
            "same": ([same], None),
            "parallel": (split(distinct, 15), None),
        }
        if args.index_dedupe:
            index = os.path.join(work, "index.csv")
            runs["index"] = ([distinct], lambda group: [cli, "-q", "-y", "--index", index,
                                                        "-o", out] + group)
            runs["dedupe"] = ([distinct], lambda group: [cli, "-q", "-y", "--dedupe",
                                                         "-o", out] + group)
        if args.file_floor:
            floor = os.path.abspath(args.file_floor)
            floor_command = lambda group: [floor, out] + group  # noqa: E731
            runs["floor"] = ([distinct], floor_command)
            runs["floor15"] = (split(distinct, 15), floor_command)
            runs["looks"] = ([distinct], lambda group: [floor, "--looks", out] + group)
        times = {name: [] for name in runs}
        for _ in range(args.rounds):
            for name, (groups, command) in runs.items():
                times[name].append(run_processes(cli, groups, out, command))
        t = {name: statistics.median(values) for name, values in times.items()}

        def paired(name, base):
            """The median of the rounds' own ratios of `name` to `base`, and
            the middle half of them: a drift of the machine's speed during
            the series falls on both runs of a round alike."""
            ratios = sorted(a / b for a, b in zip(times[name], times[base]))
            quarter = len(ratios) // 4
            return "paired %.3fx, middle half %.3f-%.3f" % (
                statistics.median(ratios), ratios[quarter], ratios[-1 - quarter])

        t_distinct, t_same, t_parallel = t["distinct"], t["same"], t["parallel"]
        print("%d inputs, one 20 KB part each, output in %s; medians of %d alternating rounds"
              % (args.count, args.dir, args.rounds))
        print("  one process, distinct names : %7.3f s  %6.1f us per file"
              % (t_distinct, t_distinct / args.count * 1e6))
        print("  one process, one name       : %7.3f s  %6.1f us per file  (%.2fx distinct)"
              % (t_same, t_same / args.count * 1e6, t_same / t_distinct))
        print("  15 processes, one folder    : %7.3f s  (%.2fx faster than one process)"
              % (t_parallel, t_distinct / t_parallel))
        if args.index_dedupe:
            for name, option in (("index", "--index FILE"), ("dedupe", "--dedupe")):
                print("  one process, %-15s: %7.3f s  %6.1f us per file  (%.3fx distinct; %s)"
                      % (option, t[name], t[name] / args.count * 1e6, t[name] / t_distinct,
                         paired(name, "distinct")))
        if args.file_floor:
            print("  floor: the calls alone      : %7.3f s  %6.1f us per file  (korvex-cli %.2fx; %s)"
                  % (t["floor"], t["floor"] / args.count * 1e6, t_distinct / t["floor"],
                     paired("distinct", "floor")))
            print("  floor, 15 processes         : %7.3f s  (korvex-cli's 15 processes %.2fx; %s)"
                  % (t["floor15"], t_parallel / t["floor15"], paired("parallel", "floor15")))
            print("  floor and the two looks     : %7.3f s  %6.1f us per file  (%.2fx floor; "
                  "korvex-cli %.2fx, %s)"
                  % (t["looks"], t["looks"] / args.count * 1e6, t["looks"] / t["floor"],
                     t_distinct / t["looks"], paired("distinct", "looks")))

        # 8 processes x 3,000 inputs of one name into one folder.
        per_process = 3000
        groups = [write_inputs(os.path.join(work, "p%d" % p), per_process, True,
                               start=p * per_process) for p in range(8)]
        t_eight = run_processes(cli, groups, out)
        saved = os.listdir(out)
        digests = set()
        for name in saved:
            with open(os.path.join(out, name), "rb") as f:
                digests.add(hashlib.sha256(f.read()).digest())
        expected = 8 * per_process
        print("  8 processes x %d of one name: %7.3f s  %d files, %d distinct, %d lost"
              % (per_process, t_eight, len(saved), len(digests), expected - len(digests)))
        if len(digests) != expected:
            sys.exit("parts were lost")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
