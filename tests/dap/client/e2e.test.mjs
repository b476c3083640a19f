// A real kessa driven through vexlo-dap: a source breakpoint, three steps, the registers, the
// end of the stream; a nested level in the stack; Skip and Kill; and a replay of a recording,
// which stops at the same atom every time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { CheckedClient, RawPeer, assemble, place, programs } from './harness.mjs';

const quick = { WireDelay: 0, CorruptEvery: 0 };

async function session(body) {
  const where = place();
  const dc = new CheckedClient(where);
  await dc.start();
  try {
    await body(dc, where);
  } catch (e) {
    // What the adapter said up to the failure, for the person who reads the log.
    console.log(dc.heard.slice(-12).map((m) => JSON.stringify(m).slice(0, 300)).join('\n'));
    throw e;
  } finally {
    await dc.stop(); // disconnects, which ends the launched kessa
    where.remove();
  }
  assert.deepEqual(dc.misfits, []);
}

// Launches kessa with breakpoints on the lines and waits for the first stop.
async function launchTo(dc, args, source, lines) {
  await dc.initializeRequest({ adapterID: 'vexlo', linesStartAt1: true });
  const ready = dc.waitForEvent('initialized');
  await dc.launchRequest({ kessa: programs.kessa, ...args });
  await ready;
  const set = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: lines.map((line) => ({ line })) });
  assert.ok(set.body.breakpoints.every((b) => b.verified));
  const stopped = dc.waitForEvent('stopped');
  await dc.configurationDoneRequest();
  return (await stopped).body;
}

// A debug text of the engine, as the console output event that carries it.
function output(dc, text) {
  return new Promise((resolve) => {
    const look = (event) => {
      if (event.body.category === 'console' && event.body.output.includes(text)) {
        dc.removeListener('output', look);
        resolve(event);
      }
    };
    dc.on('output', look);
  });
}

async function top(dc, threadId) {
  const { body } = await dc.stackTraceRequest({ threadId });
  return body.stackFrames;
}

async function registers(dc, frameId) {
  const scopes = (await dc.scopesRequest({ frameId })).body.scopes;
  const named = Object.fromEntries(scopes.map((s) => [s.name, s.variablesReference]));
  const list = async (ref) => Object.fromEntries((await dc.variablesRequest({ variablesReference: ref })).body.variables.map((v) => [v.name, v]));
  return { registers: await list(named.Registers), stream: await list(named.Stream), atom: await list(named.Atom), list };
}

async function step(dc, threadId, command = 'next') {
  const stopped = dc.waitForEvent('stopped');
  await dc.send(command, { threadId });
  return (await stopped).body;
}

test('break on a source line, step three atoms, read the registers, run to the end', { timeout: 120000 }, () =>
  session(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    const stop = await launchTo(dc, { scenario, settings: quick }, source, [7]);
    assert.equal(stop.reason, 'breakpoint');
    assert.equal(stop.description, 'reg_set_text <B> "seven"'); // vexlo's own atom line
    let frames = await top(dc, stop.threadId);
    assert.equal(frames[0].source.path, source);
    assert.equal(frames[0].line, 7);

    const lines = [];
    for (let i = 0; i < 3; ++i) {
      const next = await step(dc, stop.threadId);
      assert.equal(next.reason, 'step');
      lines.push((await top(dc, stop.threadId))[0].line);
    }
    assert.deepEqual(lines, [8, 9, 10]);
    // Inside the nested stream: its opening atom is the frame below, with its own line.
    frames = await top(dc, stop.threadId);
    assert.equal(frames.length, 2);
    assert.equal(frames[1].line, 9);
    assert.match(frames[1].name, /strm_run_nested/i);

    const seen = await registers(dc, frames[0].id);
    assert.equal(seen.registers.A.value, '7 ""');
    assert.equal(seen.registers.B.value, '0 "seven"');
    assert.equal(seen.registers.C.value, '515 ""');
    const b = await seen.list(seen.registers.B.variablesReference);
    assert.equal(b.text.value, '"seven"');
    assert.equal(seen.stream['stream id'].value, '41');
    assert.equal(seen.atom.name.value.toLowerCase(), 'dbg_print');
    assert.equal((await dc.evaluateRequest({ expression: 'C' })).body.result, '515 ""');

    const done = output(dc, 'steps: done');
    await dc.continueRequest({ threadId: stop.threadId });
    await done;
  }));

