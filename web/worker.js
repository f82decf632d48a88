// The page's Worker: runs the WebAssembly core on the files the user picked. The core's calls are
// synchronous, and so is everything here while it runs: the source is read with FileReaderSync, the
// result is written through a synchronous access handle of the origin-private file system (backed
// by disk), or, where a browser has none, kept in memory. Nothing leaves the Worker but messages to
// the page.
'use strict';

let module = null;         // the compiled core, sent by the page
const kPiece = 2 << 20;    // the size of the core's pieces, and of the memory result's chunks
const kResultPrefix = 'vornbek-result-';

// A failure's reason, kept for the core to ask for by number.
let reasons = [];
function fail(error) {
  reasons.push(error && error.name ? `${error.name}: ${error.message}` : String(error));
  return -reasons.length;
}

// The source is read a few pieces at a time: one large slice costs the browser far less than
// many small ones.
const kReadAhead = 8 << 20;
const kSlicesAhead = 3;
// Where the browser can suspend WebAssembly while a promise settles (JavaScript Promise
// Integration), the next slice is read while the core digests this one.
const canSuspend = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

// The files a run may open as sources, handed out in the order the core opens them; the last one
// stays for any later open. Apply gives one, the source; make gives the original, then the modified.
function makeSources(files) {
  const reader = new FileReaderSync();
  const open = [];
  let next = 0;
  let reported = 0;
  // The slice in hand, { handle, start, bytes }, and those being read after it, { handle, start, promise }.
  let current = null;
  let ahead = [];
  const slice = (handle, start) => open[handle].slice(start, start + kReadAhead);
  const holds = (piece, handle, offset) =>
    piece !== null && piece.handle === handle && offset >= piece.start && offset < piece.start + kReadAhead;
  function take(handle, offset, bytes) {
    const from = offset - current.start;
    const count = Math.max(0, Math.min(bytes.length, current.bytes.length - from));
    bytes.set(current.bytes.subarray(from, from + count));
    const file = open[handle];
    const done = offset + count;
    // The bar moves with the reading, at most a few hundred times a run.
    if (done - reported >= file.size / 200 || done === file.size || done < reported) {
      reported = done;
      postMessage({ type: 'progress', done, total: file.size });
    }
    return count;
  }
  const startOf = (offset) => offset - (offset % kReadAhead);
  return {
    open() {
      if (files.length === 0) return fail(new Error('no file was picked'));
      const file = files[Math.min(next, files.length - 1)];
      next += 1;
      open.push(file);
      return open.length - 1;
    },
    size(handle) { return open[handle].size; },
    close(handle) {
      if (current !== null && current.handle === handle) current = null;
      ahead = ahead.filter((piece) => piece.handle !== handle);
    },
    read(handle, offset, bytes) {
      if (!holds(current, handle, offset)) {
        const start = startOf(offset);
        current = { handle, start, bytes: new Uint8Array(reader.readAsArrayBuffer(slice(handle, start))) };
      }
      return take(handle, offset, bytes);
    },
    // The same, for a core that may wait: returns a promise while a slice is still coming, and
    // keeps the next few slices coming while the core digests this one. bytes is taken by a
    // function, as the core's memory may grow while it waits.
    readSuspending(handle, offset, count, bytesAt) {
      if (holds(current, handle, offset)) return take(handle, offset, bytesAt(count));
      return (async () => {
        const start = startOf(offset);
        while (ahead.length > 0 && !holds(ahead[0], handle, start)) ahead.shift();
        if (ahead.length === 0) ahead.push({ handle, start, promise: slice(handle, start).arrayBuffer() });
        const piece = ahead.shift();
        for (let following = (ahead.length > 0 ? ahead[ahead.length - 1].start : start) + kReadAhead;
          ahead.length < kSlicesAhead && following < open[handle].size; following += kReadAhead) {
          const promise = slice(handle, following).arrayBuffer();
          promise.catch(() => {});  // a failure counts only when the core asks for those bytes
          ahead.push({ handle, start: following, promise });
        }
        current = { handle, start, bytes: new Uint8Array(await piece.promise) };
        return take(handle, offset, bytesAt(count));
      })().catch(fail);
    },
  };
}

