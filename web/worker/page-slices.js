// The slices of a picked file that the page reads: where the Worker cannot read a File (WebKit's, of
// a page opened from a file, reads no Blob at all), the page reads each slice on its own thread and
// moves it here, not copied, a few slices ahead of the core.
import { state } from './state.js';
import { failure, kSlice, takeFromSlice } from './slices.js';

// Slices asked of the page at once: the one the core reads and the next ones, which the page reads
// meanwhile.
const kSlicesAhead = 3;

// Can this Worker read a Blob? One byte of its own, read once when the core arrives.
export function workerReadsBlobs() {
  try {
    return new FileReaderSync().readAsArrayBuffer(new Blob([new Uint8Array(1)])).byteLength === 1;
  } catch {
    return false;
  }
}

// A slice the page read, or why it could not: handed to the read that waits for it.
export function sliceArrived(message) {
  const asked = state.askedSlices.get(`${message.key}:${message.start}`);
  if (asked !== undefined) asked.arrived(message);
}

// The bytes of file, which the run knows as the request's key ('source', 'original', 'modified'),
// read by the page a slice at a time; progress is told the bytes done and the total. The core must
// be able to wait (see core.js): every read not in the slice at hand returns a promise.
export function makePageSlices(key, file, progress) {
  const pending = new Map();  // start -> promise of { start, bytes }, asked for and not yet taken
  let current = null;         // { start, bytes }
  const holds = (offset) => current !== null && offset >= current.start && offset < current.start + current.bytes.length;
  function ask(start) {
    const id = `${key}:${start}`;
    const slice = new Promise((resolve, reject) => {
      state.askedSlices.set(id, {
        arrived(message) {
          state.askedSlices.delete(id);
          if (message.reason !== undefined) reject(failure(message.reason));
          else resolve({ start, bytes: new Uint8Array(message.buffer) });
        },
      });
    });
    // A slice asked for ahead and never taken must not end the run as an unhandled failure.
    slice.catch(() => {});
    pending.set(start, slice);
    postMessage({ type: 'read', key, start, count: Math.min(kSlice, file.size - start) });
  }
  const take = (offset, bytes) => takeFromSlice(current, file, offset, bytes, progress);
  return {
    read() { throw new Error('the page reads this file, and the core cannot wait for it'); },
    readMayWait(offset, count, bytesAt) {
      if (offset >= file.size) return 0;
      if (holds(offset)) return take(offset, bytesAt(count));
      return (async () => {
        const start = offset - (offset % kSlice);
        // Slices asked for behind this one are let go: the core reads on from here.
        for (const behind of pending.keys()) if (behind < start) pending.delete(behind);
        for (let ahead = start; ahead < file.size && ahead < start + kSlicesAhead * kSlice; ahead += kSlice) {
          if (!pending.has(ahead)) ask(ahead);
        }
        const slice = pending.get(start);
        pending.delete(start);
        current = null;
        current = await slice;
        return take(offset, bytesAt(count));
      })();
    },
    finish() { return Promise.resolve(); },
    close() {
      pending.clear();
      current = null;
    },
  };
}
