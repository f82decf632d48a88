// The codes' bytes as the page's result records them: each write as it comes, and the runs they
// make in order of offset, a later write winning where two overlap.

// The codes' bytes as runs, in order of offset, none overlapping or touching another: adjacent and
// overlapping writes are joined into one run, the later write's bytes winning where two overlap.
// Used where writes come out of order; see makeCodeLog.
function makeCodeRuns() {
  const runs = [];  // { start, bytes (its capacity), length }
  const end = (run) => run.start + run.length;
  // The first run that ends at or after offset (a run that ends at offset touches what starts there).
  function firstEndingFrom(offset) {
    let low = 0;
    let high = runs.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (end(runs[middle]) < offset) low = middle + 1;
      else high = middle;
    }
    return low;
  }
  // Makes room in run for length bytes, doubling its capacity as it grows.
  function reserve(run, length) {
    if (length <= run.bytes.length) return;
    const grown = new Uint8Array(Math.max(length, run.bytes.length * 2));
    grown.set(run.bytes.subarray(0, run.length));
    run.bytes = grown;
  }
  return {
    // Records bytes (copied) at offset, over whatever runs were there.
    write(offset, bytes) {
      if (bytes.length === 0) return;
      const last = runs[runs.length - 1];
      if (last === undefined || offset > end(last)) {
        runs.push({ start: offset, bytes: bytes.slice(), length: bytes.length });
        return;
      }
      const first = firstEndingFrom(offset);
      let after = first;  // just past the last run that the write overlaps or touches
      while (after < runs.length && runs[after].start <= offset + bytes.length) after += 1;
      if (first === after) {
        runs.splice(first, 0, { start: offset, bytes: bytes.slice(), length: bytes.length });
        return;
      }
      // One run from the first such run's start to the furthest end, the write laid over them.
      const run = runs[first];
      const start = Math.min(run.start, offset);
      const stop = Math.max(end(runs[after - 1]), offset + bytes.length);
      if (start < run.start) {
        const moved = new Uint8Array(stop - start);
        moved.set(run.bytes.subarray(0, run.length), run.start - start);
        run.bytes = moved;
        run.start = start;
      }
      reserve(run, stop - start);
      for (let i = first + 1; i < after; i++) run.bytes.set(runs[i].bytes.subarray(0, runs[i].length), runs[i].start - start);
      run.bytes.set(bytes, offset - start);
      run.length = stop - start;
      runs.splice(first + 1, after - first - 1);
    },
    // Drops every byte at length and past it.
    cut(length) {
      while (runs.length > 0 && runs[runs.length - 1].start >= length) runs.pop();
      const last = runs[runs.length - 1];
      if (last !== undefined && end(last) > length) last.length = length - last.start;
    },
    // Each run in order, as { start, bytes }.
    * [Symbol.iterator]() {
      for (const run of runs) yield { start: run.start, bytes: run.bytes.subarray(0, run.length) };
    },
  };
}

// Numbers in typed arrays of 2^kPieceBits each, added one by one: a growing list is never copied
// into a longer one (which would hold it twice for a while), and costs eight bytes a number.
const kPieceBits = 16;
function makeNumbers() {
  const pieces = [];
  const mask = (1 << kPieceBits) - 1;
  return {
    get: (i) => pieces[i >>> kPieceBits][i & mask],
    // Sets number i, at most one past the last one set.
    set(i, value) {
      if (i >>> kPieceBits === pieces.length) pieces.push(new Float64Array(1 << kPieceBits));
      pieces[i >>> kPieceBits][i & mask] = value;
    },
  };
}

// The codes' writes as they come: their offsets and where their bytes end in one pool, sixteen
// bytes a write beside its bytes, so that a million codes of a byte take about 16 MiB.
// Writes in rising order, each at or past the last one's end (as a line's codes mostly are), are
// already the runs (one that starts where the last ended grows it); others are laid into
// makeCodeRuns in the order they came, when the runs are asked for.
export function makeCodeLog() {
  let starts = makeNumbers();
  let ends = makeNumbers();  // where each write's bytes end in the pool; the next one's start
  let pool = new Uint8Array(1 << 16);
  let count = 0;
  let pooled = 0;
  let inOrder = true;
  let resolved = null;  // the runs, until the next write
  const grown = (array, length) => {
    if (length <= array.length) return array;
    const bigger = new Uint8Array(Math.max(length, array.length * 2));
    bigger.set(array);
    return bigger;
  };
  const poolStart = (i) => (i === 0 ? 0 : ends.get(i - 1));
  const bytesOf = (i) => pool.subarray(poolStart(i), ends.get(i));
  return {
    // Records the length bytes of from at at, written at offset. A short write is copied byte by
    // byte: a million of them then make nothing for the garbage collector.
    write(offset, from, at, length) {
      if (length === 0) return;
      resolved = null;
      pool = grown(pool, pooled + length);
      if (length <= 16) {
        for (let i = 0; i < length; i++) pool[pooled + i] = from[at + i];
      } else {
        pool.set(from.subarray(at, at + length), pooled);
      }
      pooled += length;
      const lastEnd = count === 0 ? -1 : starts.get(count - 1) + (ends.get(count - 1) - poolStart(count - 1));
      if (inOrder && offset === lastEnd) {
        ends.set(count - 1, pooled);  // its bytes follow the last write's in the pool
        return;
      }
      if (offset < lastEnd) inOrder = false;
      starts.set(count, offset);
      ends.set(count, pooled);
      count += 1;
    },
    // The runs: { count, start(i), end(i), bytes(i) }, in order of offset.
    runs() {
      if (resolved !== null) return resolved;
      if (inOrder) {
        resolved = {
          count,
          start: (i) => starts.get(i),
          end: (i) => starts.get(i) + (ends.get(i) - poolStart(i)),
          bytes: bytesOf,
        };
      } else {
        const runs = makeCodeRuns();
        for (let i = 0; i < count; i++) runs.write(starts.get(i), bytesOf(i));
        const list = [...runs];
        resolved = {
          count: list.length,
          start: (i) => list[i].start,
          end: (i) => list[i].start + list[i].bytes.length,
          bytes: (i) => list[i].bytes,
        };
      }
      return resolved;
    },
    // Drops every byte at length and past it.
    cut(length) {
      const runs = makeCodeRuns();
      for (let i = 0; i < count; i++) runs.write(starts.get(i), bytesOf(i));
      runs.cut(length);
      starts = makeNumbers();
      ends = makeNumbers();
      pool = new Uint8Array(1 << 16);
      count = pooled = 0;
      inOrder = true;
      resolved = null;
      for (const run of runs) this.write(run.start, run.bytes, 0, run.bytes.length);
    },
  };
}

// Lays the bytes of runs over bytes, which hold the result's bytes from offset on.
export function overlay(runs, offset, bytes) {
  let low = 0;
  let high = runs.count;
  while (low < high) {  // the first run that ends past offset
    const middle = (low + high) >>> 1;
    if (runs.end(middle) <= offset) low = middle + 1;
    else high = middle;
  }
  for (let i = low; i < runs.count && runs.start(i) < offset + bytes.length; i++) {
    const from = Math.max(runs.start(i), offset);
    const to = Math.min(runs.end(i), offset + bytes.length);
    bytes.set(runs.bytes(i).subarray(from - runs.start(i), to - runs.start(i)), from - offset);
  }
}
