"""A client of the quillmere executable's JSON-lines transport, for the benchmarks.

Replies are matched by the raw prefix '{"id":N,' so that a timed call never waits for Python to
parse a large answer; the caller parses what it checks after the clock has stopped.
"""

import json
import os
import subprocess
import time


class CommandFailed(Exception):
    pass


class Session:
    def __init__(self, exe, data_home, stderr=subprocess.DEVNULL):
        env = dict(os.environ, HOME=data_home, XDG_DATA_HOME=os.path.join(data_home, "data"))
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=1 << 20,
                                     stderr=stderr, env=env)
        self.out = self.proc.stdout
        self.next_id = 1
        self.next_channel = 1

    def send(self, cmd, args):
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args}, separators=(",", ":"))
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return request_id

    def wait_raw(self, request_id, on_channel=None):
        """Reads lines until the reply of request_id; returns its raw line."""
        prefix = b'{"id":%d,' % request_id
        while True:
            line = self.out.readline()
            if not line:
                raise CommandFailed("quillmere closed its output (exit %s)" % self.proc.poll())
            if line.startswith(prefix):
                return line
            if on_channel is not None and line.startswith(b'{"channel":'):
                on_channel(line)

    @staticmethod
    def answer(raw):
        reply = json.loads(raw)
        if "err" in reply:
            raise CommandFailed(json.dumps(reply["err"]))
        return reply["ok"]

    def call(self, cmd, args):
        return self.answer(self.wait_raw(self.send(cmd, args)))

    def connect(self, db_type, config):
        """Saves a connection named "bench" of `db_type` with `config`, opens it, answers its id."""
        created = self.call("connections_create", {"data": {"name": "bench", "type": db_type, "config": config}})
        self.call("connections_connect", {"id": created["id"]})
        return created["id"]

    def timed_call(self, cmd, args, on_channel=None):
        """(seconds from the request to the last byte of the reply, raw reply)."""
        start = time.perf_counter()
        raw = self.wait_raw(self.send(cmd, args), on_channel)
        return time.perf_counter() - start, raw

    def channel_reference(self):
        reference = "__CHANNEL__:%d" % self.next_channel
        self.next_channel += 1
        return reference

    def status_kib(self, field):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        """The process's CPU time so far, user and system, all its threads."""
        with open("/proc/%d/stat" % self.proc.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def reset_peak_rss(self):
        """Starts the peak over from the current RSS (start-up's Argon2id alone takes 19 MiB)."""
        with open("/proc/%d/clear_refs" % self.proc.pid, "w") as refs:
            refs.write("5")
        return self.status_kib("VmRSS")

    def peak_rss_kib(self):
        return self.status_kib("VmHWM")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def server_config(host, port, database, user, password, ca):
    """A server connection's config: password login, TLS with the server's certificate checked."""
    return {"host": host, "port": port, "database": database,
            "auth": {"type": "password", "username": user, "password": password},
            "ssl": {"mode": "verify-full", "caCert": ca}}
