// The protocol layer: what vexlo-dap answers an editor that speaks the protocol (the
// protocol's own test client), and what it answers bytes no editor should send. Every message
// it sends is checked against the protocol's declarations as it arrives.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { CheckedClient, RawPeer, assemble, place } from './harness.mjs';

async function withClient(body) {
  const where = place();
  const dc = new CheckedClient(where);
  await dc.start();
  try {
    await body(dc, where);
  } finally {
    await dc.stop();
    where.remove();
  }
  assert.deepEqual(dc.misfits, []);
}

const failure = async (promise) => {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  assert.fail('the request succeeded');
};

test('initialize claims only what the adapter answers', { timeout: 60000 }, () =>
  withClient(async (dc) => {
    const { body } = await dc.initializeRequest({ adapterID: 'vexlo', linesStartAt1: true });
    for (const claim of ['supportsConfigurationDoneRequest', 'supportsFunctionBreakpoints',
      'supportsConditionalBreakpoints', 'supportsTerminateThreadsRequest', 'supportsTerminateRequest'])
      assert.equal(body[claim], true, claim);
    for (const not of ['supportsStepBack', 'supportsSetVariable', 'supportsRestartRequest'])
      assert.notEqual(body[not], true, not);
    // What it claims is answered (no stream is there to end or to stop on).
    await dc.attachRequest({});
    await dc.configurationDoneRequest();
    await dc.send('terminateThreads', { threadIds: [] });
    const fb = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'Dbg_Print' }] });
    assert.equal(fb.body.breakpoints[0].verified, true);
    // What it does not claim is refused with a reason, not dropped.
    assert.match(await failure(dc.send('stepBack', { threadId: 1 })), /does not know the request 'stepBack'/);
  }));

test('breakpoints are verified only where an atom runs, with the reason where not', { timeout: 60000 }, () =>
  withClient(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    await dc.initializeRequest({ adapterID: 'vexlo' });
    await dc.attachRequest({ lineTables: [scenario] });
    const { body } = await dc.setBreakpointsRequest({
      source: { path: source },
      breakpoints: [{ line: 3 }, { line: 7 }, { line: 12 }, { line: 16 }, { line: 7, condition: 'A ==' },
        { line: 7, condition: 'B == "seven"' }],
    });
    const [blank, atom, brace, past, badCondition, condition] = body.breakpoints;
    assert.deepEqual([blank.verified, blank.line], [true, 5]); // moved to the first atom below
    assert.deepEqual([atom.verified, atom.line, atom.source.path], [true, 7, source]);
    assert.deepEqual([brace.verified, brace.line], [true, 13]); // the nested stream's "}"
    assert.equal(past.verified, false);
    assert.match(past.message, /no atom that runs here/);
    assert.equal(badCondition.verified, false);
    assert.match(badCondition.message, /a condition is REGISTER OP VALUE/);
    assert.equal(condition.verified, true);

    const other = await dc.setBreakpointsRequest({ source: { path: `${where.dir}/none.atoms` }, breakpoints: [{ line: 1 }] });
    assert.equal(other.body.breakpoints[0].verified, false);
    assert.match(other.body.breakpoints[0].message, /no line table for this file/);
    const named = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'No_Such_Atom' }, { name: 'reg_add' }] });
    assert.equal(named.body.breakpoints[0].verified, false);
    assert.match(named.body.breakpoints[0].message, /no atom named 'No_Such_Atom'/);
    assert.equal(named.body.breakpoints[1].verified, true); // names in any case, as the dialog lists them
  }));

test('the engine holds 16 line breakpoints: the 17th is refused with the reason', { timeout: 60000 }, () =>
  withClient(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    await dc.initializeRequest({ adapterID: 'vexlo' });
    await dc.attachRequest({ lineTables: [scenario] });
    const lines = Array.from({ length: 17 }, () => ({ line: 5 }));
    const { body } = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: lines });
    assert.equal(body.breakpoints.filter((b) => b.verified).length, 16);
    assert.equal(body.breakpoints[15].verified, true);
    assert.equal(body.breakpoints[16].verified, false);
    assert.match(body.breakpoints[16].message, /at most 16/);
  }));

test('a line table whose source changed after assembly verifies nothing, and says why', { timeout: 60000 }, () =>
  withClient(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    const fs = await import('node:fs');
    fs.appendFileSync(source, '# a line added after atomasm ran\n');
    await dc.initializeRequest({ adapterID: 'vexlo' });
    await dc.attachRequest({ lineTables: [scenario] });
    const { body } = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: 7 }] });
    assert.equal(body.breakpoints[0].verified, false);
    assert.match(body.breakpoints[0].message, /has changed since it was assembled/);
  }));

