// The page's Worker: runs the WebAssembly core on the files the user picked. The source is read a
// slice at a time (streamed by a reader Worker, where the core can wait for it, else with
// FileReaderSync); the result is written through a synchronous access handle of the
// origin-private file system, backed by disk, or, where the page has none, handed to the browser a
// piece at a time. The core runs in an instance of its own for each run. Nothing leaves the Worker
// but messages to the page.
'use strict';

let module = null;         // the compiled core, sent by the page
const kPiece = 2 << 20;    // the size of the core's pieces, and of a result's chunks the browser keeps
const kResultPrefix = 'vornbek-result-';

// An error in words: its name and message.
const describe = (error) => (error && error.name ? `${error.name}: ${error.message}` : String(error));

// A failure's reason, kept for the core to ask for by number.
let reasons = [];
function fail(error) {
  reasons.push(describe(error));
  return -reasons.length;
}

// True where the page may have an origin-private file system (a page opened from a file may still
// be refused one).
const hasPrivateFiles = () => Boolean(self.navigator && navigator.storage && navigator.storage.getDirectory);

// The source is read a few pieces at a time: one large read costs the browser far less than many
// small ones.
const kSlice = 4 << 20;
// Slices being read, or read and waiting, at once.
const kSlicesLent = 3;
// Where the browser can suspend WebAssembly while a promise settles (JavaScript Promise
// Integration), a reader Worker of its own streams the source into a few buffers that go back and
// forth: the browser reads the next slices while the core digests this one, and no buffer is left
// for the garbage collector.
// The page may say not to (#wait=no), to try what browsers without it do.
let canSuspend = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

// The reader: a Worker of its own that streams a file from its start into the buffers it is lent,
// and hands each back filled, so that the browser reads the next slices while the core digests
// this one. Told to copy the file too, it writes each slice into the copy before it hands it back,
// so that what the core digests is what the copy holds. Runs as the source of a Worker (see
// makeStreamedReader).
function readerMain() {
  const reasonOf = (error) => ({ name: error.name, message: error.message });
  let reader = null;
  let copy = null;     // the copy's synchronous access handle, while it is made
  let copyFailure = null;
  let streamed = 0;
  let filling = Promise.resolve();
  // Fills buffer from the stream, as far as the file goes, and hands it back.
  async function fill(buffer) {
    const start = streamed;
    let got = 0;
    try {
      while (got < buffer.byteLength) {
        const { done, value } = await reader.read(new Uint8Array(buffer, got, buffer.byteLength - got));
        // The stream hands the buffer back as a new object, at the end too.
        if (value !== undefined) buffer = value.buffer;
        if (done) break;
        got += value.byteLength;
      }
      if (copy !== null && got > 0 && copyFailure === null) {
        // A copy that cannot be written does not stop the reading: the core digests the source
        // to its end, as it would have, and learns of the failure when it asks for the copy.
        try {
          const written = copy.write(new Uint8Array(buffer, 0, got), { at: start });
          if (written !== got) throw new Error(`only ${written} of ${got} bytes were written`);
        } catch (error) {
          copyFailure = reasonOf(error);
        }
      }
    } catch (error) {
      postMessage({ type: 'failed', start, reason: reasonOf(error) });
      return;
    }
    streamed += got;
    postMessage({ type: 'slice', start, count: got, buffer }, [buffer]);
  }
  onmessage = (event) => {
    const { file, copyTo, buffer, finish } = event.data;
    if (file !== undefined) {
      reader = file.stream().getReader({ mode: 'byob' });
      if (copyTo) {
        filling = filling.then(async () => { copy = await copyTo.createSyncAccessHandle(); }).catch((error) => {
          copyFailure = reasonOf(error);
        });
      }
    }
    if (finish) {
      // Once the slices lent so far are in: the copy is flushed and let go of.
      filling = filling.then(() => {
        let reason = copyFailure;
        try {
          if (copy !== null) {
            if (reason === null) copy.flush();
            copy.close();
          }
        } catch (error) {
          if (reason === null) reason = reasonOf(error);
        }
        copy = null;
        postMessage({ type: 'finished', reason });
      });
      return;
    }
    // One slice at a time, in order.
    filling = filling.then(() => fill(buffer)).catch((error) => {
      postMessage({ type: 'failed', start: streamed, reason: reasonOf(error) });
    });
  };
}

