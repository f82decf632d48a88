// The result as a reference to the source: the picked file's slices, the codes' bytes and the zero
// extension, composed into a Blob when the run commits. Nothing is copied or written during the run.
import { state } from './state.js';
import { makeFileSlices } from './slices.js';
import { makeCodeLog, overlay } from './code-runs.js';
import { hasPrivateFiles, newResultFile } from './result-private.js';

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

// The result that refers to the source: its clone is the picked file itself, read once, as the core
// digests it; each write records the codes' bytes; the length sets the zero extension. The result the
// run commits is a Blob of the file's slices, the codes' bytes and pieces of zeros. The browser reads
// the file's slices again when the result is saved, and refuses to where the file changed since it
// was picked: what is saved is what was proven, or nothing.
export function makeReferenceResult(progress, id, joining) {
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
      const got = state.canSuspend ? slices.readMayWait(offset, fromSource, bytesAt)
        : slices.read(offset, bytesAt(fromSource));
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
      if (!state.canSuspend) {
        made = compose();
        return 0;
      }
      return composeSettled().then((blob) => { made = blob; return 0; });
    },
    async finish(committed) {
      if (slices !== null) slices.close();
      slices = null;
      // The file of the joined parts' bytes is offered with the result, or removed.
      if (committed && kept !== null) state.offeredLocks.push(kept.release);
      else await dropKept();
      kept = null;
      return committed ? made : null;
    },
  };
}
