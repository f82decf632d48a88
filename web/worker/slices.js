// The streamed and sliced reads: a file's bytes a slice at a time, streamed in order by a reader
// Worker where the core can wait, else each slice read alone.
import { state } from './state.js';
import { readerMain } from './reader.js';

// The source is read a few pieces at a time: one large read costs the browser far less than many
// small ones.
export const kSlice = 4 << 20;
// Slices being read, or read and waiting, at once.
const kSlicesLent = 3;

// An error of the name and message of reason, as a read failed elsewhere.
export const failure = (reason) => Object.assign(new Error(reason.message), { name: reason.name });

// Reads file from its start to its end into a few buffers of a slice each, lent in turn to a
// reader Worker, which writes each into the file of copyTo first where it is given; null where no
// Worker can be made.
function makeStreamedReader(file, copyTo = null) {
  let worker;
  try {
    state.readerAddress ??= URL.createObjectURL(new Blob([`(${readerMain.toString()})()`],
      { type: 'text/javascript' }));
    worker = new Worker(state.readerAddress);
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

// Copies into bytes what slice ({ start, bytes }) holds of file from offset on, tells progress how far
// the reading is, and returns how many bytes it copied.
export function takeFromSlice(slice, file, offset, bytes, progress) {
  const from = offset - slice.start;
  const count = Math.max(0, Math.min(bytes.length, slice.bytes.length - from));
  bytes.set(slice.bytes.subarray(from, from + count));
  progress(offset + count, file.size);
  return count;
}

// The bytes of file, read a slice at a time: in order from a reader Worker where the core can wait
// (streamed, and copied into copyTo where it is given), else each slice alone. progress is told the
// bytes done and the total.
export function makeFileSlices(file, progress, copyTo = null) {
  const reader = new FileReaderSync();
  let current = null;  // { start, bytes }
  let stream = null;
  const holds = (offset) => current !== null && offset >= current.start && offset < current.start + current.bytes.length;
  const startOf = (offset) => offset - (offset % kSlice);
  const take = (offset, bytes) => takeFromSlice(current, file, offset, bytes, progress);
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
