// A scripted MongoDB server for the provider suites: the wire protocol of a 5.0 server (OP_QUERY
// hello, then OP_MSG), documents kept in memory and queried with mingo, SCRAM-SHA-256 logins,
// cursors, multi-document transactions whose writes are staged until commit, and a command log.
//
//   node peer.mjs [--port N] [--mode standalone|replset|router] [--user U --password P]
//                 [--log FILE] [--explain FILE] [--seed DB.COLL:COUNT]... [--hostile MODE]
//
// Prints "PORT <n>" on standard output once it listens. --log appends one line per command
// received, {"db": ..., "cmd": ...} in relaxed Extended JSON. --explain gives the reply of every
// explain command (an Extended JSON file). --seed fills DB.COLL with COUNT documents
// {_id: i, n: i, tag: "t<i % 7>"}. --hostile answers every find (and getMore) with a reply a
// hostile server could send, everything else as usual:
//   overlong-body    the body document claims 1000 bytes more than the message holds
//   nested-overlong  a document of the first batch claims more bytes than its parent holds
//   unknown-type     a document of the first batch holds an element of the unknown type 0x42
//   empty-getmore    two documents and a live cursor, then an empty getMore batch that keeps it live
//   no-ok            the reply of every command but the handshake lacks its "ok" field
//   silent           find and listCollections get no reply at all (the connection stays open)
//   silent-find      find gets no reply at all; listCollections and the rest are answered
//   half-reply       a find gets the first 20 bytes of its reply, then nothing more
//   depth-N          the first batch holds {_id: 1, a: {a: ...}}, N documents below its own level
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";

import { BSON, Binary, Double, Int32, Long, ObjectId } from "bson";
import { Aggregator, Query, update as applyModifier } from "mingo";

const OP_REPLY = 1;
const OP_QUERY = 2004;
const OP_MSG = 2013;

const args = { port: 0, mode: "standalone", seed: [] };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, "");
  const value = process.argv[i + 1];
  if (name === "seed") args.seed.push(value);
  else args[name] = value;
}
const explainReply = args.explain
  ? BSON.EJSON.parse(fs.readFileSync(args.explain, "utf8"), { relaxed: false })
  : null;

// ---- the data: database name -> collection name -> {docs, indexes, options}
let databases = new Map();
const cursors = new Map();  // id (decimal text) -> {ns, docs}
const transactions = new Map();  // session id (hex) -> {txnNumber, databases}
let nextCursorId = 1n;
let connectionCount = 0;

const clone = (value) => BSON.deserialize(BSON.serialize({ v: value })).v;
const cloneDatabases = (source) => {
  const copy = new Map();
  for (const [dbName, collections] of source) {
    const dbCopy = new Map();
    for (const [name, c] of collections) {
      dbCopy.set(name, { docs: c.docs.map(clone), indexes: c.indexes.map(clone), options: clone(c.options) });
    }
    copy.set(dbName, dbCopy);
  }
  return copy;
};

function collection(store, db, name, create) {
  if (!store.has(db)) {
    if (!create) return null;
    store.set(db, new Map());
  }
  const colls = store.get(db);
  if (!colls.has(name)) {
    if (!create) return null;
    colls.set(name, { docs: [], indexes: [{ v: 2, key: { _id: 1 }, name: "_id_" }], options: {} });
  }
  return colls.get(name);
}

for (const seed of args.seed) {
  const [ns, count] = seed.split(":");
  const dot = ns.indexOf(".");
  const c = collection(databases, ns.slice(0, dot), ns.slice(dot + 1), true);
  for (let i = 0; i < Number(count); ++i) c.docs.push({ _id: i, n: i, tag: `t${i % 7}` });
}

// ---- replies
class CommandError extends Error {
  constructor(code, codeName, message) {
    super(message);
    this.code = code;
    this.codeName = codeName;
  }
}
const fail = (code, codeName, message) => {
  throw new CommandError(code, codeName, message);
};

