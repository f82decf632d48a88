// The page's state, in one object: what a run, a pick or a shown result leaves for the events after
// it. Beside it, what every mode reads or sets of the page as a whole: its elements by id, the state
// and the mode it shows, what it was built with, and how the address asks it to keep results.

export const $ = (id) => document.getElementById(id);

export const state = {
  // The Worker that runs the core, and the promise that it is ready.
  worker: null,
  ready: null,
  // Ends the talk with the Worker under way at once (see talk); null when none is.
  stopTalk: null,
  // How many questions the page has asked the Worker (see ask): the last one's number.
  asked: 0,
  // One run at a time, patch, set or make (see setBusy).
  busy: false,
  // The last run's result: { file, name, source, empty, referred }, and its notes.
  result: null,
  // The code and fields of each reason the core gave them for, by the element of its line (see
  // showLine): { code, fields }, which the page turns into words of its own.
  told: new WeakMap(),
  // The object address of the result now offered, revoked when a new run starts.
  offered: null,
  // A result that refers to its source was looked at before its download went on (see downloadChecked).
  sourceLooked: false,
  // The facts about the picked file, each { label, text, ok } with ok true, false or undefined, by
  // key: 'expected' (the file a built-in patch is for), 'picked', 'size', 'md5', and 'made', the new
  // file's digest where the line gives it (its md5= argument).
  facts: {},
  // The apply run under way: { id, source, empty, cancelled }; null between runs.
  run: null,
  // The picked source's MD5 (see picked-md5.js): { file, digest, done, stopped, ended }, digest null
  // until it is known, done the bytes hashed so far, and ended a promise kept once the work ends;
  // null before a pick.
  pickedMd5: null,
  // The core's exports on the page's own thread, for that MD5: a promise, made at the first pick.
  md5Core: null,
  // The line the user chose to run as it is, though it was flagged.
  confirmedLine: null,
  // Answers the question the page asks in itself before a large run kept in memory.
  answerLarge: null,
  // A set too long to show (longer than kLongLine), kept here instead of in the box; null when the
  // box holds the set.
  longSet: null,
  // The folder picked through the browser's folder picker, for reading and writing; null for files
  // picked together.
  setFolder: null,
  // The set's run under way: { id, the page's name for it, and cancelled }; null between runs.
  setRun: null,
  // The addresses of the downloads the last set offers.
  setOffers: [],
  // Answers the question the page asks before a set whose results the browser keeps in memory.
  answerSetLarge: null,
  // The shown line's files and forms: { original, modified, posix, cmd }.
  made: null,
  // The object address of the page made for them, revoked with the line.
  madePage: null,
  // For each form, the timer that puts "Copy" back on its button.
  copyTimers: {},
  // The page reads the picked files for the Worker, as where the Worker cannot (see readForWorker):
  // set by the page's tests, through globalThis.vornbekPage.
  readOnPage: false,
  // Where the speed is measured from, { time, done }, and when the progress's words last changed,
  // in milliseconds.
  progressFrom: null,
  progressSaid: -Infinity,
};

// Shows what the page is doing: 'loading', 'idle', 'running', 'done' or 'failed'.
export function showState(value) { document.body.dataset.state = value; }

// How results are kept and saved, from the address's #save=...: 'download' (kept as the page
// chooses, see keepingFor, then a download), 'disk' (copied into the origin-private file system, then
// a download), 'memory' (copied and kept by the browser, then a download) or 'writable' (as download,
// and then streamed into a new file through a writable stream, as the save picker's file would be).
// Without it the page chooses by what the browser has.
export const forcedSaving = new URLSearchParams(location.hash.slice(1)).get('save');
// #wait=no runs the core as in a browser where WebAssembly cannot wait for a promise: every read and
// write done at once, on the core's thread.
export const coreMayWait = new URLSearchParams(location.hash.slice(1)).get('wait') !== 'no';

// What vornbek-make --html built this page with, if it made it: a patch's line (builtIn), or the set
// of two folders (builtInSet, see showBuiltInSet). Only one of them is not null.
const builtInObject = JSON.parse($('built-in').textContent);
export const builtInSet = builtInObject !== null && typeof builtInObject.set === 'string' ? builtInObject : null;
export const builtIn = builtInSet === null ? builtInObject : null;

// Shows one mode's controls and results; the other's stay as they were, out of sight.
export function showMode(mode) {
  document.body.dataset.mode = mode;
  for (const each of ['apply', 'set', 'make']) {
    $(`${each}-mode`).hidden = mode !== each;
    $(`show-${each}`).setAttribute('aria-pressed', String(mode === each));
  }
}
