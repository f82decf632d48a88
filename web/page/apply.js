// The Apply mode: a run of the line on the picked file, told as an outcome. The verdict leads: one
// sentence on what happened, made from the tool's message and its reason, naming the file the user
// picked; the facts set that file against the line; Cancel stops a run and keeps nothing. The
// tool's own lines stay below, as it printed them, under "What the tool printed".
import { $, state, showState, forcedSaving, builtIn } from './state.js';
import { talk, showLine, note, clearOutput, setBusy } from './runs.js';
import { readLine, splitFaultSaid, digestOf, baseName, emptySourceFile, resultSize } from './line.js';
import { kCount, byteCount, roundedSize, showText, showVerdict, kMadeLabel, kCancelled, tellOutcome } from './outcome.js';
import { resetProgress } from './progress.js';
import { kLargeInMemory, savedName, offer, keepingFor, saveTo, privateFileFor, askToKeepInMemory } from './save.js';
import { pickedMd5Said, workOutMd5, md5BeforeRun } from './picked-md5.js';
import { loadPatchFile } from './patch-file.js';

export function showFacts(changes) {
  state.facts = { ...state.facts, ...changes };
  const rows = [];
  for (const key of ['expected', 'picked', 'size', 'md5', 'made']) {
    const fact = state.facts[key];
    if (!fact) continue;
    const row = document.createElement('div');
    row.dataset.fact = key;
    if (fact.ok !== undefined) row.dataset.ok = String(fact.ok);
    const label = document.createElement('dt');
    label.textContent = fact.label;
    const text = document.createElement('dd');
    showText(text, (fact.ok === true ? '✓ ' : fact.ok === false ? '✗ ' : '') + fact.text);
    row.append(label, text);
    rows.push(row);
  }
  $('facts').replaceChildren(...rows);
  $('facts').hidden = rows.length === 0;
}

// The facts once a file is picked: its name and size, its MD5 once known, and on a page with the
// patch built in, its size against the patch's at once.
function showPicked() {
  const source = $('source').files[0];
  const changes = { size: null, md5: null, made: null, picked: null };
  if (source) {
    changes.picked = pickedFact(source);
    if (builtIn !== null) {
      const right = BigInt(source.size) === BigInt(builtIn.size);
      changes.size = right ? { label: 'Size', text: 'as the patch needs', ok: true }
        : { label: 'Size', text: `the patch needs ${byteCount(builtIn.size)}${mayBePatched(source.size,
          ['vornbek', ...builtIn.arguments], builtIn.modified)}`, ok: false };
    }
  }
  showFacts(changes);
}

const pickedFact = (source) => ({ label: 'Your file',
  text: `${source.name}, ${byteCount(source.size)}${pickedMd5Said(source)}` });

// The picked file's row alone, as its MD5 comes: the facts of a run stay as they are.
function showPickedMd5() {
  const source = $('source').files[0];
  if (source && state.facts.picked && state.facts.picked.label === 'Your file') showFacts({ picked: pickedFact(source) });
}

// Where a file of the wrong size has the size of the patched file, it is most likely that file: the
// words that say so ("; it has the size of bar.bin: it may already be patched"), or none. words are
// the line's; modified names the patched file.
export function mayBePatched(size, words, modified) {
  const decimal = (word) => (/^\d+$/.test(word || '') ? BigInt(word) : null);
  const newSize = decimal(words[4]);
  if (newSize === null || newSize !== BigInt(size) || decimal(words[2]) === null || newSize === decimal(words[2])) {
    return '';
  }
  return `; it has the size of ${modified}: it may already be patched`;
}

// A new pick or a changed line makes the last run's verdict, checks and result those of another
// file or line: they go, and the page stands as before a run. A run under way keeps its own.
export function forgetLastRun() {
  if (state.busy) return;
  showPicked();
  if (document.body.dataset.results === 'set') return;  // the outcome shown is the set's
  clearOutput();
  state.result = null;
  showVerdict(null, '');
  showPicked();
  if (document.body.dataset.state !== 'loading') showState('idle');
}