function openCursor(ns, docs, firstBatchSize, single) {
  const first = docs.slice(0, firstBatchSize);
  const rest = docs.slice(firstBatchSize);
  let id = 0n;
  if (rest.length > 0 && !single) {
    id = nextCursorId++;
    cursors.set(id.toString(), { ns, docs: rest });
  }
  return { cursor: { firstBatch: first, id: Long.fromBigInt(id), ns }, ok: 1 };
}

function matches(docs, filter) {
  const query = new Query(filter ?? {});
  return docs.filter((d) => query.test(d));
}

function helloReply(cmd, port) {
  const me = `127.0.0.1:${port}`;
  const reply = {
    helloOk: true, ismaster: true, isWritablePrimary: true, maxBsonObjectSize: 16777216,
    maxMessageSizeBytes: 48000000, maxWriteBatchSize: 100000, localTime: new Date(),
    logicalSessionTimeoutMinutes: 30, connectionId: connectionCount, minWireVersion: 0,
    maxWireVersion: 13, readOnly: false,
  };
  if (args.mode === "replset") {
    Object.assign(reply, { setName: "rs0", setVersion: 1, hosts: [me], primary: me, me, secondary: false });
  } else if (args.mode === "router") {
    reply.msg = "isdbgrid";
  }
  if (cmd.saslSupportedMechs && args.user) reply.saslSupportedMechs = ["SCRAM-SHA-256"];
  reply.ok = 1;
  return reply;
}

// ---- SCRAM-SHA-256 (RFC 5802 / 7677), one conversation per connection
function scramStart(conn, payload, options) {
  const text = Buffer.from(payload.buffer).toString("utf8");
  const bare = text.replace(/^n,[^,]*,/, "");
  const fields = Object.fromEntries(bare.split(",").map((kv) => [kv[0], kv.slice(2)]));
  const salt = crypto.randomBytes(28);  // a server's SCRAM-SHA-256 salt length
  const nonce = fields.r + crypto.randomBytes(18).toString("base64");
  const serverFirst = `r=${nonce},s=${salt.toString("base64")},i=4096`;
  conn.scram = { user: fields.n, bare, serverFirst, salt, nonce, skipEmpty: Boolean(options?.skipEmptyExchange) };
  return { conversationId: 1, done: false, payload: new Binary(Buffer.from(serverFirst)), ok: 1 };
}

function scramContinue(conn, payload) {
  const s = conn.scram;
  if (!s) fail(17, "ProtocolError", "No SASL session state found");
  if (s.done) return { conversationId: 1, done: true, payload: new Binary(Buffer.alloc(0)), ok: 1 };
  const text = Buffer.from(payload.buffer).toString("utf8");
  const withoutProof = text.replace(/,p=[^,]*$/, "");
  const proof = Buffer.from(text.match(/,p=([^,]*)$/)?.[1] ?? "", "base64");
  const hmac = (key, data) => crypto.createHmac("sha256", key).update(data).digest();
  const salted = crypto.pbkdf2Sync(args.password, s.salt, 4096, 32, "sha256");
  const clientKey = hmac(salted, "Client Key");
  const storedKey = crypto.createHash("sha256").update(clientKey).digest();
  const authMessage = `${s.bare},${s.serverFirst},${withoutProof}`;
  const signature = hmac(storedKey, authMessage);
  const expected = Buffer.from(clientKey.map((b, i) => b ^ signature[i]));
  if (s.user !== args.user || proof.length !== expected.length || !crypto.timingSafeEqual(proof, expected)) {
    conn.scram = null;
    fail(18, "AuthenticationFailed", "Authentication failed.");
  }
  const serverSignature = hmac(hmac(salted, "Server Key"), authMessage).toString("base64");
  s.done = true;
  conn.authenticated = true;
  return { conversationId: 1, done: s.skipEmpty, payload: new Binary(Buffer.from(`v=${serverSignature}`)), ok: 1 };
}

