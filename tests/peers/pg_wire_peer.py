#!/usr/bin/python3
"""A scripted PostgreSQL wire-protocol (v3) server for provider tests.

Speaks what libpq sends: SSL/GSS negotiation (declined), startup with trust authentication,
the simple and extended query protocols, and cancel requests. Replies come from a JSON script:

  {"rules": [{"match": "<regex>", "columns": [["name", oid, table_oid?], ...], "rows": [[value, ...], ...],
              "errors": [{"C": "0A000", "M": "...", "F": "...", "R": "..."}],
              "sleep": seconds}]}

The first rule whose regex matches (re.search) the statement text answers it. "errors" are
answered one per execution before the rows are (so a list of one error fails the first run
only). "sequence" (a list of row lists) answers the Nth execution with its Nth entry and every
later one with the last, for a job whose status moves on between polls. "sleep" keeps the statement running until that many seconds pass or a cancel request
for its backend arrives (then it fails with SQLSTATE 57014). Values are encoded in the format
the client asked for; int2/int4/int8/bool/text/float8 are understood. A column's table OID
(0, no table, when left out) is described with its position as the column number.

Named statements are held per connection as a server holds them: DEALLOCATE drops one (or all),
and a simple query that reads pg_prepared_statements (the pooled session reset) ends with its one
row: how many the connection holds, and null for the statements a PREPARE made (there are none).

Every statement and every cancel request is appended to the log file as one line:
  startup user=<u> database=<d> | parse <sql> | query <sql> | execute <sql> | cancel pid=<n>

Usage: pg_wire_peer.py SCRIPT LOG   (prints "PORT <n>" once listening)
"""
import json
import re
import socket
import socketserver
import struct
import sys
import threading
import time

SCRIPT = json.load(open(sys.argv[1]))
LOG = sys.argv[2]
LOG_LOCK = threading.Lock()
BACKENDS = {}  # pid -> threading.Event set by a cancel request
BACKENDS_LOCK = threading.Lock()
NEXT_PID = [4242]
ERROR_COUNTS = {}  # rule index -> errors already answered
SEQUENCE_COUNTS = {}  # rule index -> executions answered from its "sequence"


def log(line):
    with LOG_LOCK, open(LOG, "a") as f:
        f.write(line.replace("\n", " ") + "\n")


def message(kind, payload=b""):
    return kind + struct.pack("!i", len(payload) + 4) + payload


def cstr(text):
    return text.encode() + b"\0"


def encode(value, oid, binary):
    if value is None:
        return struct.pack("!i", -1)
    if not binary:
        data = (("t" if value else "f") if isinstance(value, bool) else str(value)).encode()
    elif oid == 16:
        data = b"\1" if value else b"\0"
    elif oid == 21:
        data = struct.pack("!h", value)
    elif oid == 23:
        data = struct.pack("!i", value)
    elif oid == 20:
        data = struct.pack("!q", value)
    elif oid == 701:
        data = struct.pack("!d", value)
    else:
        data = str(value).encode()
    return struct.pack("!i", len(data)) + data


def error_response(fields):
    payload = b"S" + cstr(fields.get("S", "ERROR")) + b"V" + cstr(fields.get("S", "ERROR"))
    for key in "CMDHWFLR":
        if key in fields:
            payload += key.encode() + cstr(fields[key])
    return message(b"E", payload + b"\0")


def find_rule(sql):
    for index, rule in enumerate(SCRIPT["rules"]):
        if re.search(rule["match"], sql):
            return index, rule
    return None, None


