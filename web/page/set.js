// The Set mode: a set of vornbek lines (one command a line, as vornbek-make writes them) applied to
// files picked together, or to the files of a picked folder. Every line is proven (size, then MD5)
// by the core, one line at a time and in order, before any result is offered or written: the set
// stops at its first failure, and then nothing is offered or written at all.
import { $, state, showState, forcedSaving } from './state.js';
import { talk, showLine, printedLines, note, clearOutput, setBusy } from './runs.js';
import { resultSize } from './line.js';
import { byteCount, roundedSize, showVerdict, noteSaid, lineFailure } from './outcome.js';
import { forgetLastRun, kLongLine } from './apply.js';
import { kLargeInMemory, savedName, keepingFor, askToKeepInMemory } from './save.js';
import { readSet, setFaultSaid, lastPart, matchPicked, matchInFolder } from './set-lines.js';
import { setText, holdSet } from './set-box.js';
import { builtInUnmade } from './set-built-in.js';
import { offerSetZip, setSourceChanged } from './set-zip.js';

// A set file larger than this is larger than vornbek --set reads, most likely some other file picked
// by mistake: it is not read into the page.
const kLargestSetFile = 256 * 1024 * 1024;

// The verdict, said for the set.
function showSetVerdict(ok, text, word) {
  showVerdict(ok, `${text.charAt(0).toUpperCase()}${text.slice(1)}${/[.!?]$/.test(text) ? '' : '.'}`, word);
}

// The verdict of a set cancelled: nothing is offered, nothing written.
function showSetCancelled() {
  showSetVerdict(false, 'nothing was offered or written, and every file is as it was', 'Cancelled:');
}

// Takes the last set's downloads away.
export function forgetSetOffers() {
  for (const address of state.setOffers) URL.revokeObjectURL(address);
  state.setOffers = [];
  $('set-results').replaceChildren();
  $('set-results').hidden = true;
  $('set-zip').replaceChildren();
  $('set-zip').hidden = true;
}

// A new pick, folder or set makes the last set's outcome that of other files: it goes.
function forgetLastSet() {
  if (state.busy || document.body.dataset.results !== 'set') return;
  clearOutput();
  showVerdict(null, '');
  showState('idle');
}

async function applySet() {
  if (state.busy) return;
  // A folder's write permission is asked for while the click still lets the page ask.
  const asking = state.setFolder === null ? null : typeof state.setFolder.requestPermission !== 'function' ? 'granted'
    : state.setFolder.requestPermission({ mode: 'readwrite' }).catch(() => 'denied');
  forgetLastRun();  // Apply's last outcome, shown in the same place
  state.result = null;
  setBusy(true, 'set');
  showState('running');
  state.setRun = { id: Math.random().toString(36).slice(2), cancelled: false };
  clearOutput();
  $('printed').open = false;
  showVerdict(null, '');
  try {
    await runSet(asking);
  } catch (error) {
    forgetSetOffers();
    note('');
    showLine('err', `vornbek: the page failed: ${error.message}`);
    showSetVerdict(false, `the page failed (${error.message}); nothing was offered or written`);
  } finally {
    state.setRun = null;
    $('cancel').hidden = true;
    $('set-ask-large').hidden = true;
    setBusy(false, 'set');
  }
  if (document.body.dataset.state === 'running') showState('done');
}