const failure = (reason) => Object.assign(new Error(reason.message), { name: reason.name });

// The reader's script, as the address every reader Worker of this Worker starts from.
let readerAddress = null;

// Reads file from its start to its end into a few buffers of a slice each, lent in turn to a
// reader Worker, which writes each into the file of copyTo first where it is given; null where no
// Worker can be made.
function makeStreamedReader(file, copyTo = null) {
  let worker;
  try {
    readerAddress ??= URL.createObjectURL(new Blob([`(${readerMain.toString()})()`], { type: 'text/javascript' }));
    worker = new Worker(readerAddress);
  } catch {
    return null;
  }
  const arrived = new Map();  // start -> { count, buffer } or { reason }
  let waiting = null;         // { start, resolve } while the core waits for a slice
  let finished = null;        // resolves with the reader's answer to finish
  let broken = null;          // why the reader stopped, if it did: no slice or answer comes after
  worker.onmessage = (event) => {
    if (event.data.type === 'finished') { finished(event.data.reason); return; }
    arrived.set(event.data.start, event.data);
    if (waiting !== null && arrived.has(waiting.start)) waiting.resolve();
  };
  worker.onerror = (event) => {
    event.preventDefault();
    broken = { name: 'Error', message: `the reader stopped: ${event.message || 'no reason given'}` };
    if (waiting !== null) waiting.resolve();
    if (finished !== null) finished(broken);
  };
  for (let i = 0; i < kSlicesLent; i++) {
    const buffer = new ArrayBuffer(kSlice);
    worker.postMessage(i === 0 ? { file, copyTo, buffer } : { buffer }, [buffer]);
  }
  let expected = 0;    // where the next slice from the stream starts
  let current = null;  // the slice the core reads from now, lent back once it moves on
  return {
    // The slice at start, when it is the next one; null otherwise.
    async next(start) {
      if (start !== expected) return null;
      expected += kSlice;
      if (!arrived.has(start) && broken === null) {
        await new Promise((resolve) => { waiting = { start, resolve }; });
        waiting = null;
      }
      if (!arrived.has(start)) throw failure(broken);
      const slice = arrived.get(start);
      arrived.delete(start);
      if (slice.reason !== undefined) throw failure(slice.reason);
      // The stream reads the file as it was opened and stops at the size it had when picked, so a
      // file that grew meanwhile would look whole: at its end the file is read once more, as the
      // browser reads a file that may have changed, and a change ends the run as a failed read.
      // One that is gone was read whole through the stream, as a native read of an open file is.
      if (start + slice.count >= file.size) {
        await file.slice(0, 1).arrayBuffer().catch((error) => {
          if (error.name !== 'NotFoundError') throw error;
        });
      }
      if (current !== null) worker.postMessage({ buffer: current.buffer }, [current.buffer]);
      current = slice;
      return { start, bytes: new Uint8Array(slice.buffer, 0, slice.count) };
    },
    // Waits until the copy is whole and let go of; then ends the reader.
    async finish() {
      const reason = broken !== null ? broken
        : await new Promise((resolve) => { finished = resolve; worker.postMessage({ finish: true }); });
      worker.terminate();
      if (reason !== null) throw failure(reason);
    },
    cancel() { worker.terminate(); },
  };
}

