// The result as a reference to the source: the picked file's slices, the codes' bytes and the zero
// extension, composed into a Blob when the run commits. Nothing is copied or written during the run.

// The zero extension is this one piece of zeros, repeated.
const kZeroPiece = 16 << 20;
// Each part of a Blob costs the browser far more than its bytes: some KiB in the tab and more in the
// browser (twenty thousand parts take it hundreds of MiB). Up to kFewRuns runs of the codes' bytes
// are each a part of their own. Past that, runs whose gap is at most kCheapGap are made one part with
// the source's bytes between them, read again from the file as the run commits (reading such a gap
// costs less than the two parts it saves); and past kMostRuns runs, the runs closest to each other
// are joined so, as far as it takes to leave kMostRuns. A joined part is at most kLongestJoined bytes.
const kFewRuns = 1024;
const kCheapGap = 16 << 10;
const kMostRuns = 4096;
const kLongestJoined = 1 << 20;
// Joined parts are read from the source together, up to this many bytes at once; a span's parts
// reach the browser before the span after the next is read, so that the tab holds about two at a time.
const kReadSpan = 8 << 20;

// Past this many bytes of joined parts, they are kept in a file of the page's own where it has one
// (the browser keeps a Blob's bytes in its memory, a file's slices cost it nothing).
const kJoinedInMemory = 64 << 20;