test('Skip passes over one atom and Kill ends the stream', { timeout: 120000 }, () =>
  session(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    const stop = await launchTo(dc, { scenario, settings: quick }, source, [6]);
    // Skip Reg_Set_Number A, 7: A stays unused at the next atoms.
    const next = await step(dc, stop.threadId, 'skip');
    assert.equal((await top(dc, next.threadId))[0].line, 7);
    assert.equal((await registers(dc, 1)).registers.A.value, '(not used)');
    const exited = dc.waitForEvent('thread');
    await dc.send('kill', { threadId: stop.threadId });
    assert.equal((await exited).body.reason, 'exited');
    assert.deepEqual((await dc.threadsRequest()).body.threads, []);
  }));

test('a replay stops at the same atom every time', { timeout: 180000 }, async () => {
  const where = place();
  try {
    const { source, scenario } = assemble(where, 'steps.atoms');
    const recording = path.join(where.dir, 'steps.pcapng');
    // Record the session once, without a stop.
    {
      const dc = new CheckedClient(where);
      await dc.start();
      await dc.initializeRequest({ adapterID: 'vexlo' });
      const done = output(dc, 'steps: done');
      await dc.launchRequest({ kessa: programs.kessa, scenario, settings: { ...quick, Record: recording } });
      await dc.configurationDoneRequest();
      await done;
      await dc.stop();
      assert.deepEqual(dc.misfits, []);
    }
    assert.ok(fs.statSync(recording).size > 0);
    const stops = [];
    for (let run = 0; run < 3; ++run) {
      const dc = new CheckedClient(where);
      await dc.start();
      const stop = await launchTo(dc, { replay: recording, lineTables: [scenario], settings: { ReplaySpeed: 0 } }, source, [11]);
      const frames = await top(dc, stop.threadId);
      const seen = await registers(dc, frames[0].id);
      stops.push([stop.description, frames[0].line, frames.length, seen.registers.A.value]);
      await dc.stop();
      assert.deepEqual(dc.misfits, []);
    }
    assert.deepEqual(stops[0], ['reg_add <A, 1>', 11, 2, '7 ""']);
    assert.deepEqual(stops[1], stops[0]);
    assert.deepEqual(stops[2], stops[0]);
  } finally {
    where.remove();
  }
});

// ---- The same buttons in vexlo's dialog and through the adapter leave the same log of what
// kessa's engine did (its debug texts, in order): vexlo's saved log against the adapter's
// console output, for the same scenario and breakpoint (the atom Reg_Set_Number, 1/0).

const buttons = { step: 4176, go: 4192, skip: 4208, kill: 4224, trace: 4240 };
const requests = { step: 'next', go: 'continue', skip: 'skip', kill: 'kill', trace: 'stepIn' };

// vexlo on the headless display, single step on, pressing each button once the dialog shows
// the atom it is pressed on; the log is saved as the window closes.
async function vexloLog(where, scenario, presses, last) {
  const { spawn } = await import('node:child_process');
  fs.mkdirSync(path.join(where.dir, 'config', 'w16'), { recursive: true });
  fs.writeFileSync(path.join(where.dir, 'config', 'w16', 'WIN.INI'),
    `[Vexlo]\r\nlogfile=${where.dir}/vexlo.log\r\nBreakProto0=1\r\nBreakAtom0=0\r\n` +
    `[Kessa]\r\nScenario=${scenario}\r\nWireDelay=0\r\nCorruptEvery=0\r\n`);
  let script = 'menu 568\n';
  for (const [atom, button] of presses) script += `await "${atom}" 30000\nclick ${buttons[button]}\n`;
  script += `${last}\nclose\n`;
  fs.writeFileSync(path.join(where.dir, 'vexlo.script'), script);
  const run = (program, name) => new Promise((resolve) => {
    const child = spawn(program, [], { env: { ...where.env, W16_SCRIPT: path.join(where.dir, name) }, stdio: 'ignore' });
    child.on('exit', (code) => resolve(code));
    return child;
  });
  const vexlo = run(programs.vexlo, 'vexlo.script');
  const socket = path.join(where.env.XDG_RUNTIME_DIR, 'keldra', 'monitor.sock');
  for (let i = 0; i < 300 && !fs.existsSync(socket); ++i) await new Promise((r) => setTimeout(r, 50));
  const kessa = spawn(programs.kessa, [], { env: where.env, stdio: 'ignore' });
  assert.equal(await vexlo, 0);
  kessa.kill();
  return fs.readFileSync(path.join(where.dir, 'vexlo.log'), 'latin1').split('\r\n')
    .filter((line) => line && !/^%-+.*-+%$/.test(line)); // the dated marker is vexlo's own
}