// The bytes of file, read a slice at a time: in order from a reader Worker where the core can wait
// (streamed, and copied into copyTo where it is given), else each slice alone. progress is told the
// bytes done and the total.
function makeFileSlices(file, progress, copyTo = null) {
  const reader = new FileReaderSync();
  let current = null;  // { start, bytes }
  let stream = null;
  const holds = (offset) => current !== null && offset >= current.start && offset < current.start + current.bytes.length;
  const startOf = (offset) => offset - (offset % kSlice);
  function take(offset, bytes) {
    const from = offset - current.start;
    const count = Math.max(0, Math.min(bytes.length, current.bytes.length - from));
    bytes.set(current.bytes.subarray(from, from + count));
    progress(offset + count, file.size);
    return count;
  }
  return {
    // Reads into bytes now.
    read(offset, bytes) {
      if (offset >= file.size) return 0;
      if (!holds(offset)) {
        const start = startOf(offset);
        current = { start, bytes: new Uint8Array(reader.readAsArrayBuffer(file.slice(start, start + kSlice))) };
      }
      return take(offset, bytes);
    },
    // The same, for a core that may wait: a promise while the bytes are still coming. bytes is
    // taken by a function, as the core's memory may grow while it waits.
    readMayWait(offset, count, bytesAt) {
      if (offset >= file.size) return 0;
      if (holds(offset)) return take(offset, bytesAt(count));
      return (async () => {
        const start = startOf(offset);
        if (stream === null && start === 0 && (file.size > kSlice || copyTo !== null)) stream = makeStreamedReader(file, copyTo);
        const slice = stream === null ? null : await stream.next(start);
        if (slice === null && copyTo !== null) throw new Error('the copy is read in order only');
        // Out of order (the core reads the source in order, but need not): this slice alone.
        current = slice !== null ? slice
          : { start, bytes: new Uint8Array(await file.slice(start, start + kSlice).arrayBuffer()) };
        return take(offset, bytesAt(count));
      })();
    },
    // Waits until the copy is whole: every slice read (see makeStreamedReader).
    finish() { return stream === null ? Promise.resolve() : stream.finish(); },
    close() {
      if (stream !== null) stream.cancel();
      stream = null;
      current = null;
    },
  };
}

// Tells the page how far the reading is, at most a few hundred times a run.
function makeProgress() {
  let reported = 0;
  return (done, total) => {
    if (done - reported >= total / 200 || done === total || done < reported) {
      reported = done;
      postMessage({ type: 'progress', done, total });
    }
  };
}

// The files a run may open as sources, handed out in the order the core opens them; the last one
// stays for any later open. Apply gives one, the source; make gives the original, then the modified.
function makeSources(files, progress) {
  const open = [];  // { file, slices }
  let next = 0;
  return {
    open() {
      if (files.length === 0) return fail(new Error('no file was picked'));
      const file = files[Math.min(next, files.length - 1)];
      next += 1;
      open.push({ file, slices: makeFileSlices(file, progress) });
      return open.length - 1;
    },
    file(handle) { return open[handle].file; },
    size(handle) { return open[handle].file.size; },
    closeAll() { for (const entry of open) entry.slices.close(); },
    close(handle) { open[handle].slices.close(); },
    read(handle, offset, bytes) { return open[handle].slices.read(offset, bytes); },
    readMayWait(handle, offset, count, bytesAt) { return open[handle].slices.readMayWait(offset, count, bytesAt); },
  };
}

// The result in the origin-private file system: a file of its own, written through a synchronous
// access handle; removed unless the run commits it. Where the core can wait, the result may be made
// as a copy of the source (clone), which the reader Worker writes while the core digests it; the
// handle is then taken once the copy is whole. Every call returns a value, or where the core can
// wait, possibly a promise of one.
async function makeDiskResult(progress) {
  const root = await navigator.storage.getDirectory();
  const name = kResultPrefix + Date.now() + '-' + Math.random().toString(36).slice(2);
  const release = await holdLock(name);
  await removeOldResults(root);
  const handle = await root.getFileHandle(name, { create: true });
  let access = canSuspend ? null : await handle.createSyncAccessHandle();
  let copy = null;       // the source's slices while the reader copies it: { slices, size }
  // Calls use with the access handle, once the copy, if any, is whole.
  const withAccess = (use) => {
    if (access !== null && copy === null) return use(access);
    return (async () => {
      if (copy !== null) {
        const made = copy;
        copy = null;
        await made.slices.finish();
      }
      if (access === null) access = await handle.createSyncAccessHandle();
      return use(access);
    })();
  };
  return {
    kind: 'disk',
    clone(file) {
      if (!canSuspend || access !== null || copy !== null) return 0;
      copy = { slices: makeFileSlices(file, progress, handle), size: file.size };
      return 1;
    },
    write(offset, bytesAt, count) {
      return withAccess((file) => {
        const written = file.write(bytesAt(count), { at: offset });
        if (written !== count) throw new Error(`only ${written} of ${count} bytes were written`);
        return 0;
      });
    },
    read(offset, bytesAt, count) {
      if (copy !== null) return copy.slices.readMayWait(offset, count, bytesAt);
      return withAccess((file) => file.read(bytesAt(count), { at: offset }));
    },
    setLength(length) { return withAccess((file) => { file.truncate(length); return 0; }); },
    length() {
      if (copy !== null) return copy.size;
      return access === null ? 0 : access.getSize();
    },
    flush() { return withAccess((file) => { file.flush(); return 0; }); },
    commit() { return withAccess((file) => { file.flush(); return 0; }); },
    async finish(committed) {
      // A copy still being made lets go of the file first, so that it can be removed.
      if (copy !== null) await copy.slices.finish().catch(() => {});
      copy = null;
      if (access !== null) access.close();
      access = null;
      if (committed) {
        offeredLock = release;
        return handle.getFile();
      }
      await root.removeEntry(name).catch(() => {});
      release();
      return null;
    },
  };
}