// The result in the origin-private file system: a file of its own, written through a synchronous
// access handle; removed unless the run commits it.
async function makeDiskResult() {
  const root = await navigator.storage.getDirectory();
  await removeOldResults(root);
  const name = kResultPrefix + Date.now() + '-' + Math.random().toString(36).slice(2);
  const handle = await root.getFileHandle(name, { create: true });
  const access = await handle.createSyncAccessHandle();
  let closed = false;
  const close = () => { if (!closed) { closed = true; access.close(); } };
  return {
    kind: 'disk',
    write(offset, bytes) {
      const written = access.write(bytes, { at: offset });
      if (written !== bytes.length) throw new Error(`only ${written} of ${bytes.length} bytes were written`);
    },
    read(offset, bytes) { return access.read(bytes, { at: offset }); },
    setLength(length) { access.truncate(length); },
    length() { return access.getSize(); },
    flush() { access.flush(); },
    commit() { access.flush(); close(); },
    async finish(committed) {
      close();
      if (committed) return handle.getFile();
      await root.removeEntry(name).catch(() => {});
      return null;
    },
  };
}

// Results of earlier runs that are no longer offered: older than a day, or this page's previous one.
let previousResult = null;
async function removeOldResults(root) {
  const old = [];
  for await (const [name] of root.entries()) {
    if (!name.startsWith(kResultPrefix)) continue;
    const made = Number(name.slice(kResultPrefix.length).split('-')[0]);
    if (name === previousResult || !(Date.now() - made < 86400e3)) old.push(name);
  }
  for (const name of old) await root.removeEntry(name).catch(() => {});
}

// The result kept by the browser, where the page has no private files: in chunks of a piece, each
// handed to the browser as a Blob once the stream has moved past it, so that the tab holds two
// pieces at most and the browser may page the rest out to disk. What was never written reads as
// zeros.
function makeBrowserResult() {
  const chunks = new Map();  // index -> Uint8Array while written to, Blob once handed over
  let size = 0;
  const zeros = new Uint8Array(kPiece);
  const reader = new FileReaderSync();
  function each(offset, count, visit) {
    for (let done = 0; done < count;) {
      const index = Math.floor((offset + done) / kPiece);
      const start = (offset + done) % kPiece;
      const step = Math.min(kPiece - start, count - done);
      visit(index, start, step, done);
      done += step;
    }
  }
  function open(index) {
    const chunk = chunks.get(index);
    if (chunk instanceof Uint8Array) return chunk;
    const bytes = new Uint8Array(kPiece);
    if (chunk !== undefined) bytes.set(new Uint8Array(reader.readAsArrayBuffer(chunk)));
    chunks.set(index, bytes);
    return bytes;
  }
  function handOver(keep) {
    for (const [index, chunk] of chunks) {
      if (index !== keep && chunk instanceof Uint8Array) chunks.set(index, new Blob([chunk]));
    }
  }
  return {
    kind: 'browser',
    write(offset, bytes) {
      let last = -1;
      each(offset, bytes.length, (index, start, step, done) => {
        open(index).set(bytes.subarray(done, done + step), start);
        last = index;
      });
      handOver(last);
      size = Math.max(size, offset + bytes.length);
    },
    read(offset, bytes) {
      const count = Math.max(0, Math.min(bytes.length, size - offset));
      each(offset, count, (index, start, step, done) => {
        bytes.set(chunks.has(index) ? open(index).subarray(start, start + step) : zeros.subarray(0, step), done);
      });
      return count;
    },
    setLength(length) {
      // Bytes past a shorter length are gone: a later growth reads them as zeros.
      for (const index of [...chunks.keys()]) {
        const start = index * kPiece;
        if (start >= length) chunks.delete(index);
        else if (start + kPiece > length) open(index).fill(0, length - start);
      }
      handOver(-1);
      size = length;
    },
    length() { return size; },
    flush() {},
    commit() { handOver(-1); },
    async finish(committed) {
      if (!committed) return null;
      const parts = [];
      for (let start = 0; start < size; start += kPiece) {
        const chunk = chunks.get(start / kPiece);
        const count = Math.min(kPiece, size - start);
        parts.push(chunk === undefined ? zeros.subarray(0, count) : chunk.slice(0, count));
      }
      return new Blob(parts);
    },
  };
}

