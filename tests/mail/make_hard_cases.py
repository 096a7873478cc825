#!/usr/bin/env python3
"""Writes the hand-made hard cases of mail: one file per shape (transfer
encodings, blocks pasted in text, message/rfc822, signatures, mbox, names
and charsets, long lines and fields), and truth.json, which gives for each
file the attachments a mail client shows, by name, size and SHA-256, and the
real files inside it that are not counted as attachments ("outside").

    tests/mail/make_hard_cases.py OUT-DIR

The payloads come from a fixed seed: the same files every run.
scripts/attachment_report.py reads truth.json in place of its own truth.
"""

import base64
import binascii
import hashlib
import json
import os
import quopri
import random
import sys
import zlib

RANDOM = random.Random(20)
CASES = []  # (file name, bytes, [(expected name, payload)], [outside payloads])


def case(name, data, attachments=(), outside=()):
    """attachments: (expected name, payload) or, for a text file whose line
    ends follow the message's, (expected name, payload, "text")."""
    CASES.append((name, data, list(attachments), list(outside)))


def blob(size, magic=b""):
    return magic + bytes(RANDOM.getrandbits(8) for _ in range(max(0, size - len(magic))))


def png(size=700):
    return blob(size, b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR")


def pdf(size=1500):
    return blob(size, b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")


def text(lines=20, width=60, seed="line"):
    return "".join(
        "%s %d: %s\n" % (seed, i, "lorem ipsum dolor sit amet " * (width // 27))
        for i in range(lines)
    ).encode()


def b64(data, width=76, nl=b"\n"):
    raw = base64.b64encode(data)
    return nl.join(raw[i : i + width] for i in range(0, len(raw), width)) + nl


def qp(data):
    """Quoted-printable of text: its line breaks stay line breaks."""
    return quopri.encodestring(data)


def qp_binary(data):
    """Quoted-printable of binary data: every line break byte escaped."""
    out, row = bytearray(), bytearray()
    for c in data:
        piece = bytes([c]) if 33 <= c <= 126 and c != 61 else b"=%02X" % c
        if len(row) + len(piece) > 75:
            out += row + b"=\n"
            row = bytearray()
        row += piece
    return bytes(out + row)


def uu(data, name, mode="644"):
    out = b"begin %s %s\n" % (mode.encode(), name.encode())
    for i in range(0, len(data), 45):
        out += binascii.b2a_uu(data[i : i + 45])
    return out + b"`\nend\n"


def yenc(data, name, line=128, part=None, total=None, begin=1, whole=None):
    head = b"=ybegin "
    if part:
        head += b"part=%d total=%d " % (part, total)
    head += b"line=%d size=%d name=%s\n" % (
        line,
        len(whole if whole is not None else data),
        name.encode(),
    )
    if part:
        head += b"=ypart begin=%d end=%d\n" % (begin, begin + len(data) - 1)
    out, row = bytearray(), bytearray()
    for c in data:
        e = (c + 42) & 255
        if e in (0, 10, 13, 61) or (not row and e in (9, 32, 46)):
            row += b"=" + bytes([(e + 64) & 255])
        else:
            row.append(e)
        if len(row) >= line:
            out += row + b"\n"
            row = bytearray()
    if row:
        out += row + b"\n"
    tail = b"=yend size=%d" % len(data)
    if part:
        tail += b" part=%d pcrc32=%08x" % (part, zlib.crc32(data))
        if whole is not None and part == total:
            tail += b" crc32=%08x" % zlib.crc32(whole)
    else:
        tail += b" crc32=%08x" % zlib.crc32(data)
    return head + bytes(out) + tail + b"\n"


def header(subject="test", extra=b"", first=b""):
    return (
        first
        + (
            b"From: Sender <sender@example.org>\nTo: someone@example.net\n"
            b"Subject: %s\nDate: Fri, 25 Dec 2026 10:00:00 +0000\n"
            b"Message-ID: <%s@example.org>\nMIME-Version: 1.0\n"
            % (subject.encode(), hashlib.sha1(subject.encode()).hexdigest()[:16].encode())
        )
        + extra
    )


def part(ctype, body, encoding=None, name=None, disposition=None, extra=b""):
    fields = b"Content-Type: " + ctype.encode()
    if name is not None:
        fields += (
            b'; name="' + name + b'"'
            if isinstance(name, bytes)
            else b'; name="' + name.encode() + b'"'
        )
    fields += b"\n"
    if encoding:
        fields += b"Content-Transfer-Encoding: " + encoding.encode() + b"\n"
    if disposition:
        fields += b"Content-Disposition: " + disposition + b"\n"
    return fields + extra + b"\n" + body


def mixed(
    subject,
    parts,
    boundary=b"=_hard_boundary_1",
    kind=b"mixed",
    preamble=b"",
    extra=b"",
    close=True,
):
    out = (
        header(subject, extra)
        + b"Content-Type: multipart/"
        + kind
        + b'; boundary="'
        + boundary
        + b'"\n\n'
        + preamble
    )
    for p in parts:
        out += b"--" + boundary + b"\n" + p
        if not out.endswith(b"\n"):
            out += b"\n"
    if close:
        out += b"--" + boundary + b"--\n"
    return out


def entity(parts, boundary, kind=b"mixed"):
    """A multipart entity (its own header and body) to nest in another."""
    out = b"Content-Type: multipart/" + kind + b'; boundary="' + boundary + b'"\n\n'
    for p in parts:
        out += b"--" + boundary + b"\n" + p
        if not out.endswith(b"\n"):
            out += b"\n"
    return out + b"--" + boundary + b"--\n"


BODY = part("text/plain; charset=us-ascii", b"Hello,\n\nthe file is attached.\n", "7bit")


def attached(ctype, payload, encoding, name, body):
    disp = b'attachment; filename="' + name.encode() + b'"'
    return part(ctype, body, encoding, name, disp)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


# ---------------------------------------------------------------- transfer encodings


def encodings():
    for n, (slug, enc, maker) in enumerate(
        [
            ("base64", "base64", b64),
            ("base64-upper", "BASE64", b64),
            ("base64-comment", "base64 (encoded by hand)", b64),
            ("base64-blanks", " base64 ", b64),
            ("base64-long-lines", "base64", lambda d: b64(d, 1000)),
            ("base64-short-lines", "base64", lambda d: b64(d, 4)),
            ("base64-junk-bytes", "base64", lambda d: b64(d).replace(b"\n", b" .!\n")),
        ]
    ):
        for shape in ("png", "pdf", "bin"):
            payload = {"png": png, "pdf": pdf, "bin": lambda: blob(999)}[shape]()
            name = "%s-%d.%s" % (slug, n, shape)
            ctype = {
                "png": "image/png",
                "pdf": "application/pdf",
                "bin": "application/octet-stream",
            }[shape]
            msg = mixed(slug, [BODY, attached(ctype, payload, enc, name, maker(payload))])
            case("enc-%s-%s.eml" % (slug, shape), msg, [(name, payload)])
            if shape == "png":
                case("enc-%s-crlf.eml" % slug, crlf(msg), [(name, payload)])
    # A pad that completes a quantum ends the body.
    payload = blob(301)
    body = b64(payload) + b"QUJD\n"
    single(
        "enc-base64-after-pad.eml",
        "pad",
        "application/octet-stream",
        payload,
        "base64",
        "after-pad.bin",
        body,
    )
    # Unpadded base64 (a multiple of three bytes), a blank line, then text
    # an antivirus appended: the footer is not part of the file.
    payload = blob(300, b"%PDF-1.3\n")
    msg = (
        header(
            "unpadded",
            b"Content-Type: application/pdf; name=scan.pdf\n"
            b"Content-Transfer-Encoding: base64\n\n",
        )
        + b64(payload)
        + b"\nFrom the antivirus: this message was scanned and found clean\n"
    )
    case("enc-base64-unpadded-footer.eml", msg, [("scan.pdf", payload)])

    letter = ('Dear friend,\n\nthe price is 100 \u20ac = 1 unit; see "here".\n' * 30).encode()
    case(
        "enc-qp-text.eml",
        mixed(
            "qp text",
            [
                BODY,
                attached(
                    "text/plain; charset=utf-8",
                    letter,
                    "quoted-printable",
                    "letter.txt",
                    qp(letter) + b"\n",
                ),
            ],
        ),
        [("letter.txt", letter, "text")],
    )
    payload = pdf(2000)
    case(
        "enc-qp-pdf.eml",
        mixed(
            "qp pdf",
            [
                BODY,
                attached(
                    "application/pdf", payload, "quoted-printable", "report.pdf", qp_binary(payload)
                ),
            ],
        ),
        [("report.pdf", payload)],
    )
    case(
        "enc-qp-pdf-crlf.eml",
        crlf(
            mixed(
                "qp pdf crlf",
                [
                    BODY,
                    attached(
                        "application/pdf",
                        payload,
                        "quoted-printable",
                        "report.pdf",
                        qp_binary(payload),
                    ),
                ],
            )
        ),
        [("report.pdf", payload)],
    )
    rtf = (
        b"{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0 Za\\'bf\\'f3\\'b3\\'e6 g\\'ea\\'9cl\\'b9 ja\\'9f\\'f1}\n"
        * 20
    )
    case(
        "enc-qp-rtf-rfc2047.eml",
        mixed(
            "qp rtf",
            [
                BODY,
                part(
                    "application/rtf",
                    qp(rtf) + b"\n",
                    "quoted-printable",
                    None,
                    b'attachment; filename="=?iso-8859-2?Q?Zg=B3oszenie_=BFyczenia.rtf?="',
                ),
            ],
        ),
        [("Zg\u0142oszenie \u017cyczenia.rtf", rtf, "text")],
    )
    # Soft breaks, `==` and a stray `=` kept as it is.
    body = b"one long line that is broken=\nhere and x==y there, a bad =G1 escape and = alone\nlast line\n"
    truth = (
        b"one long line that is brokenhere and x=y there, a bad =G1 escape and = alone\nlast line"
    )
    case(
        "enc-qp-soft-and-bad.eml",
        mixed(
            "qp edge", [BODY, attached("text/plain", truth, "quoted-printable", "edge.txt", body)]
        ),
        [("edge.txt", truth, "text")],
    )
    body = b"tail blanks =20\nsoft =   \nbreak\n"
    truth = b"tail blanks  \nsoft break"
    case(
        "enc-qp-trailing-blanks.eml",
        mixed(
            "qp blanks",
            [BODY, attached("text/plain", truth, "quoted-printable", "blanks.txt", body)],
        ),
        [("blanks.txt", truth, "text")],
    )

    notes = text(12, seed="note")
    for enc in ("7bit", "8bit", "binary", None, "x-unknown-thing", "7BIT"):
        slug = (enc or "none") if enc != "7BIT" else "7bit-upper"
        payload = notes if enc != "8bit" else notes + "Grüße, Zoë\n".encode()
        # The line break before the boundary line belongs to the boundary.
        case(
            "enc-%s-named-text.eml" % slug,
            mixed(
                "raw " + slug,
                [
                    BODY,
                    attached(
                        "text/plain; charset=utf-8",
                        payload,
                        enc,
                        "notes-%s.txt" % slug,
                        payload + b"\n",
                    ),
                ],
            ),
            [("notes-%s.txt" % slug, payload, "text")],
        )
    csv = b"id,name,value\n1,alpha,10\n2,beta,20\n"
    case(
        "enc-7bit-csv.eml",
        mixed("csv", [BODY, attached("text/csv", csv, "7bit", "data.csv", csv + b"\n")]),
        [("data.csv", csv, "text")],
    )
    raw = bytes(b for b in blob(800) if b not in (10, 13)) + b"\0\x01\x02end"
    case(
        "enc-binary-octets.eml",
        mixed(
            "binary",
            [BODY, attached("application/octet-stream", raw, "binary", "raw.bin", raw + b"\n")],
        ),
        [("raw.bin", raw)],
    )
    for kind, name, body in [
        (
            "text/calendar; method=REQUEST",
            "invite.ics",
            b"BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:Meeting\nEND:VEVENT\nEND:VCALENDAR",
        ),
        ("text/vcard", "card.vcf", b"BEGIN:VCARD\nVERSION:3.0\nFN:Some One\nEND:VCARD"),
        ("text/html", "page.html", b"<html><body><p>Hello</p></body></html>"),
        ("image/svg+xml", "logo.svg", b'<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>'),
        (
            "application/pgp-keys",
            "key.asc",
            b"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF0AAAAB\n-----END PGP PUBLIC KEY BLOCK-----",
        ),
    ]:
        case(
            "enc-7bit-%s.eml" % name.replace(".", "-"),
            mixed(name, [BODY, attached(kind, body, "7bit", name, body + b"\n")]),
            [(name, body, "text")],
        )

    # uuencode as a part's transfer encoding.
    for enc in ("x-uuencode", "x-uue", "uuencode"):
        payload = png(900)
        case(
            "enc-%s-part.eml" % enc,
            mixed(
                enc,
                [
                    BODY,
                    attached(
                        "image/png",
                        payload,
                        enc,
                        "picture-%s.png" % enc,
                        uu(payload, "picture.png"),
                    ),
                ],
            ),
            [("picture-%s.png" % enc, payload)],
        )
    payload = blob(200)
    body = uu(payload, "noend.bin").replace(b"`\nend\n", b"\n")
    single(
        "enc-x-uuencode-no-end.eml",
        "uu no end",
        "application/octet-stream",
        payload,
        "x-uuencode",
        "noend.bin",
        body,
    )


# ---------------------------------------------------------------- blocks pasted in text


def pasted():
    a, b = png(1200), pdf(800)
    case(
        "text-uuencode-single.eml",
        header("uu in text", b"Content-Type: text/plain\n\n")
        + b"Here is the picture:\n\n"
        + uu(a, "photo.png")
        + b"\nRegards\n",
        [("photo.png", a)],
    )
    case(
        "text-uuencode-two.eml",
        header("two uu", b"Content-Type: text/plain\n\n")
        + b"First:\n"
        + uu(a, "one.png")
        + b"\nSecond:\n"
        + uu(b, "two.pdf"),
        [("one.png", a), ("two.pdf", b)],
    )
    case(
        "text-uuencode-no-mime.eml",
        b"From: old@example.org\nSubject: no MIME at all\n\n" + uu(b, "old.pdf"),
        [("old.pdf", b)],
    )
    case(
        "text-uuencode-in-multipart.eml",
        mixed(
            "uu in part", [part("text/plain", b"Look:\n" + uu(a, "inpart.png") + b"bye\n", "7bit")]
        ),
        [("inpart.png", a)],
    )
    case(
        "text-uuencode-crlf.eml",
        crlf(header("uu crlf", b"Content-Type: text/plain\n\n") + uu(a, "crlf.png")),
        [("crlf.png", a)],
    )
    c = blob(600, b"GIF89a")
    case(
        "text-begin-base64.eml",
        header("begin-base64", b"Content-Type: text/plain\n\n")
        + b"Encoded:\n\nbegin-base64 644 pic.gif\n"
        + b64(c)
        + b"====\n\nbye\n",
        [],
        [c],
    )
    d = blob(3000)
    case(
        "text-yenc-single.eml",
        header("yenc", b"Content-Type: text/plain\n\n")
        + b"A post:\n\n"
        + yenc(d, "archive.bin")
        + b"\n",
        [],
        [d],
    )
    e = bytes(range(256)) * 4
    case(
        "text-yenc-escapes.eml",
        header("yenc escapes", b"Content-Type: text/plain\n\n") + yenc(e, "allbytes.bin", line=64),
        [],
        [e],
    )
    whole = blob(5000)
    pieces = [whole[0:2000], whole[2000:4000], whole[4000:]]
    mbox = b""
    for i, piece in enumerate(pieces, 1):
        mbox += (
            b"From news@example.org Fri Dec 25 10:00:00 2026\n"
            + header("yenc part %d" % i, b"Content-Type: text/plain\n\n")
            + yenc(piece, "joined.bin", part=i, total=3, begin=1 + 2000 * (i - 1), whole=whole)
            + b"\n"
        )
    case("text-yenc-ypart-set.mbox", mbox, [], pieces + [whole])
    f, g = png(300), png(400)
    case(
        "text-pasted-base64-two-blobs.eml",
        header("two blobs", b"Content-Type: text/plain\n\n")
        + b"Two images:\n\n"
        + b64(f)
        + b"\n"
        + b64(g)
        + b"\nend\n",
        [],
        [f, g],
    )
    case(
        "text-uuencode-in-qp-body.eml",
        header(
            "uu in qp",
            b"Content-Type: text/plain\n" b"Content-Transfer-Encoding: quoted-printable\n\n",
        )
        + qp(b"Picture:\n" + uu(a, "qp-photo.png")),
        [("qp-photo.png", a)],
    )


# ---------------------------------------------------------------- message/rfc822


def inner_message(name, payload):
    return mixed(
        "inner " + name,
        [BODY, attached("image/png", payload, "base64", name, b64(payload))],
        boundary=b"inner_b",
    )


def messages():
    a, b = png(800), pdf(900)
    inner = inner_message("inner.png", a)
    case(
        "rfc822-7bit.eml",
        mixed("fwd", [BODY, part("message/rfc822", inner, "7bit")]),
        [("inner.png", a)],
    )
    case(
        "rfc822-base64.eml",
        mixed(
            "fwd b64",
            [
                BODY,
                part(
                    "message/rfc822",
                    b64(inner),
                    "base64",
                    disposition=b"attachment; filename=forward.eml",
                ),
            ],
        ),
        [("inner.png", a)],
        [inner],
    )
    case(
        "rfc822-qp.eml",
        mixed("fwd qp", [BODY, part("message/rfc822", qp(inner), "quoted-printable")]),
        [("inner.png", a)],
    )
    twice = mixed(
        "middle",
        [
            BODY,
            part("message/rfc822", inner, "7bit"),
            attached("application/pdf", b, "base64", "middle.pdf", b64(b)),
        ],
        boundary=b"middle_b",
    )
    case(
        "rfc822-nested.eml",
        mixed("outer", [BODY, part("message/rfc822", twice)]),
        [("inner.png", a), ("middle.pdf", b)],
    )
    case(
        "rfc822-base64-nested.eml",
        mixed("outer b64", [BODY, part("message/rfc822", b64(twice), "base64")]),
        [("inner.png", a), ("middle.pdf", b)],
        [twice],
    )
    case(
        "rfc822-digest.eml",
        mixed("digest", [inner, inner_message("second.png", b)], kind=b"digest"),
        [("inner.png", a), ("second.png", b)],
    )
    report = mixed(
        "bounce",
        [
            part("text/plain", b"Delivery failed.\n"),
            part(
                "message/delivery-status",
                b"Reporting-MTA: dns; mx.example.org\n\n"
                b"Final-Recipient: rfc822; x@example.net\nAction: failed\nStatus: 5.0.0\n",
            ),
            part("text/rfc822-headers", b"From: a@example.org\nSubject: lost\n"),
        ],
        kind=b"report",
    )
    case("rfc822-bounce-no-attachment.eml", report)


# ---------------------------------------------------------------- signatures


def signatures():
    a = png(500)
    inner = entity(
        [BODY, attached("image/png", a, "base64", "signed.png", b64(a))], b"signed_inner"
    )
    sig = b"-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEE\n-----END PGP SIGNATURE-----\n"
    for kind, name in [
        ("application/pgp-signature", "signature.asc"),
        ("application/pkcs7-signature", "smime.p7s"),
        ("application/x-pkcs7-signature", "smime.p7s"),
    ]:
        pgp = "pgp" in kind
        sigbody = sig if pgp else b64(blob(400, b"\x30\x82"))
        msg = mixed(
            "signed " + kind,
            [
                inner,
                part(
                    kind,
                    sigbody,
                    None if pgp else "base64",
                    name,
                    b"attachment; filename=" + name.encode(),
                ),
            ],
            kind=b'signed; micalg=sha256; protocol="' + kind.encode() + b'"',
        )
        case("sig-%s.eml" % kind.split("/")[1], msg, [("signed.png", a)])
    encrypted = b"-----BEGIN PGP MESSAGE-----\n\nhQEMA1234\n-----END PGP MESSAGE-----"
    case(
        "sig-pgp-encrypted.eml",
        mixed(
            "encrypted",
            [
                part("application/pgp-encrypted", b"Version: 1\n"),
                part(
                    "application/octet-stream",
                    encrypted + b"\n",
                    None,
                    "encrypted.asc",
                    b"inline; filename=encrypted.asc",
                ),
            ],
            kind=b'encrypted; protocol="application/pgp-encrypted"',
        ),
        [("encrypted.asc", encrypted)],
    )
    p7m = blob(900, b"\x30\x82\x03\x80\x06\x09*\x86H\x86\xf7\r\x01\x07\x03")
    case(
        "sig-smime-p7m.eml",
        header(
            "smime",
            b"Content-Type: application/pkcs7-mime; "
            b'smime-type=enveloped-data; name="smime.p7m"\n'
            b"Content-Transfer-Encoding: base64\n"
            b'Content-Disposition: attachment; filename="smime.p7m"\n\n',
        )
        + b64(p7m),
        [("smime.p7m", p7m)],
    )
    tnef = blob(1200, b"\x78\x9f\x3e\x22")
    single(
        "sig-winmail-dat.eml",
        "tnef",
        "application/ms-tnef",
        tnef,
        "base64",
        "winmail.dat",
        b64(tnef),
    )


# ---------------------------------------------------------------- mbox shapes

SEP = b"From sender@example.org Fri Dec 25 10:00:00 2026\n"


def mboxes():
    files = [png(400 + i * 50) for i in range(6)]
    msgs = [
        mixed("mbox %d" % i, [BODY, attached("image/png", f, "base64", "m%d.png" % i, b64(f))])
        for i, f in enumerate(files[:3])
    ]
    case(
        "mbox-three.mbox",
        b"".join(SEP + m + b"\n" for m in msgs),
        [("m%d.png" % i, f) for i, f in enumerate(files[:3])],
    )
    case(
        "mbox-crlf.mbox",
        crlf(b"".join(SEP + m + b"\n" for m in msgs)),
        [("m%d.png" % i, f) for i, f in enumerate(files[:3])],
    )
    # Not an mbox: a From line after a blank line and before a field.
    case(
        "mbox-from-after-blank.eml",
        msgs[0] + b"\n" + SEP + msgs[1],
        [("m0.png", files[0]), ("m1.png", files[1])],
    )
    # A body paragraph that starts with "From " splits nothing.
    body = part(
        "text/plain",
        b"Hello,\n\nFrom one solid piece of oak the table was made.\n" b"It is lovely.\n",
        "7bit",
    )
    case(
        "mbox-from-paragraph.eml",
        mixed("oak", [body, attached("image/png", files[3], "base64", "table.png", b64(files[3]))]),
        [("table.png", files[3])],
    )
    # A multipart left open, then more messages.
    open_msg = mixed(
        "open",
        [BODY, attached("image/png", files[4], "base64", "open.png", b64(files[4]))],
        close=False,
    )
    case(
        "mbox-unclosed-multipart.mbox",
        SEP + open_msg + b"\n" + SEP + msgs[1] + b"\n" + SEP + msgs[2],
        [("open.png", files[4]), ("m1.png", files[1]), ("m2.png", files[2])],
    )
    # Single-part messages after the first keep their names.
    single = [
        header(
            "single %d" % i,
            b'Content-Type: image/png; name="phone%d.png"\n'
            b"Content-Transfer-Encoding: base64\n"
            b'Content-Disposition: attachment; filename="phone%d.png"\n\n' % (i, i),
        )
        + b64(f)
        for i, f in enumerate(files[3:6])
    ]
    case(
        "mbox-single-parts.mbox",
        b"".join(SEP + m + b"\n" for m in [msgs[0]] + single),
        [("m0.png", files[0])] + [("phone%d.png" % i, f) for i, f in enumerate(files[3:6])],
    )
    quoted = mixed(
        "quoted",
        [
            part("text/plain", b"Hi\n\n>From the start\n", "7bit"),
            attached("image/png", files[5], "base64", "q.png", b64(files[5])),
        ],
    )
    case(
        "mbox-quoted-from.mbox",
        SEP + quoted + b"\n" + SEP + msgs[0],
        [("q.png", files[5]), ("m0.png", files[0])],
    )
    uu_msgs = (
        SEP
        + header("uu 1", b"Content-Type: text/plain\n\n")
        + uu(files[1], "a.png")
        + b"\n"
        + SEP
        + header("uu 2", b"Content-Type: text/plain\n\n")
        + uu(files[2], "b.png")
    )
    case("mbox-uuencode.mbox", uu_msgs, [("a.png", files[1]), ("b.png", files[2])])
    case(
        "mbox-text-only.mbox",
        b"".join(
            SEP + header("text %d" % i, b"Content-Type: text/plain\n\n") + text(5) + b"\n"
            for i in range(20)
        ),
    )


# ---------------------------------------------------------------- names, headers, charsets


def names():
    a = png(600)

    def named(slug, disposition, expected, ctype_extra=b""):
        msg = mixed(
            slug,
            [
                BODY,
                b"Content-Type: image/png" + ctype_extra + b"\n"
                b"Content-Transfer-Encoding: base64\n"
                b"Content-Disposition: " + disposition + b"\n\n" + b64(a),
            ],
        )
        case("name-%s.eml" % slug, msg, [(expected, a)])

    named("spaced", b'attachment; filename="  spaced name.png  "', "spaced name.png")
    named(
        "filename-over-name",
        b'attachment; filename="right.png"',
        "right.png",
        b'; name="wrong.png"',
    )
    named("name-only", b"inline", "only-name.png", b'; name="only-name.png"')
    named("folded", b'attachment;\n\tfilename=\n "folded name.png"', "folded name.png")
    named("slash", b'attachment; filename="dir/sub\\\\evil.png"', "dir_sub_evil.png")
    named("control", b'attachment; filename="bell\x07tab\x09.png"', "bell_tab_.png")
    named("dot", b'attachment; filename="."', "")
    named("dotdot", b'attachment; filename=".."', "")
    named("empty", b'attachment; filename=""', "")
    named("rfc2231-utf8", b"attachment; filename*=UTF-8''%E2%82%AC%20price.png", "\u20ac price.png")
    named(
        "rfc2231-empty-charset", b"attachment; filename*=''%E2%82%AC%20rate.png", "\u20ac rate.png"
    )
    named(
        "rfc2231-latin1",
        b"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.png",
        "Gr\u00fc\u00dfe.png",
    )
    named(
        "rfc2231-continued",
        b"attachment; filename*0*=UTF-8''long%20na; filename*1*=me%20%C3%A9.png",
        "long name \u00e9.png",
    )
    named("rfc2047-b", b'attachment; filename="=?UTF-8?B?w6ljb2xlLnBuZw==?="', "\u00e9cole.png")
    named("rfc2047-q", b'attachment; filename="=?iso-8859-1?Q?Caf=E9.png?="', "Caf\u00e9.png")
    # A three-byte character split across two encoded words.
    euro = "\u20ac".encode()
    w1 = base64.b64encode(b"price " + euro[:1]).decode()
    w2 = base64.b64encode(euro[1:] + b".png").decode()
    named(
        "rfc2047-split-char",
        ('attachment; filename="=?UTF-8?B?%s?= =?UTF-8?B?%s?="' % (w1, w2)).encode(),
        "price \u20ac.png",
    )
    named(
        "rfc2047-split-q",
        b'attachment; filename="=?UTF-8?Q?na=C3?= =?UTF-8?Q?=AFve.png?="',
        "na\u00efve.png",
    )
    named("rfc2047-unquoted", b"attachment; filename==?UTF-8?B?w7xiZXIucG5n?=", "\u00fcber.png")
    named(
        "rfc2047-unknown-charset",
        b'attachment; filename="=?x-unknown?Q?plain=C3=A9.png?="',
        "plain\u00e9.png",
    )
    gbk = "\u6731\u9555\u57fa.png"  # the middle character is in GBK, not in GB2312
    named(
        "gb2312-is-gbk",
        b'attachment; filename="=?GB2312?B?' + base64.b64encode(gbk.encode("gbk")) + b'?="',
        gbk,
    )
    sjis = "\u2460\u8cc7\u6599.png"  # a circled digit: CP932, not Shift_JIS
    named(
        "shift-jis-is-cp932",
        b'attachment; filename="=?Shift_JIS?B?' + base64.b64encode(sjis.encode("cp932")) + b'?="',
        sjis,
    )
    named(
        "latin1-is-cp1252",
        b'attachment; filename="=?ISO-8859-1?Q?Umsatz_=96_Q3.png?="',
        "Umsatz \u2013 Q3.png",
    )
    korean = "\ub611\ub611.png"  # a syllable outside KS X 1001, in CP949
    named(
        "ks-c-5601-is-cp949",
        b'attachment; filename="=?ks_c_5601-1987?B?'
        + base64.b64encode(korean.encode("cp949"))
        + b'?="',
        korean,
    )
    named(
        "raw-utf8", 'attachment; filename="r\u00e9sum\u00e9.png"'.encode(), "r\u00e9sum\u00e9.png"
    )
    # 255 bytes and more, twice: the cut keeps the extension, the second gets -1.
    long_name = "x" * 300 + ".png"
    b = png(650)
    case(
        "name-255-colliding.eml",
        mixed(
            "long", [BODY] + [attached("image/png", p, "base64", long_name, b64(p)) for p in (a, b)]
        ),
        [(long_name, a), (long_name, b)],
    )
    long_utf8 = "\u00e9" * 140 + ".png"
    case(
        "name-255-utf8-cut.eml",
        mixed("long utf8", [BODY, attached("image/png", a, "base64", long_utf8, b64(a))]),
        [(long_utf8, a)],
    )
    case(
        "name-same-twice.eml",
        mixed(
            "same",
            [BODY] + [attached("image/png", p, "base64", "same.png", b64(p)) for p in (a, b)],
        ),
        [("same.png", a), ("same.png", b)],
    )


def single(name, subject, ctype, payload, encoding, filename, body, **options):
    """A case of one attachment beside the text, in a multipart made with
    the options given."""
    part = attached(ctype, payload, encoding, filename, body)
    case(name, mixed(subject, [BODY, part], **options), [(filename, payload)])


def png_case(name, subject, filename, payload, **options):
    """The same, the attachment a PNG in base64."""
    single(name, subject, "image/png", payload, "base64", filename, b64(payload), **options)


def headed(name, subject, fields, expected, payload):
    """A case whose attachment part has the header fields given, as written."""
    case(name, mixed(subject, [BODY, fields + b64(payload)]), [(expected, payload)])


def headers():
    a = png(640)
    good = mixed("plain", [BODY, attached("image/png", a, "base64", "plain.png", b64(a))])
    case("head-cr-cr-lf.eml", good.replace(b"\n", b"\r\r\n"), [("plain.png", a)])
    case("head-lone-cr.eml", good.replace(b"\n", b"\r"), [("plain.png", a)])
    case("head-bom.eml", b"\xef\xbb\xbf" + good, [("plain.png", a)])
    headed(
        "head-space-before-colon.eml",
        "colon",
        b"Content-Type : image/png; name=colon.png\n" b"Content-Transfer-Encoding : base64\n\n",
        "colon.png",
        a,
    )
    long_boundary = b"b" * 40 + b"=_" + b"9" * 48
    png_case(
        "head-boundary-90.eml", "long boundary", "long-boundary.png", a, boundary=long_boundary
    )
    big = b"X-Long-Field: " + b" ".join(b"word%04d" % i for i in range(1000))[:9000] + b"\n"
    png_case("head-9kb-field.eml", "big field", "after-big.png", a, extra=big)
    case(
        "head-9kb-field-in-part.eml",
        mixed(
            "big part field",
            [BODY, big + attached("image/png", a, "base64", "after-big-part.png", b64(a))],
        ),
        [("after-big-part.png", a)],
    )
    headed(
        "head-two-content-types.eml",
        "two types",
        b"Content-Type: image/png; name=first.png\n"
        b"Content-Type: text/plain; name=second.txt\n"
        b"Content-Transfer-Encoding: base64\n\n",
        "first.png",
        a,
    )
    headed(
        "head-no-blank-line.eml",
        "no blank",
        b"Content-Type: image/png; name=noblank.png\n" b"Content-Transfer-Encoding: base64\n",
        "noblank.png",
        a,
    )
    case(
        "head-boundary-trailing-blanks.eml",
        mixed("trailing", [BODY, attached("image/png", a, "base64", "trail.png", b64(a))]).replace(
            b"--=_hard_boundary_1\n", b"--=_hard_boundary_1  \n"
        ),
        [("trail.png", a)],
    )
    b = pdf(700)
    inner = b'Content-Type: multipart/mixed; boundary="outer-inner"\n\n--outer-inner\n' + attached(
        "application/pdf", b, "base64", "nested.pdf", b64(b)
    )
    case(
        "head-inner-left-open.eml",
        mixed(
            "open inner",
            [BODY, inner, attached("image/png", a, "base64", "after.png", b64(a))],
            boundary=b"outer",
        ),
        [("nested.pdf", b), ("after.png", a)],
    )
    case(
        "head-prefix-boundary.eml",
        mixed(
            "prefix",
            [
                BODY,
                b'Content-Type: multipart/mixed; boundary="outer-x"\n\n'
                b"--outer-x\n"
                + attached("application/pdf", b, "base64", "px.pdf", b64(b))
                + b"--outer-x--\n",
            ],
            boundary=b"outer",
        ),
        [("px.pdf", b)],
    )
    case(
        "head-preamble-epilogue.eml",
        mixed(
            "preamble",
            [BODY, attached("image/png", a, "base64", "pre.png", b64(a))],
            preamble=b"This is a MIME message.\n\n",
        )
        + b"epilogue text\n",
        [("pre.png", a)],
    )
    case(
        "head-inline-image-no-name.eml",
        mixed(
            "inline",
            [BODY, part("image/png", b64(a), "base64", extra=b"Content-ID: <img1@example.org>\n")],
            kind=b"related",
        ),
        [("", a)],
    )
    case(
        "head-octet-stream-no-name.eml",
        mixed("octets", [BODY, part("application/octet-stream", b64(b), "base64")]),
        [("", b)],
    )
    note = text(4, seed="attached note")
    case(
        "head-text-attachment-no-name.eml",
        mixed(
            "text att", [BODY, part("text/plain", note + b"\n", "7bit", disposition=b"attachment")]
        ),
        [("", note, "text")],
    )
    case(
        "head-alternative-only.eml",
        mixed(
            "alt",
            [
                BODY,
                part(
                    "text/html", b"<p>Hello,</p><p>the file is attached.</p>\n", "quoted-printable"
                ),
            ],
            kind=b"alternative",
        ),
    )
    case(
        "head-empty-attachment.eml",
        mixed("empty", [BODY, attached("application/pdf", b"", "base64", "empty.pdf", b"\n")]),
    )
    audio = blob(800, b".snd")
    case(
        "head-audio-basic.eml",
        mixed("audio", [BODY, part("audio/basic", b64(audio), "base64")]),
        [("", audio)],
    )
    xwd = blob(500)
    case(
        "head-image-xwd.eml",
        mixed("xwd", [BODY, part("image/x-xwd", b64(xwd), "base64", "screen.xwd")]),
        [("screen.xwd", xwd)],
    )
    line = b"A" * (10 * 1024 * 1024)
    case(
        "head-10mb-line-7bit.eml",
        mixed("huge line", [BODY, attached("text/plain", line, "7bit", "huge.txt", line + b"\n")]),
        [("huge.txt", line)],
    )


CRLF_TOO = {
    "enc-qp-text",
    "enc-qp-soft-and-bad",
    "enc-7bit-named-text",
    "enc-x-uuencode-part",
    "text-uuencode-two",
    "text-yenc-single",
    "rfc822-base64",
    "rfc822-qp",
    "rfc822-7bit",
    "sig-pgp-signature",
    "mbox-unclosed-multipart",
    "mbox-single-parts",
    "mbox-from-paragraph",
    "enc-7bit-csv",
    "enc-binary-octets",
    "name-rfc2047-split-char",
    "name-spaced",
    "head-boundary-90",
    "head-9kb-field",
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "hard"
    os.makedirs(out, exist_ok=True)
    for make in (encodings, pasted, messages, signatures, mboxes, names, headers):
        make()
    # The same shapes with CR LF line ends.
    for name, data, attachments, outside in list(CASES):
        stem, ext = os.path.splitext(name)
        if stem in CRLF_TOO:
            case(
                stem + "-crlf" + ext,
                crlf(data),
                [(a[0], crlf(a[1])) + a[2:] if a[2:] == ("text",) else a for a in attachments],
                outside,
            )
    truth = {}
    for name, data, attachments, outside in CASES:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        truth[name] = {
            "attachments": [
                dict(name=a[0], size=len(a[1]), sha=hashlib.sha256(a[1]).hexdigest())
                for a in attachments
            ],
            "outside": [hashlib.sha256(p).hexdigest() for p in outside],
        }
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1, ensure_ascii=False, sort_keys=True)
    print("%d cases in %s" % (len(CASES), out))


if __name__ == "__main__":
    main()
