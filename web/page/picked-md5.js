// The picked file's MD5, shown with its size as soon as it is known: worked out on the page's own
// thread (which can read a picked file in every browser) by the core's own MD5, a piece at a time.
// A file of a few MiB has it at once; a larger one in the background, until a new pick or a run
// stops it; a run that reads the file tells it too (see knowMd5).
import { state } from './state.js';
import { kCore } from './runs.js';

// A file up to this size has its MD5 at once: a run waits for it, a few milliseconds.
const kMd5AtOnce = 16 * 1024 * 1024;
// The piece read and hashed at a time: a few milliseconds of the page's thread each.
const kMd5Piece = 4 * 1024 * 1024;

// Whether a and b are the same file: picked again, a file is another File of the same name, size and
// time (a browser may give it without a change event); changed, it has another time.
const sameFile = (a, b) => a === b || (a.name === b.name && a.size === b.size && a.lastModified === b.lastModified);

// The core's exports on this thread, compiled once. It runs nothing here but its MD5: every call it
// could make into the page fails.
function md5Core() {
  if (state.md5Core === null) {
    state.md5Core = (async () => {
      const module = await WebAssembly.compile(Uint8Array.from(atob(kCore), (c) => c.charCodeAt(0)));
      const imports = {};
      for (const wanted of WebAssembly.Module.imports(module)) {
        if (wanted.kind !== 'function') continue;
        imports[wanted.module] = imports[wanted.module] || {};
        imports[wanted.module][wanted.name] = () => { throw new Error(`${wanted.name} is not for the page's thread`); };
      }
      const instance = await WebAssembly.instantiate(module, imports);
      instance.exports._initialize();
      return instance.exports;
    })();
  }
  return state.md5Core;
}

// The picked file's MD5 as the facts say it: ", MD5 …" once known, how far it is while it is worked
// out, and nothing where it is not known (stopped, or not started).
export function pickedMd5Said(file) {
  const known = state.pickedMd5;
  if (!file || known === null || !sameFile(known.file, file)) return '';
  if (known.digest !== null) return `, MD5 ${known.digest}`;
  if (known.stopped) return '';
  return `; MD5 being worked out${file.size > 0 ? ` (${Math.floor((known.done * 100) / file.size)}%)` : ''}`;
}

// What a run learnt of file: its MD5 is digest.
export function knowMd5(file, digest) {
  if (!file || !digest) return;
  state.pickedMd5 = { file, digest: digest.toLowerCase(), done: file.size, stopped: false };
}

// Stops the MD5 under way, if any: a run reads the file itself.
function stopMd5() {
  if (state.pickedMd5 !== null && state.pickedMd5.digest === null) state.pickedMd5.stopped = true;
}

// Before a run of file: a small file's MD5 is waited for, a large one's stopped.
export async function md5BeforeRun(file) {
  const known = state.pickedMd5;
  if (known === null || !sameFile(known.file, file) || known.digest !== null) return;
  if (file.size > kMd5AtOnce) stopMd5();
  else await known.ended;
}

// Reads file a piece at a time into one buffer, used over and over (a byte stream read into a buffer
// of its own), so that a large file's MD5 leaves no piece behind for the garbage collector at each
// read; where the browser has no such stream, a slice at a time. next() gives the next piece, a view
// good until the next call, or null at the end; stop() lets the file go.
function piecesOf(file) {
  let reader = null;
  try {
    reader = file.stream().getReader({ mode: 'byob' });
  } catch {
    reader = null;
  }
  if (reader === null) {
    let at = 0;
    return {
      next: async () => {
        const bytes = at < file.size ? new Uint8Array(await file.slice(at, at + kMd5Piece).arrayBuffer()) : null;
        at += bytes === null ? 0 : bytes.length;
        return bytes === null || bytes.length === 0 ? null : bytes;
      },
      stop: () => {},
    };
  }
  let buffer = new ArrayBuffer(kMd5Piece);
  return {
    next: async () => {
      const { done, value } = await reader.read(new Uint8Array(buffer));
      if (done) return null;
      buffer = value.buffer;
      return value;
    },
    stop: () => { reader.cancel().catch(() => {}); },
  };
}

// Works out file's MD5 (null for none, which stops the last one), calling shown() whenever what
// pickedMd5Said says changes. A file that cannot be read, or a page that cannot compile the core
// here, leaves it unknown.
export async function workOutMd5(file, shown) {
  stopMd5();
  if (!file) {
    state.pickedMd5 = null;
    return;
  }
  if (state.pickedMd5 !== null && sameFile(state.pickedMd5.file, file) && state.pickedMd5.digest !== null) return;
  const known = { file, digest: null, done: 0, stopped: false, ended: null };
  state.pickedMd5 = known;
  let ended = null;
  known.ended = new Promise((resolve) => { ended = resolve; });
  let core = null;
  let md5 = 0;
  let piece = 0;
  const pieces = piecesOf(file);
  try {
    core = await md5Core();
    piece = core.vornbek_alloc(kMd5Piece + 16);
    if (piece === 0) throw new Error('no memory for the MD5');
    md5 = core.vornbek_md5_start();
    if (md5 === 0) throw new Error('no memory for the MD5');
    let shownAt = performance.now();
    for (let bytes = await pieces.next(); bytes !== null; bytes = await pieces.next()) {
      // Another run, of Set or Make mode, reads its own files: a large file's MD5 is not worth the wait.
      if (known.stopped || (state.busy && file.size > kMd5AtOnce)) throw new Error('stopped');
      new Uint8Array(core.memory.buffer, piece, bytes.length).set(bytes);
      core.vornbek_md5_update(md5, piece, bytes.length);
      known.done += bytes.length;
      if (performance.now() - shownAt > 250) {
        shownAt = performance.now();
        shown();
      }
    }
    if (known.done !== file.size) throw new Error('the file changed');
    core.vornbek_md5_end(md5, piece + kMd5Piece);
    md5 = 0;
    const digest = new Uint8Array(core.memory.buffer, piece + kMd5Piece, 16);
    known.digest = [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  } catch {
    known.stopped = true;
  } finally {
    pieces.stop();
    if (md5 !== 0) core.vornbek_md5_end(md5, piece + kMd5Piece);
    if (piece !== 0) core.vornbek_free(piece);
  }
  ended();
  if (state.pickedMd5 === known) shown();
}
