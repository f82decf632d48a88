// A set built into the page by vornbek-make --html ORIGINAL_DIR MODIFIED_DIR: what it does and which
// files it reads, said above it once the core has read it.
import { $, builtInSet } from './state.js';
import { readSet, setFaultSaid, lastPart } from './set-lines.js';
import { holdSet } from './set-box.js';

// How many differences between the folders a built-in set made with --partial leaves as they are: a
// comment at its start names each.
export function builtInUnmade() {
  return builtInSet === null ? 0 : builtInSet.set.split('\n').filter((row) => row.startsWith('# no line')).length;
}

// The set this page was made with (vornbek-make --html ORIGINAL_DIR MODIFIED_DIR): its text in the
// box, read-only, and above it what it does and which files it reads. It is applied as a set pasted
// in is. What it does is said once the core has read it.
export async function showBuiltInSet() {
  const kListed = 20;  // more paths than this would push the set out of sight; the set names them all
  document.body.classList.add('built-in-set');
  $('modes').hidden = true;
  holdSet(builtInSet.set);
  $('set-line').readOnly = true;
  $('set-clear').hidden = true;
  $('set-line-label').textContent = 'The set built into this page by vornbek-make (it cannot be changed here)';
  const folderName = (path) => lastPart(path.replace(/[\\/]+$/, '')) || path;
  const original = folderName(builtInSet.original);
  const modified = folderName(builtInSet.modified);
  const read = await readSet(new TextEncoder().encode(builtInSet.set));
  const lines = read.lines || [];
  const folderToo = typeof window.showDirectoryPicker === 'function'
    ? `, or pick your copy of the folder ${original}` : '';
  // A line from the empty source makes a new file: there is nothing of it to pick.
  const patched = lines.filter((line) => !line.empty);
  const made = lines.length - patched.length;
  const newFiles = made === 0 ? '' : `${made === 1 ? 'one new file' : `${made} new files`} of ${modified}`;
  const files = (count) => (count === 1 ? 'one file' : `${count} files`);
  $('set-built-in-text').textContent = lines.length === 0
    ? `This page was made by vornbek-make from the folders ${original} and ${modified}, but its set patches no ` +
      `file (${setFaultSaid(read)}).`
    : patched.length === 0
      ? `This page makes ${newFiles} from nothing, as the set below says: there is no file to pick` +
        `${folderToo ? `; pick your copy of the folder ${original} to make ${made === 1 ? 'it' : 'them'} there` : ''}.`
      : `This page turns ${files(patched.length)} of the folder ${original} into ` +
        `${patched.length === 1 ? 'that' : 'those'} of ${modified}, each patched in place` +
        `${made === 0 ? '' : `, and makes ${newFiles} from nothing`}. Pick your ` +
        `${patched.length === 1 ? 'copy of it' : 'copies of them, all together (each is found by its name)'}` +
        `${folderToo}: every file is proven (its size and MD5) before any result is offered or written.`;
  const items = patched.slice(0, kListed).map((line) => {
    const item = document.createElement('li');
    item.textContent = line.source;
    return item;
  });
  if (patched.length > kListed) {
    const more = document.createElement('li');
    more.textContent = `and ${patched.length - kListed} more, each named in the set below`;
    items.push(more);
  }
  $('set-built-in-files').replaceChildren(...items);
  $('set-built-in-files').hidden = items.length === 0;
  const unmade = builtInUnmade();
  $('set-built-in-unmade').textContent = `${unmade} ${unmade === 1 ? 'difference has' : 'differences have'} no ` +
    `line, so this page does not make ${unmade === 1 ? 'it' : 'them'}: a comment in the set says why for each.`;
  $('set-built-in-unmade').hidden = unmade === 0;
  $('set-built-in-about').hidden = false;
}
