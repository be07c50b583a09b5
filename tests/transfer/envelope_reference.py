#!/usr/bin/env python3
"""An independent reading of the connection export envelope, on Python's hashlib and the
cryptography package's AESGCM, for checking the core's sealing and opening against.

  envelope_reference.py derive PASSWORD SALT_HEX                 -> the key in hex
  envelope_reference.py seal PASSWORD SALT_HEX IV_HEX [ITER]     payload on stdin -> envelope
  envelope_reference.py open PASSWORD                            envelope on stdin -> payload
"""
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ITERATIONS = 100000


def derive(password, salt, iterations=ITERATIONS):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations, 32)


def seal(password, salt, iv, payload, iterations):
    data = AESGCM(derive(password, salt, iterations)).encrypt(iv, payload, None)
    envelope = {
        "version": 1,
        "exportedAt": "2026-05-01T12:30:00.250+00:00",
        "source": "Quillmere",
        "encryption": {
            "algorithm": "aes-256-gcm",
            "kdf": "pbkdf2",
            "iterations": iterations,
            "salt": base64.b64encode(salt).decode("ascii"),
            "iv": base64.b64encode(iv).decode("ascii"),
        },
        "data": base64.b64encode(data).decode("ascii"),
    }
    return json.dumps(envelope, indent=2)


def open_envelope(password, text):
    envelope = json.loads(text)
    enc = envelope["encryption"]
    salt = base64.b64decode(enc["salt"], validate=True)
    iv = base64.b64decode(enc["iv"], validate=True)
    data = base64.b64decode(envelope["data"], validate=True)
    return AESGCM(derive(password, salt)).decrypt(iv, data, None)


def main(argv):
    mode = argv[1]
    if mode == "derive":
        sys.stdout.write(derive(argv[2], bytes.fromhex(argv[3])).hex())
    elif mode == "seal":
        iterations = int(argv[5]) if len(argv) > 5 else ITERATIONS
        payload = sys.stdin.buffer.read()
        sys.stdout.write(seal(argv[2], bytes.fromhex(argv[3]), bytes.fromhex(argv[4]), payload, iterations))
    elif mode == "open":
        sys.stdout.buffer.write(open_envelope(argv[2], sys.stdin.read()))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
