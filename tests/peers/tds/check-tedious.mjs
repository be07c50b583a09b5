// Logs in to the scripted TDS peer with tedious over TLS (trusting the test CA), runs a batch and
// a parameterised call, and checks every cell of types.json against the script.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Connection, Request, TYPES } from 'tedious';

const here = path.dirname(fileURLToPath(import.meta.url));
const types = JSON.parse(fs.readFileSync(path.join(here, 'types.json'), 'utf8'));
const port = Number(process.env.TDS_PEER_PORT);
const ca = process.env.TDS_PEER_CA;
if (!port || !ca) {
  console.error('set TDS_PEER_PORT and TDS_PEER_CA (tests/peers/tds/check-real-client.sh does)');
  process.exit(2);
}

const connection = new Connection({
  server: 'localhost',
  authentication: { type: 'default', options: { userName: 'qm', password: 'qmpass' } },
  options: {
    port,
    encrypt: true,
    trustServerCertificate: false,
    cryptoCredentialsDetails: { ca: fs.readFileSync(ca) },
    tdsVersion: '7_4',
    connectTimeout: 10000,
    requestTimeout: 10000,
  },
});

function run(kind, sql, params = []) {
  return new Promise((resolve, reject) => {
    const rows = [];
    const request = new Request(sql, (err) => (err ? reject(err) : resolve(rows)));
    for (const [name, type, value] of params) request.addParameter(name, type, value);
    request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
    if (kind === 'batch') connection.execSqlBatch(request);
    else connection.execSql(request);
  });
}

const iso = (d) => d.toISOString();
// How tedious presents each scripted type, next to the scripted text.
function same(type, got, want) {
  if (want === null) return got === null;
  const base = type.replace(/\(.*/, '');
  switch (base) {
    case 'bigint': return String(got) === String(want);
    case 'money': case 'decimal': return Number(got) === Number(want);
    case 'uniqueidentifier': return String(got).toLowerCase() === want.toLowerCase();
    case 'varbinary': return Buffer.from(got).toString('hex') === want;
    case 'date': return iso(got).slice(0, 10) === want;
    case 'time': return iso(got).slice(11, 23) === want.slice(0, 12);
    case 'datetime2': case 'datetime': return iso(got).slice(0, 23) === want.replace(' ', 'T').slice(0, 23);
    case 'datetimeoffset': {
      const m = want.match(/^(\S+) (\S+) ([+-]\d\d:\d\d)$/);
      return iso(got) === new Date(`${m[1]}T${m[2].slice(0, 12)}${m[3]}`).toISOString();
    }
    default: return got === want;
  }
}

function show(v) {
  if (v instanceof Date) return iso(v);
  if (Buffer.isBuffer(v)) return v.toString('hex');
  return JSON.stringify(v);
}

connection.on('connect', async (err) => {
  if (err) {
    console.error('login failed:', err.message);
    process.exit(1);
  }
  try {
    const [row] = await run('batch', 'SELECT types');
    let failures = 0;
    types.columns.forEach((column, i) => {
      const ok = same(column.type, row[i], types.rows[0][i]);
      failures += ok ? 0 : 1;
      console.log(`${column.name} (${column.type}) = ${show(row[i])}${ok ? '' : `  MISMATCH, scripted ${JSON.stringify(types.rows[0][i])}`}`);
    });
    const called = await run('rpc', 'SELECT @id, @name', [['id', TYPES.Int, 7], ['name', TYPES.NVarChar, 'n\u00e4me']]);
    console.log(`parameterised call: ${JSON.stringify(called)}`);
    if (failures || called.length !== 1 || called[0][0] !== 1) process.exit(1);
    connection.close();
  } catch (e) {
    console.error('request failed:', e.message);
    process.exit(1);
  }
});
connection.connect();
