// A proven set's results as one ZIP archive, beside each result's own download: every file under its
// line's path. The archive is a Blob of the headers and the results the page already holds, so no
// result is copied; each is read once, when the archive is first asked for, for its CRC-32.
import { $, state, builtInSet, showState } from './state.js';
import { note, setBusy } from './runs.js';
import { showProgress, resetProgress } from './progress.js';
import { byteCount } from './outcome.js';
import { savedName } from './save.js';
import { lastPart } from './set-lines.js';
import { zipNames, zipLayout } from './zip.js';
import { makeCrcReader } from './crc32.js';

// Why the results of these lines cannot be read as they were proven, or null: the first source that
// changed or went away since the proof (the browser refuses to read such a file, and a result that
// refers to its source is read from it). Each source is looked at, as little as a byte of it.
export async function setSourceChanged(lines) {
  for (const line of lines) {
    try {
      await line.file.slice(0, 1).arrayBuffer();
    } catch (error) {
      return `${line.file.name} changed or went away after the set proved it (${error.name}). Apply the set ` +
        'again on the files as they are now.';
    }
  }
  return null;
}

// The archive's name: the set's file's, or the modified folder's for a set built into the page.
function setZipName() {
  const loaded = $('set-load').files[0];
  const stem = builtInSet !== null ? lastPart(builtInSet.modified.replace(/[\\/]+$/, ''))
    : loaded === undefined ? '' : loaded.name.replace(/\.[^.]*$/, '');
  return savedName(`${stem.trim() || 'vornbek-set'}.zip`);
}

// Offers the results of a proven set, each { line, file }, as one ZIP, or says why there is none:
// a path the archive cannot hold (see zipNames) is never made into another.
export function offerSetZip(results) {
  const laid = zipNames(results.map(({ line }) => line.destinationParts));
  const box = $('set-zip');
  box.hidden = false;
  if (laid.why !== undefined) {
    const { line } = results[laid.index];
    box.textContent = `No ZIP of the results: line ${line.number} writes ${line.destination}, and ${laid.why}. ` +
      'Download each result below.';
    return;
  }
  const name = setZipName();
  const files = results.map(({ file }, index) => ({ name: laid.names[index], size: file.size, crc: 0 }));
  // A button, not a link: there is nothing to link to before the first click reads the results.
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'set-zip-download';
  button.textContent = `Download ${name}`;
  const link = document.createElement('a');
  link.hidden = true;
  link.download = name;
  button.addEventListener('click', () => downloadSetZip(link, results, files));
  const about = document.createElement('span');
  about.textContent = ` ${results.length === 1 ? 'the result' : `all ${results.length} results`} in one ZIP, ` +
    `in their folders, ${byteCount(zipLayout(files, new Date()).size)}`;
  box.replaceChildren(button, about, link);
}

// The archive is made on the first click, then downloaded through link; each later click looks at
// the sources first.
async function downloadSetZip(link, results, files) {
  if (state.busy) return;
  if (link.hasAttribute('href')) {
    const changed = await setSourceChanged(results.map(({ line }) => line));
    if (changed !== null) {
      note(`Not downloaded: ${changed}`);
      return;
    }
  } else if (!(await makeSetZip(link, results, files))) {
    return;
  }
  link.click();
}

// Reads each result once for its CRC-32, with the run's progress and Cancel, and gives the link its
// archive. True once it has one; false where cancelled or a source changed, which is noted.
async function makeSetZip(link, results, files) {
  setBusy(true, 'set');
  showState('running');  // which shows the progress
  state.setRun = { id: 'zip', cancelled: false };
  $('cancel').hidden = false;
  $('cancel').disabled = false;
  resetProgress();
  note(`Reading each result once for ${link.download}…`);
  const stopped = () => state.setRun.cancelled;
  try {
    const changed = await setSourceChanged(results.map(({ line }) => line));
    if (changed !== null) {
      note(`Not downloaded: ${changed}`);
      return false;
    }
    const total = files.reduce((sum, file) => sum + file.size, 0);
    const crcOf = makeCrcReader();
    let done = 0;
    for (const [index, { file }] of results.entries()) {
      const crc = await crcOf(file, (read) => showProgress(done += read, total), stopped);
      if (crc === null) break;
      files[index].crc = crc;
    }
    if (stopped()) {
      note(`Cancelled: ${link.download} was not made. Each result is still offered below.`);
      return false;
    }
    // The archive's files bear the time it was made.
    const { heads, tail } = zipLayout(files, new Date());
    const parts = results.flatMap(({ file }, index) => [heads[index], file]);
    const address = URL.createObjectURL(new Blob([...parts, tail], { type: 'application/zip' }));
    state.setOffers.push(address);
    link.href = address;
    note('');
    return true;
  } catch (error) {
    const changed = await setSourceChanged(results.map(({ line }) => line));
    note(`Not downloaded: ${changed ?? `${link.download} could not be made (${error.name}: ${error.message})`}`);
    return false;
  } finally {
    state.setRun = null;
    $('cancel').hidden = true;
    setBusy(false, 'set');
    if (document.body.dataset.state === 'running') showState('done');
  }
}
