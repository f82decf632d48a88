// The result offered and saved: the download's name and address, and saving into a file the user
// picks (or a private file standing in for one), a piece at a time.
import { $, state, forcedSaving } from './state.js';
import { note, setBusy } from './runs.js';
import { resultWent } from './apply.js';

// Above this a result that the browser keeps may not fit in its memory; the user is asked first.
export const kLargeInMemory = 256 * 1024 * 1024;

// The browser first saves a download as its name and '.crdownload', and gives up where that is longer
// than a file's name can be (255 bytes): a longer name loses characters before its extension.
const kLongestSavedName = 255 - '.crdownload'.length;
export function savedName(name) {
  const length = (text) => new TextEncoder().encode(text).length;
  if (length(name) <= kLongestSavedName) return name;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 && length(name.slice(dot)) <= 16 ? name.slice(dot) : '';
  const stem = [...name.slice(0, name.length - extension.length)];
  while (stem.length > 0 && length(stem.join('') + extension) > kLongestSavedName) stem.pop();
  return stem.join('') + extension;
}

export function offer(file, fullName) {
  const name = savedName(fullName);
  // Typed as bytes: the browser would otherwise guess a type from the first bytes and give a name
  // without an extension one of its own ("app" saved as "app.txt").
  state.offered = URL.createObjectURL(file.slice(0, file.size, 'application/octet-stream'));
  const link = $('download');
  link.href = state.offered;
  link.download = name;
  link.textContent = `Download ${name}`;
  link.hidden = false;
  $('save').hidden = !(window.showSaveFilePicker || forcedSaving === 'writable');
}

// How a run keeps its result: 'reference' (the picked file's slices, the codes' bytes and the zero
// extension, read again from the file when saved) where the browser refuses to read a file changed
// since it was picked, as Chromium does by its modification time, and the file's time is fine enough
// to move with any write: a time of whole seconds may come from a file system that keeps no finer
// one, where a change within the second would go unseen. Elsewhere a copy, made as the run reads the
// source: 'disk' (the origin-private file system) or 'browser' (the browser keeps it).
export async function keepingFor(source) {
  if (forcedSaving === 'memory') return 'browser';
  if (forcedSaving !== 'disk') {
    const refusesChangedFiles = Boolean(navigator.userAgentData &&
      navigator.userAgentData.brands.some((entry) => entry.brand === 'Chromium'));
    if (refusesChangedFiles && source.lastModified % 1000 !== 0) return 'reference';
  }
  return (await privateFilesWork()) ? 'disk' : 'browser';
}

// Why the source of a result that refers to it can no longer be read as it was proven, or null when
// it can. The browser checks the file's time and size at each read.
async function whySourceUnreadable() {
  if (state.result === null || state.result.referred === null) return null;
  try {
    await state.result.referred.slice(0, 1).arrayBuffer();
    return null;
  } catch (error) {
    return `${state.result.referred.name} changed or went away after the run proved it (${error.name}), and the ` +
      'result is read from it: nothing was saved. Run the patch again on the file as it is now.';
  }
}

// The download link of a result that refers to its source: the source is read again first, and a
// change is said, never downloaded (a change after this look fails the browser's download).
async function downloadChecked(event) {
  if (state.sourceLooked || state.result === null || state.result.referred === null) {
    state.sourceLooked = false;
    return;
  }
  event.preventDefault();
  const why = await whySourceUnreadable();
  if (why !== null) {
    note(`Not downloaded: ${why}`);
    return;
  }
  state.sourceLooked = true;
  $('download').click();
}
// The download link's look at the source, once the page is there.
export function startSave() { $('download').addEventListener('click', downloadChecked); }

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
export async function saveTo(handle) {
  const writable = await handle.createWritable();
  try {
    await state.result.file.stream().pipeTo(writable);
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
  note(`Saved as ${handle.name}.`);
  resultWent(`saved as ${handle.name}`);
  if (forcedSaving === 'writable') offer(await handle.getFile(), state.result.name);
}

// A new private file, standing in for the save picker's where tests cannot click through a dialog.
export async function privateFileFor(name) {
  const root = await navigator.storage.getDirectory();
  return root.getFileHandle(`vornbek-saved-${Date.now()}-${name.replace(/[^\w.-]/g, '_')}`, { create: true });
}

// The save picker truncates the file chosen at once, so the page asks for it only now, after the
// proof, with the whole result in hand: choosing the source itself patches it in place.
async function saveAs() {
  if (state.result === null) return;
  const why = await whySourceUnreadable();
  if (why !== null) {
    note(`Not saved: ${why}`);
    return;
  }
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: state.result.name });
  } catch (error) {
    if (error.name !== 'AbortError') note(`Not saved: ${error.message}`);
    return;
  }
  await saveTo(handle);  // a failure is noted by saveResult, which asked
}

// A save is a run too: a patch or make started meanwhile would take the result it reads away.
export async function saveResult() {
  if (state.busy || state.result === null) return;
  setBusy(true);
  try {
    if (forcedSaving === 'writable') await saveTo(await privateFileFor(state.result.name));
    else await saveAs();
  } catch (error) {
    const why = await whySourceUnreadable();
    if (why !== null) note(`Not saved: ${why}`);
    else note(`Not saved: ${error.name}: ${error.message}. The result is still offered as a download.`);
  } finally {
    setBusy(false);
  }
}

// Asks in the box with the id box whether to go on with what the browser will keep in memory: what
// names it ("the result"), whole says how much. The box's buttons answer through the function given
// to setAnswer (null again once answered); true to go on.
export function askToKeepInMemory(box, what, whole, setAnswer) {
  $(`${box}-text`).textContent = location.protocol === 'file:'
    ? `Opened from a file, this page cannot write ${what} to disk as it goes: ${whole} Opened from a web ` +
      'server, it can. Go on?'
    : `This browser does not let the page write ${what} to disk as it goes: ${whole} Go on?`;
  $(box).hidden = false;
  return new Promise((resolve) => {
    setAnswer((go) => {
      setAnswer(null);
      $(box).hidden = true;
      resolve(go);
    });
  });
}