// ---- commands
function storeFor(cmd) {
  if (cmd.autocommit !== false || !cmd.lsid) return databases;
  const key = Buffer.from(cmd.lsid.id.buffer).toString("hex");
  const txnNumber = BigInt(cmd.txnNumber ?? 0);
  let txn = transactions.get(key);
  if (cmd.startTransaction) {
    txn = { txnNumber, databases: cloneDatabases(databases) };
    transactions.set(key, txn);
  }
  if (!txn || txn.txnNumber !== txnNumber) fail(251, "NoSuchTransaction", "Transaction is not in progress");
  return txn.databases;
}

function endTransaction(cmd, commit) {
  const key = cmd.lsid ? Buffer.from(cmd.lsid.id.buffer).toString("hex") : "";
  const txn = transactions.get(key);
  if (!txn) {
    if (commit) fail(251, "NoSuchTransaction", "Transaction is not in progress");
    return { ok: 1 };
  }
  transactions.delete(key);
  if (commit) databases = txn.databases;
  return { ok: 1 };
}

function upsertDocument(filter, update) {
  const doc = {};
  for (const [k, v] of Object.entries(filter ?? {})) if (!k.startsWith("$") && (typeof v !== "object" || v === null || v instanceof ObjectId)) doc[k] = v;
  const isModifier = Object.keys(update).some((k) => k.startsWith("$"));
  if (isModifier) applyModifier(doc, update);
  else Object.assign(doc, update);
  if (doc._id === undefined) doc._id = new ObjectId();
  return doc;
}

function modify(doc, update) {
  const isModifier = Object.keys(update).some((k) => k.startsWith("$"));
  if (isModifier) return applyModifier(doc, update).length > 0;
  const before = BSON.serialize(doc);
  const id = doc._id;
  for (const k of Object.keys(doc)) delete doc[k];
  Object.assign(doc, { _id: id }, update);
  doc._id = id;
  return !before.equals(BSON.serialize(doc));
}

// A text index is kept the way a server keeps it: its text fields as weights behind _fts/_ftsx.
function storedIndex(index) {
  const text = Object.entries(index.key).filter(([, v]) => v === "text").map(([k]) => k);
  if (text.length === 0) return { v: 2, ...index };
  const key = {};
  let placed = false;
  for (const [k, v] of Object.entries(index.key)) {
    if (v !== "text") key[k] = v;
    else if (!placed) { key._fts = "text"; key._ftsx = new Int32(1); placed = true; }
  }
  const weights = Object.fromEntries(text.map((k) => [k, new Int32(1)]));
  return { v: 2, ...index, key, weights, default_language: "english", language_override: "language", textIndexVersion: new Int32(3) };
}

function sorted(docs, sort) {
  if (!sort || Object.keys(sort).length === 0) return docs;
  return new Aggregator([{ $sort: sort }]).run(docs);
}

