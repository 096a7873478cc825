#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets.

Whole-file seeds (fuzz/corpus/file_run, decoder_differential and mail_reader):
the decoder's and the scanner's awkward cases, hostile header names, and a
few complete MIME messages with real small files of every recognised kind.
Line seeds (fuzz/corpus/header_name): single header lines.
Mail name seeds (fuzz/corpus/mime_name): a mode byte (bit 0: lines rather
than one field value, bit 1: iconv, bit 2: the field was cut), then the text.

Transfer decoder seeds (fuzz/corpus/qp_decoder, uu_decoder, yenc_decoder): a
byte that seeds how lines are cut into pieces, then a body.

Findings are not written here: they are added to the corpus folders by hand
(regression-*), and this script leaves them alone.
"""

import base64
import binascii
import io
import os
import quopri
import struct
import sys
import wave
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def b64_lines(data, width=76):
    text = base64.b64encode(data).decode()
    return "\r\n".join(text[i:i + width] for i in range(0, len(text), width)) + "\r\n"


def tiny_gif():
    # 1x1 GIF87a with a two-colour table.
    return (b"GIF87a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
            + b"," + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00;")


def tiny_bmp():
    pixels = b"\x00\x00\xff\x00"
    header = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 54) + header + pixels


def tiny_wav():
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(8000)
        w.writeframes(bytes(range(0, 256, 8)))
    return out.getvalue()


def tiny_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "hello from the attachment\n" * 3)
    return out.getvalue()


def tiny_jpeg():
    # The start of a JFIF file: enough for the signature and a real header.
    return bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300") + bytes(range(64)) + b"\xff\xd9"


def tiny_mpeg():
    return bytes.fromhex("000001b3140010ff") + bytes(24) + bytes.fromhex("000001b7")


def tiny_exe():
    return b"MZ\x90\x00\x03\x00\x00\x00\x04\x00" + bytes(50) + b"PE\x00\x00"


def tiny_ps():
    return b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke\n"


FILES = {
    "jpg": ("image/jpeg", tiny_jpeg()),
    "gif": ("image/gif", tiny_gif()),
    "bmp": ("image/bmp", tiny_bmp()),
    "wav": ("audio/wav", tiny_wav()),
    "zip": ("application/zip", tiny_zip()),
    "mpg": ("video/mpeg", tiny_mpeg()),
    "exe": ("application/octet-stream", tiny_exe()),
    "eps": ("application/postscript", tiny_ps()),
}


def mime_message(parts, boundary="=_korvex_boundary_42"):
    text = ("From: Someone <someone@example.org>\r\nTo: you@example.org\r\n"
            "Subject: attachments\r\nMIME-Version: 1.0\r\n"
            f'Content-Type: multipart/mixed; boundary="{boundary}"\r\n\r\n'
            "This is a multi-part message in MIME format.\r\n")
    text += f"--{boundary}\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the files.\r\n"
    for name, kind in parts:
        mime, data = FILES[kind]
        text += (f"--{boundary}\r\nContent-Type: {mime}; name=\"{name}\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n"
                 f"Content-Disposition: attachment; filename=\"{name}\"\r\n\r\n")
        text += b64_lines(data) + "\r\n"
    return text + f"--{boundary}--\r\n"


def body(kind):
    return b64_lines(FILES[kind][1])


def part(header_line, kind="gif"):
    return header_line + "\r\n\r\n" + body(kind) + "--end\r\n"


FILE_SEEDS = {
    # Complete messages.
    "mime-every-kind": mime_message([(f"file.{k}", k) for k in FILES]),
    "mime-photo-and-archive": mime_message([("photo.jpg", "jpg"), ("holiday pictures.zip", "zip")]),
    "news-article-gif": ("Path: news.example.org!not-for-mail\nNewsgroups: alt.binaries.pictures\n"
                         "Subject: small picture\nMessage-ID: <1@example.org>\n\n"
                         + body("gif").replace("\r\n", "\n") + "\n-- \nsignature\n"),
    "mime-disposition-only": ("Content-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment;\r\n filename=\"SETUP.EXE\"\r\n\r\n"
                              + body("exe") + "\r\n--b--\r\n"),
    # Naming rules.
    "name-photo-jpg": part('Content-Type: image/jpeg; name="photo.jpg"', "jpg"),
    "name-cut-to-eight": part('Content-Type: image/gif; name="holidaypicture.gif"'),
    "name-spaces-to-hyphens": part('Content-Type: image/jpeg; name="my pic.jpg"', "jpg"),
    "name-extension-from-first-dot": part('Content-Type: application/x.zip; name="a.jpg"', "zip"),
    "name-none-uses-input": "Subject: no names here\r\n\r\n" + body("gif"),
    "name-unquoted": part("Content-Type: image/jpeg; name=photo.jpg", "jpg"),
    "name-space-before-quote": part('Content-Type: image/jpeg; name= "photo.jpg"', "jpg"),
    "name-at-line-end": "Content-Type: image/gif; name=\r\n" + part('name="later.gif"'),
    "name-eight-then-quote": part('name="abcdefgh"'),
    "name-without-dot": part('Content-Type: application/x.zip; name="readme"', "zip"),
    "name-dot-and-dotdot": "name=\".\"\r\nname=\"..\"\r\n" + part('name="..gif"'),
    "name-in-filename": part('Content-Disposition: attachment; filename="report.eps"', "eps"),
    # Hostile names.
    "hostile-dotdot-traversal": part('Content-Type: image/gif; name="../../../x"'),
    "hostile-absolute": part('Content-Type: image/gif; name="/abs/x"'),
    "hostile-inner-traversal": part('Content-Type: application/zip; name="a/../../b.zip"', "zip"),
    "hostile-windows-path": part('Content-Type: image/gif; name="C:\\WINDOWS\\x"'),
    "hostile-300-characters": part('Content-Type: image/gif; name="' + "n" * 300 + '.gif"'),
    "hostile-4k-line": part('Content-Type: image/gif; name="' + "x/" * 2048 + '"'),
    "hostile-control-bytes": part('name="a\x01\x07\x08\x7f\x1b[2J.gif"'),
    "hostile-escape-sequence": part('name="\x1b]0;owned\x07\x1b[31m.gif"'),
    "hostile-empty-name": part('Content-Type: image/gif; name=""'),
    "hostile-nul-in-name": part('name="ab\x00cd.gif"'),
    "hostile-cr-only-lines": 'name="cr.gif"\r\rR0lGODdhAQABAIAAAAAAAP///ywAAAAAAQABAAACAkQBADs=\r--x\r',
    "hostile-quotes-and-backslashes": part('name="\\"\\\\\\"q.g\\"f"'),
    "hostile-high-bit-name": part('name="\xe9t\xe9\xff\x9b1m.gif"'),
    # Body decoding.
    "body-qujd": "R0lGODdhQUJD\n",
    "body-qui-pad": "TVQUI=\n--",
    "body-qq-pad-pad": "TVQQ==\n--",
    "body-pad-does-not-realign": "TVQQ==QUJD-",
    "body-space-ends-part": "TVQU JD\n",
    "body-crlf-tabs": "R0lGODdh\r\nQU\tJD\r\n\tQUJD\r\n--\r\n",
    "body-high-bit-bytes": "TV\xc1\xc2\xc3\xbd\xbd--",
    "body-at-end-no-terminator": "Subject: x\n\n" + body("bmp").rstrip(),
    "body-then-second-part": part('name="one.gif"') + part('name="two.bmp"', "bmp"),
    "body-boundary-second-hyphen": "TVQUJD--\nTVQUJD\n",
    "body-long-for-progress": "R0lGODdh" + "QUJD" * 1500 + "\n--\n",
    # Scanner.
    "scan-no-prefix": "Subject: nothing\r\n\r\nSGVsbG8gd29ybGQ=\r\n",
    "scan-empty": "",
    "scan-text-line-exe": "Text in a letter\nTV is what this line begins with\n",
    "scan-79-character-pieces": "x" * 79 + "R0lGODdhQUJD\n",
    "scan-80-character-line": "x" * 80 + "R0lGODdhQUJD\n",
    "scan-gif89-not-recognised": "R0lGODlhAQABAIAAAP///wAAACw=\n",
    "scan-lowercase-not-recognised": "r0lGODdhAQAB\n",
    "scan-every-prefix": "".join(p + "QUJD\n" for p in
                                  ["/9j/", "R0lGODdh", "Qk", "UklGR", "UEsDB", "AAABsx", "TV", "JSFQUy"]),
    "scan-nul-bytes": "name=\"a\x00b.gif\"\n\x00\x00R0lGODdh\x00QUJD\x00\n",
    "scan-short-input": "Qk",
}

# The mail rules' cases: kinds by their decoded magic, bodies only where a
# base64 run starts, ends at the pad, names from the part's own fields.
MAGICS = [b"\x89PNG\r\n\x1a\n", b"%PDF-1.4", b"GIF89a", b"II*\x00", b"7z\xbc\xaf\x27\x1c",
          b"\x1f\x8b\x08", b"BZh9", b"\xfd7zXZ\x00", b"Rar!\x1a\x07\x00",
          b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", b"ID3\x03", b"OggS", b"fLaC",
          b"\x00\x00\x00\x18ftypisom", b"\x00\x00\x00\x14ftypqt  ", b"\x7fELF", b"{\\rtf1",
          b"RIFF\x24\x00\x00\x00WEBP", b"BM\x3a\x00\x00\x00\x00\x00\x00\x00"]


def kind_part(i, magic):
    data = magic + bytes(range(40))
    return ("--b\r\nContent-Type: application/octet-stream; name=\"k%d.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" % i) + b64_lines(data) + "\r\n"


FILE_SEEDS.update({
    "mail-every-new-kind": "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                           + "".join(kind_part(i, m) for i, m in enumerate(MAGICS))
                           + "--b--\r\n",
    "mail-junk-line-inside": "Content-Type: image/png; name=\"a.png\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n"
                             + b64_lines(b"\x89PNG\r\n\x1a\n" + bytes(range(50)))
                             + "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                             + "--b--\r\n",
    "mail-pad-then-text": "\r\n" + b64_lines(b"GIF89a" + bytes(range(25))) + "\r\nCheerio!\r\n",
    "mail-7bit-named": "Content-Type: text/plain; name=\"n.txt\"\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n\r\n" + body("gif") + "--b\r\n\r\n"
                       + body("gif"),
    "mail-thanks-then-blob": "Thanks\n" + body("gif").replace("\r\n", "\n"),
    "mail-equals-line": "=" * 60 + "\r\n" + body("gif"),
    "mail-trailing-blanks": "\r\n" + body("gif").replace("\r\n", " \t \r\n"),
    "mail-encoded-names": "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                          "Content-Type: image/gif;\r\n name=\"=?UTF-8?B?Li4vRsOpdi5naWY=?=\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" + body("gif")
                          + "--b\r\nContent-Disposition: attachment; filename*=UTF-8''%C2%85x%2F.gif\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" + body("gif") + "--b--\r\n",
})

LINE_SEEDS = {
    "quoted": 'Content-Type: image/jpeg; name="photo.jpg"\r\n',
    "unquoted": "Content-Type: image/jpeg; name=photo.jpg\n",
    "space-quote": 'name= "photo.jpg"',
    "long-name": 'name="holidaypicture.gif"',
    "spaces": 'name="my pic.jpg"',
    "first-dot": 'Content-Type: application/x.zip; name="a.jpg"',
    "filename": 'Content-Disposition: attachment; filename="report.eps"',
    "at-end": "Content-Type: image/gif; name=",
    "eight-quote": 'name="abcdefgh"',
    "no-dot": 'name="readme"',
    "traversal": 'name="../../../x"',
    "absolute": 'name="/abs/x"',
    "inner-traversal": 'name="a/../../b.zip"',
    "windows": 'name="C:\\WINDOWS\\x"',
    "control": 'name="\x1b[31m\x07.\x7f\x01"',
    "empty": 'name=""',
    "nul": 'name="a\x00b"',
    "long-line": 'name="' + "n" * 72,
}

# Field values (mode byte 0x02: one value, iconv) and whole headers (0x03:
# lines; 0x01 cuts a line into pieces).
MIME_NAME_SEEDS = {
    "quoted": '\x02attachment; filename="C:\\TEMP\\a.png"',
    "rfc2047": '\x02image/png; name="=?UTF-8?B?RsOpdi5wZGY=?= =?iso-8859-1?Q?caf=E9_x?=.png"',
    "rfc2047-inside": '\x02text/plain; name="3d-=?UTF-8?Q?x?=om"',
    "rfc2231": "\x02attachment; filename*0*=koi8-r''%D0%D2; filename*1=\"x.txt\"; filename*2*=%C2",
    "rfc2231-single": "\x02attachment; filename*=windows-1252'en'%80%81.pdf",
    "cut": '\x06text/plain; name="abc',
    "c1": '\x02text/plain; name="a\xc2\x85\xe9\x7f/..\\b"',
    "message": "\x03Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/gif;\n"
               " name=\"a.gif\"\nContent-Transfer-Encoding: 7bit\n\nR0lG\n--b\n"
               "Content-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=c\n\n"
               "--c\nContent-Disposition: attachment; file\x01name=\"p.zip\"\n\nUEsD\n--c--\n--b--\n",
}


def yenc_lines(data, width=128):
    out, column = bytearray(), 0
    for i, byte in enumerate(data):
        c = (byte + 42) % 256
        edge = column == 0 or column + 1 >= width or i + 1 == len(data)
        if c in (0, 10, 13, 61) or (c in (9, 32) and edge) or (c == 46 and column == 0):
            out += bytes([61, (c + 64) % 256])
            column += 2
        else:
            out.append(c)
            column += 1
        if column >= width:
            out += b"\r\n"
            column = 0
    return bytes(out) + (b"\r\n" if column else b"")


def yenc_block(data, name, part=None):
    crc = zlib.crc32(data)
    if part is None:
        return (b"=ybegin line=128 size=%d name=%s\r\n" % (len(data), name) + yenc_lines(data)
                + b"=yend size=%d crc32=%08x\r\n" % (len(data), crc))
    number, begin, whole = part
    return (b"=ybegin part=%d total=2 line=128 size=%d name=%s\r\n" % (number, len(whole), name)
            + b"=ypart begin=%d end=%d\r\n" % (begin, begin + len(data) - 1) + yenc_lines(data)
            + b"=yend size=%d part=%d pcrc32=%08x crc32=%08x\r\n"
            % (len(data), number, crc, zlib.crc32(whole)))


def transfer_seeds():
    data = bytes(range(256))
    text = ("Gr\u00fc\u00dfe aus K\u00f6ln = 100%, see you \r\n" * 4).encode("utf-8")
    qp = {
        "text": quopri.encodestring(text),
        "binary": quopri.encodestring(data),
        "awkward": b"soft=\r\nbreak=  \n==3d=3D=4g=\r\r\n= x\rlone=\rcr =" + b" " * 45 + b"\n=4",
    }
    uu = {
        "block": b"Hello,\n" + b"begin 644 all bytes.bin\n" + binascii.b2a_uu(data[:45])
        + binascii.b2a_uu(data[45:90], backtick=True) + binascii.b2a_uu(data[90:100])
        + b"`\nend\nbye\n",
        "awkward": b"begin 2 things\ntext\nbegin 0755 x\r\n$     0\r\n#0v%t\r\nMjunk\r\n\r\n"
        b"begin 644 y\n#0V%Tgarbage\n end \nbegin 644",
        "base64": b"begin-base64 644 a b.png\nQUFB\n==\n====\nbegin-base64 600 c\nQQ==\n\n",
    }
    yenc = {
        "single": yenc_block(data, b"all bytes.bin"),
        "parts": yenc_block(data[:100], b"x.bin", (1, 1, data)) + b"\r\n"
        + yenc_block(data[100:], b"x.bin", (2, 101, data)),
        "awkward": b"=ybegin size=3 name=a\nk=\nk=J\n=ybegin size=1 name=b\n=yfoo\n=}\n"
        b"=yend size=2 crc32=zz\n=ybegin line=1",
    }
    return {"qp_decoder": qp, "uu_decoder": uu, "yenc_decoder": yenc}


def write(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode("latin-1"))


def main():
    corpus = os.path.join(HERE, "corpus")
    for target in ("file_run", "decoder_differential", "mail_reader"):
        for name, text in FILE_SEEDS.items():
            write(os.path.join(corpus, target), name, text)
    for name, text in LINE_SEEDS.items():
        write(os.path.join(corpus, "header_name"), name, text)
    for name, text in MIME_NAME_SEEDS.items():
        write(os.path.join(corpus, "mime_name"), name, text)
    for target, seeds in transfer_seeds().items():
        for index, (name, body) in enumerate(seeds.items()):
            write(os.path.join(corpus, target), name, bytes([index * 37]) + body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