async function runSet(asking) {
  // The set's text, as the core reads it and each line's run is given its own. The core may still be
  // on its way (compiled, on a slow device): the set can be cancelled meanwhile.
  const bytes = new TextEncoder().encode(setText());
  $('cancel').hidden = false;
  $('cancel').disabled = false;
  const read = await readSet(bytes);
  $('cancel').hidden = true;
  if (state.setRun.cancelled) return showSetCancelled();
  const refused = (why) => showSetVerdict(false, `${why}. Nothing was read`, 'Not started:');
  if (read.fault !== undefined) return refused(setFaultSaid(read));
  const { lines } = read;
  // A destination of a patch code's form runs, but is most likely a code after a left-out new size.
  const flagged = lines.find((line) => line.destinationIsCode);
  if (flagged !== undefined) {
    return refused(`line ${flagged.number}'s destination, ${flagged.destination}, has the form of a patch code: ` +
      'is the new size missing? The order is source, size, hash, newsize, destination, then the codes. Fix the ' +
      `line; a file that is really named so is written ./${flagged.destination}`);
  }
  const folder = state.setFolder;
  if (folder === null && $('set-files').files.length === 0 && lines.some((line) => !line.empty)) {
    return refused('pick the files the set reads first: all of them together, or their folder');
  }
  const unmatched = folder === null ? matchPicked(lines, [...$('set-files').files]) : await matchInFolder(lines, folder);
  if (unmatched !== null) return refused(unmatched);
  if (folder !== null && (await asking) !== 'granted') {
    return refused(`the page may not write into the folder ${folder.name}: allow it when the browser asks`);
  }
  // Where the browser keeps the results itself, they add up: past kLargeInMemory in all, the person
  // is asked first.
  const keepings = [];
  for (const line of lines) keepings.push(await keepingFor(line.file));
  const inMemory = lines.reduce((sum, line, i) =>
    sum + (keepings[i] === 'browser' ? resultSize(line.head, line.file) : 0), 0);
  if (inMemory > kLargeInMemory && forcedSaving !== 'memory' && !(await askSetLarge(inMemory))) {
    showSetVerdict(false, `you chose not to apply the set here: the browser would hold all ${roundedSize(inMemory)} ` +
      `of its results in its memory${location.protocol === 'file:' ? '. Opened from a web server, the page ' +
      'writes them to disk as it goes' : ''}`, 'Not started:');
    return undefined;
  }
  $('cancel').hidden = false;
  $('cancel').disabled = false;
  const results = [];
  const kept = [];  // the ids of the runs whose results the page's private files may hold
  for (const [index, line] of lines.entries()) {
    showLine('set', `line ${line.number}: ${line.source} → ${line.destination}`);
    note(`Proving line ${line.number} (${index + 1} of ${lines.length}): ${line.source}`);
    const from = $('messages').children.length;
    // One result per line, each kept until every line is proven: the lines after the first join
    // their results to those before.
    const keeping = keepings[index];
    const id = `${state.setRun.id}-${line.number}`;
    if (keeping === 'disk') kept.push(id);
    let made = null;
    // The line's text goes to the Worker as it is, and is not copied on the way.
    const text = bytes.slice(line.start, line.end);
    await talk({ type: 'apply', text, form: 'set', source: line.file, save: keeping, id,
      joining: results.length > 0 }, (message) => { if (message.type === 'result') made = message.file; },
    [text.buffer]);
    if (state.setRun.cancelled) {
      note('');
      await discardSetResults(kept);
      return showSetCancelled();
    }
    const printed = printedLines(from);
    const out = printed.filter((shown) => shown.stream === 'out').map((shown) => shown.text);
    const reasons = printed.filter((shown) => shown.stream === 'err');
    // The core ran this line alone; a set prints its banner once, and each line's "Patched
    // successfully" only once every file is in place (setPatched).
    for (const [at, shown] of printed.filter((each) => each.stream === 'out').entries()) {
      if ((at === 0 && index > 0 && shown.text === kBanner) || shown.text === kPatched) shown.element.remove();
    }
    if (made === null || out[out.length - 1] !== kPatched) {
      note('');
      showLine('set', `The set stops at line ${line.number}: none of its results is offered or written.`);
      await discardSetResults(kept);
      const proven = lineList(results.map((done) => done.line));
      const before = results.length === 0 ? '' : ` ${proven.charAt(0).toUpperCase()}${proven.slice(1)} ` +
        `${results.length === 1 ? 'was' : 'were'} proven, but the set gives all its results or none`;
      const failure = lineFailure(line, out, reasons);
      showSetVerdict(false, `line ${line.number} stopped the set: ${failure}. Nothing was offered or written, and ` +
        `every file is as it was.${before}`);
      return undefined;
    }
    // A line that ran, but probably not as meant (a code skipped, say): its notes go under the verdict.
    results.push({ line, file: made, notes: reasons.map((reason) => `Line ${line.number}: ${noteSaid(reason)}`) });
  }
  $('cancel').hidden = true;
  note('');
  if (folder !== null) return writeIntoFolder(folder, results);
  offerSet(results);
  return undefined;
}

// The tool's first line, and the line it prints for each file once it is in place.
const kBanner = 'Vornbek';
const kPatched = 'Patched successfully';

// Every file of the set is in place (or, downloaded, offered whole): each line says so, in order.
function setPatched(results) {
  for (let i = 0; i < results.length; i++) showLine('out', kPatched);
}