function runCommand(conn, cmd, port) {
  const name = Object.keys(cmd)[0];
  const db = cmd.$db ?? "admin";
  if (name === "hello" || name === "isMaster" || name === "ismaster") return helloReply(cmd, port);
  if (name === "saslStart") return scramStart(conn, cmd.payload, cmd.options);
  if (name === "saslContinue") return scramContinue(conn, cmd.payload);
  if (args.user && !conn.authenticated) fail(13, "Unauthorized", `command ${name} requires authentication`);
  if (name === "commitTransaction") return endTransaction(cmd, true);
  if (name === "abortTransaction") return endTransaction(cmd, false);
  const store = storeFor(cmd);
  const coll = (create) => collection(store, db, String(cmd[name]), create);
  switch (name) {
    case "ping": case "endSessions": return { ok: 1 };
    case "buildInfo": case "buildinfo": return { version: "5.0.0", versionArray: [5, 0, 0, 0], ok: 1 };
    case "find": {
      let docs = sorted(matches(coll(false)?.docs ?? [], cmd.filter), cmd.sort);
      docs = docs.slice(Number(cmd.skip ?? 0));
      if (cmd.limit) docs = docs.slice(0, Number(cmd.limit));
      if (cmd.projection && Object.keys(cmd.projection).length) docs = new Query({}).find(docs, cmd.projection).all();
      return openCursor(`${db}.${cmd.find}`, docs.map(clone), Number(cmd.batchSize ?? 101), cmd.singleBatch);
    }
    case "getMore": {
      const cursor = cursors.get(BigInt(cmd.getMore).toString());
      if (!cursor) fail(43, "CursorNotFound", `cursor id ${cmd.getMore} not found`);
      const size = Number(cmd.batchSize ?? cursor.docs.length);
      const batch = cursor.docs.splice(0, size);
      let id = BigInt(cmd.getMore);
      if (cursor.docs.length === 0) {
        cursors.delete(id.toString());
        id = 0n;
      }
      return { cursor: { nextBatch: batch, id: Long.fromBigInt(id), ns: cursor.ns }, ok: 1 };
    }
    case "killCursors": {
      const killed = [];
      for (const id of cmd.cursors ?? []) if (cursors.delete(BigInt(id).toString())) killed.push(id);
      return { cursorsKilled: killed, cursorsNotFound: [], cursorsAlive: [], cursorsUnknown: [], ok: 1 };
    }
    case "aggregate": {
      const pipeline = [...(cmd.pipeline ?? [])];
      const last = pipeline[pipeline.length - 1] ?? {};
      const target = last.$out ?? last.$merge?.into ?? last.$merge;
      if (target !== undefined) pipeline.pop();
      let source = (coll(false)?.docs ?? []).map(clone);
      // A server samples without replacement: at most the documents there are.
      if (pipeline[0]?.$sample) {
        source = source.map((d) => [Math.random(), d]).sort((x, y) => x[0] - y[0]).map(([, d]) => d)
          .slice(0, Number(pipeline.shift().$sample.size));
      }
      const docs = new Aggregator(pipeline).run(source);
      if (target !== undefined) {
        collection(store, db, String(target), true).docs = docs;
        return openCursor(`${db}.${cmd.aggregate}`, [], 0, true);
      }
      return openCursor(`${db}.${cmd.aggregate}`, docs, Number(cmd.cursor?.batchSize ?? 101), false);
    }
    case "count": return { n: new Int32(matches(coll(false)?.docs ?? [], cmd.query).length), ok: 1 };
    case "distinct": {
      const values = [];
      for (const d of matches(coll(false)?.docs ?? [], cmd.query)) {
        const v = d[cmd.key];
        if (v !== undefined && !values.some((x) => BSON.serialize({ x }).equals(BSON.serialize({ x: v })))) values.push(v);
      }
      return { values, ok: 1 };
    }
    case "insert": {
      const c = coll(true);
      for (const d of cmd.documents ?? []) {
        if (d._id === undefined) d._id = new ObjectId();
        c.docs.push(d);
      }
      return { n: new Int32((cmd.documents ?? []).length), ok: 1 };
    }
    case "update": {
      const c = coll(true);
      let n = 0, nModified = 0;
      const upserted = [];
      (cmd.updates ?? []).forEach((u, index) => {
        const found = matches(c.docs, u.q);
        const targets = u.multi ? found : found.slice(0, 1);
        if (targets.length === 0 && u.upsert) {
          const doc = upsertDocument(u.q, u.u);
          c.docs.push(doc);
          upserted.push({ index, _id: doc._id });
          n += 1;
          return;
        }
        n += targets.length;
        for (const d of targets) if (modify(d, u.u)) nModified += 1;
      });
      const reply = { n: new Int32(n), nModified: new Int32(nModified) };
      if (upserted.length) reply.upserted = upserted;
      reply.ok = 1;
      return reply;
    }
    case "delete": {
      const c = coll(false);
      let n = 0;
      for (const del of cmd.deletes ?? []) {
        if (!c) break;
        const found = matches(c.docs, del.q);
        const targets = Number(del.limit) === 1 ? found.slice(0, 1) : found;
        c.docs = c.docs.filter((d) => !targets.includes(d));
        n += targets.length;
      }
      return { n: new Int32(n), ok: 1 };
    }
    case "findAndModify": {
      const c = coll(true);
      const target = sorted(matches(c.docs, cmd.query), cmd.sort)[0];
      if (cmd.remove) {
        if (target) c.docs = c.docs.filter((d) => d !== target);
        return { lastErrorObject: { n: new Int32(target ? 1 : 0) }, value: target ?? null, ok: 1 };
      }
      if (!target) {
        if (!cmd.upsert) return { lastErrorObject: { n: new Int32(0), updatedExisting: false }, value: null, ok: 1 };
        const doc = upsertDocument(cmd.query, cmd.update);
        c.docs.push(doc);
        return { lastErrorObject: { n: new Int32(1), updatedExisting: false, upserted: doc._id }, value: cmd.new ? doc : null, ok: 1 };
      }
      const before = clone(target);
      modify(target, cmd.update);
      return { lastErrorObject: { n: new Int32(1), updatedExisting: true }, value: cmd.new ? target : before, ok: 1 };
    }
    case "drop": {
      if (!coll(false)) fail(26, "NamespaceNotFound", "ns not found");
      store.get(db).delete(String(cmd.drop));
      return { nIndexesWas: new Int32(1), ns: `${db}.${cmd.drop}`, ok: 1 };
    }
    case "create": {
      if (coll(false)) fail(48, "NamespaceExists", `Collection ${db}.${cmd.create} already exists.`);
      const { create, $db, lsid, ...options } = cmd;
      coll(true).options = options;
      return { ok: 1 };
    }
    case "dropDatabase": store.delete(db); return { ok: 1 };
    case "listDatabases": {
      const list = [...store.keys()].map((n) => ({ name: n, sizeOnDisk: new Double(8192), empty: false }));
      return { databases: list, totalSize: new Double(8192 * list.length), ok: 1 };
    }
    case "listCollections": {
      const names = [...(store.get(db)?.keys() ?? [])];
      const docs = names.map((n) => ({ name: n, type: "collection", options: store.get(db).get(n).options, info: { readOnly: false } }));
      return openCursor(`${db}.$cmd.listCollections`, docs, 101, false);
    }
    case "listIndexes": {
      const c = coll(false);
      if (!c) fail(26, "NamespaceNotFound", `ns does not exist: ${db}.${cmd.listIndexes}`);
      return openCursor(`${db}.${cmd.listIndexes}`, c.indexes.map(clone), 101, false);
    }
    case "createIndexes": {
      const c = coll(true);
      const before = c.indexes.length;
      for (const index of cmd.indexes ?? []) {
        if (c.indexes.some((i) => i.name === index.name)) continue;
        c.indexes.push(storedIndex(index));
      }
      return { numIndexesBefore: new Int32(before), numIndexesAfter: new Int32(c.indexes.length), ok: 1 };
    }
    case "dropIndexes": {
      const c = coll(false);
      if (!c) fail(26, "NamespaceNotFound", "ns not found");
      c.indexes = c.indexes.filter((i) => i.name === "_id_" || (cmd.index !== "*" && i.name !== cmd.index &&
        !(typeof cmd.index === "object" && BSON.serialize(i.key).equals(BSON.serialize(cmd.index)))));
      return { nIndexesWas: new Int32(1), ok: 1 };
    }
    case "dbStats": {
      const colls = store.get(db) ?? new Map();
      let objects = 0, size = 0;
      for (const c of colls.values()) for (const d of c.docs) { objects += 1; size += BSON.calculateObjectSize(d); }
      // A 5.0 server reports its sizes as doubles.
      return { db, collections: new Int32(colls.size), views: new Int32(0), objects: new Int32(objects),
        dataSize: new Double(size), storageSize: new Double(size), ok: new Double(1) };
    }
    case "collStats": {
      const c = coll(false);
      if (!c) fail(26, "NamespaceNotFound", `Collection [${db}.${cmd.collStats}] not found.`);
      const size = c.docs.reduce((sum, d) => sum + BSON.calculateObjectSize(d), 0);
      const indexSizes = Object.fromEntries(c.indexes.map((i) => [i.name, new Int32(4096)]));
      return { ns: `${db}.${cmd.collStats}`, size: new Double(size), count: new Int32(c.docs.length),
        nindexes: new Int32(c.indexes.length), indexSizes, capped: Boolean(c.options.capped), ok: 1 };
    }
    case "renameCollection": {
      const [fromDb, ...fromRest] = String(cmd.renameCollection).split(".");
      const [toDb, ...toRest] = String(cmd.to).split(".");
      const source = collection(store, fromDb, fromRest.join("."), false);
      if (!source) fail(26, "NamespaceNotFound", "source namespace does not exist");
      if (collection(store, toDb, toRest.join("."), false) && !cmd.dropTarget) fail(48, "NamespaceExists", "target namespace exists");
      store.get(fromDb).delete(fromRest.join("."));
      if (!store.has(toDb)) store.set(toDb, new Map());
      store.get(toDb).set(toRest.join("."), source);
      return { ok: 1 };
    }
    case "explain": {
      if (explainReply) return explainReply;
      const plan = { stage: "COLLSCAN", direction: "forward" };
      const reply = { queryPlanner: { namespace: db, winningPlan: plan } };
      if (cmd.verbosity === "executionStats") reply.executionStats = { executionStages: { ...plan, nReturned: 0, executionTimeMillisEstimate: 0, docsExamined: 0 } };
      reply.ok = 1;
      return reply;
    }
    default:
      fail(59, "CommandNotFound", `no such command: '${name}'`);
  }
  return { ok: 1 };
}

