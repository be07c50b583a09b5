#!/usr/bin/env python3
"""Imports a sealed export of many connections through the executable's JSON-lines transport and
prints the import's time and the program's peak memory.

  bench/import_connections.py [--exe build/quillmere] [--count 100000]

The export is sealed here (PBKDF2 and AES-GCM from Python's hashlib and the cryptography package),
half the connections ungrouped and half spread over ten groups. Needs no server.
"""

import base64
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session, bench_arguments, load_average  # noqa: E402

PASSWORD = "bench-password"
GROUPS = 10


def payload(count):
    groups = [{"id": "g%d" % i, "name": "Group %d" % i, "order": i * 100} for i in range(GROUPS)]
    connections = []
    for i in range(count):
        c = {"name": "bench %06d" % i, "type": "postgresql",
             "config": {"type": "postgresql", "host": "db%d.local" % i, "port": 5432,
                        "auth": {"type": "password", "username": "u%d" % i, "password": "secret%d" % i}}}
        if i % 2:
            c["groupId"] = "g%d" % (i % GROUPS)
        connections.append(c)
    return json.dumps({"tags": [], "groups": groups, "connections": connections}).encode()


def seal(data):
    salt, iv = os.urandom(16), os.urandom(12)
    key = hashlib.pbkdf2_hmac("sha256", PASSWORD.encode(), salt, 100000, 32)
    return json.dumps({
        "version": 1, "exportedAt": "2026-01-01T00:00:00.000+00:00", "source": "Quillmere",
        "encryption": {"algorithm": "aes-256-gcm", "kdf": "pbkdf2", "iterations": 100000,
                       "salt": base64.b64encode(salt).decode(), "iv": base64.b64encode(iv).decode()},
        "data": base64.b64encode(AESGCM(key).encrypt(iv, data, None)).decode()})


def main():
    parser = bench_arguments()
    parser.add_argument("--count", type=int, default=100000)
    opts = parser.parse_args()
    envelope = seal(payload(opts.count))
    home = tempfile.mkdtemp(prefix="qm-bench-import.")
    try:
        s = Session(opts.exe, home)
        s.call("app_get_version", {})
        before = s.status_kib("VmRSS")
        start = time.perf_counter()
        result = s.call("connections_import", {"envelopeJson": envelope, "password": PASSWORD,
                                               "strategy": "keep_both"})
        seconds = time.perf_counter() - start
        peak = s.status_kib("VmHWM")
        listed = len(s.call("connections_list", {}))
        s.close()
        print("import of %d connections: %.2f s (%.0f rows/s); imported %d, skipped %d, listed %d" % (
            opts.count, seconds, opts.count / seconds, result["connectionsImported"],
            result["connectionsSkipped"], listed))
        print("peak RSS %.1f MiB (%.1f MiB before the import); envelope %.1f MiB; load average %s" % (
            peak / 1024, before / 1024, len(envelope) / 2**20, load_average()))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