// The size is compared before a byte is read: once the run reads, the size is right.
export function sizeProven() {
  if (state.run === null || (state.facts.size && state.facts.size.ok === true)) return;
  const says = builtIn !== null ? 'the patch needs' : 'the line says';
  showFacts({ size: { label: 'Size', text: `${byteCount(state.run.source.size)}, as ${says}`, ok: true } });
}

export async function applyPatch() {
  if (state.busy) return;
  setBusy(true);
  showState('running');
  try {
    await runApply();
  } catch (error) {
    showLine('err', `vornbek: the page failed: ${error.message}`);
    showVerdict(false, `The page failed (${error.message}); nothing was kept.`);
    showState('failed');
  } finally {
    state.run = null;
    $('cancel').hidden = true;
    $('ask-large').hidden = true;
    setBusy(false);
  }
  if (document.body.dataset.state === 'running') showState('done');
}

// One sentence for a line the page does not run, or null for a line it runs. words are the line's.
function lineFault(words) {
  if (words.length === 1) return 'There is no line to run: paste the vornbek line that came with the patch.';
  return null;
}

// Flags a line that runs, but most likely not as meant: its destination has the form of a patch
// code (destinationIsCode), as when the new size was left out. Returns true when the user is asked
// first.
function flagLine(line, words, destinationIsCode) {
  if (builtIn !== null || state.confirmedLine === line || !destinationIsCode) return false;
  $('line-check-text').textContent = `The line's destination, ${words[5]}, has the form of a patch code: is the ` +
    'new size missing? The order is source, size, hash, newsize, destination, then the codes. Fix the line, or ' +
    'run it as it is.';
  $('line-check').hidden = false;
  return true;
}

async function runApply() {
  const line = $('line').value;
  clearOutput();
  $('printed').open = false;  // the verdict tells it; the tool's lines are a click away
  state.result = null;
  showVerdict(null, '');
  $('line-check').hidden = true;
  showPicked();
  if ($('source').files.length > 0) await md5BeforeRun($('source').files[0]);
  // The line as the core reads it: its first few words, which the checks below read, and what they
  // hold. The core may still be on its way (compiled, on a slow device): the run can be cancelled
  // meanwhile.
  state.run = { id: Math.random().toString(36).slice(2), source: $('source').files[0] || null, empty: null,
    cancelled: false };
  $('cancel').hidden = false;
  $('cancel').disabled = false;
  const builtInWords = builtIn ? ['vornbek', ...builtIn.arguments] : null;
  const read = await readLine(line, builtInWords);
  $('cancel').hidden = true;
  if (state.run.cancelled) {
    await discardRun(state.run, null);
    return;
  }
  if (read.fault !== undefined) {
    const said = splitFaultSaid(read, 'the line');
    showLine('err', `vornbek: ${said}`);
    showVerdict(false, `The line cannot be run: ${said}.`);
    return;
  }
  const words = read.head;
  const fault = lineFault(words);
  if (fault !== null) {
    showLine('err', 'vornbek: the line holds no arguments');
    showVerdict(false, fault);
    return;
  }
  // A line from the empty source (/dev/null, NUL) makes a new file: it reads no file, picked or not.
  const empty = read.empty ? words[1] : null;
  const source = empty !== null ? emptySourceFile(empty) : $('source').files[0];
  if (empty !== null) {
    showFacts({ picked: { label: 'Source', text: `none to pick: the line makes a new file from the empty source ` +
      `${empty}${$('source').files[0] ? `, and ${$('source').files[0].name} is not read` : ''}` } });
  }
  if (!source) {
    showLine('err', 'vornbek: pick the source file first');
    showVerdict(false, 'Pick the file to patch first: choose it above, or drop it on the page.');
    return;
  }
  if (flagLine(line, words, read.destinationIsCode)) {
    showState('idle');
    return;
  }
  Object.assign(state.run, { source, empty });
  const name = words.length > 5 ? baseName(words[5]) : 'vornbek-result';
  const keeping = await keepingFor(source);
  const size = resultSize(words, source);
  if (keeping === 'browser' && size > kLargeInMemory && forcedSaving !== 'memory' && !(await askLarge(size,
    empty !== null ? `the new file ${name}` : `the result of ${source.name}`))) {
    showVerdict(false, `You chose not to ${empty !== null ? `make ${name}` : `patch ${source.name}`} here: the ` +
      `browser would hold all ${roundedSize(size)} of the result in its memory.` +
      `${location.protocol === 'file:' ? ' Opened from a web server, the page writes it to disk as it goes.' : ''}`,
    'Not started:');
    return;
  }
  const digest = words.length > 3 ? digestOf(words[3]) : null;
  if (!state.facts.size && words.length > 2) {
    showFacts({ size: { label: 'Size', text: /^\d+$/.test(words[2]) ? `checking against ${byteCount(words[2])}`
      : 'checking' } });
  }
  if (digest !== null) showFacts({ md5: { label: 'MD5', text: `checking against ${digest}` } });
  const made = read.result.found === 'digest' ? read.result.digest : null;
  if (made !== null) showFacts({ made: { label: kMadeLabel, text: `checking against ${made}` } });
  $('cancel').hidden = false;
  $('cancel').disabled = false;
  let saved = null;
  if (!state.run.cancelled) {
    // The line's text goes to the Worker as it is, and is not copied on the way.
    const text = builtIn ? null : new TextEncoder().encode(line);
    const given = builtIn ? { words: builtInWords, form: 'packed' } : { text, form: 'pasted' };
    await talk({ type: 'apply', ...given, source, save: keeping, id: state.run.id }, (message) => {
      if (message.type !== 'result' || message.file === null) return;
      saved = message.file;
      // A result that refers to the picked file is read from it again when saved.
      state.result = { file: message.file, name, source, empty,
        referred: message.kind === 'reference' ? source : null };
      offer(message.file, name);
      if (message.kind === 'browser') note('The browser keeps the result until you leave the page.');
    }, text === null ? [] : [text.buffer]);
  }
  $('cancel').hidden = true;
  if (state.run.cancelled) {
    await discardRun(state.run, keeping);
    return;
  }
  if (state.result !== null && forcedSaving === 'writable') await saveTo(await privateFileFor(name));
  tellOutcome(source, words, saved, name, empty, made, read.result);
}