// ---- hostile replies: the commands that get no reply at all, by mode
const silencedCommands = { silent: ["find", "listCollections"], "silent-find": ["find"] };

// ---- hostile replies: the body document's bytes, or null for an ordinary reply
function patchInt32(doc, marker, delta) {
  const at = doc.indexOf(marker);
  doc.writeInt32LE(doc.readInt32LE(at + marker.length) + delta, at + marker.length);
  return doc;
}

function hostileBody(cmd) {
  const name = Object.keys(cmd)[0];
  if (args.hostile === "empty-getmore") {
    const ns = `${cmd.$db}.${cmd.find ?? cmd.collection}`;
    if (name === "find") return BSON.serialize({ cursor: { firstBatch: [{ _id: 1 }, { _id: 2 }], id: Long.fromNumber(77), ns }, ok: 1 });
    if (name === "getMore") return BSON.serialize({ cursor: { nextBatch: [], id: Long.fromNumber(77), ns }, ok: 1 });
    return null;
  }
  if (args.hostile === "no-ok") {
    if (["hello", "ismaster", "isMaster", "saslStart", "saslContinue", "endSessions"].includes(name)) return null;
    const { ok, ...rest } = runCommand({ authenticated: true }, cmd, server.address().port);
    return BSON.serialize(rest);
  }
  if (name !== "find") return null;
  const ns = `${cmd.$db}.${cmd.find}`;
  switch (args.hostile) {
    case "overlong-body":
      return patchInt32(BSON.serialize({ cursor: { firstBatch: [{ _id: 1 }], id: Long.ZERO, ns }, ok: 1 }), Buffer.alloc(0), 1000);
    case "nested-overlong": {
      // The element "inner" (type 3) of the first document: its length grows past the document.
      const doc = BSON.serialize({ cursor: { firstBatch: [{ _id: 1, inner: { a: 1 } }], id: Long.ZERO, ns }, ok: 1 });
      return patchInt32(doc, Buffer.from("\x03inner\x00", "latin1"), 400);
    }
    case "unknown-type": {
      const doc = BSON.serialize({ cursor: { firstBatch: [{ _id: 1, weird: new Int32(5) }], id: Long.ZERO, ns }, ok: 1 });
      doc[doc.indexOf(Buffer.from("\x10weird\x00", "latin1"))] = 0x42;
      return doc;
    }
    default: {
      const depth = /^depth-(\d+)$/.exec(args.hostile);
      if (!depth) return null;
      let a = {};
      for (let level = 1; level < Number(depth[1]); ++level) a = { a };
      return BSON.serialize({ cursor: { firstBatch: [{ _id: 1, a }], id: Long.ZERO, ns }, ok: 1 });
    }
  }
}

