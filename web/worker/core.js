// The core runner: the compiled core, whether it may wait for a promise, the failures it asks for by
// number, and one run of an entry in an instance of its own, with the calls it makes into the page.
import { state } from './state.js';
import { makeWasi } from './wasi.js';
import { makeProgress, makeSources } from './sources.js';
import { makeUnwinder } from './unwind.js';

// An error in words: its name and message.
export const describe = (error) => (error && error.name ? `${error.name}: ${error.message}` : String(error));

// The ways the page gives the core a line (LineForm in src/programs/Programs.h): the text pasted into
// its box, one line of a set, or words already apart, each ended by a NUL.
const kLineForms = { pasted: 0, set: 1, packed: 2 };

// Runs the core's entry once in an instance of its own, on text: UTF-8 bytes, or an array of words,
// which are given as packed words (each in UTF-8, ended by a NUL). The entry is vornbek_run (form
// says how text holds its line, see kLineForms), vornbek_make, or what the page asks: vornbek_read_line
// (in form) or vornbek_read_set. Of the options, files are the picked files the run may open, in
// order, and result the result it writes (null for none); each line the core prints goes to show, and
// so do the bytes it writes to standard output, as { type: 'output', bytes }, and its answer, as
// { type: 'answer', text }. A reason's line carries the reason's code and fields where the core gave
// them, as { code, fields } (see Reason in src/run/Messages.h). page, for vornbek_make, is the page's own text for --html to write:
// { bytes, place } (a Uint8Array without the null of its built-in object, and that null's place).
// keys name the files as the request does ('source', say): where readOnPage is true, the page reads
// them and the core waits for each slice (see page-slices.js), unwinding where the browser cannot
// suspend it (see unwind.js).
// Returns what the result became: a File or Blob, or null.
export async function runCore(entry, text, { files = [], keys = [], readOnPage = false, result = null, show,
  progress = makeProgress(), page = null, form = null }) {
  // A failure's reason, kept for the core to ask for by number.
  const reasons = [];
  const fail = (error) => {
    reasons.push(describe(error));
    return -reasons.length;
  };
  const sources = makeSources(files, progress, fail, readOnPage ? keys : null);
  // How the core waits for a promise: suspended by the browser, unwound by itself, or not at all.
  const unwinder = !state.canSuspend && readOnPage ? makeUnwinder() : null;
  const waits = state.canSuspend || unwinder !== null;
  // The code and fields of the reason whose line comes next, as the core told them.
  let told = null;
  let memory = null;
  let created = false;
  let committed = false;
  const bytes = (pointer, count) => new Uint8Array(memory.buffer, pointer, count);
  // All of the core's memory, one view kept until the memory grows.
  let heap = null;
  const heapBytes = () => (heap !== null && heap.buffer === memory.buffer ? heap : (heap = new Uint8Array(memory.buffer)));
  const textAt = (pointer, count) => new TextDecoder().decode(bytes(pointer, count));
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
    if (state.canSuspend) return new WebAssembly.Suspending(run);
    return unwinder !== null ? unwinder.wrap(run) : run;
  };
  const vornbek = {
    source_open: guarded(() => sources.open()),
    source_size: (handle) => sources.size(handle),
    source_read: waits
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
    // A result that takes its writes at once takes them straight from the core's memory: a line of a
    // million codes makes as many writes, and nothing for the garbage collector.
    result_write: result !== null && typeof result.writeFrom === 'function'
      ? (offset, pointer, count) => {
        try { return result.writeFrom(offset, heapBytes(), pointer, count); } catch (error) { return fail(error); }
      }
      : mayWait((offset, pointer, count) => result.write(offset, (length) => bytes(pointer, length), count)),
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
    output_write: (pointer, count) => {
      show({ type: 'output', bytes: bytes(pointer, count).slice() });
      return 0;
    },
    form_end: () => show({ type: 'form-end' }),
    answer: (pointer, count) => show({ type: 'answer', text: textAt(pointer, count) }),
    reason: (pointer, count) => {
      const [code, ...fields] = textAt(pointer, count).split('\0');
      told = { code, fields };
    },
    console_line: (stream, pointer, count) => {
      const line = { type: 'line', stream: stream === 1 ? 'out' : 'err', text: textAt(pointer, count) };
      if (line.stream === 'err' && told !== null) line.reason = told;
      if (line.stream === 'err') told = null;
      show(line);
    },
    error_text: (code, pointer, capacity) => {
      const encoded = new TextEncoder().encode(reasons[-code - 1] || 'unknown failure');
      bytes(pointer, capacity).set(encoded.subarray(0, capacity));
      return encoded.length;
    },
  };
  try {
    const instance = await WebAssembly.instantiate(state.module, {
      vornbek, wasi_snapshot_preview1: makeWasi(() => memory),
    });
    memory = instance.exports.memory;
    instance.exports._initialize();
    if (unwinder !== null) unwinder.start(instance.exports, instance.exports.vornbek_alloc);
    // A line's text comes from the page as it is, in one buffer (a million codes as strings would
    // cost several times their text); words are encoded here.
    const encoded = text instanceof Uint8Array ? text
      : new TextEncoder().encode(text.map((word) => `${word}\0`).join(''));
    const length = encoded.length;
    const pointer = instance.exports.vornbek_alloc(length);
    if (pointer === 0) throw new Error('no memory for the line');
    bytes(pointer, length).set(encoded);
    // The page's buffer, given to this Worker, goes now that the core has the text: a long line's
    // text is then held once while it runs.
    if (text instanceof Uint8Array && typeof text.buffer.transfer === 'function') text.buffer.transfer(0);
    let more = form !== null ? [kLineForms[form]] : [];
    if (entry === 'vornbek_make') {
      more = [0, 0, 0];
      if (page !== null) {
        const pagePointer = instance.exports.vornbek_alloc(page.bytes.length);
        if (pagePointer === 0) throw new Error('no memory for the page to write');
        bytes(pagePointer, page.bytes.length).set(page.bytes);
        more = [pagePointer, page.bytes.length, page.place];
      }
    }
    let status;
    if (state.canSuspend) status = await WebAssembly.promising(instance.exports[entry])(pointer, length, ...more);
    else if (unwinder !== null) status = await unwinder.call(instance.exports[entry], pointer, length, ...more);
    else status = instance.exports[entry](pointer, length, ...more);
    // A line the core does not read as the page said it would: the page's question and its run differ.
    if (entry === 'vornbek_run' && status < 0) throw new Error('the core read the line otherwise than the page did');
  } catch (error) {
    // The core broke off (out of memory, say): nothing it wrote is kept.
    if (result !== null) await result.finish(false);
    throw error;
  } finally {
    sources.closeAll();
  }
  return result === null ? null : result.finish(created && committed);
}
