// The sources: the files a run may open, and how far their reading is.
import { makeFileSlices } from './slices.js';
import { makePageSlices } from './page-slices.js';

// Tells the page how far the reading is: at most ten times a second, and at most a few hundred
// times a run, as each message redraws the page while the reading and the digest need both cores.
export function makeProgress() {
  let reported = 0;
  let when = -Infinity;
  return (done, total) => {
    if (done === total || done < reported) {
      reported = done;
      when = performance.now();
      postMessage({ type: 'progress', done, total });
    } else if (done - reported >= total / 200 && performance.now() - when >= 100) {
      reported = done;
      when = performance.now();
      postMessage({ type: 'progress', done, total });
    }
  };
}

// The files a run may open as sources, handed out in the order the core opens them; the last one
// stays for any later open. Apply gives one, the source; make gives the original, then the modified.
// fail turns an error into the failure the core is given. Where keys are given (the files' names in
// the request), the page reads the files (see page-slices.js).
export function makeSources(files, progress, fail, keys = null) {
  const open = [];  // { file, slices }
  let next = 0;
  return {
    open() {
      if (files.length === 0) return fail(new Error('no file was picked'));
      const which = Math.min(next, files.length - 1);
      const file = files[which];
      next += 1;
      open.push({ file, slices: keys !== null ? makePageSlices(keys[which], file, progress) : makeFileSlices(file, progress) });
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
