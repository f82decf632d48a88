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

// Sends request to the Worker and handles what comes back until its end.
async function talk(request, onResult) {
  await ready;
  return new Promise((resolve) => {
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'line') showLine(message.stream, message.text);
      else if (message.type === 'progress') { $('progress').max = message.total || 1; $('progress').value = message.done; }
      else if (message.type === 'fallback') note(`This browser gives the page no private files (${message.reason}); it keeps the result itself.`);
      else if (message.type === 'broken') { showLine('err', `vornbek: the page failed: ${message.reason}`); state('failed'); }
      else if (message.type === 'end') resolve();
      else onResult(message);
    };
    worker.postMessage(request);
  });
}

function clearOutput() {
  $('messages').replaceChildren();
  note('');
  $('progress').value = 0;
  $('download').hidden = true;
  $('download').removeAttribute('href');
  $('save').hidden = true;
  if (offered !== null) URL.revokeObjectURL(offered);
  offered = null;
}

let result = null;  // the last run's result: { file, name }

// One run at a time, patch or make: the Worker's lines and result go to the run that asked.
let busy = false;
function setBusy(value) {
  busy = value;
  $('run').disabled = value;
  $('make').disabled = value;
}

async function applyPatch() {
  if (busy) return;
  setBusy(true);
  state('running');
  try {
    await runApply();
  } catch (error) {
    showLine('err', `vornbek: the page failed: ${error.message}`);
    state('failed');
  } finally {
    setBusy(false);
  }
  if (document.body.dataset.state === 'running') state('done');
}

async function runApply() {
  const source = $('source').files[0];
  clearOutput();
  result = null;
  let words;
  try {
    words = builtIn ? ['vornbek', ...builtIn.arguments] : argumentsOf($('line').value);
  } catch (error) {
    showLine('err', `vornbek: ${error.message}`);
    return;
  }
  if (!source) {
    showLine('err', 'vornbek: pick the source file first');
    return;
  }
  const name = words.length > 5 ? baseName(words[5]) : 'vornbek-result';
  const keeping = await keepingFor(source);
  if (keeping === 'browser' && source.size > kLargeInMemory && forcedSaving !== 'memory' &&
      !confirm(`This browser gives the page no private files here, so the browser keeps the ${source.size}-byte ` +
               'result itself, in memory as far as it can. Opened from a web server, the page writes it to disk. Go on?')) {
    return;
  }
  await talk({ type: 'apply', words, source, save: keeping }, (message) => {
    if (message.type !== 'result' || message.file === null) return;
    result = { file: message.file, name, source: message.kind === 'reference' ? source : null };
    offer(message.file, name);
    if (message.kind === 'browser') note('The browser keeps the result until you leave the page.');
  });
  if (result !== null && forcedSaving === 'writable') await saveTo(await privateFileFor(name));
}

// Shows one mode's controls and results; the other's stay as they were, out of sight.
function showMode(mode) {
  document.body.dataset.mode = mode;
  $('apply-mode').hidden = mode !== 'apply';
  $('make-mode').hidden = mode !== 'make';
  $('show-apply').setAttribute('aria-pressed', String(mode === 'apply'));
  $('show-make').setAttribute('aria-pressed', String(mode === 'make'));
}

// A file dropped anywhere on the apply section becomes the source.
function acceptDrops(zone, input) {
  zone.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('dropping'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('dropping'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dropping');
    if (event.dataTransfer.files.length > 0) input.files = event.dataTransfer.files;
  });
}

// The patch this page was made with, if vornbek-make --html made it.
const builtIn = JSON.parse($('built-in').textContent);

function showBuiltIn() {
  document.body.classList.add('built-in');
  $('modes').hidden = true;
  $('line-field').hidden = true;
  $('line').value = builtIn.arguments.join(' ');
  $('line').readOnly = true;
  $('built-in-original').textContent = builtIn.original;
  $('built-in-size').textContent = String(builtIn.size);
  $('built-in-modified').textContent = builtIn.modified;
  $('built-in-about').hidden = false;
  $('run').textContent = `Make ${builtIn.modified}`;
}

addEventListener('DOMContentLoaded', () => {
  state('idle');
  startWorker();
  $('run').addEventListener('click', applyPatch);
  $('save').addEventListener('click', saveResult);
  $('show-apply').addEventListener('click', () => showMode('apply'));
  $('show-make').addEventListener('click', () => showMode('make'));
  acceptDrops($('apply-mode'), $('source'));
  if (builtIn !== null) showBuiltIn();
  showMode('apply');
});