class Backend(socketserver.BaseRequestHandler):
    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.request.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def send(self, data):
        self.request.sendall(data)

    def handle(self):
        try:
            if not self.startup():
                return
            self.serve()
        except (ConnectionError, OSError):
            pass
        finally:
            with BACKENDS_LOCK:
                BACKENDS.pop(getattr(self, "pid", None), None)

    def startup(self):
        while True:
            length, code = struct.unpack("!ii", self.read(8))
            body = self.read(length - 8)
            if code in (80877103, 80877104):  # SSL or GSS encryption request: declined
                self.send(b"N")
                continue
            if code == 80877102:  # cancel request
                pid, _key = struct.unpack("!ii", body)
                log("cancel pid=%d" % pid)
                with BACKENDS_LOCK:
                    event = BACKENDS.get(pid)
                if event:
                    event.set()
                return False
            parts = body.split(b"\0")
            params = dict(zip(parts[0::2], parts[1::2]))
            log("startup user=%s database=%s" % (params.get(b"user", b"").decode(),
                                                   params.get(b"database", b"").decode()))
            with BACKENDS_LOCK:
                NEXT_PID[0] += 1
                self.pid = NEXT_PID[0]
                self.cancelled = threading.Event()
                BACKENDS[self.pid] = self.cancelled
            out = message(b"R", struct.pack("!i", 0))
            for name, value in (("server_version", SCRIPT.get("server_version", "13.0.0")),
                                ("server_encoding", "UTF8"), ("client_encoding", "UTF8"),
                                ("DateStyle", "ISO, MDY"), ("integer_datetimes", "on"),
                                ("standard_conforming_strings", "on")):
                out += message(b"S", cstr(name) + cstr(value))
            out += message(b"K", struct.pack("!ii", self.pid, 99))
            self.transaction = b"I"
            self.send(out + message(b"Z", self.transaction))
            return True

    def serve(self):
        statements = self.statements = {}
        portals = {}
        failed = False
        while True:
            kind = self.read(1)
            (length,) = struct.unpack("!i", self.read(4))
            body = self.read(length - 4)
            if kind == b"X":
                return
            if kind == b"S":
                failed = False
                self.send(message(b"Z", self.transaction))
                continue
            if kind == b"H":
                continue
            if failed and kind != b"Q":
                continue
            if kind == b"Q":
                self.simple_query(body[:-1].decode())
            elif kind == b"P":
                name, rest = body.split(b"\0", 1)
                sql, rest = rest.split(b"\0", 1)
                statements[name] = sql.decode()
                log("parse " + sql.decode())
                self.send(message(b"1"))
            elif kind == b"B":
                failed = not self.bind(body, statements, portals)
            elif kind == b"D":
                target, name = body[0:1], body[1:-1]
                if target == b"S":
                    self.send(message(b"t", struct.pack("!h", 0)))
                    self.describe(statements.get(name, ""), [0])
                else:
                    sql, formats = portals.get(name, ("", [0]))
                    self.describe(sql, formats)
            elif kind == b"E":
                name = body.split(b"\0", 1)[0]
                sql, formats = portals.get(name, ("", [0]))
                failed = not self.execute(sql, formats)
            elif kind == b"C":
                self.send(message(b"3"))

    def bind(self, body, statements, portals):
        portal, rest = body.split(b"\0", 1)
        statement, rest = rest.split(b"\0", 1)
        (nformats,) = struct.unpack("!h", rest[:2])
        rest = rest[2 + 2 * nformats:]
        (nparams,) = struct.unpack("!h", rest[:2])
        rest = rest[2:]
        for _ in range(nparams):
            (size,) = struct.unpack("!i", rest[:4])
            rest = rest[4 + max(size, 0):]
        (nresults,) = struct.unpack("!h", rest[:2])
        formats = list(struct.unpack("!%dh" % nresults, rest[2:2 + 2 * nresults])) or [0]
        portals[portal] = (statements.get(statement, ""), formats)
        self.send(message(b"2"))
        return True

    def describe(self, sql, formats):
        _, rule = find_rule(sql)
        if not rule or "columns" not in rule:
            self.send(message(b"n"))
            return
        payload = struct.pack("!h", len(rule["columns"]))
        for i, column in enumerate(rule["columns"]):
            name, oid = column[0], column[1]
            table = column[2] if len(column) > 2 else 0
            fmt = formats[i] if len(formats) > 1 else formats[0]
            payload += cstr(name) + struct.pack("!ihihih", table, i + 1 if table else 0, oid, -1, -1, fmt)
        self.send(message(b"T", payload))

    def run(self, sql):
        """Answers the statement's rows or raises an error dict."""
        index, rule = find_rule(sql)
        if rule is None:
            return None, []
        errors = rule.get("errors", [])
        done = ERROR_COUNTS.get(index, 0)
        if done < len(errors):
            ERROR_COUNTS[index] = done + 1
            raise RuntimeError(errors[done])
        if self.cancelled.wait(rule.get("sleep", 0)):
            self.cancelled.clear()
            raise RuntimeError({"C": "57014", "M": "canceling statement due to user request"})
        if "sequence" in rule:
            done = SEQUENCE_COUNTS.get(index, 0)
            SEQUENCE_COUNTS[index] = done + 1
            return rule, rule["sequence"][min(done, len(rule["sequence"]) - 1)]
        return rule, rule.get("rows", [])

    def execute(self, sql, formats):
        log("execute " + sql)
        try:
            rule, rows = self.run(sql)
        except RuntimeError as error:
            self.send(error_response(error.args[0]))
            return False
        out = b""
        if rule and "columns" in rule:
            for row in rows:
                payload = struct.pack("!h", len(row))
                for i, value in enumerate(row):
                    fmt = formats[i] if len(formats) > 1 else formats[0]
                    payload += encode(value, rule["columns"][i][1], fmt == 1)
                out += message(b"D", payload)
            out += message(b"C", cstr("SELECT %d" % len(rows)))
        else:
            out += message(b"C", cstr(rule.get("tag", "OK") if rule else "OK"))
        self.send(out)
        return True

    def simple_query(self, sql):
        log("query " + sql)
        word = sql.strip().split(" ")[0].upper() if sql.strip() else ""
        if word == "":
            out = message(b"I")
        elif word in ("BEGIN", "COMMIT", "ROLLBACK", "DEALLOCATE"):
            self.transaction = b"T" if word == "BEGIN" else b"I"
            if word == "DEALLOCATE":
                self.deallocate(sql)
            out = message(b"C", cstr(sql.strip().upper()))
        else:
            try:
                self.run(sql)
                self.deallocate(sql)
                out = message(b"C", cstr("OK"))
                if "pg_prepared_statements" in sql:
                    out += self.prepared_listing()
            except RuntimeError as error:
                out = error_response(error.args[0])
        self.send(out + message(b"Z", self.transaction))

    def deallocate(self, sql):
        named = [name for name in self.statements if name]
        if "DEALLOCATE ALL" in sql.upper():
            dropped = named
        else:
            words = sql.strip().rstrip(";").split()
            dropped = [words[-1].encode()] if words[0].upper() == "DEALLOCATE" else []
        for name in dropped:
            self.statements.pop(name, None)

    def prepared_listing(self):
        held = str(len([name for name in self.statements if name]))
        columns = struct.pack("!h", 3)
        for name, oid in (("pg_advisory_unlock_all", 2278), ("count", 20), ("string_agg", 25)):
            columns += cstr(name) + struct.pack("!ihihih", 0, 0, oid, -1, -1, 0)
        row = struct.pack("!h", 3) + encode("", 2278, False) + encode(held, 20, False) + encode(None, 25, False)
        return message(b"T", columns) + message(b"D", row) + message(b"C", cstr("SELECT 1"))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", 0), Backend)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