test('a line table that does not describe its own scenario is refused', { timeout: 60000 }, () =>
  withClient(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    const fs = await import('node:fs');
    // One byte of the stream changed by hand: its fingerprint no longer matches the table's.
    const text = fs.readFileSync(scenario, 'utf8').replace(/^SEND 61 74 00 00 00 29 04/m, 'SEND 61 74 00 00 00 29 05');
    fs.writeFileSync(scenario, text);
    await dc.initializeRequest({ adapterID: 'vexlo' });
    const said = dc.waitForEvent('output');
    await dc.attachRequest({ lineTables: [scenario] });
    assert.match((await said).body.output, /not among the scenario's packets/);
    const { body } = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: 7 }] });
    assert.equal(body.breakpoints[0].verified, false);
  }));

test('one monitor at a time: a second adapter is refused with the reason', { timeout: 60000 }, () =>
  withClient(async (dc, where) => {
    await dc.initializeRequest({ adapterID: 'vexlo' });
    await dc.attachRequest({});
    const second = new CheckedClient(where);
    await second.start();
    await second.initializeRequest({ adapterID: 'vexlo' });
    assert.match(await failure(second.attachRequest({})), /cannot become the monitor: .+/);
    await second.stop();
    assert.deepEqual(second.misfits, []);
  }));

// ---- Bytes no editor should send. Each case is followed by a good request, which must still
// be answered: the adapter reads on behind what it had to drop.

const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
const request = (seq, command, args) => frame(JSON.stringify({ seq, type: 'request', command, arguments: args }));
const maxHeader = 1024;
const maxBody = 16 << 20;
const padded = (size) => {
  // A header section of exactly `size` bytes (before its blank line) holding a good length.
  const body = '{"seq":1,"type":"request","command":"threads"}';
  const head = `Content-Length: ${body.length}\r\nX-Pad: `;
  return `${head}${'p'.repeat(size - head.length)}\r\n\r\n${body}`;
};

const malformed = [
  ['a length that is not a number', 'Content-Length: abc\r\n\r\n', /Content-Length "abc" is not a byte count/],
  ['a negative length', 'Content-Length: -5\r\n\r\n', /is not a byte count/],
  ['a length of ten digits', 'Content-Length: 1000000000\r\n\r\n', /is not a byte count/],
  ['no length at all', 'Content-Type: application/json\r\n\r\n', /without Content-Length/],
  ['a header line without a colon', 'hello there\r\n\r\n', /a header line without ':'/],
  ['a header longer than the limit', `X-Long: ${'x'.repeat(maxHeader + 10)}\r\n`, /header longer than 1024/],
  ['a header section of one byte past the limit', padded(maxHeader + 1), /header longer than 1024/],
  ['a body that is not JSON', frame('hello'), /not JSON/],
  ['a body cut short of its JSON', frame('{"seq": 1, "type": "requ'), /not JSON/],
  ['a JSON body that is not an object', frame('[1, 2, 3]'), /not a JSON object/],
  ['a message that is no request', frame('{"seq": 3, "type": "event", "event": "x"}'), /not a request with a command/],
  ['a request without a command', frame('{"seq": 3, "type": "request"}'), /not a request with a command/],
  ['an unknown command', request(4, 'fly', {}), /does not know the request 'fly'/],
  ['arguments that are not an object', request(5, 'threads', [1]), /arguments are not an object/],
  ['a text where a path goes', request(6, 'setBreakpoints', { source: { path: 5 } }), /'path' must be a text/],
  ['a list that is not a list', request(7, 'setBreakpoints', { source: { path: '/x.atoms' }, breakpoints: 3 }), /'breakpoints' must be a list/],
  ['a line that is not a number', request(8, 'setBreakpoints', { source: { path: '/x.atoms' }, breakpoints: [{ line: 'seven' }] }), /'line' must be a whole number/],
  ['a negative line', request(9, 'setBreakpoints', { source: { path: '/x.atoms' }, breakpoints: [{ line: -1 }] }), /'line' must be a whole number/],
  ['a thread id as text', request(10, 'next', { threadId: '1' }), /'threadId' must be a whole number/],
  ['a missing thread id', request(11, 'continue', {}), /'threadId' is missing/],
  ['a step on a stream that is not stopped', request(12, 'next', { threadId: 99 }), /stream 99 is not stopped/],
  ['an evaluate with no stop', request(13, 'evaluate', { expression: 'A' }), /no stream is stopped/],
  ['variables of no stop', request(14, 'variables', { variablesReference: 1000 }), /no variables have the reference 1000/],
  ['a setting that would reach past its line', request(15, 'launch', { scenario: '/dev/null', settings: { Monitor: '1\r\n[Other]\r\nKey=1' } }), /holds a line break/],
  ['a setting name that is no key', request(16, 'launch', { scenario: '/dev/null', settings: { 'a=b': '1' } }), /is not a WIN.INI key/],
  ['a launch with nothing to play', request(17, 'launch', {}), /needs a "scenario"/],
  ['a seq as text', frame('{"seq": "18", "type": "request", "command": "threads"}'), /'seq' is not a whole number from 0 to 2147483647/],
  ['a seq past what an int holds', frame('{"seq": 2147483648, "type": "request", "command": "disconnect"}'), /'seq' is not a whole number/],
  ['a negative seq', frame('{"seq": -1, "type": "request", "command": "disconnect"}'), /'seq' is not a whole number/],
];

