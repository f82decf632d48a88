// The in-memory result: the one the browser keeps, where the page has no private files.
import { makeCodeLog } from './code-runs.js';

const kPiece = 2 << 20;    // the size of the core's pieces, and of a result's chunks the browser keeps
// The most a result kept by the browser may hold: its pieces are listed one by one.
const kLargestKept = 2 ** 36;

// The result kept by the browser, where the page has no private files: in chunks of a piece, each
// handed to the browser as a Blob once the stream has moved past it, so that the tab holds two
// pieces at most and the browser may page the rest out to disk. What was never written reads as
// zeros. Where the Worker reads no Blob (readsBlobs false), a chunk handed over is never read again:
// what is written into it later is kept beside it and laid over it as the result is made.
export function makeBrowserResult(readsBlobs = true) {
  const chunks = new Map();  // index -> Uint8Array while written to, Blob once handed over
  let size = 0;
  const zeros = new Uint8Array(kPiece);
  const reader = new FileReaderSync();
  const later = makeCodeLog();  // the writes into chunks handed over, where no Blob is read
  const handedOver = (index) => !readsBlobs && chunks.get(index) instanceof Blob;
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
        if (handedOver(index)) later.write(offset + done, bytes, done, step);
        else open(index).set(bytes.subarray(done, done + step), start);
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
        if (handedOver(index)) throw new Error('this browser lets the page read none of the result it keeps');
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
        else if (start + kPiece > length && handedOver(index)) chunks.set(index, chunks.get(index).slice(0, length - start));
        else if (start + kPiece > length) open(index).fill(0, length - start);
      }
      later.cut(length);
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
      const runs = later.runs();
      let run = 0;
      for (let start = 0; start < size; start += kPiece) {
        const chunk = chunks.get(start / kPiece) ?? zeroPiece;
        const count = Math.min(kPiece, size - start);
        // A chunk cut short reads as zeros past its end.
        const piece = chunk.size >= count ? chunk.slice(0, count) : new Blob([chunk, zeroPiece.slice(0, count - chunk.size)]);
        // The writes kept beside the piece, laid over it.
        for (let at = start; at < start + count;) {
          while (run < runs.count && runs.end(run) <= at) run += 1;
          const from = run < runs.count ? Math.max(runs.start(run), at) : start + count;
          if (from >= start + count) {
            parts.push(piece.slice(at - start, count));
            break;
          }
          if (from > at) parts.push(piece.slice(at - start, from - start));
          const to = Math.min(runs.end(run), start + count);
          parts.push(runs.bytes(run).subarray(from - runs.start(run), to - runs.start(run)));
          at = to;
        }
      }
      return new Blob(parts);
    },
  };
}
