#!/usr/bin/env python3
"""Measures how many of the attachments of a corpus of saved mail an
extractor recovers, with Python's email package as the truth.

    scripts/attachment_report.py [--tool NAME=PATH]... [--peers] [--jobs N]
                                 [--details FILE] CORPUS...

CORPUS is a message or mbox file, or a folder searched for them; each first
level folder under a CORPUS folder is reported as a group of its own. An
attachment is what a mail client shows as attached: every leaf part (not
multipart/*, not message/*) that carries a file name, or disposition
`attachment`, or a type outside text/*, decoded by its own
Content-Transfer-Encoding (the field's first word, comments dropped); parts
of message/* are read as messages, after their base64 or quoted-printable is
undone; a file whose first line starts with `From ` is split at every such
line, any other file only at a `From ` line after a blank line and before a
header field; and every uuencoded block pasted into a text body counts too.
Signature parts (PGP/MIME and S/MIME signatures, the PGP/MIME control part)
and parts that decode to nothing are not attachments.

A folder holding `truth.json` (the hand-made hard cases) gives its own
truth: for each file the attachments it must yield, by name and SHA-256.

Each tool runs once per input file into a fresh folder:

  korvex     PATH -y -o DIR FILE                  (default mail rules)
  munpack    munpack -q -C DIR FILE
  ripmime    ripmime --no-ole -i FILE -d DIR
  uudeview   uudeview -i -a -q -p DIR/ FILE

and the report counts, per group and tool: attachments recovered byte for
byte (by content, whatever their name), missed, text bodies saved, files
saved that are real files outside the truth (yEnc, begin-base64, pasted
base64, signatures), other files the truth does not know (junk), and
recovered files whose name is not the sender's after the expected
sanitising (`/`, `\\` and control characters to `_`, blanks trimmed, cut to
255 bytes keeping the extension; a collision's `-N` or `(N)` allowed).

The messages are real mail, spam and malware among them: the saved files are
only hashed and compared, never run.
"""

import argparse
import binascii
import collections
import email
import email.policy
import hashlib
import json
import multiprocessing
import os
import quopri
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_corpus_report import (
    kind_of,
    safe_name,
    split_mbox,
)  # noqa: E402  shared with the fixtures' test

SIGNATURES = {
    "application/pgp-signature",
    "application/pkcs7-signature",
    "application/x-pkcs7-signature",
    "application/pgp-encrypted",
}
UUENCODINGS = {"x-uuencode", "x-uue", "uuencode", "uue"}
TRUTH_FILE = "truth.json"
MAX_DEPTH = 20

PEERS = {
    "munpack": lambda exe, out, path: [exe, "-q", "-C", out, path],
    "ripmime": lambda exe, out, path: [exe, "--no-ole", "-i", path, "-d", out],
    "uudeview": lambda exe, out, path: [exe, "-i", "-a", "-q", "-p", out + "/", path],
}


def korvex_command(exe, out, path):
    return [exe, "-y", "-o", out, "--", path]


# ---------------------------------------------------------------- decoding


def transfer_encoding(part):
    """The Content-Transfer-Encoding's first word, comments dropped."""
    value = part.get("Content-Transfer-Encoding")
    if value is None:
        return ""
    text = str(value)
    while True:
        stripped = re.sub(r"\([^()]*\)", " ", text)
        if stripped == text:
            break
        text = stripped
    words = text.split()
    return words[0].lower() if words else ""


def raw_payload(part):
    """The body's bytes as they were written. get_payload() would read
    8-bit bytes by the part's charset, replacing what does not fit; the
    parser keeps them as surrogate escapes in the part's own payload."""
    payload = part._payload  # noqa: SLF001  the bytes as written
    if isinstance(payload, list):
        return None
    if isinstance(payload, bytes):
        return payload
    try:
        return payload.encode("ascii", "surrogateescape")
    except UnicodeEncodeError:  # text set by Python itself (a decoded inner message)
        return payload.encode("utf-8", "surrogateescape")


