#!/usr/bin/env python3
"""Runs korvex-cli over a corpus of saved mail and compares what it writes
with what Python's email package finds in each message.

    scripts/mail_corpus_report.py [--cli PATH] [--jobs N] [--details FILE]
                                  [--scratch DIR] CORPUS... [-- KORVEX-OPTION...]

CORPUS is a message file or a folder searched for files. Each message is run
with `korvex-cli --yes --quiet --json -o SCRATCH/N` (plus any KORVEX-OPTION,
e.g. --classic); the files it writes are read back. The truth for a message
is every attachment as a mail client shows it: each leaf part with a file
name, or Content-Disposition attachment, or a type other than text/* and
message/*, its payload decoded by Python by its own transfer encoding; and
every base64 part, whatever its type, whose bytes start with a known kind.
Its kind is found from its first bytes by the same magic numbers the mail
rules use, its name `get_filename()` made safe the way korvex-cli makes
names safe. With --classic (or --types naming kinds) only parts of those
kinds count. The report counts:

  recovered   attachments written byte for byte
  missed      such attachments not written; "broken" when Python itself
              found a defect in the part or the message's structure
  junk        files written that equal no base64 part of the message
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

# The kinds of the mail rules by their first bytes: (name, test on the
# payload). Written apart from the engine's table on purpose, from the
# formats' own magic numbers: where the two disagree the report shows it as
# missed attachments or junk.
def _riff(form):
    return lambda b: b[:4] == b"RIFF" and b[8:12] == form


KINDS = [
    ("jpeg", lambda b: b[:3] == b"\xff\xd8\xff"),
    ("gif87a", lambda b: b[:6] == b"GIF87a"),
    ("gif89a", lambda b: b[:6] == b"GIF89a"),
    ("bmp", lambda b: b[:2] == b"BM" and len(b) >= 10 and b[6:10] == b"\0\0\0\0"),
    ("wav", _riff(b"WAVE")),
    ("avi", _riff(b"AVI ")),
    ("webp", _riff(b"WEBP")),
    ("zip", lambda b: b[:4] == b"PK\x03\x04"),
    ("mpeg", lambda b: b[:4] == b"\x00\x00\x01\xb3"),
    ("exe", lambda b: b[:2] == b"MZ"),
    ("ps", lambda b: b[:4] == b"%!PS"),
    ("png", lambda b: b[:8] == b"\x89PNG\r\n\x1a\n"),
    ("pdf", lambda b: b[:5] == b"%PDF-"),
    ("tiff", lambda b: b[:4] in (b"II*\x00", b"MM\x00*")),
    ("7z", lambda b: b[:6] == b"7z\xbc\xaf\x27\x1c"),
    ("gzip", lambda b: b[:2] == b"\x1f\x8b"),
    ("bzip2", lambda b: b[:3] == b"BZh"),
    ("xz", lambda b: b[:6] == b"\xfd7zXZ\x00"),
    ("rar", lambda b: b[:6] == b"Rar!\x1a\x07"),
    ("ole2", lambda b: b[:8] == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"),
    ("mp3", lambda b: b[:3] == b"ID3"),
    ("ogg", lambda b: b[:4] == b"OggS"),
    ("flac", lambda b: b[:4] == b"fLaC"),
    ("mov", lambda b: b[4:8] == b"ftyp" and b[8:12] == b"qt  "),
    ("m4a", lambda b: b[4:8] == b"ftyp" and b[8:12] == b"M4A "),
    ("heic", lambda b: b[4:8] == b"ftyp" and b[8:12] in (b"heic", b"heix", b"mif1", b"msf1",
                                                           b"hevc")),
    ("mp4", lambda b: b[4:8] == b"ftyp"),
    ("elf", lambda b: b[:4] == b"\x7fELF"),
    ("rtf", lambda b: b[:5] == b"{\\rtf"),
]

# The classic rules' eight kinds, for --classic runs.
CLASSIC_KINDS = {"jpeg", "gif87a", "bmp", "wav", "avi", "webp", "zip", "mpeg", "exe", "ps"}

# A body that decodes to fewer bytes starts nothing under the mail rules.
MINIMUM_BODY = 12

NAME_LIMIT = 255
MINIMUM_STEM = 4


# korvex-cli's names of kinds where they differ from the names above.
KIND_NAMES = {"postscript": "ps"}


class _Everything:
    """Every attachment, of a known kind or none."""

    def __contains__(self, kind):
        return True


ALL = _Everything()


def chosen_kinds(options):
    """The kinds korvex-cli is asked for: --classic, or --types=LIST with the
    names --list prints (any case), "classic" and "all"."""
    if "--classic" in options:
        return CLASSIC_KINDS
    chosen = ALL
    for option in options:
        if option.startswith("--types="):
            chosen = set()
            for name in option[len("--types="):].lower().split(","):
                if name == "all":
                    chosen |= {k for k, _ in KINDS}
                elif name == "classic":
                    chosen |= CLASSIC_KINDS
                else:
                    chosen.add(KIND_NAMES.get(name, name))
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


SIGNATURE_TYPES = {"application/pgp-signature", "application/pkcs7-signature",
                   "application/x-pkcs7-signature", "application/pgp-encrypted"}


def is_attachment(part):
    """A leaf part a mail client shows as attached."""
    ctype = part.get_content_type()
    if ctype in SIGNATURE_TYPES:
        return False
    try:
        named = part.get_filename() is not None or part.get_param("name") is not None
    except Exception:
        named = False
    disposition = (part.get_content_disposition() or "").lower()
    return named or disposition == "attachment" or not (
        ctype.startswith("text/") or ctype.startswith("message/"))


def truth(data):
    """The attachments of a message as Python's email package reads it.
    Where Python leaves a base64 body undecoded (no Content-Transfer-Encoding
    field, or one with trailing blanks) the body is decoded here and the
    part counted as broken."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    structure_broken = any(type(d).__name__ in STRUCTURE_DEFECTS for d in message.defects)
    parts = []
    for part in message.walk():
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
            if payload.strip() == raw.encode("utf-8", "surrogateescape").strip():
                payload = lenient_base64(raw)
                broken = True
            if not is_attachment(part) and kind_of(payload) is None:
                continue
        elif encoding in ("7bit", "8bit", "binary", "") and re.fullmatch(
                r"[A-Za-z0-9+/=\s]{16,}", raw):
            try:
                payload = binascii.a2b_base64(re.sub(r"\s", "", raw))
            except binascii.Error:
                payload = None
            if payload is None or kind_of(payload) is None:
                if not is_attachment(part):
                    continue
                payload = part.get_payload(decode=True) or b""
            else:
                broken = True
        elif is_attachment(part):
            payload = part.get_payload(decode=True) or b""
        else:
            continue
        if not payload:
            continue
        try:
            filename = part.get_filename()
        except Exception:  # a header Python cannot read names nothing
            filename = None
        parts.append({
            "payload": payload,
            "kind": kind_of(payload),
            "name": safe_name(filename),
            # A name Python could not read from a header that gives one.
            "raw_named": not filename and any(
                "name" in str(v).lower() for k, v in part.raw_items()
                if k.lower() in ("content-type", "content-disposition")),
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


def counted(part, chosen):
    """Whether an attachment is one korvex-cli is asked to find: every one by
    default; with kinds chosen, those of the kinds, long enough to be told."""
    if chosen is ALL:
        return True
    return part["kind"] in chosen and len(part["payload"]) >= MINIMUM_BODY


def compare(path, data, parts, structure_broken, written, chosen):
    findings = []
    counts = dict(expected=0, recovered=0, missed=0, missed_broken=0, junk=0, written=0,
                  misnamed=0, named=0, cut=0, unverified=0, raw_run=0, sender_named=0)
    unmatched = list(range(len(parts)))
    runs = None
    for part in parts:
        if counted(part, chosen):
            counts["expected"] += 1
            key = "kind:" + (part["kind"] or "other")
            counts[key] = counts.get(key, 0) + 1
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
            counts["junk"] += 1
            near = [p["name"] for p in parts if p["payload"][:48] == w["data"][:48]]
            findings.append(("junk", "%s (%d bytes%s)" % (
                w["name"], len(w["data"]), ", near " + near[0] if near else "")))
            continue
        unmatched.remove(match)
        part = parts[match]
        if counted(part, chosen):
            counts["recovered"] += 1
        right = w["name"] == part["name"] if part["name"] else (
            fallback_name(path, w["name"]) or part["raw_named"])
        counts["named"] += 1
        if part["name"]:
            counts["sender_named"] += 1
        if not right:
            counts["misnamed"] += 1
            findings.append(("misnamed", "%r for %r" % (w["name"], part["name"])))
    for i in unmatched:
        part = parts[i]
        if counted(part, chosen):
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
    parser.add_argument("corpus", nargs="+")
    argv = sys.argv[1:]
    options = []
    if "--" in argv:
        options = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    args = parser.parse_args(argv)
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
        counts, findings = compare(path, data, parts, structure_broken, written, chosen)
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
    print("attachments to find   %d" % t["expected"])
    kinds = sorted((k[5:], v) for k, v in t.items() if k.startswith("kind:"))
    print("  by kind             %s" % ", ".join("%s %d" % kv for kv in kinds))
    print("recovered byte-exact  %d (%s)" % (t["recovered"], share(t["recovered"], t["expected"])))
    print("missed                %d, of which %d in parts or messages Python found broken"
          % (t["missed"], t["missed_broken"]))
    print("files written         %d" % t["written"])
    print("cut at damage         %d (a broken part's bytes up to where it breaks)" % t["cut"])
    print("whole base64 runs     %d (in messages Python could not take apart)" % t["raw_run"])
    print("junk files            %d (%s of files written; in %d messages)"
          % (t["junk"], share(t["junk"], t["written"]), t["with_junk"]))
    print("skipped notices       %d (leaf parts not saved, with their reason)" % t["skipped"])
    print("misnamed              %d (%s of %d files matching a part, %d of them named by "
          "the sender)" % (t["misnamed"], share(t["misnamed"], t["named"]), t["named"],
                           t["sender_named"]))
    if args.details:
        with open(args.details, "w") as f:
            f.write("\n".join(sorted(details)) + "\n")
    status = 0
    if args.strict and (t["missed"] != t["missed_broken"] or t["junk"] or t["misnamed"]
                        or t["unreadable"]):
        print("\n".join(d for d in sorted(details) if not d.startswith(("cut-", "missed-broken"))))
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
