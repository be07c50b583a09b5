#!/usr/bin/env bash
# check-real-client.sh tsql|tedious TDS_PEER: starts the scripted peer and drives it with a real TDS
# client. Exits 77 (skipped) when the client is not installed, except under CI=true, where a
# missing client fails like every other missing tool.
set -euo pipefail
client=$1
peer_bin=$2
here=$(cd "$(dirname "$0")" && pwd)

missing() {
  if [ "${CI:-}" = true ]; then
    echo "check-real-client: $1 is missing (run scripts/install-deps)" >&2
    exit 1
  fi
  echo "check-real-client: $1 is not installed; skipping" >&2
  exit 77
}
case "$client" in
  tsql) command -v tsql >/dev/null || missing "tsql (freetds-bin)" ;;
  tedious)
    command -v node >/dev/null || missing node
    [ -d "$here/node_modules/tedious" ] || missing "tedious (npm ci in tests/peers/tds)"
    ;;
  *) echo "usage: $0 tsql|tedious TDS_PEER" >&2; exit 2 ;;
esac

work=$(mktemp -d)
peer_pid=
cleanup() {
  exec 3>&- || true
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A throw-away CA and a server certificate for localhost / 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=tds peer test CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

encryption=on
[ "$client" = tsql ] && encryption=not_supported
python3 - "$here/types.json" "$work" "$encryption" > "$work/script.json" <<'PY'
import json, sys
types = json.load(open(sys.argv[1]))
work, encryption = sys.argv[2], sys.argv[3]
one = {"columns": [{"name": "one", "type": "int"}], "rows": [[1]]}
print(json.dumps({
    "tls": {"cert": f"{work}/server.pem", "key": f"{work}/server.key"},
    "prelogin": {"encryption": encryption},
    "login": {"user": "qm", "password": "qmpass"},
    "rules": [
        {"match": "SELECT 1", "results": [one]},
        {"match": "SELECT types", "results": [types]},
        {"match": "SELECT @id, @name", "results": [one]},
        {"match": "*"},  # session settings and anything else: a bare completion
    ],
}))
PY

# The peer runs until its stdin closes: this script holds the writing end of a fifo.
mkfifo "$work/stdin"
"$peer_bin" --script "$work/script.json" --transcript "$work/transcript.jsonl" < "$work/stdin" > "$work/peer.out" 2>&1 &
peer_pid=$!
exec 3> "$work/stdin"
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/peer.out" && break
  sleep 0.1
done
port=$(awk '/^PORT / {print $2}' "$work/peer.out")
[ -n "$port" ] || { echo "check-real-client: the peer did not start" >&2; cat "$work/peer.out" >&2; exit 1; }

if [ "$client" = tsql ]; then
  out=$(printf 'SELECT 1\ngo\nexit\n' | TDSVER=7.4 timeout 20 tsql -H 127.0.0.1 -p "$port" -U qm -P qmpass 2>&1 || true)
  echo "$out"
  echo "$out" | grep -Eq '^[[:space:]]*1[[:space:]]*$' || { echo "check-real-client: tsql did not print the row" >&2; exit 1; }
else
  TDS_PEER_PORT=$port TDS_PEER_CA=$work/ca.pem timeout 30 node "$here/check-tedious.mjs"
fi

echo "--- transcript"
cat "$work/transcript.jsonl"
python3 - "$work/transcript.jsonl" "$client" <<'PY'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
login = next(e for e in events if e["event"] == "login")
assert login["user"] == "qm" and login["password_ok"], login
assert login["tds_version"] == "0x74000004", login
assert any(e["event"] == "batch" and e["text"].strip() == ("SELECT 1" if sys.argv[2] == "tsql" else "SELECT types")
           for e in events), "no batch"
if sys.argv[2] == "tedious":
    rpc = next(e for e in events if e["event"] == "rpc")
    values = {p["name"]: p["value"] for p in rpc["params"]}
    assert values.get("@id") == 7 and values.get("@name") == "n\u00e4me", rpc
    assert any(e["event"] == "tls" and e["mode"] == "full" for e in events), "no TLS"
PY
echo "check-real-client: $client passed"