// Where a joined part's bytes lie in the result file that keeps them: from start to stop.
class KeptBytes {
  constructor(start, stop) {
    this.start = start;
    this.stop = stop;
  }
}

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
function makeCodeLog() {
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
function overlay(runs, offset, bytes) {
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

// The result that refers to the source: its clone is the picked file itself, read once, as the core
// digests it; each write records the codes' bytes; the length sets the zero extension. The result the
// run commits is a Blob of the file's slices, the codes' bytes and pieces of zeros. The browser reads
// the file's slices again when the result is saved, and refuses to where the file changed since it
// was picked: what is saved is what was proven, or nothing.
function makeReferenceResult(progress, id, joining) {
  let source = null;   // the picked file, once the result is its clone
  let slices = null;   // its bytes, read as the core digests the clone
  let sourceEnd = 0;   // the source's bytes are the result's up to here
  let size = 0;
  let made = null;     // the Blob, once committed
  let kept = null;     // the result file holding the joined parts' bytes, where there is one
  const codes = makeCodeLog();
  // The result's bytes from start to stop before the codes: read from the source (again) as far as
  // it goes, zeros past it.
  function uncoded(start, stop) {
    const fromSource = Math.min(stop, sourceEnd);
    let bytes = start < fromSource ? new Uint8Array(new FileReaderSync().readAsArrayBuffer(source.slice(start, fromSource)))
      : new Uint8Array(0);
    if (bytes.length < stop - start) {
      const whole = new Uint8Array(stop - start);
      whole.set(bytes);
      bytes = whole;
    }
    return bytes;
  }
  // The same, where the run may wait: read through a stream into one buffer, lent to it each time,
  // which leaves no span behind for the garbage collector.
  let spanBuffer = null;
  async function uncodedStreamed(start, stop) {
    spanBuffer ??= new ArrayBuffer(kReadSpan);
    const fromSource = Math.max(start, Math.min(stop, sourceEnd));
    let got = 0;
    if (start < fromSource) {
      const reader = source.slice(start, fromSource).stream().getReader({ mode: 'byob' });
      while (got < fromSource - start) {
        const { done, value } = await reader.read(new Uint8Array(spanBuffer, got, fromSource - start - got));
        if (value !== undefined) spanBuffer = value.buffer;
        if (done) break;
        got += value.byteLength;
      }
      reader.cancel().catch(() => {});
      if (got < fromSource - start) throw new Error(`${source.name} ended before the result was made`);
    }
    const bytes = new Uint8Array(spanBuffer, 0, stop - start);
    bytes.fill(0, got);
    return bytes;
  }
  // The parts the runs make, in order: [start, stop, the lone run's index or -1 for a joined part].
  function planParts(runs) {
    // Runs whose gap is at most joinable are one part, up to kLongestJoined bytes.
    let joinable = -1;
    if (runs.count > kFewRuns) {
      joinable = kCheapGap;
      if (runs.count > kMostRuns) {
        const gaps = new Float64Array(runs.count - 1);
        for (let i = 0; i + 1 < runs.count; i++) gaps[i] = runs.start(i + 1) - runs.end(i);
        gaps.sort();
        joinable = Math.max(joinable, gaps[runs.count - kMostRuns - 1]);
      }
    }
    const plan = [];
    for (let i = 0; i < runs.count;) {
      let last = i;
      while (last + 1 < runs.count && runs.start(last + 1) - runs.end(last) <= joinable &&
             runs.end(last + 1) - runs.start(i) <= kLongestJoined) last += 1;
      plan.push([runs.start(i), runs.end(last), last === i ? i : -1]);
      i = last + 1;
    }
    return plan;
  }
  // The result's parts: the runs of the codes' bytes, and between them the source's slices and
  // pieces of zeros. The bytes of each joined part go to keep, which returns the part for them. For
  // each span of joined parts, yields { start, stop, before } and takes the result's bytes from start
  // to stop before the codes (see uncoded); before is the last part of the span before the last, which
  // the caller may wait for the browser to take: one span goes to the browser as the next is read.
  function* composing(runs, plan, keep) {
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
    let span = null;          // { start, bytes }: the result's bytes read for the joined parts at hand
    let lastJoined = null;    // the last joined part so far
    let spanBefore = null;    // the last part of the span before this one
    let done = 0;
    for (let k = 0; k < plan.length; k++) {
      const [start, stop, run] = plan[k];
      between(done, start);
      done = stop;
      if (run >= 0) {
        parts.push(runs.bytes(run));
        continue;
      }
      // Joined parts are read kReadSpan bytes at a time, as far as whole parts go: one read for
      // several costs the browser far less than one each.
      if (span === null || stop > span.start + span.bytes.length) {
        let spanStop = stop;
        for (let next = k + 1; next < plan.length && plan[next][1] - start <= kReadSpan; next++) {
          if (plan[next][2] < 0) spanStop = plan[next][1];
        }
        span = { start, bytes: yield { start, stop: spanStop, before: spanBefore } };
        spanBefore = lastJoined;
      }
      const bytes = span.bytes.subarray(start - span.start, stop - span.start);
      overlay(runs, start, bytes);
      lastJoined = keep(bytes);
      parts.push(lastJoined);
    }
    between(done, size);
    return parts;
  }
  const inMemory = (bytes) => new Blob([bytes]);
  // The Blob, made at once, the joined parts kept by the browser.
  function compose() {
    const runs = codes.runs();
    const steps = composing(runs, planParts(runs), inMemory);
    for (let step = steps.next(); ; step = steps.next(uncoded(step.value.start, step.value.stop))) {
      if (step.done) return new Blob(step.value);
    }
  }
  // The Blob, where the run may wait. Where the joined parts' bytes are many and the page has an
  // origin-private file system, they are written into a file of it and the parts are that file's
  // slices: the browser would keep them in its memory. Otherwise each span's joined parts are taken by
  // the browser before the span after the next is read: a read of a Blob waits until the browser
  // holds its bytes, which the tab then lets go of.
  async function composeSettled() {
    const runs = codes.runs();
    const plan = planParts(runs);
    let joined = 0;
    for (const [start, stop, run] of plan) joined += run < 0 ? stop - start : 0;
    if (joined > kJoinedInMemory && hasPrivateFiles()) {
      try {
        return await composeKept(runs, plan);
      } catch {
        // No file of its own after all (a page opened from a file has none, a full disk takes none):
        // the browser keeps them, and a source that changed fails again below.
        await dropKept();
      }
    }
    return new Blob(await partsStreamed(composing(runs, plan, inMemory), true));
  }
  // Runs steps to their end, each span's bytes read through the lent buffer (see uncodedStreamed):
  // the parts. With settle, each span's before is first waited for.
  async function partsStreamed(steps, settle) {
    for (let step = steps.next(); ;) {
      if (step.done) return step.value;
      if (settle && step.value.before !== null) await step.value.before.slice(0, 1).arrayBuffer();
      step = steps.next(await uncodedStreamed(step.value.start, step.value.stop));
    }
  }
  // Removes the file of the joined parts' bytes, if there is one, and lets go of it.
  async function dropKept() {
    if (kept === null) return;
    await kept.root.removeEntry(kept.name).catch(() => {});
    kept.release();
    kept = null;
  }
  // The Blob whose joined parts are slices of a result file of the page's own (see composeSettled).
  async function composeKept(runs, plan) {
    kept = await newResultFile(id, joining);
    const access = await kept.handle.createSyncAccessHandle();
    let parts;
    try {
      let at = 0;
      parts = await partsStreamed(composing(runs, plan, (bytes) => {
        const written = access.write(bytes, { at });
        if (written !== bytes.length) throw new Error(`only ${written} of ${bytes.length} bytes were written`);
        at += written;
        return new KeptBytes(at - written, at);
      }), false);
      access.flush();
    } finally {
      access.close();
    }
    const file = await kept.handle.getFile();
    return new Blob(parts.map((part) => (part instanceof KeptBytes ? file.slice(part.start, part.stop) : part)));
  }
  return {
    kind: 'reference',
    clone(file) {
      if (source !== null || size !== 0) return 0;
      source = file;
      slices = makeFileSlices(file, progress);
      sourceEnd = size = file.size;
      return 1;
    },
    // Records count bytes of memory (the core's, all of it) from pointer on, written at offset. Taken
    // so in place of write, as nothing here waits.
    writeFrom(offset, memory, pointer, count) {
      codes.write(offset, memory, pointer, count);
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
        overlay(codes.runs(), offset, bytes);
        return length;
      };
      if (fromSource === 0) return complete(0);
      const got = canSuspend ? slices.readMayWait(offset, fromSource, bytesAt) : slices.read(offset, bytesAt(fromSource));
      return got instanceof Promise ? got.then(complete) : complete(got);
    },
    setLength(length) {
      if (length < size) codes.cut(length);
      sourceEnd = Math.min(sourceEnd, length);
      size = length;
      return 0;
    },
    length() { return size; },
    flush() { return 0; },
    // Composed as the run commits: where the source's bytes between close codes must be read again
    // and the file changed since it was picked, the commit fails and nothing is offered.
    commit() {
      if (slices !== null) slices.close();
      slices = null;
      if (!canSuspend) {
        made = compose();
        return 0;
      }
      return composeSettled().then((blob) => { made = blob; return 0; });
    },
    async finish(committed) {
      if (slices !== null) slices.close();
      slices = null;
      // The file of the joined parts' bytes is offered with the result, or removed.
      if (committed && kept !== null) offeredLocks.push(kept.release);
      else await dropKept();
      kept = null;
      return committed ? made : null;
    },
  };
}
