#!/usr/bin/python3
"""An exact-reply MongoDB server over mockupdb, for the replies the in-memory peer cannot give.

    scripted_reply_peer.py --log FILE (--reply FILE | --hangup)

Answers the handshake (hello, ping, endSessions) as a standalone 5.0 server and every other
command with the one Extended JSON document of --reply, or closes the connection on it (--hangup).
Each command that is not part of the handshake is logged as a line {"db": ..., "cmd": ...} of
relaxed Extended JSON. Prints "PORT <n>" once it listens; runs until its standard input closes.
"""
import argparse
import sys
import threading

from bson import json_util
from mockupdb import MockupDB

HANDSHAKE = {"ping", "endSessions", "buildInfo", "buildinfo"}
HELLO = {"ismaster": True, "isWritablePrimary": True, "helloOk": True, "minWireVersion": 0, "maxWireVersion": 13,
         "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000,
         "logicalSessionTimeoutMinutes": 30, "ok": 1}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--reply")
    parser.add_argument("--hangup", action="store_true")
    options = parser.parse_args()
    reply = None
    if options.reply:
        with open(options.reply, encoding="utf-8") as f:
            reply = json_util.loads(f.read())

    server = MockupDB(port=0, request_timeout=3600)
    port = server.run()
    print(f"PORT {port}", flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), server.stop()), daemon=True).start()

    while True:
        try:
            request = server.receives(timeout=3600)
        except Exception:  # stopped
            return
        name = request.command_name
        if name in ("hello", "ismaster", "isMaster"):  # the driver's handshake and monitoring
            request.reply(HELLO)
            continue
        if name in HANDSHAKE:
            request.reply({"ok": 1})
            continue
        doc = {k: v for k, v in request.doc.items() if k not in ("lsid", "$clusterTime", "$readPreference")}
        with open(options.log, "a", encoding="utf-8") as f:
            f.write(json_util.dumps({"db": request.namespace, "cmd": doc}) + "\n")
        if options.hangup:
            request.hangup()
        else:
            request.reply(reply)


if __name__ == "__main__":
    main()