// A private result file is held under a lock of its name while it is written and while it is
// offered; the browser lets go of the lock when the page goes, however it goes. Returns the
// function that lets go of it.
async function holdLock(name) {
  if (!(navigator.locks && navigator.locks.request)) return () => {};
  return new Promise((granted) => {
    navigator.locks.request(name, () => new Promise((release) => granted(release)));
  });
}

// The lock of the result this page offers now, let go when a new run starts.
let offeredLock = null;

// Removes the result files that no page holds: those offered before, and those of a page that
// closed during its run.
async function removeOldResults(root) {
  if (offeredLock !== null) offeredLock();
  offeredLock = null;
  await removeUnheldResults(root);
}

// Removes the result files that no page holds.
async function removeUnheldResults(root) {
  // The files first, then the locks: a page takes a result's lock before it makes the file, so a
  // file listed here that is still being written is held when the locks are asked for. (The other
  // way round, a run of another page that starts in between would lose its new file.)
  const results = [];
  for await (const [name] of root.entries()) if (name.startsWith(kResultPrefix)) results.push(name);
  const held = new Set();
  if (navigator.locks && navigator.locks.query) {
    const locks = await navigator.locks.query();
    for (const lock of [...locks.held, ...locks.pending]) held.add(lock.name);
  }
  const old = results.filter((name) => {
    if (held.has(name)) return false;
    // Without locks to tell, only what is a day old goes.
    const made = Number(name.slice(kResultPrefix.length).split('-')[0]);
    return navigator.locks || !(Date.now() - made < 86400e3);
  });
  for (const name of old) await root.removeEntry(name).catch(() => {});
}

// The most a result kept by the browser may hold: its pieces are listed one by one.
const kLargestKept = 2 ** 36;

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
    clone() { return 0; },
    write(offset, bytesAt, count) {
      const bytes = bytesAt(count);
      let last = -1;
      each(offset, bytes.length, (index, start, step, done) => {
        open(index).set(bytes.subarray(done, done + step), start);
        last = index;
      });
      handOver(last);
      size = Math.max(size, offset + bytes.length);
      return 0;
    },
    read(offset, bytesAt, wanted) {
      const bytes = bytesAt(wanted);
      const count = Math.max(0, Math.min(bytes.length, size - offset));
      each(offset, count, (index, start, step, done) => {
        bytes.set(chunks.has(index) ? open(index).subarray(start, start + step) : zeros.subarray(0, step), done);
      });
      return count;
    },
    setLength(length) {
      if (length > kLargestKept) throw new Error(`the browser keeps no file of ${length} bytes for a page`);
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
      // A piece never written is the one piece of zeros again, which the browser keeps once.
      const zeroPiece = new Blob([zeros]);
      const parts = [];
      for (let start = 0; start < size; start += kPiece) {
        const chunk = chunks.get(start / kPiece);
        const count = Math.min(kPiece, size - start);
        parts.push((chunk === undefined ? zeroPiece : chunk).slice(0, count));
      }
      return new Blob(parts);
    },
  };
}