async function adapterLog(where, scenario, presses) {
  const dc = new CheckedClient(where);
  await dc.start();
  const said = [];
  dc.on('output', (e) => { if (e.body.category === 'console') said.push(e.body.output.replace(/\r\n$/, '')); });
  try {
    await dc.initializeRequest({ adapterID: 'vexlo' });
    await dc.launchRequest({ kessa: programs.kessa, scenario, settings: quick });
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'Reg_Set_Number' }] });
    let stopped = dc.waitForEvent('stopped');
    const done = output(dc, 'steps: done'); // listened for from the start: it may come early
    await dc.configurationDoneRequest();
    for (const [i, [atom, button]] of presses.entries()) {
      const stop = (await stopped).body;
      assert.ok(stop.description.startsWith(atom), `${stop.description} for ${button}`);
      // Waited for before the press, which may bring it; none after the last press, whose
      // waiter's timer would hold the run until it ran out.
      if (i + 1 < presses.length) stopped = dc.waitForEvent('stopped');
      const ended = button === 'kill' ? dc.waitForEvent('thread') : null;
      await dc.send(requests[button], { threadId: stop.threadId });
      if (ended) await ended;
    }
    if (presses.at(-1)[1] !== 'kill') await done;
  } finally {
    await dc.stop();
  }
  assert.deepEqual(dc.misfits, []);
  return said;
}

const sequences = [
  ['Skip, Step, Trace and Go', [['reg_set_number <A, 7>', 'skip'], ['reg_set_text <B>', 'step'],
    ['reg_set_number <C, 515>', 'trace'], ['strm_run_nested', 'go']], 'await "steps: done" 30000',
  ['steps: start', 'steps: inside', 'Reg A: 3 ""', 'steps: done']],
  ['Step and Kill', [['reg_set_number <A, 7>', 'step'], ['reg_set_text <B>', 'kill']], 'wait 1500',
    ['steps: start']],
];

for (const [name, presses, last, expected] of sequences)
  test(`${name} leave the same log through the adapter as in vexlo's dialog`, { timeout: 120000 }, async () => {
    const where = place();
    try {
      const { scenario } = assemble(where, 'steps.atoms');
      const fromVexlo = await vexloLog(where, scenario, presses, last);
      const fromAdapter = await adapterLog(where, scenario, presses);
      assert.deepEqual(fromVexlo, expected); // what the buttons do, seen in vexlo
      assert.deepEqual(fromAdapter, fromVexlo);
    } finally {
      where.remove();
    }
  });

test('an engine that goes away during a stop ends the stop and its stream', { timeout: 120000 }, () =>
  session(async (dc, where) => {
    const { source, scenario } = assemble(where, 'steps.atoms');
    const started = dc.waitForEvent('process');
    const stop = await launchTo(dc, { scenario, settings: quick }, source, [7]);
    const exited = dc.waitForEvent('thread');
    process.kill((await started).body.systemProcessId, 'SIGKILL');
    assert.deepEqual((await exited).body, { reason: 'exited', threadId: stop.threadId });
    // The stop is over: nothing is stopped, and the adapter still answers.
    assert.match(await dc.stackTraceRequest({ threadId: stop.threadId }).then(() => '', (e) => e.message),
      /is not stopped/);
    assert.deepEqual((await dc.threadsRequest()).body.threads, []);
  }));