// ---- wire protocol
function frame(requestId, responseTo, opCode, body) {
  const header = Buffer.alloc(16);
  header.writeInt32LE(16 + body.length, 0);
  header.writeInt32LE(requestId, 4);
  header.writeInt32LE(responseTo, 8);
  header.writeInt32LE(opCode, 12);
  return Buffer.concat([header, body]);
}

function readCString(buf, at) {
  const end = buf.indexOf(0, at);
  return [buf.toString("utf8", at, end), end + 1];
}

function parseMessage(opCode, body) {
  if (opCode === OP_QUERY) {
    let [ns, at] = readCString(body, 4);
    at += 8;
    const size = body.readInt32LE(at);
    const cmd = BSON.deserialize(body.subarray(at, at + size));
    cmd.$db ??= ns.replace(/\.\$cmd$/, "");
    return { cmd, legacy: true, moreToCome: false };
  }
  const flags = body.readUInt32LE(0);
  const end = flags & 1 ? body.length - 4 : body.length;
  let at = 4;
  let cmd = null;
  const sequences = {};
  while (at < end) {
    const kind = body[at++];
    const size = body.readInt32LE(at);
    if (kind === 0) {
      cmd = BSON.deserialize(body.subarray(at, at + size));
    } else {
      const [id, docsAt] = readCString(body, at + 4);
      const docs = [];
      for (let p = docsAt; p < at + size;) {
        const n = body.readInt32LE(p);
        docs.push(BSON.deserialize(body.subarray(p, p + n)));
        p += n;
      }
      sequences[id] = docs;
    }
    at += size;
  }
  Object.assign(cmd, sequences);
  return { cmd, legacy: false, moreToCome: (flags & 2) !== 0 };
}

