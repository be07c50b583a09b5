#!/usr/bin/python3
"""A Redis server whose answers to chosen commands are scripted bytes, for hostile replies.

Speaks RESP2 over loopback. The script (a JSON file) maps an upper-case command name to a list
of answers, used one per call in order (the last one again once the list is used up). An answer
is {"bytes": "<Base64 of what to send>", "then": "answer" | "stall" | "close" | "drip"}: after
sending, the connection goes on answering, stops answering and reading until the client leaves, or
is closed; "drip" sends the bytes one at a time, 50 ms apart, and then goes on answering.
Commands without a script get the ordinary answers of a connect: PING, DBSIZE, SELECT, AUTH;
HELLO is refused (so a client stays on RESP2) and any other command answers +OK. Every command is
appended to the log file as one line of its words joined by blanks.

Usage: resp_scripted_peer.py SCRIPT LOG   (prints "PORT <n>" once listening)
"""
import base64
import json
import socketserver
import sys
import threading
import time

SCRIPT_PATH, LOG = sys.argv[1], sys.argv[2]
with open(SCRIPT_PATH) as f:
    SCRIPT = json.load(f)
LOCK = threading.Lock()
CALLS = {}
ANSWERS = {"PING": b"+PONG\r\n", "DBSIZE": b":0\r\n", "HELLO": b"-ERR unknown command 'HELLO'\r\n"}


def log(words):
    with LOCK, open(LOG, "a") as f:
        f.write(" ".join(words) + "\n")


def scripted(name):
    steps = SCRIPT.get(name)
    if not steps:
        return None
    with LOCK:
        index = CALLS.get(name, 0)
        CALLS[name] = index + 1
    step = steps[min(index, len(steps) - 1)]
    return base64.b64decode(step["bytes"]), step.get("then", "answer")


class Handler(socketserver.StreamRequestHandler):
    def read_command(self):
        header = self.rfile.readline()
        if not header.startswith(b"*"):
            return None
        words = []
        for _ in range(int(header[1:])):
            length = int(self.rfile.readline()[1:])
            words.append(self.rfile.read(length + 2)[:-2].decode("utf-8", "replace"))
        return words

    def handle(self):
        while True:
            try:
                words = self.read_command()
            except (OSError, ValueError):
                return
            if not words:
                return
            log(words)
            name = words[0].upper()
            answer = scripted(name)
            if answer is None:
                self.wfile.write(ANSWERS.get(name, b"+OK\r\n"))
                continue
            data, then = answer
            if then == "drip":
                try:
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(0.05)
                except OSError:
                    return
                continue
            self.wfile.write(data)
            self.wfile.flush()
            if then == "close":
                return
            if then == "stall":
                # Hold the connection without a word until the client leaves.
                while self.rfile.read(1):
                    pass
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
