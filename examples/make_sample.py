#!/usr/bin/env python3
"""Writes sample.eml: one MIME message with a short note and five
attachments of different kinds (GIF87a image, bitmap, WAV sound, ZIP archive,
PostScript drawing), all made here from scratch so the output is the same on
every machine.

    python3 examples/make_sample.py [OUTPUT]    (default: examples/sample.eml)
"""

import base64
import io
import math
import os
import struct
import sys
import wave
import zipfile

BOUNDARY = "----=_korvex_sample_boundary"


def lzw_encode(indices, min_code_size):
    """GIF's variable-width LZW, codes packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    bit_count = 0

    def emit(code, width):
        nonlocal bits, bit_count
        bits |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            bit_count -= 8

    def fresh_table():
        return {bytes([i]): i for i in range(clear)}

    table = fresh_table()
    next_code = end + 1
    width = min_code_size + 1
    emit(clear, width)
    current = b""
    for index in indices:
        candidate = current + bytes([index])
        if candidate in table:
            current = candidate
            continue
        emit(table[current], width)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table = fresh_table()
            next_code = end + 1
            width = min_code_size + 1
        current = bytes([index])
    if current:
        emit(table[current], width)
    emit(end, width)
    if bit_count:
        out.append(bits & 0xFF)
    return bytes(out)


def make_gif():
    """A 16 x 16 four-colour GIF87a: a K-shaped mark on a tinted square."""
    size = 16
    palette = [(0xF4, 0xF1, 0xE8), (0x1F, 0x4E, 0x79), (0xD9, 0x53, 0x1E), (0x00, 0x00, 0x00)]
    pixels = []
    for y in range(size):
        for x in range(size):
            if x in (3, 4) and 2 <= y <= 13:
                pixels.append(1)
            elif 5 <= x <= 12 and 2 <= y <= 13 and abs((x - 4) - abs(y - 7.5)) < 1.2:
                pixels.append(2)
            elif x in (0, size - 1) or y in (0, size - 1):
                pixels.append(3)
            else:
                pixels.append(0)
    data = bytearray(b"GIF87a")
    data += struct.pack("<HHBBB", size, size, 0x81, 0, 0)  # global table of 4 colours
    for colour in palette:
        data += bytes(colour)
    data += b"," + struct.pack("<HHHHB", 0, 0, size, size, 0)
    min_code_size = 2
    stream = lzw_encode(pixels, min_code_size)
    data.append(min_code_size)
    for start in range(0, len(stream), 255):
        chunk = stream[start:start + 255]
        data.append(len(chunk))
        data += chunk
    data += b"\x00;"
    return bytes(data)


def make_bmp():
    """A 24-bit 12 x 8 bitmap of colour stripes."""
    width, height = 12, 8
    stripes = [(0xE6, 0x39, 0x46), (0xF1, 0xFA, 0xEE), (0x45, 0x7B, 0x9D), (0x1D, 0x35, 0x57)]
    row_size = (width * 3 + 3) // 4 * 4
    rows = bytearray()
    for y in range(height):  # bottom row first
        row = bytearray()
        for x in range(width):
            r, g, b = stripes[(x // 3) % len(stripes)]
            row += bytes((b, g, r))
        row += b"\x00" * (row_size - len(row))
        rows += row
    header_size = 14 + 40
    data = b"BM" + struct.pack("<IHHI", header_size + len(rows), 0, 0, header_size)
    data += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return data + bytes(rows)


def make_wav():
    """A quarter of a second of a two-note chime, 8 kHz 8-bit mono PCM."""
    rate = 8000
    frames = bytearray()
    for n in range(rate // 4):
        t = n / rate
        fade = 1.0 - n / (rate / 4)
        value = 0.5 * math.sin(2 * math.pi * 660 * t) + 0.3 * math.sin(2 * math.pi * 990 * t)
        frames.append(128 + int(100 * fade * value))
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as sound:
        sound.setnchannels(1)
        sound.setsampwidth(1)
        sound.setframerate(rate)
        sound.writeframes(bytes(frames))
    return buffer.getvalue()


def make_zip():
    """A stored (uncompressed) archive of two text files with fixed dates."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for name, text in (
            ("readme.txt", "Korvex sample archive.\nEvery byte of it came out of sample.eml.\n"),
            ("list.txt", "korvex.gif\nstripes.bmp\nchime.wav\nnotes.zip\nbadge.eps\n"),
        ):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 12, 0, 0))
            info.external_attr = 0o644 << 16
            archive.writestr(info, text)
    return buffer.getvalue()


def make_eps():
    """A small encapsulated PostScript badge."""
    return (
        "%!PS-Adobe-3.0 EPSF-3.0\n"
        "%%BoundingBox: 0 0 120 60\n"
        "%%Title: Korvex badge\n"
        "%%EndComments\n"
        "0.12 0.31 0.47 setrgbcolor\n"
        "0 0 120 60 rectfill\n"
        "1 setgray\n"
        "/Helvetica-Bold findfont 20 scalefont setfont\n"
        "14 22 moveto (Korvex) show\n"
        "showpage\n"
        "%%EOF\n"
    ).encode("ascii")


ATTACHMENTS = [
    ("image/gif", "korvex.gif", make_gif),
    ("image/bmp", "stripes.bmp", make_bmp),
    ("audio/wav", "chime.wav", make_wav),
    ("application/zip", "notes.zip", make_zip),
    ("application/postscript", "badge.eps", make_eps),
]

NOTE = """\
Hello,

here are the files for the new leaflet: the logo, the colour stripes,
the start-up chime, the notes archive and the badge for print.

Regards,
Sam
"""


def base64_lines(data):
    text = base64.b64encode(data).decode("ascii")
    return [text[i:i + 76] for i in range(0, len(text), 76)]


def build_message():
    lines = [
        "From: Sam Example <sam@example.org>",
        "To: Robin Example <robin@example.org>",
        "Subject: Files for the leaflet",
        "Date: Mon, 01 Jan 2024 12:00:00 +0000",
        "Message-ID: <sample-1@example.org>",
        "MIME-Version: 1.0",
        'Content-Type: multipart/mixed; boundary="%s"' % BOUNDARY,
        "",
        "This is a multi-part message in MIME format.",
        "",
        "--" + BOUNDARY,
        "Content-Type: text/plain; charset=us-ascii",
        "Content-Transfer-Encoding: 7bit",
        "",
    ]
    lines += NOTE.splitlines()
    lines.append("")
    for mime_type, name, make in ATTACHMENTS:
        lines += [
            "--" + BOUNDARY,
            'Content-Type: %s; name="%s"' % (mime_type, name),
            "Content-Transfer-Encoding: base64",
            'Content-Disposition: attachment; filename="%s"' % name,
            "",
        ]
        lines += base64_lines(make())
        lines.append("")
    lines.append("--" + BOUNDARY + "--")
    return "\r\n".join(lines) + "\r\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.eml")
    with open(target, "w", newline="", encoding="ascii") as out:
        out.write(build_message())


if __name__ == "__main__":
    main()
