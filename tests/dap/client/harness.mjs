// What the tests share: the programs (from the environment ctest sets), a private runtime folder
// per test (its own monitor socket), scenarios assembled with their line tables, a DebugClient
// whose every incoming message is checked against the protocol, and a raw peer for bytes no
// client would send.
import { DebugClient } from '@vscode/debugadapter-testsupport';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check } from './schema.mjs';

export const programs = {
  adapter: process.env.VEXLO_DAP,
  kessa: process.env.KESSA,
  atomasm: process.env.ATOMASM,
  vexlo: process.env.VEXLO,
};
export const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'fixtures');
export const timeout = 30000; // generous: eight builds may share the machine

// A folder of the test's own: runtime folder (mode 0700, the monitor socket's), profile folder,
// kessa's script (it plays nothing, it only stays for a while).
export function place() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-dap-test-'));
  const run = path.join(dir, 'run');
  fs.mkdirSync(run, { mode: 0o700 });
  fs.mkdirSync(path.join(dir, 'config'));
  fs.writeFileSync(path.join(dir, 'kessa.script'), 'wait 120000\n');
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: run,
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    W16_DISPLAY: 'headless',
    W16_SCRIPT: path.join(dir, 'kessa.script'),
  };
  return { dir, env, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// The fixture's source assembled into the place with its line table; the source is copied
// there too, so a test may change it.
export function assemble(where, name) {
  const source = path.join(where.dir, name);
  fs.copyFileSync(path.join(fixtures, name), source);
  const scenario = source.replace(/\.atoms$/, '.scn');
  execFileSync(programs.atomasm, ['--lines', '-o', scenario, source], { env: where.env });
  return { source: fs.realpathSync(source), scenario };
}

// A DebugClient on vexlo-dap (env runs it without arguments) that checks everything it hears.
export class CheckedClient extends DebugClient {
  constructor(where) {
    super('/usr/bin/env', programs.adapter, 'vexlo', { env: where.env }, Boolean(process.env.DAP_STDERR));
    this.defaultTimeout = timeout;
    this.heard = [];
    this.misfits = [];
  }
  dispatch(body) {
    try {
      const message = JSON.parse(body);
      this.heard.push(message);
      check(message);
    } catch (e) {
      this.misfits.push(e.message);
    }
    super.dispatch(body);
  }
}

// The adapter driven with raw bytes: what it answers, message by message, every one checked.
export class RawPeer {
  constructor(where) {
    this.child = spawn(programs.adapter, [], { env: where.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.buffer = Buffer.alloc(0);
    this.messages = [];
    this.misfits = [];
    this.waiters = [];
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stdout.on('data', (data) => {
      this.buffer = Buffer.concat([this.buffer, data]);
      for (;;) {
        const end = this.buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const length = Number(/Content-Length: (\d+)/.exec(this.buffer.subarray(0, end).toString())[1]);
        if (this.buffer.length < end + 4 + length) return;
        const message = JSON.parse(this.buffer.subarray(end + 4, end + 4 + length).toString());
        this.buffer = this.buffer.subarray(end + 4 + length);
        try {
          check(message);
        } catch (e) {
          this.misfits.push(e.message);
        }
        this.messages.push(message);
        this.waiters = this.waiters.filter((w) => !w());
      }
    });
  }
  write(bytes) {
    this.child.stdin.write(bytes);
  }
  request(seq, command, args) {
    const body = JSON.stringify({ seq, type: 'request', command, arguments: args });
    this.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  }
  // The first message (from `from` on) that fits, waited for; `what` names it in a failure.
  next(fits, from = 0, what = 'such message') {
    return new Promise((resolve, reject) => {
      let at = from; // each message is looked at once: a trace may bring a great many
      const look = () => {
        for (; at < this.messages.length; ++at)
          if (fits(this.messages[at])) {
            resolve(this.messages[at]);
            return true;
          }
        return false;
      };
      if (look()) return;
      const timer = setTimeout(() => reject(new Error(`no ${what} came`)), timeout);
      this.waiters.push(() => (look() ? (clearTimeout(timer), true) : false));
    });
  }
  async close() {
    this.child.stdin.end();
    return this.exit;
  }
}
