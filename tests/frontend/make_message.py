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


def payload(index, size):
    return b"GIF87a" + random.Random(index).randbytes(size)


def write_body(out, data):
    # 57 input bytes make one 76-character line; encode in large slices so a
    # body of hundreds of megabytes is written quickly.
    chunk = 57 * 20000
    for start in range(0, len(data), chunk):
        out.write(base64.encodebytes(data[start:start + chunk]))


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
            data = payload(index, args.bytes)
            out.write(b"--SEP\r\n")
            out.write(b'Content-Type: image/gif; name="part%d.gif"\r\n' % index)
            out.write(b"Content-Transfer-Encoding: base64\r\n\r\n")
            write_body(out, data)
            if args.expect:
                os.makedirs(args.expect, exist_ok=True)
                with open(os.path.join(args.expect, "part%d.gif" % index), "wb") as f:
                    f.write(data)
        out.write(b"--SEP--\r\n")


if __name__ == "__main__":
    main()
