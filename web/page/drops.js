// Files dropped anywhere on the page: each goes where the mode shown wants it, and the browser never
// opens a dropped file in place of the page. Dropped on a field, a file is that field's. Elsewhere:
// Apply takes a patch's file (see readPatchFile) into its line, any other as the source; Set takes
// the set's files; Make fills the first empty of Original and Modified (two files dropped together
// fill both, in order), and where both are picked, a file replaces Modified.
import { $, builtIn, builtInSet } from './state.js';
import { readPatchFile } from './patch-file.js';

// Gives input the files (the first alone, where it takes one), as a pick would.
function pick(input, files) {
  const transfer = new DataTransfer();
  for (const file of input.multiple ? files : files.slice(0, 1)) transfer.items.add(file);
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

// The file field that target is in, if it is one this mode shows.
function fieldOf(target) {
  const field = typeof target.closest === 'function' ? target.closest('.field') : null;
  const input = field === null ? null : field.querySelector('input[type="file"]');
  return input !== null && input.getClientRects().length > 0 ? input : null;
}

// Where files dropped on target go, in mode; loadLine takes a patch's line or set.
async function dropped(files, target, mode, loadLine) {
  const field = fieldOf(target);
  if (field !== null) {
    if (field.id === 'line-load') await loadLine(files[0]);
    else pick(field, files);
    return;
  }
  if (mode === 'set' || builtInSet !== null) {
    pick($('set-files'), files);
  } else if (mode === 'make') {
    const empty = ['original', 'modified'].filter((id) => $(id).files.length === 0);
    if (files.length > 1) {
      pick($('original'), files.slice(0, 1));
      pick($('modified'), files.slice(1, 2));
    } else {
      pick($(empty.length > 0 ? empty[0] : 'modified'), files);
    }
  } else if (builtIn === null && files.length === 1 && (await readPatchFile(files[0])).none === undefined) {
    await loadLine(files[0]);
  } else {
    pick($('source'), files);
  }
}

// Takes drops on the whole window; loadLine(file) loads a patch's file into Apply mode.
export function startDrops(loadLine) {
  const hasFiles = (event) => event.dataTransfer !== null && [...event.dataTransfer.types].includes('Files');
  addEventListener('dragover', (event) => {
    event.preventDefault();
    if (!hasFiles(event)) return;
    event.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('dropping');
  });
  addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dropping');
  });
  addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const files = event.dataTransfer === null ? [] : [...event.dataTransfer.files];
    if (files.length > 0) dropped(files, event.target, document.body.dataset.mode, loadLine);
  });
}