// Runs the core's entry (vornbek_run or vornbek_make) once on words, in an instance of its own;
// each line it prints goes to show. Returns what the result became: a File or Blob, or null.
async function runCore(entry, words, files, result, show, progress = makeProgress()) {
  reasons = [];
  const sources = makeSources(files, progress);
  let memory = null;
  let created = false;
  let committed = false;
  const bytes = (pointer, count) => new Uint8Array(memory.buffer, pointer, count);
  const text = (pointer, count) => new TextDecoder().decode(bytes(pointer, count));
  // Every call of the core into the page: a thrown error becomes a failure the core reports.
  const guarded = (call) => (...args) => {
    try { return call(...args); } catch (error) { return fail(error); }
  };
  // A call that may wait: where the core can be suspended, a promise it returns is waited for, and
  // its failure too becomes one the core reports. Elsewhere no call returns a promise.
  const mayWait = (call) => {
    const run = guarded((...args) => {
      const value = call(...args);
      return value instanceof Promise ? value.catch(fail) : value;
    });
    return canSuspend ? new WebAssembly.Suspending(run) : run;
  };
  const vornbek = {
    source_open: guarded(() => sources.open()),
    source_size: (handle) => sources.size(handle),
    source_read: canSuspend
      ? mayWait((handle, offset, pointer, count) =>
        sources.readMayWait(handle, offset, count, (length) => bytes(pointer, length)))
      : guarded((handle, offset, pointer, count) => sources.read(handle, offset, bytes(pointer, count))),
    source_close: (handle) => sources.close(handle),
    result_create: guarded(() => {
      if (result === null) throw new Error('this run saves nothing');
      created = true;
      return 0;
    }),
    result_clone: (handle) => result.clone(sources.file(handle)),
    result_write: mayWait((offset, pointer, count) => result.write(offset, (length) => bytes(pointer, length), count)),
    result_read: mayWait((offset, pointer, count) => result.read(offset, (length) => bytes(pointer, length), count)),
    result_set_length: mayWait((length) => result.setLength(length)),
    result_length: () => result.length(),
    result_flush: mayWait(() => result.flush()),
    result_commit: mayWait(() => {
      const done = () => { committed = true; return 0; };
      const value = result.commit();
      return value instanceof Promise ? value.then(done) : done();
    }),
    result_discard: () => { created = false; },
    console_line: (stream, pointer, count) => {
      show({ type: 'line', stream: stream === 1 ? 'out' : 'err', text: text(pointer, count) });
    },
    error_text: (code, pointer, capacity) => {
      const encoded = new TextEncoder().encode(reasons[-code - 1] || 'unknown failure');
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
  try {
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
  } catch (error) {
    // The core broke off (out of memory, say): nothing it wrote is kept.
    if (result !== null) await result.finish(false);
    throw error;
  } finally {
    sources.closeAll();
  }
  return result === null ? null : result.finish(created && committed);
}

async function apply(request) {
  const progress = makeProgress();
  let result = null;
  if (request.save === 'browser' || !hasPrivateFiles()) {
    result = makeBrowserResult();
  } else {
    try {
      result = await makeDiskResult(progress);
    } catch (error) {
      // No origin-private file system here (Chromium gives none to a page opened from a file).
      postMessage({ type: 'fallback', reason: describe(error) });
      result = makeBrowserResult();
    }
  }
  const saved = await runCore('vornbek_run', request.words, [request.source], result, postMessage, progress);
  postMessage({ type: 'result', file: saved, kind: result.kind });
}

async function make(request) {
  const lines = {};
  const said = new Set();
  for (const [form, options] of [['posix', []], ['cmd', ['--cmd']]]) {
    const output = [];
    await runCore('vornbek_make', ['vornbek-make', ...options, '--', request.original.name, request.modified.name],
      [request.original, request.modified], null, (line) => output.push(line));
    lines[form] = output.filter((line) => line.stream === 'out').map((line) => line.text).join('\n');
    // What the maker says on standard error, the page shows once: a reason both forms give, and
    // what only the cmd.exe form is refused for (a name outside ASCII, say), whose box stays empty.
    for (const line of output) {
      if (line.stream === 'err' && !said.has(line.text)) postMessage(line);
      if (line.stream === 'err') said.add(line.text);
    }
  }
  postMessage({ type: 'made', posix: lines.posix, cmd: lines.cmd });
}

onmessage = async (event) => {
  const request = event.data;
  try {
    if (request.type === 'module') {
      module = await WebAssembly.compile(request.bytes);
      if (request.suspend === false) canSuspend = false;
      postMessage({ type: 'ready' });
      // What a page closed during its run left behind goes as soon as a page opens again, not only
      // at the next run.
      if (hasPrivateFiles()) navigator.storage.getDirectory().then(removeUnheldResults).catch(() => {});
    } else if (request.type === 'apply') {
      await apply(request);
    } else if (request.type === 'make') {
      await make(request);
    }
  } catch (error) {
    postMessage({ type: 'broken', reason: describe(error) });
  }
  if (request.type !== 'module') postMessage({ type: 'end' });
};
