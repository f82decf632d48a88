// The page: takes the files and the line from the user, has the Worker run the core on them, and
// shows what the core printed, line by line, as text. Names and bytes are always data here: they go
// into the page as text nodes and attributes, never as markup.
'use strict';

const kWorkerSource = __WORKER_SOURCE__;
const kCore = __CORE_BASE64__;
// Above this a result that the browser keeps may not fit in its memory; the user is asked first.
const kLargeInMemory = 256 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const state = (value) => { document.body.dataset.state = value; };

// How results are saved, from the address's #save=...: 'download' (the origin-private file system,
// then a download), 'memory' (kept by the browser, then a download) or 'writable' (as download, and then
// streamed into a new file through a writable stream, as the save picker's file would be). Without
// it the page chooses by what the browser has.
const forcedSaving = new URLSearchParams(location.hash.slice(1)).get('save');
// #wait=no runs the core as in a browser where WebAssembly cannot wait for a promise: every read and
// write done at once, on the core's thread.
const coreMayWait = new URLSearchParams(location.hash.slice(1)).get('wait') !== 'no';

// The line's words, as a POSIX shell or cmd.exe would split them: 'single quotes' keep everything,
// "double quotes" keep all but \" \\ \$ and \` (a backslash before those), and outside quotes a
// backslash keeps the next character when it is a space, a quote, a backslash, $ or `. Any other
// backslash is the character itself, so that Windows paths come through. A backslash at a line's end
// continues the line, and a # that starts a word starts a comment. The line is one command: another
// one after it (on a line of its own, or after ; & or |) is refused, as a shell would run it apart.
function splitLine(text) {
  // A C string ends at a NUL: no shell passes one on inside a word, and the core would take it as
  // the end of one.
  if (text.includes('\0')) throw new Error('the line holds a NUL character, which no command line can');
  const words = [];
  let word = null;
  let quote = null;
  let ended = false;  // a line with words has ended: any more words would be another command
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote === "'") {
      if (c === "'") quote = null; else word += c;
    } else if (quote === '"') {
      if (c === '\\' && '"\\$`'.includes(text[i + 1] || '')) word += text[++i];
      else if (c === '"') quote = null;
      else word += c;
    } else if (c === '\\' && (text[i + 1] === '\n' || (text[i + 1] === '\r' && text[i + 2] === '\n'))) {
      i += text[i + 1] === '\n' ? 1 : 2;
    } else if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
      if (word !== null) words.push(word);
      word = null;
      if (c === '\n' && words.length > 0) ended = true;
    } else if (c === '#' && word === null) {
      while (i + 1 < text.length && text[i + 1] !== '\n') i++;
    } else if (';&|'.includes(c)) {
      throw new Error(`the line holds more than one command (an unquoted ${c}): give vornbek's alone`);
    } else {
      if (ended) throw new Error("the line holds more than one command, on lines of their own: give vornbek's alone");
      if (word === null) word = '';
      if (c === "'" || c === '"') quote = c;
      else if (c === '\\' && ' \t\'"\\$`'.includes(text[i + 1] || '')) word += text[++i];
      else word += c;
    }
  }
  if (quote !== null) throw new Error('the line ends inside quotes');
  if (word !== null) words.push(word);
  return words;
}

// The core's arguments for a line: the program's name first, whether the line gave it or not.
function argumentsOf(line) {
  const words = splitLine(line);
  const program = /^(.*[\\/])?vornbek(\.exe)?$/i;
  if (words.length > 0 && program.test(words[0])) words.shift();
  return ['vornbek', ...words];
}

// The last part of a path, as the name to save under.
function baseName(path) {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || 'vornbek-result';
}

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

// The browser first saves a download as its name and '.crdownload', and gives up where that is longer
// than a file's name can be (255 bytes): a longer name loses characters before its extension.
const kLongestSavedName = 255 - '.crdownload'.length;
function savedName(name) {
  const length = (text) => new TextEncoder().encode(text).length;
  if (length(name) <= kLongestSavedName) return name;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 && length(name.slice(dot)) <= 16 ? name.slice(dot) : '';
  const stem = [...name.slice(0, name.length - extension.length)];
  while (stem.length > 0 && length(stem.join('') + extension) > kLongestSavedName) stem.pop();
  return stem.join('') + extension;
}