function logCommand(cmd) {
  if (!args.log) return;
  const { $db, lsid, $clusterTime, $readPreference, ...rest } = cmd;
  fs.appendFileSync(args.log, `${BSON.EJSON.stringify({ db: $db ?? "admin", cmd: rest }, { relaxed: true })}\n`);
}

const server = net.createServer((socket) => {
  connectionCount += 1;
  const conn = { authenticated: false, scram: null };
  let pending = Buffer.alloc(0);
  let replyId = 1;
  socket.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 16 && pending.length >= pending.readInt32LE(0)) {
      const length = pending.readInt32LE(0);
      const requestId = pending.readInt32LE(4);
      const opCode = pending.readInt32LE(12);
      const body = pending.subarray(16, length);
      pending = pending.subarray(length);
      const { cmd, legacy, moreToCome } = parseMessage(opCode, body);
      logCommand(cmd);
      let reply;
      try {
        reply = runCommand(conn, cmd, server.address().port);
      } catch (e) {
        if (!(e instanceof CommandError)) console.error(e);
        reply = { ok: 0, errmsg: e.message, code: new Int32(e.code ?? 1), codeName: e.codeName ?? "InternalError" };
      }
      if (moreToCome) continue;
      if ((silencedCommands[args.hostile] ?? []).includes(Object.keys(cmd)[0])) continue;
      const doc = (args.hostile && !legacy ? hostileBody(cmd) : null) ?? BSON.serialize(reply);
      if (args.hostile === "half-reply" && Object.keys(cmd)[0] === "find") {
        socket.write(frame(replyId++, requestId, OP_MSG, Buffer.concat([Buffer.alloc(5), doc])).subarray(0, 20));
        continue;
      }
      if (legacy) {
        const prefix = Buffer.alloc(20);
        prefix.writeInt32LE(8, 0);  // AwaitCapable
        prefix.writeInt32LE(1, 16);  // one document
        socket.write(frame(replyId++, requestId, OP_REPLY, Buffer.concat([prefix, doc])));
      } else {
        socket.write(frame(replyId++, requestId, OP_MSG, Buffer.concat([Buffer.alloc(5), doc])));
      }
    }
  });
  socket.on("error", () => {});
});

server.listen(Number(args.port), "127.0.0.1", () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
