#!/usr/bin/env python3
"""Times korvex-cli against peer tools on inputs this script makes itself.

Each tool runs as a whole process on the same input, writing into a new
folder on tmpfs; the wall time of the process is taken, the tools take turns
round after round, the median of each one's runs is kept, and the peak resident set size comes from the kernel's
accounting of the finished process. The table gives MB/s of input, the ratio
to `base64 -d -i` on the same input, the time against the write floor
(`dd bs=1M` copying the decoded bytes into a new file beside the others'
outputs), the peak RSS, and whether the output is the encoded data. With
--disk the 256 MiB message is timed a second time with the outputs on that
folder's (disk) file system.

Inputs: single-part messages of several sizes (a JPEG body in 76-character
lines with CR LF, as mail programs write it), a message of eight parts, and
an adversarial body: alphabet bytes with the high bit set, pads inside the
groups, and skipped control bytes (a space ends a part, so only its last
character is one). base64 and openssl get the bare base64 text of the same
input; the mail tools get the message.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
HEADER = (b"From: bench@example.org\r\nMIME-Version: 1.0\r\n"
          b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n")


class Input:
    def __init__(self, name, message, body, digests, whole=None, raw=None):
        self.name = name          # row label
        self.message = message    # the whole message, for the mail tools
        self.body = body          # the bare base64 text, for base64 and openssl
        self.digests = digests    # sha256 of each part's data, in order
        self.whole = whole or (digests[0] if digests else None)  # all parts in a row
        self.raw = raw            # the decoded bytes, for the dd write floor


def part_header(name, kind):
    return (b"--b\r\nContent-Type: %s; name=\"%s\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n"
            b"Content-Disposition: attachment; filename=\"%s\"\r\n\r\n"
            % (kind, name.encode(), name.encode()))


def write_encoded(out_files, rng, raw_size, mangle=None, whole=None, raw_file=None):
    """Writes the base64 of raw_size random bytes (a JPEG start) to every
    file in out_files; returns the sha256 of the raw bytes (and adds them to
    `whole`)."""
    digest = hashlib.sha256()
    chunk = 57 * 16384  # a whole number of 76-character lines
    left = raw_size
    first = True
    while left > 0:
        n = min(chunk, left)
        raw = rng.randbytes(n)
        if first:
            raw = b"\xff\xd8\xff\xe0" + raw[4:]
        digest.update(raw)
        if raw_file:
            raw_file.write(raw)
        if whole:
            whole.update(raw)
        text = raw_to_base64(raw)
        if mangle:
            # The first line stays as it is: it carries the signature.
            text = text[:78] + mangle(text[78:]) if first else mangle(text)
        first = False
        for f in out_files:
            f.write(text)
        left -= n
    return digest.hexdigest()


def raw_to_base64(raw):
    import base64
    return base64.encodebytes(raw).replace(b"\n", b"\r\n")


def make_single(work, size_mib, with_raw=False):
    path = os.path.join(work, "single-%d.eml" % size_mib)
    body = os.path.join(work, "single-%d.b64" % size_mib)
    raw_path = os.path.join(work, "single-%d.raw" % size_mib) if with_raw else None
    raw_size = (size_mib * MIB - 400) // 78 * 57
    rng = random.Random(size_mib)
    with open(path, "wb") as m, open(body, "wb") as b:
        raw_file = open(raw_path, "wb") if raw_path else None
        m.write(HEADER + part_header("photo.jpg", b"image/jpeg"))
        digest = write_encoded([m, b], rng, raw_size, raw_file=raw_file)
        m.write(b"\r\n--b--\r\n")
        if raw_file:
            raw_file.close()
    return Input("message %d MiB" % size_mib, path, body, [digest], raw=raw_path)


def make_multipart(work, parts, part_mib):
    """Parts with a text part between each two, each body followed at once by
    the boundary line, as mail programs write them. Every part's data are a
    whole number of lines, so the bodies in a row are one base64 text."""
    path = os.path.join(work, "multi-%dx%d.eml" % (parts, part_mib))
    body = os.path.join(work, "multi-%dx%d.b64" % (parts, part_mib))
    rng = random.Random(99)
    digests = []
    whole = hashlib.sha256()
    raw_size = part_mib * MIB // 78 * 57
    with open(path, "wb") as m, open(body, "wb") as b:
        m.write(HEADER + b"This is a message with several parts.\r\n")
        for i in range(parts):
            m.write(b"--b\r\nContent-Type: text/plain\r\n\r\nPicture %d follows.\r\n" % (i + 1))
            m.write(part_header("photo%d.jpg" % (i + 1), b"image/jpeg"))
            digests.append(write_encoded([m, b], rng, raw_size, whole=whole))
        m.write(b"--b--\r\n")
    return Input("%d parts x %d MiB" % (parts, part_mib), path, body, digests, whole.hexdigest())


HIGH_BIT = bytes(b | 0x80 for b in range(128)) + bytes(range(128, 256))


def adversarial_mangle(text):
    """Pads inside the groups, skipped bytes, and the high bit on every
    third byte: the data stay the same for a decoder that keeps the rules."""
    text = re.sub(rb"([^\r\n]{6})", rb"\1=", text)
    text = re.sub(rb"([^\r\n]{11})", lambda m: m.group(1) + b"\x85", text)
    text = re.sub(rb"([^\r\n]{17})", lambda m: m.group(1) + b"\t\xff", text)
    mangled = bytearray(text)
    mangled[0::3] = mangled[0::3].translate(HIGH_BIT)
    return bytes(mangled)


def make_adversarial(work, size_mib):
    path = os.path.join(work, "adversarial-%d.eml" % size_mib)
    body = os.path.join(work, "adversarial-%d.b64" % size_mib)
    rng = random.Random(7)
    raw_size = size_mib * MIB // 100 * 57
    with open(path, "wb") as m, open(body, "wb") as b:
        m.write(HEADER + part_header("photo.jpg", b"image/jpeg"))
        digest = write_encoded([m, b], rng, raw_size, adversarial_mangle)
        m.write(b" \r\n--b--\r\n")
    return Input("adversarial %d MiB" % size_mib, path, body, [digest])


DD_FLOOR = "dd bs=1M (floor)"
SHA_FLOOR = "sha256 of the bytes"


class Tool:
    def __init__(self, name, make, reads_body=False, to_stdout=False, reads_raw=False,
                 digest_only=False):
        self.name = name
        self.make = make              # (input, out_dir) -> command
        self.reads_body = reads_body  # takes the bare base64 text
        self.to_stdout = to_stdout    # writes the data to standard output
        self.reads_raw = reads_raw    # copies the decoded bytes: the write floor
        self.digest_only = digest_only  # reads the decoded bytes, writes only their digest


def tools(korvex_cli):
    return [
        Tool("korvex-cli", lambda i, o: [korvex_cli, "--yes", "-o", o, i.message]),
        Tool("korvex-cli --classic",
             lambda i, o: [korvex_cli, "--classic", "--yes", "-o", o, i.message]),
        # The index and the dedupe table: files outside the output folder,
        # so that only the parts are checked.
        Tool("korvex-cli --index",
             lambda i, o: [korvex_cli, "--yes", "--index", o + ".csv", "-o", o, i.message]),
        Tool("korvex-cli --dedupe",
             lambda i, o: [korvex_cli, "--yes", "--dedupe", "-o", o, i.message]),
        # What --index cannot go below: the SHA-256 of the decoded bytes,
        # read from a file as the index's hasher reads the part.
        Tool(SHA_FLOOR, lambda i, o: ["openssl", "dgst", "-sha256", "-out",
                                      os.path.join(o, "digest"), str(i.raw)],
             reads_raw=True, digest_only=True),
        Tool(DD_FLOOR, lambda i, o: ["dd", "if=" + str(i.raw), "of=" + os.path.join(o, "out"),
                                     "bs=1M", "status=none"], reads_raw=True),
        Tool("base64 -d -i", lambda i, o: ["base64", "-d", "-i", i.body], True, True),
        Tool("openssl base64 -d",
             lambda i, o: ["openssl", "base64", "-d", "-in", i.body, "-out", os.path.join(o, "out")],
             True),
        Tool("ripmime", lambda i, o: ["ripmime", "-i", i.message, "-d", o]),
        Tool("munpack", lambda i, o: ["munpack", "-q", "-f", "-C", o, i.message]),
        Tool("uudeview", lambda i, o: ["uudeview", "-i", "-q", "-o", "-p", o + "/", i.message]),
    ]


def run_once(measure_run, command, out_dir, to_stdout):
    os.makedirs(out_dir)
    wrapper = [measure_run]
    if to_stdout:
        wrapper += ["--stdout", os.path.join(out_dir, "out")]
    done = subprocess.run(wrapper + command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, cwd=out_dir, check=True)
    seconds, peak_kib, status = done.stderr.decode().split()[-3:]
    return float(seconds), int(peak_kib), int(status)


def output_digests(out_dir):
    found = set()
    for root, _, files in os.walk(out_dir):
        for name in files:
            digest = hashlib.sha256()
            with open(os.path.join(root, name), "rb") as f:
                for block in iter(lambda: f.read(MIB), b""):
                    digest.update(block)
            found.add(digest.hexdigest())
    return found


def check_output(item, out_dir, tool):
    if tool.digest_only:
        with open(os.path.join(out_dir, "digest")) as f:
            expected = hashlib.sha256(open(item.raw, "rb").read()).hexdigest()
            return "ok" if f.read().strip().endswith(expected) else "differs"
    found = output_digests(out_dir)
    if tool.reads_body or tool.reads_raw:
        # The bare text of several parts decodes to all of them in a row.
        return "ok" if item.whole in found else "differs"
    got = sum(1 for d in item.digests if d in found)
    if got == len(item.digests):
        return "ok"
    return "%d of %d parts" % (got, len(item.digests)) if len(item.digests) > 1 else "differs"


def measure(item, tool_list, work, repeat, measure_run):
    """Runs the tools in turn, round after round, so that a change in the
    machine's load falls on all of them alike; keeps each one's median.
    `work` is where the outputs go."""
    tool_list = [t for t in tool_list if item.raw or not t.reads_raw]
    times = {tool.name: [] for tool in tool_list}
    peaks = {tool.name: 0 for tool in tool_list}
    verdicts = {}
    out_dir = os.path.join(work, "out")
    for r in range(repeat):
        for tool in tool_list:
            shutil.rmtree(out_dir, ignore_errors=True)
            if os.path.exists(out_dir + ".csv"):
                os.remove(out_dir + ".csv")
            seconds, peak, status = run_once(measure_run, tool.make(item, out_dir), out_dir,
                                             tool.to_stdout)
            times[tool.name].append(seconds)
            peaks[tool.name] = max(peaks[tool.name], peak)
            if r == 0:
                verdicts[tool.name] = check_output(item, out_dir, tool)
                if status != 0:
                    verdicts[tool.name] += " (exit %d)" % status
            shutil.rmtree(out_dir, ignore_errors=True)
    rows = []
    for tool in tool_list:
        size = os.path.getsize(item.message if not tool.reads_body else item.body)
        rows.append((tool.name, size, statistics.median(times[tool.name]), peaks[tool.name],
                     verdicts[tool.name], times[tool.name]))
    return rows


def print_table(title, rows):
    # A ratio to a run that did not decode the input would mean nothing.
    base = next((r for r in rows if r[0] == "base64 -d -i" and r[4] == "ok"), None)
    floor = next((r for r in rows if r[0] == DD_FLOOR and r[4] == "ok"), None)
    print("\n%s   (load average %.1f)" % (title, os.getloadavg()[0]))
    print("  %-20s %9s %16s %11s %12s   %s" % ("tool", "MB/s", "x base64 -d -i", "x dd time",
                                              "peak RSS", "output"))
    for name, size, seconds, rss, verdict, _ in rows:
        rate = size / seconds / 1e6
        ratio = "-"
        if base:
            ratio = "%.2fx" % ((base[2] / base[1]) / (seconds / size))
        against_floor = "%.2f" % (seconds / floor[2]) if floor else "-"
        print("  %-20s %9.0f %16s %11s %8.1f MiB   %s" % (name, rate, ratio, against_floor,
                                                       rss / 1024, verdict))
    # The options' cost: each against korvex-cli's own run of the same
    # rounds, as the ratio of the medians and as the median of each round's
    # own ratio ("paired"), which a drift of the machine's speed during the
    # series does not move.
    plain = next((r for r in rows if r[0] == "korvex-cli"), None)
    others = [r for r in rows if r[0].startswith("korvex-cli --") or r[0] == SHA_FLOOR]
    if plain and others:
        print("  time against korvex-cli: " + ", ".join(
            "%s %.3fx (paired %.3fx)" % (r[0], r[2] / plain[2], statistics.median(
                a / b for a, b in zip(r[5], plain[5]))) for r in others))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--korvex-cli", required=True, help="path of the korvex-cli binary")
    parser.add_argument("--measure-run", required=True, help="path of the measure_run helper")
    parser.add_argument("--work", default="/dev/shm/korvex-bench", help="tmpfs folder for inputs and outputs")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--sizes", default="1,16,64,256", help="single-part sizes in MiB")
    parser.add_argument("--disk", default="",
                        help="a folder on a disk file system: the 256 MiB message again, "
                             "with the outputs there")
    parser.add_argument("--huge", default="4096",
                        help="sizes in MiB run with korvex-cli only, for time and peak RSS ('' for none)")
    parser.add_argument("--tools", default="",
                        help="comma-separated names of the tools to run (default: all installed)")
    parser.add_argument("--no-extra", action="store_true",
                        help="only the single-part sizes: no multipart or adversarial message")
    args = parser.parse_args()

    korvex_cli = os.path.abspath(args.korvex_cli)
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    measure_run = os.path.abspath(args.measure_run)
    every = tools(korvex_cli)
    if args.tools:
        chosen = args.tools.split(",")
        every = [t for t in every if t.name in chosen]
    available = [t for t in every if shutil.which(t.make(Input("", "", "", []), "")[0])]
    missing = [t.name for t in every if t not in available]
    print("machine: %s, %d cpus; inputs and outputs on %s" % (cpu_name(), os.cpu_count(), work))
    print("whole-process wall time, median of %d runs; MB/s of input (10^6 bytes/s)" % args.repeat)
    if missing:
        print("not installed, left out: %s" % ", ".join(missing))

    def run(item, tool_list, keep=False):
        print_table(item.name, measure(item, tool_list, work, args.repeat, measure_run))
        if args.disk and keep:
            disk_work = os.path.join(os.path.abspath(args.disk), "korvex-bench-out")
            shutil.rmtree(disk_work, ignore_errors=True)
            os.makedirs(disk_work)
            disk_tools = [t for t in tool_list if t.name in ("korvex-cli", DD_FLOOR, "base64 -d -i")]
            print_table("%s, outputs on %s" % (item.name, args.disk),
                        measure(item, disk_tools, disk_work, args.repeat, measure_run))
            shutil.rmtree(disk_work, ignore_errors=True)
        for path in (item.message, item.body, item.raw):
            if path:
                os.remove(path)

    for size in [int(s) for s in args.sizes.split(",") if s]:
        run(make_single(work, size, with_raw=True), available, keep=size == 256)
    if not args.no_extra:
        run(make_multipart(work, 8, 32), available)
        run(make_adversarial(work, 64), available)
    for size in [int(s) for s in args.huge.split(",") if s]:
        run(make_single(work, size), [t for t in available if t.name.startswith("korvex-cli")])
    shutil.rmtree(work, ignore_errors=True)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown cpu"


if __name__ == "__main__":
    main()
