// Make mode: the line that turns the original into the modified file, for a POSIX shell and for
// cmd.exe, and what comes next: a line copied, tried in Apply mode, or the page with the patch built
// in, as vornbek-make --html writes it. Its results stay in its own section, apart from Apply's.
import { $, state, showState, showMode } from './state.js';
import { note, clearOutput, setBusy, readForWorker } from './runs.js';
import { savedName } from './save.js';
import { singlePagePolicy } from './app.js';
import { showText } from './outcome.js';

// The page's own text around what the browser keeps of it (its policy, its style and its script),
// split at the null of its built-in object; web/assemble.py puts it in.
const kOwnText = __OWN_TEXT__;
// What vornbek-make says first on each line of standard error.
const kMakerPrefix = 'vornbek-make: ';

// This page's text as it was written, without the null of its built-in object, and that null's
// place: what vornbek-make --html writes around a patch. The browser keeps the policy, the style and
// the script as they stand in the file, none of them holding a character reference, a CR or a NUL.
function ownText() {
  const [beforePolicy, beforeStyle, beforeObject, beforeScript, end] = kOwnText;
  const policy = singlePagePolicy(document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  const style = document.head.querySelector('style').textContent;
  const script = document.body.querySelector('script[type="module"]').textContent;
  const encoder = new TextEncoder();
  const head = encoder.encode(beforePolicy + policy + beforeStyle + style + beforeObject);
  const tail = encoder.encode(beforeScript + script + end);
  const bytes = new Uint8Array(head.length + tail.length);
  bytes.set(head);
  bytes.set(tail, head.length);
  return { bytes, place: head.length };
}

// Sends request to the Worker and gives each message that comes back to onMessage until its end;
// the progress goes to make mode's own bar, and a broken run ends in an error.
async function askMaker(request, onMessage) {
  await state.ready;
  const bar = $('make-progress');
  bar.value = 0;
  bar.hidden = false;
  let broken = null;
  try {
    await new Promise((resolve) => {
      state.worker.onmessage = (event) => {
        const message = event.data;
        if (message.type === 'progress') {
          bar.max = message.total || 1;
          bar.value = message.done;
        } else if (message.type === 'broken') {
          broken = message.reason;
        } else if (message.type === 'end') {
          resolve();
        } else if (message.type === 'read') {
          readForWorker(event.target, request, message);
        } else {
          onMessage(message);
        }
      };
      state.worker.postMessage({ ...request, readOnPage: state.readOnPage });
    });
  } finally {
    bar.hidden = true;
  }
  if (broken !== null) throw new Error(broken);
}

// Runs run as the page's one run at a time, as a patch runs.
async function makeRun(run) {
  setBusy(true, 'make');
  for (const id of ['try-line', 'make-page']) $(id).disabled = true;
  showState('running');
  try {
    await run();
  } catch (error) {
    makeNote(`The page failed: ${error.message}`);
    showState('failed');
  } finally {
    setBusy(false, 'make');
    for (const id of ['try-line', 'make-page']) $(id).disabled = false;
  }
  if (document.body.dataset.state === 'running') showState('done');
}

function makeNote(text) { $('make-note').textContent = text; }

// start ("No line") as a sentence, with the reason vornbek-make gave, without the program's name.
function saidAs(start, lines) {
  if (lines.length === 0) return `${start}.`;
  const text = lines.map((line) => (line.startsWith(kMakerPrefix) ? line.slice(kMakerPrefix.length) : line)).join(' ');
  return `${start}: ${text}${/[.!?]$/.test(text) ? '' : '.'}`;
}

// Hides the last line, its boxes, buttons and page: nothing shows that these files did not make.
function clearMade() {
  state.made = null;
  for (const form of ['posix', 'cmd']) {
    for (const id of [`made-${form}-form`, `made-${form}-why`, `made-${form}`, `made-${form}-actions`]) $(id).hidden = true;
    $(`made-${form}`).textContent = '';
  }
  for (const id of ['made-why', 'made-page-form', 'made-page']) $(id).hidden = true;
  $('made-why').textContent = '';
  makeNote('');
  if (state.madePage !== null) URL.revokeObjectURL(state.madePage);
  state.madePage = null;
  for (const form of ['posix', 'cmd']) {
    clearTimeout(state.copyTimers[form]);
    $(`copy-${form}`).textContent = 'Copy';
    copyNote(form, '');
  }
}

// Other files picked: the lines shown were made from the files before them, and go.
function picksChanged() {
  if (state.busy) return;
  const shown = state.made !== null || !$('made-why').hidden;
  clearMade();
  if (shown) makeNote('Other files are picked: press "Make the line" for their line.');
}

// Shows each form's line in its box with its buttons, or why it has none; a reason that both forms
// give is said once, for both.
function showMade(original, modified, message) {
  state.made = { original, modified, posix: message.posix, cmd: message.cmd };
  const why = (form) => message[`${form}Why`];
  const forms = ['posix', 'cmd'];
  const none = forms.every((form) => message[form] === '');
  if (none && why('posix').join('\n') === why('cmd').join('\n')) {
    $('made-why').textContent = saidAs('No line could be made', why('posix'));
    $('made-why').hidden = false;
  } else {
    for (const form of forms) {
      const line = message[form];
      showText($(`made-${form}`), line);
      $(`made-${form}`).hidden = line === '';
      $(`made-${form}-actions`).hidden = line === '';
      $(`made-${form}-why`).textContent = line === '' ? saidAs('No line', why(form)) : '';
      $(`made-${form}-why`).hidden = line !== '';
      $(`made-${form}-form`).hidden = false;
    }
  }
  // A page takes far more codes than a line: it is offered where the line is too long as well.
  const tooLong = why('posix').some((line) => line.startsWith(`${kMakerPrefix}the command would be too long`));
  $('made-page-form').hidden = message.posix === '' && !tooLong;
}

async function makeLine() {
  if (state.busy) return;
  const original = $('original').files[0];
  const modified = $('modified').files[0];
  clearMade();
  if (!original || !modified) {
    $('made-why').textContent = 'Pick the original and the modified file first.';
    $('made-why').hidden = false;
    return;
  }
  await makeRun(() => askMaker({ type: 'make', original, modified }, (message) => {
    if (message.type === 'made') showMade(original, modified, message);
  }));
}

// A note on the form's Copy, beside its button.
function copyNote(form, text) {
  $(`copy-${form}-note`).textContent = text;
  $(`copy-${form}-note`).hidden = text === '';
}

// Puts the form's line on the clipboard, or where the page may not write it (no Clipboard API, or
// a page opened from a file in some browsers) selects it for the user to copy, and says so beside
// the button.
async function copyLine(form) {
  const button = $(`copy-${form}`);
  const box = $(`made-${form}`);
  let copied = false;
  try {
    await navigator.clipboard.writeText(box.textContent);
    copied = true;
  } catch {
    getSelection().selectAllChildren(box);
    try {
      copied = document.execCommand('copy');
    } catch {
      copied = false;
    }
  }
  copyNote(form, copied ? '' : 'The line is selected: press Ctrl+C (⌘C on a Mac) to copy it.');
  if (copied) {
    button.textContent = 'Copied';
    clearTimeout(state.copyTimers[form]);
    state.copyTimers[form] = setTimeout(() => { button.textContent = 'Copy'; }, 1500);
  }
}

// Apply mode with the POSIX line filled in and the original picked as the source, where the browser
// lets the page pick a file.
function tryLine() {
  if (state.busy || state.made === null) return;
  const { original, posix } = state.made;
  showMode('apply');
  clearOutput();  // Apply's last results were for another line
  $('line').value = posix;
  $('line').dispatchEvent(new Event('input', { bubbles: true }));
  let picked = false;
  try {
    const transfer = new DataTransfer();
    transfer.items.add(original);
    $('source').files = transfer.files;
    picked = $('source').files.length === 1;
  } catch {
    picked = false;
  }
  if (picked) $('source').dispatchEvent(new Event('change', { bubbles: true }));
  else note(`Pick ${original.name} as the source: this browser does not let the page pick it for you.`);
  $('run').focus();
}

// Makes the page that vornbek-make --html writes for the shown line's files, and downloads it.
async function makePage() {
  if (state.busy || state.made === null) return;
  const { original, modified } = state.made;
  if (state.madePage !== null) URL.revokeObjectURL(state.madePage);
  state.madePage = null;
  $('made-page').hidden = true;
  makeNote('');
  await makeRun(() => askMaker({ type: 'make-page', original, modified, page: ownText() }, (message) => {
    if (message.type !== 'made-page') return;
    if (message.page === null) {
      makeNote(saidAs('No page', message.why));
      return;
    }
    const name = savedName(`${modified.name}.html`);
    state.madePage = URL.createObjectURL(message.page);
    const link = $('made-page');
    link.href = state.madePage;
    link.download = name;
    link.textContent = `Download ${name}`;
    link.hidden = false;
    link.click();
  }));
}

// Make mode's controls, once the page is there.
export function startMake() {
  $('make').addEventListener('click', makeLine);
  $('original').addEventListener('change', picksChanged);
  $('modified').addEventListener('change', picksChanged);
  $('copy-posix').addEventListener('click', () => copyLine('posix'));
  $('copy-cmd').addEventListener('click', () => copyLine('cmd'));
  $('try-line').addEventListener('click', tryLine);
  $('make-page').addEventListener('click', makePage);
}
