// The page's Worker: runs the WebAssembly core on the files the user picked. This file is its entry,
// the requests the page sends (the compiled core, a patch to apply, a line or a page to make, how a
// line or a set reads); the Worker's script is the modules of web/worker, joined into one by
// web/assemble.py. The source is read a slice at a time (streamed by a reader Worker, where the core
// can wait for it, else with FileReaderSync; by the page, where this Worker reads no Blob). The
// result refers to the source (its slices, the codes' bytes, the zero extension) where the browser
// refuses to read a file changed since it was picked; elsewhere it is a copy, written through a
// synchronous access handle of the origin-private file system, backed by disk, or, where the page has
// none, handed to the browser a piece at a time. The core runs in an instance of its own for each run.
// Nothing leaves the Worker but messages to the page.
import { state } from './state.js';
import { describe, runCore } from './core.js';
import { makeProgress } from './sources.js';
import { makeReferenceResult } from './result-reference.js';
import { hasPrivateFiles, makeDiskResult, removeOfferedResults, removeStoppedResults,
  removeUnheldResults } from './result-private.js';
import { makeBrowserResult } from './result-memory.js';
import { sliceArrived, workerReadsBlobs } from './page-slices.js';

// Whether the page reads request's files (see page-slices.js): where this Worker reads no Blob, or
// where the page asks it to.
const readsOnPage = (request) => Boolean(request.readOnPage) || !state.readsBlobs;

// Applies the line of request.text (UTF-8, in request.form, see runCore) or request.words (a built-in
// patch's) to request.source, its result kept as request.save says.
async function apply(request) {
  const progress = makeProgress();
  let result = null;
  // The result that refers to the source, and the copy on disk, read the source here: where the page
  // reads it, the browser keeps the result.
  if (readsOnPage(request)) {
    result = makeBrowserResult(false);
  } else if (request.save === 'reference') {
    result = makeReferenceResult(progress, request.id, Boolean(request.joining));
    if (!request.joining) await removeOfferedResults();
  } else if (request.save === 'browser' || !hasPrivateFiles()) {
    result = makeBrowserResult();
  } else {
    try {
      result = await makeDiskResult(progress, request.id, Boolean(request.joining));
    } catch (error) {
      // No origin-private file system here (Chromium gives none to a page opened from a file).
      postMessage({ type: 'fallback', reason: describe(error) });
      result = makeBrowserResult();
    }
  }
  const saved = await runCore('vornbek_run', request.text ?? request.words, { files: [request.source], result,
    keys: ['source'], readOnPage: readsOnPage(request),
    show: postMessage, progress, form: request.form });
  postMessage({ type: 'result', file: saved, kind: result.kind });
}

// Makes the line for a POSIX shell and for cmd.exe from one reading of the files, each with what
// vornbek-make said on standard error: why that form has no line (a name outside ASCII refuses only
// the cmd.exe form, say).
async function make(request) {
  const made = { type: 'made' };
  const forms = ['posix', 'cmd'];
  const output = forms.map(() => []);
  let form = 0;
  await runCore('vornbek_make', ['vornbek-make', '--', request.original.name, request.modified.name], {
    files: [request.original, request.modified],
    keys: ['original', 'modified'],
    readOnPage: readsOnPage(request),
    show: (line) => {
      if (line.type === 'form-end') form = Math.min(form + 1, forms.length - 1);
      else output[form].push(line);
    },
  });
  forms.forEach((name, i) => {
    const said = (stream) => output[i].filter((line) => line.stream === stream).map((line) => line.text);
    made[name] = said('out').join('\n');
    made[`${name}Why`] = said('err');
  });
  postMessage(made);
}

// Makes the page that vornbek-make --html writes for the two files: request.page (this page's own
// text) with the patch built in. The page comes back as a Blob, or null with what vornbek-make said.
async function makePage(request) {
  const parts = [];
  const why = [];
  await runCore('vornbek_make', ['vornbek-make', '--html', '--', request.original.name, request.modified.name], {
    files: [request.original, request.modified],
    keys: ['original', 'modified'],
    readOnPage: readsOnPage(request),
    show: (message) => {
      if (message.type === 'output') parts.push(message.bytes);
      else if (message.stream === 'err') why.push(message.text);
    },
    page: request.page,
  });
  const page = parts.length > 0 && why.length === 0 ? new Blob(parts, { type: 'text/html' }) : null;
  postMessage({ type: 'made-page', page, why });
}

// How the core reads request.text (UTF-8) or request.words: a line ('read-line', in request.form, see
// runCore) or a set ('read-set'), as the core answers it (see src/programs/Browser.cpp).
async function read(request) {
  let answer = null;
  const set = request.type === 'read-set';
  await runCore(set ? 'vornbek_read_set' : 'vornbek_read_line', request.text ?? request.words, {
    show: (message) => { if (message.type === 'answer') answer = JSON.parse(message.text); },
    form: set ? null : request.form,
  });
  return answer;
}

self.onmessage = async (event) => {
  const request = event.data;
  // A slice the page read for the run under way.
  if (request.type === 'slice') {
    sliceArrived(request);
    return;
  }
  // A question is answered apart from the run under way, if any: no end, no lines.
  if (request.type === 'read-line' || request.type === 'read-set') {
    try {
      postMessage({ type: 'answer', id: request.id, answer: await read(request) });
    } catch (error) {
      postMessage({ type: 'answer', id: request.id, broken: describe(error) });
    }
    return;
  }
  try {
    if (request.type === 'module') {
      state.module = await WebAssembly.compile(request.bytes);
      if (request.suspend === false) state.canSuspend = false;
      state.readsBlobs = workerReadsBlobs();
      postMessage({ type: 'ready' });
      // What a page closed during its run left behind goes as soon as a page opens again, not only
      // at the next run.
      if (hasPrivateFiles()) navigator.storage.getDirectory().then(removeUnheldResults).catch(() => {});
    } else if (request.type === 'apply') {
      await apply(request);
    } else if (request.type === 'make') {
      await make(request);
    } else if (request.type === 'make-page') {
      await makePage(request);
    } else if (request.type === 'remove') {
      await removeStoppedResults(request.id);
    }
  } catch (error) {
    postMessage({ type: 'broken', reason: describe(error) });
  }
  if (request.type !== 'module') postMessage({ type: 'end' });
};
