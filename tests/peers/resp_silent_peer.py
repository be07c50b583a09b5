#!/usr/bin/python3
"""A Redis server that answers a client's connect and never a subscription.

Speaks RESP2 over loopback: PING, DBSIZE, SELECT, AUTH and CLIENT get their ordinary answers,
HELLO is refused (so a client stays on RESP2), and SUBSCRIBE and PSUBSCRIBE are read and left
unanswered for as long as the client waits. Every command is appended to the log file as one
line of its words joined by blanks.

Usage: resp_silent_peer.py LOG   (prints "PORT <n>" once listening)
"""
import socket
import socketserver
import sys
import threading

LOG = sys.argv[1]
LOG_LOCK = threading.Lock()
ANSWERS = {"PING": b"+PONG\r\n", "DBSIZE": b":0\r\n", "HELLO": b"-ERR unknown command 'HELLO'\r\n"}
SILENT = {"SUBSCRIBE", "PSUBSCRIBE"}


def log(words):
    with LOG_LOCK, open(LOG, "a") as f:
        f.write(" ".join(words) + "\n")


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
            if name not in SILENT:
                self.wfile.write(ANSWERS.get(name, b"+OK\r\n"))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
