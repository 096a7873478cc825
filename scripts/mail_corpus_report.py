#!/usr/bin/env python3
"""Runs korvex-cli over a corpus of saved mail and compares what it writes
with what Python's email package finds in each message.

    scripts/mail_corpus_report.py [--cli PATH] [--jobs N] [--details FILE]
                                  [--scratch DIR] CORPUS... [-- KORVEX-OPTION...]

CORPUS is a message file or a folder searched for files. Each message is run
with `korvex-cli --yes --quiet --json -o SCRATCH/N` (plus any KORVEX-OPTION,
e.g. --classic); the files it writes are read back. A file is split into
messages as an mbox folder is (split_mbox). The truth for a message
is every non-multipart part whose Content-Transfer-Encoding is base64, its
payload decoded by Python, its kind found from its first bytes by the same
magic numbers the mail rules use, its name `get_filename()` made safe the
way korvex-cli makes names safe. The report counts:

  recovered   attachments of a recognised kind written byte for byte
  missed      such attachments not written; "broken" when Python itself
              found a defect in the part or the message's structure
  other       files written that are attachments of other kinds or
              transfer encodings, or files pasted into a text body, as
              attachment_report.py's truth has them (not judged here)
  junk        files written that are none of these
  misnamed    recovered attachments whose name is not the sender's (where
              the sender gave none, the input's own name with the kind's
              extension is right)

The messages are real mail, spam and malware among them: the written files
are only read and compared, never run. Nothing is kept in SCRATCH.
"""

import argparse
import binascii
import concurrent.futures
import email
import email.policy
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The kinds of the mail rules by their first bytes, read from the engine's
# own table (engine/kind_table.cpp), so that a kind is added in one place:
# (name as --types takes it, lower case; extension; classic; forms), a form
# being tests (offset, bytes) that must all hold, a kind matching when any of
# its forms does, the kinds tried in the table's order.
KIND_TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "engine", "kind_table.cpp")

C_ESCAPES = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8,
             "f": 12, "v": 11, "?": 63}


