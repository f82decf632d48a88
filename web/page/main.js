// The page: takes the files and the line from the user, has the Worker run the core on them, and
// shows what the core printed, line by line, as text. Names and bytes are always data here: they go
// into the page as text nodes and attributes, never as markup. This file is the page's entry; its
// script is the files of web/page joined into one, in the order web/assemble.py lists.
'use strict';

const kWorkerSource = __WORKER_SOURCE__;
const kCore = __CORE_BASE64__;
// Above this a result that the browser keeps may not fit in its memory; the user is asked first.
const kLargeInMemory = 256 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const state = (value) => { document.body.dataset.state = value; };

// How results are kept and saved, from the address's #save=...: 'download' (kept as the page
// chooses, see keepingFor, then a download), 'disk' (copied into the origin-private file system, then
// a download), 'memory' (copied and kept by the browser, then a download) or 'writable' (as download,
// and then streamed into a new file through a writable stream, as the save picker's file would be).
// Without it the page chooses by what the browser has.
const forcedSaving = new URLSearchParams(location.hash.slice(1)).get('save');
// #wait=no runs the core as in a browser where WebAssembly cannot wait for a promise: every read and
// write done at once, on the core's thread.
const coreMayWait = new URLSearchParams(location.hash.slice(1)).get('wait') !== 'no';

function showLine(stream, text) {
  const line = document.createElement('div');
  line.dataset.stream = stream;
  line.textContent = text;
  $('messages').append(line);
}

// The page's own notes (not the tool's lines): how the result was saved, what the browser lacks.
function note(text) { $('note').textContent = text; }

let worker = null;
let ready = null;
function startWorker() {
  const url = URL.createObjectURL(new Blob([kWorkerSource], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  const core = Uint8Array.from(atob(kCore), (c) => c.charCodeAt(0));
  ready = new Promise((resolve) => {
    worker.onmessage = (event) => { if (event.data.type === 'ready') resolve(); };
  });
  worker.onerror = (event) => {
    showLine('err', `vornbek: the page's worker failed: ${event.message}`);
    state('failed');
  };
  worker.postMessage({ type: 'module', bytes: core, suspend: coreMayWait }, [core.buffer]);
}

// Ends the talk under way at once: its Worker is stopped, with all it does, and a new one started.
let stopTalk = null;

// Sends request to the Worker, with the buffers of transfer moved there, not copied, and handles
// what comes back until its end.
async function talk(request, onResult, transfer = []) {
  // Stopped while the Worker still starts, the talk never begins.
  let stopped = false;
  stopTalk = () => {
    stopTalk = null;
    stopped = true;
  };
  await ready;
  if (stopped) return undefined;
  return new Promise((resolve) => {
    stopTalk = () => {
      stopTalk = null;
      worker.terminate();
      startWorker();
      resolve();
    };
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'line') showLine(message.stream, message.text);
      else if (message.type === 'progress') { showProgress(message.done, message.total); sizeProven(); }
      else if (message.type === 'fallback') note(`This browser does not let the page write the result to disk (${message.reason}); it keeps the result itself, in memory.`);
      else if (message.type === 'broken') { showLine('err', `vornbek: the page failed: ${message.reason}`); state('failed'); }
      else if (message.type === 'end') { stopTalk = null; resolve(); }
      else onResult(message);
    };
    worker.postMessage(request, transfer);
  });
}

function clearOutput() {
  $('messages').replaceChildren();
  note('');
  resetProgress();
  $('printed').open = true;
  $('download').hidden = true;
  $('download').removeAttribute('href');
  $('save').hidden = true;
  if (offered !== null) URL.revokeObjectURL(offered);
  offered = null;
  forgetSetOffers();
}

let result = null;  // the last run's result: { file, name, source }, and its notes

// One run at a time, patch, set or make: the Worker's lines and result go to the run that asked. who
// is the mode whose run it is ('apply' for a patch or a save, 'set', 'make'); the other modes' buttons,
// greyed out meanwhile, say why. Apply and Set show their outcome in one place, below their sections:
// it is that of the last run of either, and shows in its own mode alone.
let busy = false;
const kBusyWith = {
  apply: 'A patch is being applied, or its result saved, in Apply mode',
  set: 'A set is being applied in Set mode',
  make: 'A line or a page is being made in Make mode',
};
function setBusy(value, who = 'apply') {
  busy = value;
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

// Shows one mode's controls and results; the other's stay as they were, out of sight.
function showMode(mode) {
  document.body.dataset.mode = mode;
  for (const each of ['apply', 'set', 'make']) {
    $(`${each}-mode`).hidden = mode !== each;
    $(`show-${each}`).setAttribute('aria-pressed', String(mode === each));
  }
}

// A file dropped anywhere on the apply section becomes the source.
function acceptDrops(zone, input) {
  zone.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('dropping'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('dropping'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dropping');
    if (event.dataTransfer.files.length === 0) return;
    input.files = event.dataTransfer.files;
    input.dispatchEvent(new Event('change'));
  });
}

// What vornbek-make --html built this page with, if it made it: a patch's line (builtIn), or the set
// of two folders (builtInSet, see showBuiltInSet). Only one of them is not null.
const builtInObject = JSON.parse($('built-in').textContent);
const builtInSet = builtInObject !== null && typeof builtInObject.set === 'string' ? builtInObject : null;
const builtIn = builtInSet === null ? builtInObject : null;

function showBuiltIn() {
  document.body.classList.add('built-in');
  $('modes').hidden = true;
  $('line-field').hidden = true;
  $('line').value = builtIn.arguments.join(' ');
  $('line').readOnly = true;
  $('built-in-original').textContent = builtIn.original;
  $('built-in-size').textContent = kCount.format(BigInt(builtIn.size));
  $('built-in-modified').textContent = builtIn.modified;
  $('built-in-about').hidden = false;
  $('run').textContent = `Make ${builtIn.modified}`;
  if (isEmptySource(builtIn.arguments[0])) {
    // A new file made from nothing: there is no file to pick.
    const name = document.createElement('strong');
    name.textContent = builtIn.modified;
    $('built-in-about').replaceChildren('This page makes ', name, ' from nothing: there is no file to pick.');
    $('source-field').hidden = true;
  }
}

addEventListener('DOMContentLoaded', () => {
  state('idle');
  startWorker();
  $('run').addEventListener('click', applyPatch);
  $('save').addEventListener('click', saveResult);
  $('show-apply').addEventListener('click', () => showMode('apply'));
  $('show-make').addEventListener('click', () => showMode('make'));
  $('show-set').addEventListener('click', () => showMode('set'));
  acceptDrops($('apply-mode'), $('source'));
  if (builtInSet !== null) showBuiltInSet();
  else if (builtIn !== null) showBuiltIn();
  showMode(builtInSet !== null ? 'set' : 'apply');
});
