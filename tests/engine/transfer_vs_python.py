#!/usr/bin/env python3
"""Compares the transfer decoders with Python's email package on real mail.

Every leaf part of each message whose Content-Transfer-Encoding is
quoted-printable or a uuencode name is decoded twice: by
`part.get_payload(decode=True)` and by transfer_decode_tool over the part's
raw body as the parser keeps it. Any difference fails the run.

    transfer_vs_python.py TOOL FILE_OR_FOLDER...
"""

import email
import os
import subprocess
import sys

DECODERS = {"quoted-printable": "qp", "x-uuencode": "uu", "uuencode": "uu", "x-uue": "uu",
            "uue": "uu"}


def raw_body(part):
    # The bytes the parser read, as get_payload(decode=True) recovers them.
    text = part.get_payload()
    try:
        return text.encode("ascii", "surrogateescape")
    except UnicodeError:
        return text.encode("raw-unicode-escape")


def main():
    tool, paths = sys.argv[1], sys.argv[2:]
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, name) for name in os.listdir(path))
        else:
            files.append(path)
    compared = failed = 0
    for path in files:
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f)
        for part in message.walk():
            encoding = str(part.get("content-transfer-encoding", "")).strip().lower()
            if part.is_multipart() or encoding not in DECODERS:
                continue
            truth = part.get_payload(decode=True)
            ours = subprocess.run([tool, DECODERS[encoding]], input=raw_body(part),
                                  capture_output=True, check=True).stdout
            compared += 1
            if ours != truth:
                failed += 1
                print(f"{path}: {encoding} part differs: Python {len(truth)} bytes, "
                      f"ours {len(ours)}")
    print(f"{compared - failed} of {compared} parts decoded as Python's email package does")
    return 1 if failed or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