def lenient_base64(raw):
    clean = re.sub(rb"[^A-Za-z0-9+/=]", b"", raw)
    out = bytearray()
    # A pad that completes a quantum ends the body.
    quantum = re.match(rb"([A-Za-z0-9+/]*)(=*)", clean)
    body = quantum.group(1)
    body = body[: len(body) - len(body) % 4 if len(body) % 4 == 1 else len(body)]
    out += binascii.a2b_base64(body + b"=" * (-len(body) % 4))
    return bytes(out)


def uudecode_lines(lines):
    out = bytearray()
    for line in lines:
        line = line.rstrip(b"\r\n")
        if not line:
            break
        count = (line[0] - 32) & 63
        try:
            out += binascii.a2b_uu(line)
            continue
        except binascii.Error:
            pass
        try:
            # Python's email package: characters after a line's last group
            # that are not blanks (an encoder's junk) are dropped.
            out += binascii.a2b_uu(line[: (count * 4 + 5) // 3])
        except binascii.Error:
            # Lines written by encoders that drop trailing blanks.
            try:
                out += binascii.a2b_uu(line + b" " * ((count * 4 + 2) // 3 + 1 - len(line) + 1))[
                    :count
                ]
            except binascii.Error:
                break
    return bytes(out)


def decode(part, encoding, raw):
    """The part's bytes by its own transfer encoding, and whether the
    encoding itself was damaged."""
    if encoding == "base64":
        try:
            return binascii.a2b_base64(raw), False
        except binascii.Error:
            return lenient_base64(raw), True
    if encoding == "quoted-printable":
        return quopri.decodestring(raw), False
    if encoding in UUENCODINGS:
        lines = raw.splitlines(keepends=True)
        for i, line in enumerate(lines):
            if line.startswith(b"begin "):
                body = []
                for line2 in lines[i + 1 :]:
                    if line2.strip() == b"end":
                        break
                    body.append(line2)
                # Bytes outside the alphabet: the text was damaged on its way.
                return uudecode_lines(body), not all(UU_LINE.fullmatch(b) for b in body)
        return b"", True
    return raw, False


# ---------------------------------------------------------------- blocks in text

FIELD_START = re.compile(rb"(?:\xef\xbb\xbf)?(?:From [^\n]*\n)?[!-9;-~]+[ \t]*:")
UU_LINE = re.compile(rb"[ -`]*\r?\n?")
UU_BEGIN = re.compile(rb"^begin [0-7]{3,4} (.+?)[ \t]*\r?$", re.M)
B64_BEGIN = re.compile(rb"^begin-base64 [0-7]{3,4} (.+?)[ \t]*\r?$", re.M)
YBEGIN = re.compile(rb"^=ybegin (.*)$", re.M)
B64_RUN_LINE = re.compile(rb"^[A-Za-z0-9+/]{16,}={0,2}[ \t]*\r?$")


def block_body(text, match, ends):
    """The lines after a block's begin line, up to the first of ends."""
    body = []
    for line in text[match.end() :].split(b"\n")[1:]:
        if line.strip() in ends:
            break
        body.append(line)
    return body


def uuencoded_blocks(text):
    blocks = []
    for match in UU_BEGIN.finditer(text):
        data = uudecode_lines(block_body(text, match, (b"end", b"`", b"")))
        if data:
            blocks.append((match.group(1).decode("utf-8", "surrogateescape"), data))
    return blocks


def begin_base64_blocks(text):
    return [
        lenient_base64(b"".join(block_body(text, match, (b"====",))))
        for match in B64_BEGIN.finditer(text)
    ]


def yenc_parts(text):
    """(name, part number, begin offset, bytes) of every yEnc block."""
    found = []
    for match in YBEGIN.finditer(text):
        fields = match.group(1).decode("latin-1")
        name = re.search(r"name=(.*)$", fields)
        part = re.search(r"part=(\d+)", fields)
        rest = text[match.end() :].split(b"\n")[1:]
        begin = 1
        out = bytearray()
        for line in rest:
            line = line.rstrip(b"\r")
            if line.startswith(b"=ypart"):
                b = re.search(rb"begin=(\d+)", line)
                begin = int(b.group(1)) if b else 1
                continue
            if line.startswith(b"=yend"):
                break
            i = 0
            while i < len(line):
                c = line[i]
                if c == 0x3D and i + 1 < len(line):
                    i += 1
                    c = (line[i] - 64) & 255
                out.append((c - 42) & 255)
                i += 1
        found.append(
            (
                name.group(1).strip() if name else "",
                int(part.group(1)) if part else 0,
                begin,
                bytes(out),
            )
        )
    return found


def pasted_base64(text):
    runs, current = [], []
    for line in text.split(b"\n") + [b""]:
        if B64_RUN_LINE.match(line):
            current.append(line.strip())
            continue
        if len(current) >= 2:
            runs.append(b"".join(current))
        current = []
    return [lenient_base64(run) for run in runs]


# ---------------------------------------------------------------- the truth


def content_type(part):
    try:
        return part.get_content_type()
    except Exception:
        return "text/plain"


def filename(part):
    try:
        name = part.get_filename()
    except Exception:  # a header Python cannot read names nothing
        name = None
    if name is None:
        return ""
    name = str(name).strip()
    return "" if name in (".", "..") else name


UNQUOTED_NAME = re.compile(r'(?i)(?:^|;)\s*(?:file)?name\s*=\s*([^";\s][^";]*?)\s*(?:;|$)')


def unquoted_names(part):
    """Names written unquoted with blanks inside (`name=This is a test.txt`):
    Python keeps the first word, a mail client shows them whole."""
    names = []
    for field, value in part.raw_items():
        if field.lower() in ("content-disposition", "content-type"):
            names += [
                m
                for m in UNQUOTED_NAME.findall(re.sub(r"\s*\r?\n\s*", " ", str(value)))
                if " " in m and "=?" not in m
            ]
    return names


def disposition(part):
    try:
        return (part.get_content_disposition() or "").lower()
    except Exception:
        return ""


REFERENCES = {"message/external-body", "message/partial"}


def message_key(message):
    """What tells a message saved whole from others: its Message-ID,
    Subject and From as written."""
    try:
        return tuple(str(message.get(f, "")).strip() for f in ("Message-ID", "Subject", "From"))
    except Exception:  # noqa: BLE001  a header Python cannot read
        return ("", "", "")


class Truth:
    def __init__(self):
        self.inner_messages = set()  # message_key of every message/rfc822 part
        self.references = 0  # message/external-body and message/partial parts
        self.attachments = []  # dicts: sha, size, name, where, type, encoding, broken
        self.text_bodies = set()  # normalised hashes of decoded text bodies
        self.outside = {}  # sha -> what it is: a real file the truth does not count
        self.empty = 0
        self.signatures = 0
        self.broken_messages = 0

    def add_outside(self, data, what):
        if data:
            self.outside.setdefault(sha(data), what)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def normalised(data):
    return sha(data.replace(b"\r\n", b"\n").strip())


STRUCTURE_DEFECTS = (
    "StartBoundaryNotFoundDefect",
    "CloseBoundaryNotFoundDefect",
    "MultipartInvariantViolationDefect",
    "MissingHeaderBodySeparatorDefect",
    "FirstHeaderLineIsContinuationDefect",
    "NoBoundaryInMultipartDefect",
)


def broken(part):
    return any(type(d).__name__ in STRUCTURE_DEFECTS for d in part.defects)


def walk(message, truth, where, depth, yenc, inner=None):
    """The attachments of a message into truth; where names the part
    (mMESSAGE:PART.PART, `>` entering a message/* part), inner the
    transfer encoding of the message/* part it is in (None: none)."""
    if depth > MAX_DEPTH:
        return
    damaged = broken(message)
    if damaged:
        truth.broken_messages += 1
    ctype = content_type(message)
    if ctype.startswith("message/") and ctype not in REFERENCES | {"message/delivery-status"}:
        if transfer_encoding(message) in ("base64", "quoted-printable"):
            # A message whose own body is an encoded message: read as one.
            enclosed(message, truth, where + ">", depth, yenc)
            return
    if message.is_multipart():
        for n, sub in enumerate(message.get_payload(), 1):
            ctype = content_type(sub)
            encoding = transfer_encoding(sub)
            if ctype in REFERENCES:
                truth.references += 1  # a pointer to a file elsewhere, or a piece of one
                continue
            if ctype.startswith("message/") and ctype != "message/delivery-status":
                enclosed(sub, truth, "%s%d>" % (where, n), depth, yenc)
                continue
            walk(sub, truth, "%s%d." % (where, n), depth + 1, yenc, inner)
        return
    leaf(message, truth, where.rstrip("."), damaged, yenc, inner)


def enclosed(sub, truth, where, depth, yenc):
    """A message/* part: its body read as a message, after its base64 or
    quoted-printable is undone."""
    encoding = transfer_encoding(sub)
    if sub.is_multipart() and encoding not in ("base64", "quoted-printable"):
        body = sub.get_payload()[0]
    else:
        # Python reads a message/* body as a message before its
        # transfer encoding is undone (or leaves it as text):
        # undo it and read again.
        raw = (
            sub.get_payload()[0].as_bytes(policy=email.policy.compat32)
            if sub.is_multipart()
            else raw_payload(sub) or b""
        )
        data, _ = decode(sub, encoding, raw)
        truth.add_outside(data, "an encoded message/rfc822 body")
        body = email.message_from_bytes(data, policy=email.policy.default)
    truth.inner_messages.add(message_key(body))
    walk(body, truth, where, depth + 1, yenc, inner=encoding)


def leaf(part, truth, where, damaged, yenc, inner):
    ctype = content_type(part)
    raw = raw_payload(part)
    if raw is None:
        return
    encoding = transfer_encoding(part)
    if encoding in ("base64", "quoted-printable") or encoding in UUENCODINGS:
        data, bad = decode(part, encoding, raw)
    else:  # the raw bytes, as Python keeps them
        data, bad = part.get_payload(decode=True) or b"", False
    name = filename(part)
    attachment = (
        bool(name)
        or disposition(part) == "attachment"
        or not ctype.startswith(("text/", "message/", "multipart/"))
    )
    if ctype in SIGNATURES:
        truth.signatures += 1
        truth.add_outside(data, "signature")
        return
    if not attachment:
        truth.text_bodies.add(normalised(data))
        truth.text_bodies.add(normalised(raw))
        for block_name, block in uuencoded_blocks(data):
            truth.attachments.append(
                record(block, block_name, where + " (uuencoded in text)", "", "uuencode", inner)
            )
        for block in begin_base64_blocks(data):
            truth.add_outside(block, "begin-base64 in text")
        for found in yenc_parts(data):
            yenc.append(found)
        for block in pasted_base64(data):
            truth.add_outside(block, "pasted base64")
        return
    if not data:
        truth.empty += 1
        return
    if encoding in ("", "7bit", "8bit") and re.fullmatch(rb"[A-Za-z0-9+/=\s]{16,}", data):
        truth.add_outside(lenient_base64(data), "base64 body without the field")
    entry = record(data, name, where, ctype, encoding or "(none)", inner)
    entry.update(other_names=unquoted_names(part), broken=bad or damaged or bool(part.defects))
    truth.attachments.append(entry)


def record(data, name, where, ctype, encoding, inner):
    """One attachment of the truth."""
    return dict(
        sha=sha(data),
        data=data,
        size=len(data),
        name=name,
        where=where,
        type=ctype,
        encoding=encoding,
        inner=inner,
        kind=kind_of(data),
        broken=False,
    )


def python_truth(data):
    truth = Truth()
    yenc = []
    for n, text in enumerate(split_mbox(data), 1):
        message = email.message_from_bytes(text, policy=email.policy.default)
        if content_type(message) in REFERENCES:
            truth.references += 1  # a fragment of a message: no file until joined
            continue
        walk(message, truth, "m%d:" % n, 0, yenc)
    # yEnc: single blocks, and =ypart sets joined in order by name.
    sets = collections.defaultdict(list)
    for name, part, begin, block in yenc:
        truth.add_outside(block, "yEnc in text")
        if part:
            sets[name].append((begin, block))
    for name, pieces in sets.items():
        truth.add_outside(b"".join(b for _, b in sorted(pieces)), "yEnc set")
    # Whole base64 runs of a broken message are real files Python missed.
    if truth.broken_messages:
        for block in pasted_base64(data):
            truth.add_outside(block, "base64 run of a broken message")
    return truth


def declared_truth(entry, data, case):
    truth = python_truth(data)
    python = sorted(a["sha"] for a in truth.attachments)
    truth.attachments = [
        dict(
            sha=a["sha"],
            data=b"",
            size=a["size"],
            name=a["name"],
            where=a.get("where", ""),
            type=a.get("type", ""),
            encoding=a.get("encoding", ""),
            broken=False,
            case=case,
        )
        for a in entry["attachments"]
    ]
    for extra in entry.get("outside", []):
        truth.outside.setdefault(extra, "declared outside")
    truth.python_agrees = python == sorted(a["sha"] for a in truth.attachments)
    return truth


# ---------------------------------------------------------------- running a tool


def saved_files(folder):
    found = []
    for top, dirs, files in os.walk(folder):
        for f in files:
            path = os.path.join(top, f)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as handle:
                found.append((os.path.relpath(path, folder), handle.read()))
    return found


COLLISION = re.compile(r"^(.*?)(?:-\d+| \(\d+\)|\.\d+)?(\.[^.]*)?$")


def expected_name(name):
    return safe_name(name.strip()) if name else ""


def same_name(saved, wanted):
    if saved == wanted:
        return True
    if len(wanted.encode()) >= 240:  # cut to 255 bytes: the -N may take the end of the stem
        stem = COLLISION.match(saved)
        return (
            bool(stem)
            and (stem.group(2) or "") == os.path.splitext(wanted)[1]
            and wanted.startswith(stem.group(1)[:200])
        )
    stem, dot = (wanted.rsplit(".", 1) + [""])[:2] if "." in wanted else (wanted, "")
    pattern = re.escape(stem) + r"(?:-\d+| \(\d+\)|_\d+)?" + (r"\." + re.escape(dot) if dot else "")
    return bool(re.fullmatch(pattern + r"(?:\.\d+)?", saved))


def run_tool(tool, exe, path, scratch):
    out = tempfile.mkdtemp(dir=scratch)
    try:
        command = (
            korvex_command(exe, out, path)
            if tool == "korvex" or tool not in PEERS
            else PEERS[tool](exe, out, path)
        )
        try:
            subprocess.run(
                command,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                timeout=120,
                cwd=out,
            )
            timeout = False
        except subprocess.TimeoutExpired:
            timeout = True
        return saved_files(out), timeout
    finally:
        shutil.rmtree(out, ignore_errors=True)


def cause(a):
    """Why an attachment may be missed, from its shape (for a hard case,
    the shape its file is named after)."""
    if a.get("case"):
        stem = os.path.splitext(a["case"])[0].replace("-crlf", "")
        return "hard case " + "-".join(stem.split("-")[:2])
    if a["broken"]:
        return "in a part or message Python found broken"
    where = []
    if a.get("inner") is not None:
        where.append("inside a %s message/rfc822" % (a["inner"] or "7bit"))
    message = re.match(r"m(\d+):", a.get("where", ""))
    if message and message.group(1) != "1":
        where.append("in a later message of an mbox")
    encoding = a["encoding"]
    if "uuencoded in text" in a.get("where", ""):
        shape = "uuencoded block in a text body"
    elif encoding in UUENCODINGS:
        shape = "uuencode part"
    elif encoding == "quoted-printable":
        shape = "quoted-printable part"
    elif encoding == "base64":
        shape = "base64, %s" % ("kind " + a["kind"] if a.get("kind") else "no known magic")
    else:
        shape = "raw (%s)" % (
            "7bit/8bit/binary"
            if encoding in ("7bit", "8bit", "binary")
            else "no or unknown encoding"
        )
    return ", ".join([shape] + where)


def compare(truth, saved):
    counts = collections.Counter()
    findings = []
    wanted = collections.defaultdict(list)
    for a in truth.attachments:
        wanted[a["sha"]].append(a)
    counts["expected"] = len(truth.attachments)
    for rel, data in saved:
        digest = sha(data)
        base = os.path.basename(rel)
        if wanted.get(digest):
            # Of equal files, the one of this name first.
            same = [a for a in wanted[digest] if same_name(base, expected_name(a["name"]))]
            a = (same or wanted[digest])[0]
            wanted[digest].remove(a)
            counts["recovered"] += 1
            if a["name"]:
                counts["sender_named"] += 1
                if not any(
                    same_name(base, expected_name(n))
                    for n in [a["name"]] + a.get("other_names", [])
                ):
                    counts["misnamed"] += 1
                    findings.append(("misnamed", "%r for %r (%s)" % (base, a["name"], a["where"])))
            continue
        if digest in truth.outside:
            counts["outside"] += 1
            findings.append(
                ("outside", "%s: %s (%d bytes)" % (base, truth.outside[digest], len(data)))
            )
            continue
        if any(
            a["broken"]
            and (
                len(data) >= 12
                and a["data"].startswith(data)
                or a["name"]
                and same_name(base, expected_name(a["name"]))
            )
            for a in truth.attachments
        ):
            counts["outside"] += 1
            findings.append(
                (
                    "outside",
                    "%s: a broken part, cut or read otherwise (%d bytes)" % (base, len(data)),
                )
            )
            continue
        if truth.inner_messages and FIELD_START.match(data):
            key = message_key(email.message_from_bytes(data[:65536], policy=email.policy.default))
            if key != ("", "", "") and key in truth.inner_messages:
                counts["outside"] += 1
                findings.append(
                    (
                        "outside",
                        "%s: a message/rfc822 part saved whole (%d bytes)" % (base, len(data)),
                    )
                )
                continue
        if any(a["sha"] == digest for a in truth.attachments):
            counts["duplicate"] += 1
            continue
        trimmed = sha(data.rstrip(b"\r\n"))
        near = [a for a in truth.attachments if a["sha"] == trimmed]
        if near:
            counts["near"] += 1
            findings.append(
                (
                    "near",
                    "%s: %s with the line break before the boundary (%d bytes)"
                    % (base, near[0]["name"] or "(no name)", len(data)),
                )
            )
            continue
        if normalised(data) in truth.text_bodies or not data.strip():
            counts["text"] += 1
            continue
        counts["junk"] += 1
        findings.append(("junk", "%s (%d bytes)" % (base, len(data))))
    for left in wanted.values():
        for a in left:
            counts["missed"] += 1
            counts["cause:" + cause(a)] += 1
            if a["broken"]:
                counts["missed_broken"] += 1
            findings.append(
                (
                    "missed-broken" if a["broken"] else "missed",
                    "%s %s %s %s (%d bytes)"
                    % (
                        a["where"],
                        a["type"] or "-",
                        a["encoding"],
                        a["name"] or "(no name)",
                        a["size"],
                    ),
                )
            )
    return counts, findings


# ---------------------------------------------------------------- the corpus


def inputs(corpora):
    """(group, path, truth entry or None) for every input file."""
    for corpus in corpora:
        corpus = os.path.abspath(corpus)
        if not os.path.isdir(corpus):
            yield os.path.basename(os.path.dirname(corpus)), corpus, None
            continue
        declared = None
        if os.path.exists(os.path.join(corpus, TRUTH_FILE)):
            with open(os.path.join(corpus, TRUTH_FILE)) as f:
                declared = json.load(f)
        for top, dirs, files in os.walk(corpus):
            dirs.sort()
            rel = os.path.relpath(top, corpus)
            group = (
                os.path.basename(corpus)
                if rel == "."
                else os.path.basename(corpus) + "/" + rel.split(os.sep)[0]
            )
            for name in sorted(files):
                if name == TRUTH_FILE:
                    continue
                path = os.path.join(top, name)
                key = os.path.relpath(path, corpus)
                yield group, path, (declared or {}).get(key) if declared is not None else None


def work(job):
    group, path, entry, tools, scratch = job
    with open(path, "rb") as f:
        data = f.read()
    try:
        truth = (
            declared_truth(entry, data, os.path.basename(path))
            if entry is not None
            else python_truth(data)
        )
    except Exception as error:  # noqa: BLE001  Python cannot read it: no truth
        return group, path, None, [("unreadable", repr(error))], None
    results = {}
    for tool, exe in tools:
        saved, timeout = run_tool(tool, exe, path, scratch)
        counts, findings = compare(truth, saved)
        if timeout:
            counts["timeout"] += 1
            findings.append(("timeout", ""))
        results[tool] = (counts, findings)
    agrees = getattr(truth, "python_agrees", None)
    return (
        group,
        path,
        {
            "messages": len(split_mbox(data)),
            "empty": truth.empty,
            "signatures": truth.signatures,
            "references": truth.references,
        },
        results,
        agrees,
    )


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--tool",
        action="append",
        default=[],
        help="NAME=PATH; NAME korvex (or any name) runs PATH -y -o DIR FILE, "
        "munpack, ripmime or uudeview their own command lines",
    )
    parser.add_argument("--peers", action="store_true", help="also run munpack, ripmime, uudeview")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--details", help="write every finding, one per line, to this file")
    parser.add_argument("--truth", help="write the truth (file, part, name, bytes, SHA-256) here")
    parser.add_argument(
        "--causes",
        action="store_true",
        help="also count each tool's misses by the attachment's shape",
    )
    parser.add_argument("corpus", nargs="+")
    args = parser.parse_args()
    tools = []
    for named_tool in args.tool:
        name, _, exe = named_tool.partition("=")
        tools.append((name, exe or name))
    # The tools run in their output folder: a path is made absolute first.
    tools = [
        (name, os.path.abspath(exe) if os.sep in exe else shutil.which(exe) or exe)
        for name, exe in tools
    ]
    for name, exe in tools:
        if not os.access(exe, os.X_OK):
            parser.error("%s: %s is not a program" % (name, exe))
    if not tools:
        tools.append(("korvex", os.path.join(top, "build", "cli", "korvex-cli")))
    if args.peers:
        tools += [(peer, shutil.which(peer) or peer) for peer in PEERS]
        missing = [exe for _, exe in tools if not os.access(exe, os.X_OK)]
        if missing:
            parser.error(
                "not found: %s (apt-get install mpack ripmime uudeview)" % ", ".join(missing)
            )
    scratch = tempfile.mkdtemp(prefix="korvex-attachments-")
    jobs = [(g, p, e, tools, scratch) for g, p, e in inputs(args.corpus)]
    groups = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
    info = collections.defaultdict(collections.Counter)
    details = []
    try:
        with multiprocessing.Pool(args.jobs) as pool:
            for group, path, meta, results, agrees in pool.imap_unordered(work, jobs, chunksize=2):
                info[group]["files"] += 1
                if meta is None:
                    info[group]["unreadable"] += 1
                    details.append("unreadable\t-\t%s\t%s" % (path, results[0][1]))
                    continue
                info[group]["messages"] += meta["messages"]
                info[group]["empty"] += meta["empty"]
                info[group]["signatures"] += meta["signatures"]
                info[group]["references"] += meta["references"]
                if agrees is False:
                    info[group]["python_disagrees"] += 1
                    details.append("python-differs\t-\t%s\t" % path)
                for tool, (counts, findings) in results.items():
                    groups[group][tool].update(counts)
                    for kind, text in findings:
                        details.append("%s\t%s\t%s\t%s" % (kind, tool, path, text))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print_table(groups, info, [t for t, _ in tools])
    if args.causes:
        print_causes(groups, [t for t, _ in tools])
    if args.details:
        with open(args.details, "w", errors="backslashreplace") as f:
            f.write("\n".join(sorted(details)) + "\n")
    return 0


def print_causes(groups, tools):
    for top in sorted({g.split("/")[0] for g in groups}):
        total = collections.defaultdict(collections.Counter)
        for group in groups:
            if group.split("/")[0] == top:
                for tool in tools:
                    total[tool].update(groups[group][tool])
        causes = sorted(
            {k for c in total.values() for k in c if k.startswith("cause:")},
            key=lambda k: -total[tools[0]][k],
        )
        print("\nmisses by shape, %s:  %s" % (top, "  ".join("%8s" % t[:8] for t in tools)))
        for key in causes:
            print("  %-62s %s" % (key[6:][:62], "  ".join("%8d" % total[t][key] for t in tools)))


def print_table(groups, info, tools):
    def pct(a, b):
        return "%.1f%%" % (100.0 * a / b) if b else "-"

    header = "%-34s %5s %5s %6s  %-10s %15s %6s %4s %5s %6s %5s %8s" % (
        "group",
        "files",
        "msgs",
        "attach",
        "tool",
        "recovered",
        "missed",
        "+LB",
        "text",
        "outside",
        "junk",
        "misnamed",
    )
    print(header)
    print("-" * len(header))
    total = collections.defaultdict(collections.Counter)
    total_info = collections.Counter()

    def rows(name, meta, per_tool):
        first = True
        for tool in tools:
            c = per_tool[tool]
            lead = (
                "%-34s %5d %5d %6d" % (name[:34], meta["files"], meta["messages"], c["expected"])
                if first
                else " " * 53
            )
            print(
                "%s  %-10s %7d %7s %6d %4d %5d %6d %5d %4d/%-4d"
                % (
                    lead,
                    tool,
                    c["recovered"],
                    pct(c["recovered"], c["expected"]),
                    c["missed"],
                    c["near"],
                    c["text"],
                    c["outside"],
                    c["junk"],
                    c["misnamed"],
                    c["sender_named"],
                )
            )
            first = False

    for group in sorted(groups):
        rows(group, info[group], groups[group])
        total_info.update(info[group])
        for tool in tools:
            total[tool].update(groups[group][tool])
    print("-" * len(header))
    sets = collections.defaultdict(
        lambda: (collections.Counter(), collections.defaultdict(collections.Counter))
    )
    for group in groups:
        top = group.split("/")[0]
        sets[top][0].update(info[group])
        for tool in tools:
            sets[top][1][tool].update(groups[group][tool])
    if len(sets) > 1 or len(groups) > 1:
        for top in sorted(sets):
            rows("ALL " + top, sets[top][0], sets[top][1])
    print(
        "unreadable files %d, parts decoding to nothing %d, signature parts %d, "
        "message/external-body and message/partial parts %d, hard cases where Python's "
        "reading differs from the declared truth %d"
        % (
            total_info["unreadable"],
            total_info["empty"],
            total_info["signatures"],
            total_info["references"],
            total_info["python_disagrees"],
        )
    )
    print(
        "columns: recovered = truth attachments saved byte for byte; +LB = of the missed, saved "
        "with the line break before the boundary; text = text bodies saved; "
        "outside = real files the truth does not count (yEnc, begin-base64, pasted base64, "
        "signatures, encoded messages); junk = other files; misnamed = of files whose sender "
        "gave a name"
    )


if __name__ == "__main__":
    sys.exit(main())