// Cancel: the Worker is stopped where it is, and nothing it made is kept.
function cancelRun() {
  if (state.run === null || state.run.cancelled) return;
  state.run.cancelled = true;
  $('cancel').disabled = true;
  if (state.stopTalk !== null) state.stopTalk();
}

// What a cancelled run made goes: the offer, and its file in the page's private files.
async function discardRun(cancelled, keeping) {
  state.result = null;
  $('download').hidden = true;
  $('save').hidden = true;
  if (state.offered !== null) URL.revokeObjectURL(state.offered);
  state.offered = null;
  note('');
  resetProgress();
  if (keeping === 'disk') await talk({ type: 'remove', id: cancelled.id }, () => {});
  const notChecked = (label) => ({ label, text: 'not checked: the run was cancelled' });
  const { facts } = state;
  showFacts({ size: facts.size && facts.size.ok === true ? facts.size : notChecked('Size'), md5: notChecked('MD5'),
    made: facts.made ? notChecked(kMadeLabel) : null });
  showVerdict(false, cancelled.empty !== null || cancelled.source === null ? 'Nothing was written or kept.'
    : `Nothing was written or kept, and ${cancelled.source.name} is as it was.`, kCancelled);
}

// Asks in the page whether to go on with a result of size bytes that the browser keeps in memory; what
// says which ("the result of game.bin"); true to go on.
function askLarge(size, what) {
  const whole = `the browser will hold all ${roundedSize(size)} of ${what} in memory.`;
  return askToKeepInMemory('ask-large', 'the result', whole, (answer) => { state.answerLarge = answer; });
}

