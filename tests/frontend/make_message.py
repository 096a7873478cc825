#!/usr/bin/env python3
"""Writes a MIME message with base64 GIF attachments for the desktop tests.

make_message.py MESSAGE [--parts N] [--bytes N] [--expect DIR]

Each part holds a 1987 GIF signature followed by N pseudo-random bytes (the
same bytes on every run). With --expect, the decoded bytes of part i are
also written to DIR/part<i>.gif so a test can compare what was saved.
"""

import argparse
import base64
import os
import random


def payload_chunks(index, size):
    """The decoded bytes of part `index` in slices of whole base64 groups."""
    yield b"GIF87a"
    chunk = 57 * 20000
    rng = random.Random(index)
    while size > 0:
        n = min(chunk, size)
        yield rng.randbytes(n)
        size -= n


def write_part(out, chunks, expect):
    # Slices are multiples of 3 bytes (but the last), so each encodes alone
    # into whole 76-character lines and the body is written quickly.
    pending = b""
    for data in chunks:
        pending += data
        whole = len(pending) - len(pending) % 57
        out.write(base64.encodebytes(pending[:whole]))
        if expect:
            expect.write(pending[:whole])
        pending = pending[whole:]
    if pending:
        out.write(base64.encodebytes(pending))
        if expect:
            expect.write(pending)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("message")
    parser.add_argument("--parts", type=int, default=1)
    parser.add_argument("--bytes", type=int, default=1000)
    parser.add_argument("--expect")
    args = parser.parse_args()

    with open(args.message, "wb") as out:
        out.write(b"From: sender@example.invalid\r\n"
                  b"Subject: pictures\r\n"
                  b"MIME-Version: 1.0\r\n"
                  b'Content-Type: multipart/mixed; boundary="SEP"\r\n\r\n'
                  b"--SEP\r\nContent-Type: text/plain\r\n\r\nHere they are.\r\n")
        for index in range(1, args.parts + 1):
            out.write(b"--SEP\r\n")
            out.write(b'Content-Type: image/gif; name="part%d.gif"\r\n' % index)
            out.write(b"Content-Transfer-Encoding: base64\r\n\r\n")
            expect = None
            if args.expect:
                os.makedirs(args.expect, exist_ok=True)
                expect = open(os.path.join(args.expect, "part%d.gif" % index), "wb")
            write_part(out, payload_chunks(index, args.bytes), expect)
            if expect:
                expect.close()
        out.write(b"--SEP--\r\n")


if __name__ == "__main__":
    main()
