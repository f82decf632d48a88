// The private-file result: the origin-private file system's file a run writes, the locks that keep
// it while it is written and offered, and the removal of the results no page holds.
import { state } from './state.js';
import { makeFileSlices } from './slices.js';

const kResultPrefix = 'vornbek-result-';

// True where the page may have an origin-private file system (a page opened from a file may still
// be refused one).
export const hasPrivateFiles = () => Boolean(self.navigator && navigator.storage && navigator.storage.getDirectory);

// The result in the origin-private file system: a file of its own, written through a synchronous
// access handle; removed unless the run commits it. Where the core can wait, the result may be made
// as a copy of the source (clone), which the reader Worker writes while the core digests it; the
// handle is then taken once the copy is whole. Every call returns a value, or where the core can
// wait, possibly a promise of one. The file's name ends in id, the page's name for the run. joining
// keeps the results offered before, as a set's lines each add one to those of the lines before.
export async function makeDiskResult(progress, id, joining = false) {
  const { root, name, release, handle } = await newResultFile(id, joining);
  let access = state.canSuspend ? null : await handle.createSyncAccessHandle();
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
      if (!state.canSuspend || access !== null || copy !== null) return 0;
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
        state.offeredLocks.push(release);
        return handle.getFile();
      }
      await root.removeEntry(name).catch(() => {});
      release();
      return null;
    },
  };
}

// A new result file of the run id, held (see holdLock), after the results no page holds are removed
// (and those offered before, unless joining): { root, name, release, handle }.
export async function newResultFile(id, joining) {
  const root = await navigator.storage.getDirectory();
  const name = `${kResultPrefix}${Date.now()}-${id}`;
  const release = await holdLock(name);
  await removeOldResults(root, joining);
  return { root, name, release, handle: await root.getFileHandle(name, { create: true }) };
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

// Removes the result files that no page holds: those offered before, and those of a page that
// closed during its run.
async function removeOldResults(root, joining) {
  if (!joining) {
    for (const release of state.offeredLocks) release();
    state.offeredLocks = [];
  }
  await removeUnheldResults(root);
}

// At the start of a run whose result keeps no file from the start (it may keep one as it commits):
// lets go of the results offered before and removes those no page holds, where the page may.
export async function removeOfferedResults() {
  if (!hasPrivateFiles()) return;
  try {
    await removeOldResults(await navigator.storage.getDirectory(), false);
  } catch {
    // None to remove: a page opened from a file has no private file system.
  }
}

// Removes the result files that no page holds.
export async function removeUnheldResults(root) {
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

// Removes the result file of the run id, whose Worker the page ended: until the browser has closed
// that Worker's access handles the file cannot be removed, so each removal is tried again for a
// while.
export async function removeStoppedResults(id) {
  const root = await navigator.storage.getDirectory();
  const names = [];
  for await (const [name] of root.entries()) {
    if (name.startsWith(kResultPrefix) && name.endsWith(`-${id}`)) names.push(name);
  }
  for (const name of names) {
    for (let tries = 1; ; tries++) {
      try {
        await root.removeEntry(name);
        break;
      } catch (error) {
        if (error.name === 'NotFoundError') break;
        if (tries === 200) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  }
}