// Runs the core's entry (vornbek_run or vornbek_make) once on words, in an instance of its own;
// each line it prints goes to show. Returns what the result became: a File or Blob, or null.
async function runCore(entry, words, files, result, show) {
  reasons = [];
  const sources = makeSources(files);
  let memory = null;
  let created = false;
  let committed = false;
  const bytes = (pointer, count) => new Uint8Array(memory.buffer, pointer, count);
  const text = (pointer, count) => new TextDecoder().decode(bytes(pointer, count));
  // Every call of the core into the page: a thrown error becomes a failure the core reports.
  const guarded = (call) => (...args) => {
    try { return call(...args); } catch (error) { return fail(error); }
  };
  const vornbek = {
    source_open: guarded(() => sources.open()),
    source_size: (handle) => sources.size(handle),
    source_read: canSuspend
      ? new WebAssembly.Suspending(guarded((handle, offset, pointer, count) =>
        sources.readSuspending(handle, offset, count, (length) => bytes(pointer, length))))
      : guarded((handle, offset, pointer, count) => sources.read(handle, offset, bytes(pointer, count))),
    source_close: (handle) => sources.close(handle),
    result_create: guarded(() => {
      if (result === null) throw new Error('this run saves nothing');
      created = true;
      return 0;
    }),
    result_write: guarded((offset, pointer, count) => { result.write(offset, bytes(pointer, count)); return 0; }),
    result_read: guarded((offset, pointer, count) => result.read(offset, bytes(pointer, count))),
    result_set_length: guarded((length) => { result.setLength(length); return 0; }),
    result_length: () => result.length(),
    result_flush: guarded(() => { result.flush(); return 0; }),
    result_commit: guarded(() => { result.commit(); committed = true; return 0; }),
    result_discard: () => { created = false; },
    console_line: (stream, pointer, count) => {
      show({ type: 'line', stream: stream === 1 ? 'out' : 'err', text: text(pointer, count) });
    },
    error_text: (code, pointer, capacity) => {
      const encoded = new TextEncoder().encode(reasons[code - 1] || 'unknown failure');
      bytes(pointer, capacity).set(encoded.subarray(0, capacity));
      return encoded.length;
    },
  };
  // The little of WASI that the C and C++ runtimes ask for: no environment, a clock, and no files.
  const wasi = {
    environ_sizes_get: (countPointer, sizePointer) => {
      new DataView(memory.buffer).setUint32(countPointer, 0, true);
      new DataView(memory.buffer).setUint32(sizePointer, 0, true);
      return 0;
    },
    environ_get: () => 0,
    clock_time_get: (id, precision, timePointer) => {
      const now = BigInt(Math.round((id === 0 ? Date.now() : performance.now()) * 1e6));
      new DataView(memory.buffer).setBigUint64(timePointer, now, true);
      return 0;
    },
    fd_close: () => 8,   // EBADF: there are no files in here
    fd_seek: () => 8,
    fd_write: () => 8,
    proc_exit: (code) => { throw new Error(`the core ended with status ${code}`); },
  };
  const instance = await WebAssembly.instantiate(module, { vornbek, wasi_snapshot_preview1: wasi });
  memory = instance.exports.memory;
  instance.exports._initialize();
  const encoded = words.map((word) => new TextEncoder().encode(word));
  const length = encoded.reduce((sum, word) => sum + word.length + 1, 0);
  const pointer = instance.exports.vornbek_alloc(length);
  let at = 0;
  for (const word of encoded) {
    bytes(pointer + at, word.length).set(word);
    at += word.length;
    bytes(pointer + at, 1)[0] = 0;
    at += 1;
  }
  if (canSuspend) await WebAssembly.promising(instance.exports[entry])(pointer, length);
  else instance.exports[entry](pointer, length);
  return result === null ? null : result.finish(created && committed);
}

async function apply(request) {
  let result = null;
  if (request.save === 'browser' || !(self.navigator && navigator.storage && navigator.storage.getDirectory)) {
    result = makeBrowserResult();
  } else {
    try {
      result = await makeDiskResult();
    } catch (error) {
      // No origin-private file system here (Chromium gives none to a page opened from a file).
      postMessage({ type: 'fallback', reason: `${error.name}: ${error.message}` });
      result = makeBrowserResult();
    }
  }
  const saved = await runCore('vornbek_run', request.words, [request.source], result, postMessage);
  if (saved !== null && result.kind === 'disk') previousResult = saved.name;
  postMessage({ type: 'result', file: saved, kind: result.kind });
}

async function make(request) {
  const lines = {};
  for (const [form, options] of [['posix', []], ['cmd', ['--cmd']]]) {
    const output = [];
    await runCore('vornbek_make', ['vornbek-make', ...options, '--', request.original.name, request.modified.name],
      [request.original, request.modified], null, (line) => output.push(line));
    lines[form] = output.filter((line) => line.stream === 'out').map((line) => line.text).join('\n');
    // What the maker says on standard error, the page shows once.
    if (form === 'posix') for (const line of output) if (line.stream === 'err') postMessage(line);
  }
  postMessage({ type: 'made', posix: lines.posix, cmd: lines.cmd });
}

onmessage = async (event) => {
  const request = event.data;
  try {
    if (request.type === 'module') {
      module = await WebAssembly.compile(request.bytes);
      postMessage({ type: 'ready' });
    } else if (request.type === 'apply') {
      await apply(request);
    } else if (request.type === 'make') {
      await make(request);
    }
  } catch (error) {
    postMessage({ type: 'broken', reason: error && error.name ? `${error.name}: ${error.message}` : String(error) });
  }
  if (request.type !== 'module') postMessage({ type: 'end' });
};