def c_string(literal):
    """The bytes of the inside of a C string literal."""
    out, i = bytearray(), 0
    while i < len(literal):
        c = literal[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = literal[i + 1]
        if e == "x":
            j = i + 2
            while j < len(literal) and literal[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(literal[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < len(literal) and j < i + 4 and literal[j] in "01234567":
                j += 1
            out.append(int(literal[i + 1:j], 8) & 0xFF)
            i = j
        else:
            out.append(C_ESCAPES[e])
            i += 2
    return bytes(out)


STRING = r'"((?:[^"\\]|\\.)*)"'  # a C string literal, its inside captured
LITERAL = r'"(?:[^"\\]|\\.)*"'
# name, extension, media type, Save As entry, classic, forms
ENTRY = re.compile(r"\{\s*" + STRING + r"\s*,\s*" + STRING + r"\s*,\s*" + LITERAL +
                   r"\s*,\s*\d+\s*,\s*(true|false)\s*,"
                   r"\s*\{((?:[^{}\"]|" + LITERAL + r")*)\}\s*\}", re.S)
FORM = re.compile(r"Form\(((?:[^()\"]|" + LITERAL + r")*)\)", re.S)
TEST = re.compile(r"(\d+)\s*,\s*" + STRING)


def read_kind_table(path=KIND_TABLE):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    body = source[source.index("KindTable[kKindCount] = {"):]
    body = body[body.index("{") + 1:body.index("\n};")]
    body = re.sub(r"//[^\n]*", "", body)
    kinds = []
    for match in ENTRY.finditer(body):
        forms = [[(int(o), c_string(s)) for o, s in TEST.findall(form.group(1))]
                 for form in FORM.finditer(match.group(4))]
        kinds.append((match.group(1).lower(), match.group(2), match.group(3) == "true", forms))
    return kinds


def _test(forms):
    return lambda b: any(all(b[o:o + len(s)] == s for o, s in form) for form in forms)


KIND_ENTRIES = read_kind_table()
KINDS = [(name, _test(forms)) for name, _, _, forms in KIND_ENTRIES]

# The classic rules' kinds, for --classic runs.
CLASSIC_KINDS = {name for name, _, classic, _ in KIND_ENTRIES if classic}

# A body that decodes to fewer bytes starts nothing under the mail rules.
MINIMUM_BODY = 12

NAME_LIMIT = 255
MINIMUM_STEM = 4


def check_kinds(cli):
    """Problems with the kinds as read from the engine's table: the count
    kind_table.h declares, a form of no test or one past the bytes the
    engine looks at, a kind its own magic does not select (the table's order
    wrong, or the reading), a name korvex-cli's --types does not take."""
    header = os.path.join(os.path.dirname(KIND_TABLE), "kind_table.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    count = int(re.search(r"kKindCount = (\d+);", text).group(1))
    needed = int(re.search(r"kMagicBytesNeeded = (\d+);", text).group(1))
    problems = []
    if len(KIND_ENTRIES) != count:
        problems.append("%d kinds read from %s, kind_table.h says %d" % (
            len(KIND_ENTRIES), KIND_TABLE, count))
    if len({name for name, _ in KINDS}) != len(KINDS):
        problems.append("two kinds of one name")
    for name, extension, _, forms in KIND_ENTRIES:
        if not extension.startswith(".") or not forms:
            problems.append("%s: no extension or no form" % name)
        for form in forms:
            if not form or any(not s or o + len(s) > needed for o, s in form):
                problems.append("%s: a form %r of no test or past %d bytes" % (name, form, needed))
                continue
            sample = bytearray(needed)
            for o, s in form:
                sample[o:o + len(s)] = s
            if kind_of(bytes(sample)) != name:
                problems.append("%s: its form %r is taken as %s"
                                % (name, form, kind_of(bytes(sample))))
    if cli:
        with tempfile.NamedTemporaryFile(suffix=".eml") as empty:
            result = subprocess.run([cli, "-l", "--types=" + ",".join(n for n, _ in KINDS), "--",
                                     empty.name], capture_output=True, stdin=subprocess.DEVNULL)
        if result.returncode == 2:
            problems.append("korvex-cli refuses the names: " +
                            result.stderr.decode("utf-8", "replace").strip())
    return problems


def chosen_kinds(options):
    """The kinds korvex-cli is asked for: --classic, or --types=LIST with the
    names --list prints (any case), "classic" and "all"."""
    if "--classic" in options:
        return CLASSIC_KINDS
    chosen = {k for k, _ in KINDS}
    for option in options:
        if option.startswith("--types="):
            chosen = set()
            for name in option[len("--types="):].lower().split(","):
                if name == "all":
                    chosen |= {k for k, _ in KINDS}
                elif name == "classic":
                    chosen |= CLASSIC_KINDS
                else:
                    chosen.add(name)
    return chosen


def kind_of(payload):
    for name, test in KINDS:
        if test(payload):
            return name
    return None


def safe_name(name):
    """The name as korvex-cli makes it safe: raw bytes read as UTF-8 (each
    invalid byte U+FFFD), '/', '\\' and control characters (C0, DEL, C1)
    become '_', "." and ".." refused, cut to 255 bytes at a character
    boundary keeping the extension from the last dot."""
    if name is None:
        return ""
    raw = name.encode("utf-8", "surrogateescape")
    text = raw.decode("utf-8", "replace")
    text = "".join("_" if (c in "/\\" or ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F) else c
                   for c in text)
    if text in (".", ".."):
        return ""
    data = text.encode("utf-8")
    if len(data) <= NAME_LIMIT:
        return text

    def cut(s, limit):
        out = b""
        for c in s:
            e = c.encode("utf-8")
            if len(out) + len(e) > limit:
                break
            out += e
        return out

    dot = text.rfind(".")
    ext = text[dot:] if dot > 0 else ""
    ext_bytes = len(ext.encode("utf-8"))
    if ext and ext_bytes + MINIMUM_STEM <= NAME_LIMIT:
        return (cut(text[:dot], NAME_LIMIT - ext_bytes) + ext.encode("utf-8")).decode("utf-8")
    return cut(text, NAME_LIMIT).decode("utf-8")


STRUCTURE_DEFECTS = (
    "StartBoundaryNotFoundDefect", "CloseBoundaryNotFoundDefect",
    "MultipartInvariantViolationDefect", "MissingHeaderBodySeparatorDefect",
    "FirstHeaderLineIsContinuationDefect", "NoBoundaryInMultipartDefect",
)


BASE64_LINE = re.compile(rb"^[A-Za-z0-9+/=]+[ \t]*\r?$")


def lenient_base64(text):
    """Base64 text decoded as a mail reader does: bytes outside the alphabet
    skipped."""
    if isinstance(text, str):
        text = text.encode("ascii", "replace")
    clean = re.sub(rb"[^A-Za-z0-9+/]", b"", text.split(b"=", 1)[0] if b"=" in text else text)
    clean = clean[:len(clean) - len(clean) % 4] if len(clean) % 4 == 1 else clean
    return binascii.a2b_base64(clean + b"=" * (-len(clean) % 4))


def base64_runs(data):
    """Every run of base64 lines in the raw message, decoded: the check of
    last resort for messages whose structure Python could not read."""
    runs, current = [], []
    for line in data.split(b"\n") + [b""]:
        if BASE64_LINE.match(line) and len(line.strip()) >= 4:
            current.append(line.strip())
            if b"=" in line:
                runs.append(current)
                current = []
            continue
        if current:
            runs.append(current)
            current = []
    decoded = []
    for run in runs:
        try:
            decoded.append(binascii.a2b_base64(b"".join(run)))
        except binascii.Error:
            pass
    return decoded


FIELD_LINE = re.compile(rb"[!-9;-~]+[ \t]*:")


def split_mbox(data):
    """The messages of a file: at every line starting with `From ` when the
    file's first line does, else only at such a line that follows a blank
    line and precedes a header field. The blank line before a separator
    belongs to it (the last message keeps its own, as Python's mailbox
    module has it); the `From ` line itself is dropped."""
    lines = data.splitlines(keepends=True)
    mbox = data.startswith(b"From ")
    starts = []
    for i, line in enumerate(lines):
        if not line.startswith(b"From "):
            continue
        if mbox:
            starts.append(i)
        elif i > 0 and lines[i - 1].strip(b"\r\n") == b"" and i + 1 < len(lines) \
                and FIELD_LINE.match(lines[i + 1]):
            starts.append(i)
    if not starts:
        return [data]
    pieces = []
    if starts[0] > 0:
        pieces.append(lines[:starts[0]])
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(lines)
        pieces.append(lines[start + 1:end])
    messages = []
    for n, piece in enumerate(pieces):
        if n + 1 < len(pieces) and len(piece) > 1 and piece[-1].strip(b"\r\n") == b"":
            piece = piece[:-1]
        body = b"".join(piece)
        if body.strip():
            messages.append(body)
    return messages or [data]


def truth(data):
    """The base64 parts of a message as Python's email package reads it.
    Where Python leaves a base64 body undecoded (no Content-Transfer-Encoding
    field, or one with trailing blanks) the body is decoded here and the
    part counted as broken."""
    messages = [email.message_from_bytes(m, policy=email.policy.default) for m in split_mbox(data)]
    structure_broken = any(type(d).__name__ in STRUCTURE_DEFECTS
                           for message in messages for d in message.defects)
    parts = []
    for part in (p for message in messages for p in message.walk()):
        if any(type(d).__name__ in STRUCTURE_DEFECTS for d in part.defects):
            structure_broken = True
        if part.is_multipart():
            continue
        written_encoding = part.get("Content-Transfer-Encoding")
        encoding = str(written_encoding or "").strip().lower()
        raw = part.get_payload(decode=False)
        if not isinstance(raw, str):
            continue
        broken = False
        if encoding == "base64":
            payload = part.get_payload(decode=True) or b""
            if payload == raw.encode("utf-8", "surrogateescape"):
                payload = lenient_base64(raw)
                broken = True
        elif written_encoding is None and re.fullmatch(r"[A-Za-z0-9+/=\s]{16,}", raw):
            try:
                payload = binascii.a2b_base64(re.sub(r"\s", "", raw))
            except binascii.Error:
                continue
            if kind_of(payload) is None:
                continue
            broken = True
        else:
            continue
        try:
            filename = part.get_filename()
        except Exception:  # a header Python cannot read names nothing
            filename = None
        parts.append({
            "payload": payload,
            "kind": kind_of(payload),
            "name": safe_name(filename),
            # A name Python could not read (an encoded word written
            # unquoted, say): any name the program gives is taken.
            "unread_name": not filename and bool(re.search(
                r"(?i)\bname\*?\s*=", " ".join(str(v) for k, v in part.raw_items()
                                              if k.lower().startswith("content-")))),
            "broken": broken or bool(part.defects) or structure_broken,
        })
    return parts, structure_broken


def run_one(cli, options, path, scratch):
    out = tempfile.mkdtemp(dir=scratch)
    try:
        result = subprocess.run(
            [cli, "--yes", "--quiet", "--json", "-o", out] + options + ["--", path],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        events = []
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
        written = []
        for event in events:
            if event.get("event") != "part" or not event.get("path"):
                continue
            try:
                with open(event["path"], "rb") as f:
                    data = f.read()
            except OSError:
                continue
            written.append({"data": data, "name": os.path.basename(event.get("proposed", "")),
                            "type_name": event.get("type_name", "")})
        skipped = [e for e in events if e.get("event") == "skipped"]
        outline = []
        for event in events:
            if event.get("event") == "part":
                outline.append("part\t%s\t%s\t%s" % (event.get("type_name", ""), os.path.basename(
                    event.get("proposed", "")), event.get("bytes", "")))
            elif event.get("event") == "skipped":
                outline.append("skipped\t%s\t%s" % (event.get("name", ""), event.get("reason", "")))
            elif event.get("event") == "message":
                outline.append("message\t%s" % event.get("text", ""))
        return written, skipped, outline
    finally:
        shutil.rmtree(out, ignore_errors=True)


def fallback_name(path, name):
    """A proposal made from the input's own name and a kind's extension."""
    base = os.path.basename(path)
    stem = base[:base.rfind(".")] if base.rfind(".") > 0 else base
    return name.startswith(stem + ".") and "." not in name[len(stem) + 1:]


def compare(path, data, parts, structure_broken, written, chosen, others=frozenset()):
    findings = []
    counts = dict(expected=0, recovered=0, missed=0, missed_broken=0, junk=0, written=0,
                  misnamed=0, named=0, cut=0, unverified=0, raw_run=0, sender_named=0, other=0)
    unmatched = list(range(len(parts)))
    runs = None
    for part in parts:
        if part["kind"] in chosen and len(part["payload"]) >= MINIMUM_BODY:
            counts["expected"] += 1
            counts["kind:" + part["kind"]] = counts.get("kind:" + part["kind"], 0) + 1
    for w in written:
        counts["written"] += 1
        match = None
        for i in unmatched:
            if parts[i]["payload"] == w["data"]:
                match = i
                break
        if match is None:
            # A body cut where the message itself is damaged is the sender's
            # attachment up to the damage, not junk.
            cut = [p for p in parts if p["broken"] and len(w["data"]) >= MINIMUM_BODY and
                   (p["payload"].startswith(w["data"]) or w["data"].startswith(p["payload"]))]
            if cut:
                counts["cut"] += 1
                findings.append(("cut-broken", "%s (%d of %d bytes)" % (
                    w["name"], len(w["data"]), len(cut[0]["payload"]))))
                continue
            if structure_broken:
                if runs is None:
                    runs = base64_runs(data)
                if w["data"] in runs:
                    counts["raw_run"] += 1
                    findings.append(("raw-run", "%s (%d bytes): a whole base64 run of a message "
                                     "Python could not take apart" % (w["name"], len(w["data"]))))
                    continue
            if hashlib.sha256(w["data"]).hexdigest() in others:
                # An attachment of another kind or transfer encoding, or a
                # file in a text body: no junk (attachment_report.py judges it).
                counts["other"] += 1
                findings.append(("other", "%s (%d bytes)" % (w["name"], len(w["data"]))))
                continue
            counts["junk"] += 1
            near = [p["name"] for p in parts if p["payload"][:48] == w["data"][:48]]
            findings.append(("junk", "%s (%d bytes%s)" % (
                w["name"], len(w["data"]), ", near " + near[0] if near else "")))
            continue
        unmatched.remove(match)
        part = parts[match]
        if part["kind"] in chosen and len(part["payload"]) >= MINIMUM_BODY:
            counts["recovered"] += 1
        right = w["name"] == part["name"] if part["name"] else (
            part["unread_name"] or fallback_name(path, w["name"]))
        counts["named"] += 1
        if part["name"]:
            counts["sender_named"] += 1
        if not right:
            counts["misnamed"] += 1
            findings.append(("misnamed", "%r for %r" % (w["name"], part["name"])))
    for i in unmatched:
        part = parts[i]
        if part["kind"] in chosen and len(part["payload"]) >= MINIMUM_BODY:
            counts["missed"] += 1
            if part["broken"]:
                counts["missed_broken"] += 1
            findings.append(("missed-broken" if part["broken"] else "missed",
                             "%s %s (%d bytes)" % (part["kind"], part["name"] or "(no name)",
                                                   len(part["payload"]))))
    return counts, findings


def messages(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, files in os.walk(path):
                dirs.sort()
                for name in sorted(files):
                    yield os.path.join(folder, name)
        else:
            yield path


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(top, "build", "cli", "korvex-cli"))
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--details", help="write every finding, one per line, to this file")
    parser.add_argument("--scratch", help="folder for the written files (default: a temporary one)")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 unless every attachment of a sound part is recovered, "
                             "no file is junk and none misnamed")
    parser.add_argument("--expect", help="exit 1 unless what korvex-cli says of each message "
                                         "(its parts and skipped notices) equals this file")
    parser.add_argument("--write-expect", help="write what korvex-cli says of each message here")
    parser.add_argument("--check-kinds", action="store_true",
                        help="check the kinds read from the engine's table (with --cli, that "
                             "korvex-cli takes their names) and exit")
    parser.add_argument("corpus", nargs="*")
    argv = sys.argv[1:]
    options = []
    if "--" in argv:
        options = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    args = parser.parse_args(argv)
    if args.check_kinds:
        problems = check_kinds(args.cli)
        print("\n".join(problems) or "%d kinds read from %s" % (len(KINDS), KIND_TABLE))
        return 1 if problems else 0
    if not args.corpus:
        parser.error("no corpus given")
    chosen = chosen_kinds(options)

    scratch = args.scratch or tempfile.mkdtemp(prefix="korvex-corpus-")
    os.makedirs(scratch, exist_ok=True)
    files = list(messages(args.corpus))
    totals = dict(messages=0, unreadable=0, expected=0, recovered=0, missed=0, missed_broken=0,
                  junk=0, written=0, misnamed=0, named=0, with_junk=0, cut=0, unverified=0,
                  raw_run=0, sender_named=0, skipped=0)
    details = []
    outline = []  # what korvex-cli said of each message, in order

    def work(path):
        with open(path, "rb") as f:
            data = f.read()
        try:
            parts, structure_broken = truth(data)
        except Exception as error:  # Python cannot read it: no truth to compare with
            return path, None, [("unreadable", repr(error))]
        written, skipped, outline = run_one(args.cli, options, path, scratch)
        import attachment_report  # noqa: PLC0415  it imports this module
        every = attachment_report.python_truth(data)
        others = {a["sha"] for a in every.attachments} | set(every.outside)
        counts, findings = compare(path, data, parts, structure_broken, written, chosen, others)
        counts["skipped"] = len(skipped)
        return path, counts, findings + [("outline", line) for line in outline]

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, counts, findings in pool.map(work, files):
            totals["messages"] += 1
            if counts is None:
                totals["unreadable"] += 1
            else:
                for key, value in counts.items():
                    totals[key] = totals.get(key, 0) + value
                if counts["junk"]:
                    totals["with_junk"] += 1
            for kind, text in findings:
                if kind == "outline":
                    outline.append("%s\t%s" % (os.path.basename(path), text))
                else:
                    details.append("%s\t%s\t%s" % (kind, path, text))
    if not args.scratch:
        shutil.rmtree(scratch, ignore_errors=True)

    def share(part, whole):
        return "%.2f %%" % (100.0 * part / whole) if whole else "-"

    t = totals
    print("messages              %d (%d Python could not read)" % (t["messages"], t["unreadable"]))
    print("attachments to find   %d (base64 parts of a chosen kind, %d bytes or more)"
          % (t["expected"], MINIMUM_BODY))
    kinds = sorted((k[5:], v) for k, v in t.items() if k.startswith("kind:"))
    print("  by kind             %s" % ", ".join("%s %d" % kv for kv in kinds))
    print("recovered byte-exact  %d (%s)" % (t["recovered"], share(t["recovered"], t["expected"])))
    print("missed                %d, of which %d in parts or messages Python found broken"
          % (t["missed"], t["missed_broken"]))
    print("files written         %d" % t["written"])
    print("cut at damage         %d (a broken part's bytes up to where it breaks)" % t["cut"])
    print("whole base64 runs     %d (in messages Python could not take apart)" % t["raw_run"])
    print("other attachments     %d (of other kinds or transfer encodings, or pasted in text)"
          % t.get("other", 0))
    print("junk files            %d (%s of files written; in %d messages)"
          % (t["junk"], share(t["junk"], t["written"]), t["with_junk"]))
    print("skipped notices       %d (named base64 parts of no chosen kind)" % t["skipped"])
    print("misnamed              %d (%s of %d files matching a part, %d of them named by "
          "the sender)" % (t["misnamed"], share(t["misnamed"], t["named"]), t["named"],
                           t["sender_named"]))
    if args.details:
        with open(args.details, "w") as f:
            f.write("\n".join(sorted(details)) + "\n")
    status = 0
    if args.strict and (t["missed"] != t["missed_broken"] or t["junk"] or t["misnamed"]
                        or t["unreadable"]):
        print("\n".join(d for d in sorted(details) if not d.startswith(("cut-", "missed-broken", "other"))))
        status = 1
    if args.write_expect:
        with open(args.write_expect, "w") as f:
            f.write("\n".join(outline) + "\n")
    if args.expect:
        with open(args.expect) as f:
            expected = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        if expected != outline:
            import difflib
            print("\n".join(difflib.unified_diff(expected, outline, "expected", "korvex-cli",
                                                 lineterm="")))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