// The verdict of a set that is done, with its lines' notes under it, and what a partial set left.
function setDone(results, text) {
  const notes = results.flatMap((done) => done.notes);
  const left = builtInUnmade();
  if (left > 0) {
    notes.push(`${left} ${left === 1 ? 'difference between the folders has' : 'differences between the folders have'} ` +
      `no line in this set, and ${left === 1 ? 'is as it was' : 'are as they were'}: the set's first comments say ` +
      `which, and why`);
  }
  if (notes.length === 0) return showSetVerdict(true, text);
  const said = `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
  return showVerdict(true, `mind ${notes.length === 1 ? 'the note' : `the ${notes.length} notes`} under this. ${said}`,
    'Done, but', notes);
}

// The results of a set that gives none go from the page's private files, where there are any.
async function discardSetResults(ids) {
  for (const id of ids) await talk({ type: 'remove', id }, () => {});
}

// Asks in the page whether to go on with results the browser keeps in memory, total bytes in all;
// true to go on.
function askSetLarge(total) {
  const whole = `the browser will hold all ${roundedSize(total)} of the set's results in memory.`;
  return askToKeepInMemory('set-ask-large', 'the results', whole, (answer) => { state.answerSetLarge = answer; });
}

// "the one file", "both files", "all 3 files".
const fileCount = (count) => (count === 1 ? 'the one file' : count === 2 ? 'both files' : `all ${count} files`);

// "line 1", "lines 1 and 2", "lines 1, 2 and 4".
function lineList(lines) {
  const numbers = lines.map((line) => line.number);
  if (numbers.length === 1) return `line ${numbers[0]}`;
  return `lines ${numbers.slice(0, -1).join(', ')} and ${numbers[numbers.length - 1]}`;
}

// Offers each proven result as a download of its own, in the set's order, and all of them in one ZIP
// (see offerSetZip): a browser asks before a page starts many downloads at once, and a link for each
// lets the person keep what they need.
// Two results whose paths end in one name (out/x, other/x) are each offered under the whole path,
// its slashes as '_' (out_x, other_x): a browser saves every download into one folder.
function offerSet(results) {
  const ends = new Map();
  for (const { line } of results) ends.set(lastPart(line.destination), (ends.get(lastPart(line.destination)) || 0) + 1);
  const names = new Set();
  const items = results.map(({ line, file }) => {
    const end = lastPart(line.destination);
    let name = savedName((ends.get(end) > 1 ? line.destinationKey.replace(/[\\/]/g, '_') : end) ||
      'vornbek-result');
    // a_b/x and a/b/x both read a_b_x: the line's number tells them apart.
    if (names.has(name)) name = savedName(`line${line.number}_${name}`);
    names.add(name);
    const address = URL.createObjectURL(file.slice(0, file.size, 'application/octet-stream'));
    state.setOffers.push(address);
    const link = document.createElement('a');
    link.href = address;
    link.download = name;
    link.textContent = `Download ${name}`;
    link.dataset.line = String(line.number);
    link.addEventListener('click', (event) => downloadSetResult(event, link, line));
    const item = document.createElement('li');
    const about = document.createElement('span');
    about.textContent = ` · line ${line.number}: ${line.destination}, ${byteCount(file.size)}`;
    item.append(link, about);
    return item;
  });
  $('set-results').replaceChildren(...items);
  $('set-results').hidden = false;
  offerSetZip(results);
  setPatched(results);
  setDone(results, `${fileCount(results.length)} proven and patched: each result is offered below, one ` +
    'download for each, and nothing is written until you download it. Put each where its line\'s path says: ' +
    `${results.map(({ line }) => line.destination).join(', ')}`);
}

// A result that refers to its source is read from it again when downloaded: a source changed since
// the proof is said, never downloaded.
async function downloadSetResult(event, link, line) {
  if (link.dataset.looked === 'true') {
    delete link.dataset.looked;
    return;
  }
  event.preventDefault();
  const changed = await setSourceChanged([line]);
  if (changed !== null) {
    note(`Not downloaded: ${changed}`);
    return;
  }
  link.dataset.looked = 'true';
  link.click();
}