// The streams live as the adapter's answers say: started and not exited in the events heard
// before the threads response (one adapter thread writes both, in order).
async function liveThreads(dc) {
  const before = dc.heard.length;
  const listed = (await dc.threadsRequest()).body.threads;
  const live = new Set();
  for (const m of dc.heard.slice(0, before))
    if (m.type === 'event' && m.event === 'thread')
      (m.body.reason === 'started' ? live.add(m.body.threadId) : live.delete(m.body.threadId));
  assert.deepEqual(listed.map((t) => t.id).sort(), [...live].sort());
  return listed;
}

test('every stream is a thread from its start to its end, with the trace off and no breakpoints', { timeout: 120000 }, () =>
  session(async (dc, where) => {
    const { scenario } = assemble(where, 'streams.atoms');
    const seen = [];
    const waiters = [];
    const wait = (reason, count) => new Promise((resolve) => { waiters.push({ reason, count, resolve }); dc.emit('thread-seen'); });
    const settle = () => {
      for (const w of waiters.filter((w) => seen.filter((e) => e.reason === w.reason).length >= w.count)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
    };
    dc.on('thread-seen', settle);
    dc.on('thread', (e) => { seen.push(e.body); settle(); });
    const started = wait('started', 2);
    const launched = dc.waitForEvent('process');
    const second = output(dc, 'streams: second');
    await dc.initializeRequest({ adapterID: 'vexlo', linesStartAt1: true });
    const ready = dc.waitForEvent('initialized');
    // The streams' packets come late, so that the engine knows by then what the adapter needs.
    await dc.launchRequest({ kessa: programs.kessa, scenario, settings: { ...quick, WireDelay: 1500 } });
    await ready;
    await dc.configurationDoneRequest();
    await started;
    await second;
    const both = await liveThreads(dc);
    assert.equal(both.length, 2); // the second waits 5 s before it ends
    const names = both.map((t) => t.name).sort();
    assert.match(names[0], /^pid \d+ stream 2000 \(at 2000 of .*streams\.atoms\)$/);
    assert.match(names[1], /^pid \d+ stream 2050 \(at 2050 of .*streams\.atoms\)$/);
    const [first, last] = [...both].sort((a, b) => a.name.localeCompare(b.name));

    await wait('exited', 1);
    assert.deepEqual(seen.filter((e) => e.reason === 'exited'), [{ reason: 'exited', threadId: last.id }]);
    assert.deepEqual((await liveThreads(dc)).map((t) => t.id), [first.id]);

    // The engine goes away: its streams end with it.
    const gone = wait('exited', 2);
    process.kill((await launched).body.systemProcessId, 'SIGKILL');
    await gone;
    assert.deepEqual(seen.filter((e) => e.reason === 'exited').map((e) => e.threadId), [last.id, first.id]);
    assert.deepEqual(await liveThreads(dc), []);
    assert.equal(seen.filter((e) => e.reason === 'started').length, 2); // each stream once
  }));

// A file that a program makes whole (renamed into place), waited for.
async function appears(file) {
  for (let i = 0; i < 1200 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), `${file} did not appear`);
}