test('the adapter survives a table of malformed inputs, answering each with a reason', { timeout: 60000 }, async () => {
  const where = place();
  const peer = new RawPeer(where);
  try {
    peer.request(1, 'threads', {});
    const early = await peer.next((m) => m.type === 'response');
    assert.equal(early.success, false);
    assert.match(early.message, /the first request must be 'initialize'/);
    peer.request(2, 'initialize', { adapterID: 'vexlo' });
    await peer.next((m) => m.command === 'initialize' && m.success);
    let seq = 100;
    for (const [name, bytes, answer] of malformed) {
      const from = peer.messages.length;
      peer.write(bytes);
      const said = await peer.next((m) => m.type === 'response' && !m.success, from);
      assert.match(said.message, answer, name);
      assert.equal(said.body.error.format, said.message, name);
      peer.request(++seq, 'threads', {});
      const good = await peer.next((m) => m.request_seq === seq, from);
      assert.equal(good.success, true, `${name}: the next request`);
    }
    // The seq's limit from the other side: the largest an int holds names its answer.
    peer.request(2147483647, 'threads', {});
    assert.equal((await peer.next((m) => m.request_seq === 2147483647)).success, true);
    // The header limit from the other side: a section of exactly 1024 bytes is read.
    const from = peer.messages.length;
    peer.write(padded(maxHeader));
    assert.equal((await peer.next((m) => m.type === 'response', from)).success, true);
    assert.deepEqual(peer.misfits, []);
  } finally {
    await peer.close();
    where.remove();
  }
});

test('a body at the size limit is read, one byte more is passed over unread', { timeout: 60000 }, async () => {
  const where = place();
  const peer = new RawPeer(where);
  try {
    peer.request(1, 'initialize', { adapterID: 'vexlo' });
    await peer.next((m) => m.command === 'initialize');
    // At the limit: read whole (and found to be no JSON: it is all spaces and one letter).
    let from = peer.messages.length;
    peer.write(`Content-Length: ${maxBody}\r\n\r\n${' '.repeat(maxBody - 1)}x`);
    assert.match((await peer.next((m) => m.type === 'response', from)).message, /not JSON/);
    // One past it: refused at its header, its bytes passed over, the next request answered.
    from = peer.messages.length;
    peer.write(`Content-Length: ${maxBody + 1}\r\n\r\n${'{'.repeat(maxBody + 1)}`);
    assert.match((await peer.next((m) => m.type === 'response', from)).message, /at most 16777216 are read/);
    peer.request(2, 'threads', {});
    assert.equal((await peer.next((m) => m.request_seq === 2, from)).success, true);
    assert.deepEqual(peer.misfits, []);
  } finally {
    await peer.close();
    where.remove();
  }
});

test('an editor that goes away mid-message ends the adapter, not in a hang', { timeout: 60000 }, async () => {
  const where = place();
  const peer = new RawPeer(where);
  peer.write('Content-Length: 500\r\n\r\n{"seq": 1, "type"');
  const { code } = await peer.close();
  assert.equal(code, 0);
  where.remove();
});

test('an editor that leaves 16 MiB of responses unread ends its session, saying so', { timeout: 60000 }, async () => {
  const where = place();
  const peer = new RawPeer(where);
  let stderr = '';
  peer.child.stderr.on('data', (d) => (stderr += d));
  peer.child.stdin.on('error', () => {}); // the adapter ends while the last requests go
  peer.child.stdout.pause();
  peer.request(1, 'initialize', { adapterID: 'vexlo' });
  // Each refusal names the unknown request twice: about 200 KB a response, never dropped.
  const name = 'x'.repeat(100000);
  for (let seq = 2; seq < 100; ++seq) peer.request(seq, name, {});
  const { code } = await peer.exit;
  assert.equal(code, 1);
  assert.match(stderr, /vexlo-dap: the editor has not read its responses and events \(\d+ bytes wait, at most 16777216 are kept\): the session ends\n/);
  where.remove();
});

