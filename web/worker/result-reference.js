// The result as a reference to the source: the picked file's slices, the codes' bytes and the zero
// extension, composed into a Blob when the run commits. Nothing is copied or written during the run.

// The zero extension is this one piece of zeros, repeated.
const kZeroPiece = 4 << 20;

// The codes' bytes as runs, in order of offset, none overlapping or touching another: adjacent and
// overlapping writes are joined into one run, the later write's bytes winning where two overlap.
// Writes in rising order (as a line's codes mostly are) each cost a run's growth at most.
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
    // Lays the runs' bytes over bytes, which hold the result's bytes from offset on.
    overlay(offset, bytes) {
      for (let i = firstEndingFrom(offset + 1); i < runs.length && runs[i].start < offset + bytes.length; i++) {
        const run = runs[i];
        const from = Math.max(run.start, offset);
        const to = Math.min(end(run), offset + bytes.length);
        bytes.set(run.bytes.subarray(from - run.start, to - run.start), from - offset);
      }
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

// The result that refers to the source: its clone is the picked file itself, read once, as the core
// digests it; each write records the codes' bytes; the length sets the zero extension. The result the
// run commits is a Blob of the file's slices, the codes' bytes and pieces of zeros. The browser reads
// the file's slices again when the result is saved, and refuses to where the file changed since it
// was picked: what is saved is what was proven, or nothing.
function makeReferenceResult(progress) {
  let source = null;   // the picked file, once the result is its clone
  let slices = null;   // its bytes, read as the core digests the clone
  let sourceEnd = 0;   // the source's bytes are the result's up to here
  let size = 0;
  const runs = makeCodeRuns();
  return {
    kind: 'reference',
    clone(file) {
      if (source !== null || size !== 0) return 0;
      source = file;
      slices = makeFileSlices(file, progress);
      sourceEnd = size = file.size;
      return 1;
    },
    write(offset, bytesAt, count) {
      runs.write(offset, bytesAt(count));
      size = Math.max(size, offset + count);
      return 0;
    },
    // The bytes at offset: the source's as far as they go (which the core reads in order, once),
    // zeros past them, the codes' bytes over both.
    read(offset, bytesAt, count) {
      const stop = Math.min(size, offset + count);
      if (offset >= stop) return 0;
      const fromSource = Math.max(0, Math.min(stop, sourceEnd) - offset);
      const complete = (got) => {
        const length = got < fromSource ? got : stop - offset;
        const bytes = bytesAt(length);
        bytes.fill(0, got);
        runs.overlay(offset, bytes);
        return length;
      };
      if (fromSource === 0) return complete(0);
      const got = canSuspend ? slices.readMayWait(offset, fromSource, bytesAt) : slices.read(offset, bytesAt(fromSource));
      return got instanceof Promise ? got.then(complete) : complete(got);
    },
    setLength(length) {
      if (length < size) runs.cut(length);
      sourceEnd = Math.min(sourceEnd, length);
      size = length;
      return 0;
    },
    length() { return size; },
    flush() { return 0; },
    commit() { return 0; },
    async finish(committed) {
      if (slices !== null) slices.close();
      slices = null;
      if (!committed) return null;
      const parts = [];
      let zeros = null;
      // The result's bytes from start to stop that no code wrote: the source's, then zeros.
      const between = (start, stop) => {
        const fromSource = Math.min(stop, sourceEnd);
        if (start < fromSource) parts.push(source.slice(start, fromSource));
        for (let at = Math.max(start, sourceEnd); at < stop; at += kZeroPiece) {
          zeros ??= new Blob([new Uint8Array(kZeroPiece)]);
          parts.push(stop - at >= kZeroPiece ? zeros : zeros.slice(0, stop - at));
        }
      };
      let done = 0;
      for (const run of runs) {
        between(done, run.start);
        parts.push(run.bytes);
        done = run.start + run.bytes.length;
      }
      between(done, size);
      return new Blob(parts);
    },
  };
}