// Says where the result went: offered for download, downloaded, or saved in a file.
export function resultWent(where) {
  const { result } = state;
  if (result === null || (state.run !== null && state.run.cancelled)) return;
  // The file the run read, though another may have been picked while it ran.
  const picked = result.source || $('source').files[0];
  const notes = result.notes || [];
  const what = result.empty ? `${savedName(result.name)}, ${byteCount(result.file.size)}, made from the empty ` +
    `source ${result.empty}: ${where}.` : `${picked ? `${picked.name} ${result.unchanged ? 'copied' : 'patched'} ` +
    'into ' : ''}${savedName(result.name)}, ${byteCount(result.file.size)}: ${where}.`;
  if (result.unchanged) {
    showVerdict(true, `nothing was changed: the result is your file as it was. ${what}`, 'Done, but', notes);
  } else if (notes.length > 0) {
    showVerdict(true, `mind ${notes.length === 1 ? 'the note' : `the ${notes.length} notes`} under this: ${what}`,
      'Done, but', notes);
  } else {
    showVerdict(true, what);
  }
}

// Apply mode's controls, once the page is there.
export function startApply() {
  $('cancel').addEventListener('click', cancelRun);
  $('source').addEventListener('change', () => {
    forgetLastRun();
    workOutMd5($('source').files[0] || null, showPickedMd5);
    showPicked();
  });
  $('line-load').addEventListener('change', () => {
    if ($('line-load').files.length > 0) loadLineFile($('line-load').files[0]);
  });
  $('line').addEventListener('input', () => {
    // A long line that came in otherwise than pasted (typed on, dropped, made here) is put aside now.
    if ($('line').value.length > kLongLine) holdLine($('line').value);
    lineChanged();
  });
  $('line').addEventListener('paste', (event) => {
    const box = $('line');
    const pasted = event.clipboardData === null ? '' : event.clipboardData.getData('text/plain');
    const line = box.value.slice(0, box.selectionStart) + pasted + box.value.slice(box.selectionEnd);
    if (line.length <= kLongLine) return;  // pasted by the browser, as ever
    event.preventDefault();
    holdLine(line);
    lineChanged();
  });
  $('line-clear').addEventListener('click', () => {
    holdLine('');
    lineChanged();
    $('line').focus();
  });
  $('run-anyway').addEventListener('click', () => {
    state.confirmedLine = $('line').value;
    applyPatch();
  });
  $('large-go').addEventListener('click', () => state.answerLarge && state.answerLarge(true));
  $('large-stop').addEventListener('click', () => state.answerLarge && state.answerLarge(false));
  $('download').addEventListener('click', () => resultWent('sent to your downloads'));
  if (builtIn !== null) {
    const digest = digestOf(builtIn.arguments[2] || '');
    showFacts({ expected: { label: 'The patch is for',
      text: `${builtIn.original}, ${byteCount(builtIn.size)}${digest ? `, MD5 ${digest}` : ''}` } });
  }
  showPicked();
  fitLine();
}

// Loads a patch's file (see loadPatchFile): its line into the box, or its set into Set mode.
export function loadLineFile(file) {
  return loadPatchFile(file, (line) => {
    holdLine(line);
    lineChanged();
  });
}

// A new line: the last run's verdict and checks are another line's.
function lineChanged() {
  forgetLastRun();
  $('line-check').hidden = true;
  $('line-load-note').hidden = true;
  fitLine();
}

// A line longer than this is kept out of sight: a browser lays out and shapes every character of a
// text box, which for the 12 MB of a million codes takes a GiB and many seconds. The lines vornbek-make
// writes fit a shell's command line, far below it.
export const kLongLine = 1 << 18;

// Puts line in the box; a long one stays there unseen (hidden before it is set, so it is never laid
// out), with a note and a button to clear it in its place.
function holdLine(line) {
  const box = $('line');
  const long = line.length > kLongLine;
  box.style.display = long ? 'none' : '';
  box.value = line;
  $('line-long').hidden = !long;
  $('line-long-text').textContent = long ? `The line is ${kCount.format(line.length)} characters long, too long ` +
    `to show here; it is kept whole, and Patch runs it. It starts: ${line.slice(0, 120)}…` : '';
}

// The line's box grows to show the whole line, up to half the window.
function fitLine() {
  const box = $('line');
  box.style.height = 'auto';
  box.style.height = `${Math.min(box.scrollHeight + 4, Math.max(innerHeight / 2, 80))}px`;
}