// An engine of our own on the monitor socket, speaking the link's frames: a hello, then an end
// record of a stream it never told the start of (as an engine whose notice was lost would).
async function engineSaysEndOnly(where, streamId) {
  const net = await import('node:net');
  const frame = (type, body) => {
    const header = Buffer.alloc(8);
    header.writeUInt32LE(body.length, 0);
    header.writeUInt16LE(type, 4);
    return Buffer.concat([header, body]);
  };
  const hello = Buffer.alloc(12);
  hello.write('KLDR', 0, 'latin1');
  hello.writeUInt16LE(4, 4); // the link's version
  hello.writeUInt16LE(1, 6); // an engine
  hello.writeUInt32LE(process.pid, 8);
  const atom = Buffer.alloc(4 + 136 + 2); // ticket 0, the record, its argument and a zero byte
  const record = 4;
  atom.writeUInt32LE(2, record + 0); // the stream has ended
  atom.writeUInt32LE(140, record + 8); // the argument, in the data area
  atom.writeInt16LE(1, record + 124);
  atom.writeUInt32LE(streamId, record + 132);
  const socket = net.createConnection(path.join(where.env.XDG_RUNTIME_DIR, 'keldra', 'monitor.sock'));
  await new Promise((resolve, reject) => socket.on('connect', resolve).on('error', reject));
  socket.on('data', () => {}); // the monitor's hello and needs
  socket.write(frame(1, hello));
  socket.write(frame(3, atom));
  return socket;
}

test('a stream first heard of at its end starts before it exits', { timeout: 60000 }, () =>
  withClient(async (dc, where) => {
    const seen = [];
    dc.on('thread', (e) => seen.push(e.body));
    await dc.initializeRequest({ adapterID: 'vexlo' });
    await dc.attachRequest({});
    const exited = new Promise((resolve) => dc.on('thread', (e) => e.body.reason === 'exited' && resolve(e.body)));
    const engine = await engineSaysEndOnly(where, 77);
    const { threadId } = await exited;
    assert.deepEqual(seen, [{ reason: 'started', threadId }, { reason: 'exited', threadId }]);
    assert.deepEqual((await dc.threadsRequest()).body.threads, []);
    engine.destroy();
  }));

test('the command line follows the programs\' convention', { timeout: 60000 }, async () => {
  const { spawnSync } = await import('node:child_process');
  const { programs: p } = await import('./harness.mjs');
  const help = spawnSync(p.adapter, ['--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: vexlo-dap \[--port N\]\n/);
  assert.equal(help.stderr, '');
  const version = spawnSync(p.adapter, ['--version'], { encoding: 'utf8' });
  assert.equal(version.status, 0);
  assert.match(version.stdout, /^vexlo-dap \d+\.\d+\.\d+\n$/);
  for (const wrong of [['--bogus'], ['--port', '0'], ['--port', '65536'], ['--port'], ['extra']]) {
    const r = spawnSync(p.adapter, wrong, { encoding: 'utf8' });
    assert.equal(r.status, 2, wrong.join(' '));
    assert.equal(r.stdout, '');
    const lines = r.stderr.split('\n');
    assert.equal(lines.length, 3, r.stderr); // one line, the hint, and the end
    assert.equal(lines[1], "Try 'vexlo-dap --help'.");
  }
});

test('--port serves one editor on 127.0.0.1 only', { timeout: 60000 }, async () => {
  const net = await import('node:net');
  const where = place();
  const port = 20000 + (process.pid % 20000);
  const dc = new CheckedClient(where);
  const { spawn } = await import('node:child_process');
  const { programs: p } = await import('./harness.mjs');
  const server = spawn(p.adapter, ['--port', String(port)], { env: where.env, stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    await new Promise((resolve) => server.stderr.once('data', resolve)); // "waiting on ..."
    // Not on another address of this machine: the listener is bound to the loopback address.
    const addresses = Object.values((await import('node:os')).networkInterfaces()).flat()
      .filter((a) => a.family === 'IPv4' && !a.internal);
    for (const a of addresses) {
      const refused = await new Promise((resolve) => {
        const s = net.connect(port, a.address);
        s.on('connect', () => { s.destroy(); resolve(false); });
        s.on('error', () => resolve(true));
      });
      assert.equal(refused, true, a.address);
    }
    await dc.start(port);
    const { body } = await dc.initializeRequest({ adapterID: 'vexlo' });
    assert.equal(body.supportsConfigurationDoneRequest, true);
    await dc.stop();
  } finally {
    server.kill();
    where.remove();
  }
  assert.deepEqual(dc.misfits, []);
});