test('a stream already waiting when the adapter attaches is a thread from the attach, and starts before it exits', { timeout: 120000 }, () =>
  session(async (dc, where) => {
    const { scenario } = assemble(where, 'waiting.atoms');
    const shown = path.join(where.dir, 'shown.txt');
    const go = path.join(where.dir, 'go');
    // kessa, on its own, plays the stream into its wait for a reply; the reply comes once the
    // test says so (the Go button sends what it answers).
    fs.writeFileSync(where.env.W16_SCRIPT, `await "Waiting"\nscreen ${shown}\nawait file ${go} 600000\nclick "Go"\nwait 120000\n`);
    const { spawn } = await import('node:child_process');
    const kessa = spawn(programs.kessa, ['--scenario', scenario, '--wire-delay', '0', '--corrupt-every', '0'], { env: where.env, stdio: 'ignore' });
    try {
      await appears(shown); // its window is up: the stream has gone into its wait
      const seen = [];
      dc.on('thread', (e) => seen.push(e.body));
      const started = dc.waitForEvent('thread');
      await dc.initializeRequest({ adapterID: 'vexlo', linesStartAt1: true });
      await dc.attachRequest({ lineTables: [scenario] });
      await dc.configurationDoneRequest();
      const { body } = await started; // no atom of it has run since the attach
      assert.equal(body.reason, 'started');
      const listed = await liveThreads(dc);
      assert.deepEqual(listed.map((t) => t.id), [body.threadId]);
      assert.match(listed[0].name, /^pid \d+ stream 3000 \(at 3000 of .*waiting\.atoms\)$/);

      const exited = dc.waitForEvent('thread');
      fs.writeFileSync(go, '');
      assert.deepEqual((await exited).body, { reason: 'exited', threadId: body.threadId });
      assert.deepEqual(seen, [{ reason: 'started', threadId: body.threadId }, { reason: 'exited', threadId: body.threadId }]);
      assert.deepEqual(await liveThreads(dc), []);
    } finally {
      kessa.kill('SIGKILL');
    }
  }));

// The peak resident size of a process, in bytes.
function peakMemory(pid) {
  return Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'))[1]) * 1024;
}

test('an editor that stops reading stalls neither the adapter nor the engine, and hears what it missed', { timeout: 120000 }, async () => {
  const where = place();
  const peer = new RawPeer(where);
  try {
    const { scenario } = assemble(where, 'flood.atoms');
    const answer = (seq) => peer.next((m) => m.type === 'response' && m.request_seq === seq, 0, `response to ${seq}`);
    peer.request(1, 'initialize', { adapterID: 'vexlo' });
    await answer(1);
    peer.request(2, 'launch', { kessa: programs.kessa, scenario, trace: true, settings: quick });
    await answer(2);
    peer.request(3, 'configurationDone', {});
    await answer(3);
    const started = await peer.next((m) => m.event === 'thread' && m.body.reason === 'started', 0, 'thread start');
    await peer.next((m) => m.event === 'output' && m.body.category === 'stdout', 0, 'trace line'); // the flood runs

    // The editor stops reading (its end of the pipe fills) but goes on asking, for longer than
    // an engine lets a monitor take nothing before it drops it.
    peer.child.stdout.pause();
    peer.request(10, 'threads', {});
    peer.request(11, 'evaluate', { expression: 'A' }); // refused: nothing is stopped
    peer.request(12, 'threads', {});
    await new Promise((r) => setTimeout(r, 8000));
    const from = peer.messages.length;
    peer.child.stdout.resume();

    const responses = await Promise.all([10, 11, 12].map(answer));
    const at = responses.map((r) => peer.messages.indexOf(r));
    assert.deepEqual([...at].sort((a, b) => a - b), at); // in the order asked
    assert.deepEqual(responses.map((r) => r.success), [true, false, true]);
    for (const r of [responses[0], responses[2]])
      assert.deepEqual(r.body.threads.map((t) => t.id), [started.body.threadId]);
    const told = await peer.next((m) => m.event === 'output' && /output events .* were dropped here/.test(m.body.output), from, 'count of dropped texts');
    assert.ok(Number(/(\d+) output events/.exec(told.body.output)[1]) > 0);
    // The engine was answered all along: it never let the adapter go (its stream would have
    // ended for the adapter), and the trace goes on behind the count.
    await peer.next((m) => m.event === 'output' && m.body.category === 'stdout', peer.messages.indexOf(told), 'trace line after the count');
    assert.equal(peer.messages.filter((m) => m.event === 'thread').length, 1);
    const peak = peakMemory(peer.child.pid);
    if (process.env.DAP_FIGURES) console.log(`adapter peak ${peak} bytes, ${told.body.output.trim()}`);
    assert.ok(peak < 64 << 20, `the adapter grew to ${peak} bytes`);
    assert.deepEqual(peer.misfits, []);
    peer.request(13, 'disconnect', { terminateDebuggee: true });
    await answer(13);
  } finally {
    await peer.close();
    where.remove();
  }
});