// Replaces each line's destination in the folder with its proven result, in the set's order. Each
// file is written whole beside the old one and swapped in when its writing closes; a failure midway
// leaves the files before it patched and the rest as they were, which the verdict says.
async function writeIntoFolder(folder, results) {
  for (let i = 0; i < results.length; i++) {
    const { line, file } = results[i];
    note(`Writing ${line.destination} (${i + 1} of ${results.length})…`);
    let writable = null;
    try {
      const handle = await line.folder.getFileHandle(line.name, { create: true });
      writable = await handle.createWritable();
      await file.stream().pipeTo(writable);
    } catch (error) {
      if (writable !== null) await writable.abort().catch(() => {});
      note('');
      if (!line.existed) await line.folder.removeEntry(line.name).catch(() => {});
      const done = results.slice(0, i).map((result) => result.line);
      const rest = results.slice(i).map((result) => result.line.destination).join(', ');
      showSetVerdict(false, `every line was proven, but ${line.destination} (line ${line.number}) could not be ` +
        `written (${error.name}: ${error.message}). ${done.length === 0 ? 'No file was changed' : `The files of ` +
        `${lineList(done)} are already patched (${done.map((result) => result.destination).join(', ')})`}; ` +
        `${rest} ${results.length - i === 1 ? 'is' : 'are'} as ${results.length - i === 1 ? 'it was' : 'they were'}` +
        `${done.length === 0 ? '' : `. To finish, apply the lines from line ${line.number} on as a set of their own`}`);
      return;
    }
  }
  note('');
  setPatched(results);
  setDone(results, `${fileCount(results.length)} proven and ` +
    `patched in the folder ${folder.name}: ${results.map((result) => result.line.destination).join(', ')}`);
}

// Picks a folder to apply the set in, where the browser has a folder picker.
async function pickSetFolder() {
  let folder;
  try {
    folder = await window.showDirectoryPicker({ id: 'vornbek-set', mode: 'readwrite' });
  } catch (error) {
    if (error.name !== 'AbortError') {
      $('set-picked').textContent = `No folder was picked: ${error.message}`;
      $('set-picked').hidden = false;
    }
    return;
  }
  state.setFolder = folder;
  $('set-files').value = '';
  forgetLastSet();
  showSetPicked();
}

// What the set will read: the files picked together, or the folder.
function showSetPicked() {
  const files = [...$('set-files').files];
  let text = '';
  if (state.setFolder !== null) {
    text = `The folder ${state.setFolder.name}: the set's paths are looked up in it, and its files are replaced ` +
      'once every line is proven.';
  }
  else if (files.length > 0) {
    // A long list would push the set out of sight: the first few names say what was picked.
    const names = files.slice(0, 8).map((file) => file.name).join(', ');
    text = `${files.length === 1 ? '1 file' : `${files.length} files`} picked: ${names}` +
      `${files.length > 8 ? ` and ${files.length - 8} more` : ''}.`;
  }
  $('set-picked').textContent = text;
  $('set-picked').hidden = text === '';
}

// Cancel stops the line under way; nothing is offered.
function cancelSet() {
  if (state.setRun === null || state.setRun.cancelled) return;
  state.setRun.cancelled = true;
  $('cancel').disabled = true;
  if (state.stopTalk !== null) state.stopTalk();
}

// Set mode's controls, once the page is there.
export function startSet() {
  $('set-run').addEventListener('click', applySet);
  $('set-large-go').addEventListener('click', () => state.answerSetLarge && state.answerSetLarge(true));
  $('set-large-stop').addEventListener('click', () => state.answerSetLarge && state.answerSetLarge(false));
  $('cancel').addEventListener('click', cancelSet);
  $('set-files').addEventListener('change', () => {
    state.setFolder = null;
    forgetLastSet();
    showSetPicked();
  });
  $('set-line').addEventListener('input', () => {
    // A long set that came in otherwise than pasted (typed on, dropped) is put aside now.
    if ($('set-line').value.length > kLongLine) holdSet($('set-line').value);
    forgetLastSet();
  });
  $('set-line').addEventListener('paste', (event) => {
    const box = $('set-line');
    const pasted = event.clipboardData === null ? '' : event.clipboardData.getData('text/plain');
    const text = box.value.slice(0, box.selectionStart) + pasted + box.value.slice(box.selectionEnd);
    if (text.length <= kLongLine) return;  // pasted by the browser, as ever
    event.preventDefault();
    holdSet(text);
    forgetLastSet();
  });
  $('set-clear').addEventListener('click', () => {
    holdSet('');
    forgetLastSet();
    $('set-line').focus();
  });
  $('set-load').addEventListener('change', async () => {
    const file = $('set-load').files[0];
    if (!file) return;
    if (file.size > kLargestSetFile) {
      $('set-picked').textContent = `${file.name} is ${roundedSize(file.size)}: too large to be a set, so it was ` +
        'not loaded.';
      $('set-picked').hidden = false;
      return;
    }
    holdSet(await file.text());
    forgetLastSet();
  });
  if (typeof window.showDirectoryPicker === 'function') {
    $('set-folder').hidden = false;
    $('set-folder').addEventListener('click', pickSetFolder);
  }
  showSetPicked();
}