let offered = null;  // the object address of the result now offered, revoked when a new run starts
function offer(file, fullName) {
  const name = savedName(fullName);
  // Typed as bytes: the browser would otherwise guess a type from the first bytes and give a name
  // without an extension one of its own ("app" saved as "app.txt").
  offered = URL.createObjectURL(file.slice(0, file.size, 'application/octet-stream'));
  const link = $('download');
  link.href = offered;
  link.download = name;
  link.textContent = `Download ${name}`;
  link.hidden = false;
  $('save').hidden = !(window.showSaveFilePicker || forcedSaving === 'writable');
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
  const kept = forcedSaving === 'memory' || !(await privateFilesWork());
  if (kept && source.size > kLargeInMemory && forcedSaving !== 'memory' &&
      !confirm(`This browser gives the page no private files here, so the browser keeps the ${source.size}-byte ` +
               'result itself, in memory as far as it can. Opened from a web server, the page writes it to disk. Go on?')) {
    return;
  }
  await talk({ type: 'apply', words, source, save: kept ? 'browser' : 'disk' }, (message) => {
    if (message.type !== 'result' || message.file === null) return;
    result = { file: message.file, name };
    offer(message.file, name);
    if (message.kind === 'browser') note('The browser keeps the result until you leave the page.');
  });
  if (result !== null && forcedSaving === 'writable') await saveTo(await privateFileFor(name));
}

// True when the page may keep files of its own on disk (the origin-private file system): not in
// every browser, and not in Chromium for a page opened from a file.
async function privateFilesWork() {
  if (!(navigator.storage && navigator.storage.getDirectory)) return false;
  try {
    await navigator.storage.getDirectory();
    return true;
  } catch {
    return false;
  }
}

// Writes the proven result into the file handle chosen for it, a piece at a time: nothing of the
// chosen file changes before the result is whole (the browser writes a copy and swaps it in on
// close) and the result never sits in memory.
async function saveTo(handle) {
  const writable = await handle.createWritable();
  try {
    await result.file.stream().pipeTo(writable);
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
  note(`Saved as ${handle.name}.`);
  if (forcedSaving === 'writable') offer(await handle.getFile(), result.name);
}

// A new private file, standing in for the save picker's where tests cannot click through a dialog.
async function privateFileFor(name) {
  const root = await navigator.storage.getDirectory();
  return root.getFileHandle(`vornbek-saved-${Date.now()}-${name.replace(/[^\w.-]/g, '_')}`, { create: true });
}

// The save picker truncates the file chosen at once, so the page asks for it only now, after the
// proof, with the whole result in hand: choosing the source itself patches it in place.
async function saveAs() {
  if (result === null) return;
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: result.name });
  } catch (error) {
    if (error.name !== 'AbortError') note(`Not saved: ${error.message}`);
    return;
  }
  await saveTo(handle);  // a failure is noted by saveResult, which asked
}

// A save is a run too: a patch or make started meanwhile would take the result it reads away.
async function saveResult() {
  if (busy || result === null) return;
  setBusy(true);
  try {
    if (forcedSaving === 'writable') await saveTo(await privateFileFor(result.name));
    else await saveAs();
  } catch (error) {
    note(`Not saved: ${error.name}: ${error.message}. The result is still offered as a download.`);
  } finally {
    setBusy(false);
  }
}

async function makeLine() {
  if (busy) return;
  const original = $('original').files[0];
  const modified = $('modified').files[0];
  clearOutput();
  $('made-posix').textContent = '';
  $('made-cmd').textContent = '';
  if (!original || !modified) {
    showLine('err', 'vornbek-make: pick the original and the modified file first');
    return;
  }
  state('running');
  setBusy(true);
  try {
    await talk({ type: 'make', original, modified }, (message) => {
      if (message.type !== 'made') return;
      $('made-posix').textContent = message.posix;
      $('made-cmd').textContent = message.cmd;
    });
  } finally {
    setBusy(false);
  }
  if (document.body.dataset.state === 'running') state('done');
}

function showMode(mode) {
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
  $('make').addEventListener('click', makeLine);
  $('save').addEventListener('click', saveResult);
  $('show-apply').addEventListener('click', () => showMode('apply'));
  $('show-make').addEventListener('click', () => showMode('make'));
  acceptDrops($('apply-mode'), $('source'));
  if (builtIn !== null) showBuiltIn();
  showMode('apply');
});
