// One run at a time: the Worker that runs the core, the talk with it, the lines and notes a run
// shows in the page's one output below the modes, and whose run it is.
import { $, state, showState, coreMayWait } from './state.js';
import { showProgress, resetProgress } from './progress.js';
import { sizeProven } from './apply.js';
import { showText } from './outcome.js';
import { forgetSetOffers } from './set.js';

const kWorkerSource = __WORKER_SOURCE__;
export const kCore = __CORE_BASE64__;

// Shows one of the tool's lines; reason is the code and fields of the reason it says, where the
// core gave them.
export function showLine(stream, text, reason = null) {
  const line = document.createElement('div');
  line.dataset.stream = stream;
  showText(line, text);
  if (reason !== null) state.told.set(line, reason);
  $('messages').append(line);
}

// The tool's lines shown, from the from-th on, each { element, stream, text, reason }: the text of a
// line on standard error without "vornbek: ", and reason its code and fields, or null.
export function printedLines(from = 0) {
  return [...$('messages').children].slice(from).map((element) => ({
    element,
    stream: element.dataset.stream,
    text: element.dataset.stream === 'err' ? element.textContent.replace(/^vornbek: /, '') : element.textContent,
    reason: state.told.get(element) ?? null,
  }));
}

// The page's own notes (not the tool's lines): how the result was saved, what the browser lacks.
export function note(text) { $('note').textContent = text; }

export function startWorker() {
  const url = URL.createObjectURL(new Blob([kWorkerSource], { type: 'text/javascript' }));
  state.worker = new Worker(url);
  URL.revokeObjectURL(url);
  const core = Uint8Array.from(atob(kCore), (c) => c.charCodeAt(0));
  state.ready = new Promise((resolve) => {
    state.worker.onmessage = (event) => { if (event.data.type === 'ready') resolve(); };
  });
  state.worker.onerror = (event) => {
    showLine('err', `vornbek: the page's worker failed: ${event.message}`);
    showState('failed');
  };
  state.worker.postMessage({ type: 'module', bytes: core, suspend: coreMayWait }, [core.buffer]);
}

// Reads for the Worker the slice its message asks of request's file (its key: 'source', say), and
// moves it there, not copied: where the Worker cannot read a picked file (WebKit's, of a page opened
// from a file), the page reads it on its own thread. A failed read goes to the core as its reason.
export async function readForWorker(worker, request, { key, start, count }) {
  try {
    const buffer = await request[key].slice(start, start + count).arrayBuffer();
    worker.postMessage({ type: 'slice', key, start, buffer }, [buffer]);
  } catch (error) {
    worker.postMessage({ type: 'slice', key, start, reason: { name: error.name, message: error.message } });
  }
}

// Sends request to the Worker, with the buffers of transfer moved there, not copied, and handles
// what comes back until its end. state.stopTalk then ends the talk at once: its Worker is stopped,
// with all it does, and a new one started.
export async function talk(request, onResult, transfer = []) {
  // Stopped while the Worker still starts, the talk never begins.
  let stopped = false;
  state.stopTalk = () => {
    state.stopTalk = null;
    stopped = true;
  };
  await state.ready;
  if (stopped) return undefined;
  return new Promise((resolve) => {
    state.stopTalk = () => {
      state.stopTalk = null;
      state.worker.terminate();
      startWorker();
      resolve();
    };
    state.worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'line') showLine(message.stream, message.text, message.reason ?? null);
      else if (message.type === 'progress') { showProgress(message.done, message.total); sizeProven(); }
      else if (message.type === 'fallback') note(`This browser does not let the page write the result to disk (${message.reason}); it keeps the result itself, in memory.`);
      else if (message.type === 'broken') { showLine('err', `vornbek: the page failed: ${message.reason}`); showState('failed'); }
      else if (message.type === 'end') { state.stopTalk = null; resolve(); }
      else if (message.type === 'read') readForWorker(event.target, request, message);
      else if (message.type !== 'answer') onResult(message);
    };
    state.worker.postMessage({ ...request, readOnPage: state.readOnPage }, transfer);
  });
}

// Asks the core in the Worker how it reads a line or a set (see web/worker/requests.js, read), with
// the buffers of transfer moved there, and returns its answer. A question is answered apart from the
// run under way, if any, which goes on as it was.
export async function ask(request, transfer = []) {
  await state.ready;
  const { worker } = state;
  state.asked += 1;
  const id = state.asked;
  return new Promise((resolve, reject) => {
    const answered = (event) => {
      if (event.data.type !== 'answer' || event.data.id !== id) return;
      worker.removeEventListener('message', answered);
      if (event.data.broken !== undefined) reject(new Error(event.data.broken));
      else resolve(event.data.answer);
    };
    worker.addEventListener('message', answered);
    worker.postMessage({ ...request, id }, transfer);
  });
}

export function clearOutput() {
  $('messages').replaceChildren();
  note('');
  resetProgress();
  $('printed').open = true;
  $('download').hidden = true;
  $('download').removeAttribute('href');
  $('save').hidden = true;
  if (state.offered !== null) URL.revokeObjectURL(state.offered);
  state.offered = null;
  forgetSetOffers();
}

// One run at a time, patch, set or make: the Worker's lines and result go to the run that asked. who
// is the mode whose run it is ('apply' for a patch or a save, 'set', 'make'); the other modes' buttons,
// greyed out meanwhile, say why. Apply and Set show their outcome in one place, below their sections:
// it is that of the last run of either, and shows in its own mode alone.
const kBusyWith = {
  apply: 'A patch is being applied, or its result saved, in Apply mode',
  set: 'A set is being applied in Set mode',
  make: 'A line or a page is being made in Make mode',
};
export function setBusy(value, who = 'apply') {
  state.busy = value;
  for (const id of ['run', 'set-run', 'make']) $(id).disabled = value;
  if (value && who !== 'make') document.body.dataset.results = who;
  $('run-wait').textContent = `${kBusyWith[who]}: Patch works again once that ends.`;
  $('set-wait').textContent = `${kBusyWith[who]}: the set can be applied once that ends.`;
  $('make-wait').textContent = `${kBusyWith[who]}: the line can be made once that ends` +
    `${who === 'make' ? '' : ` (${who === 'set' ? 'Set' : 'Apply'} mode has its progress and Cancel)`}.`;
  $('run-wait').hidden = !(value && who !== 'apply');
  $('set-wait').hidden = !(value && who !== 'set');
  $('make-wait').hidden = !(value && who !== 'make');
}
