// A set's lines: read from its text, checked to be one set, and matched to the files picked together
// or to the picked folder's, by their paths.
import { $ } from './state.js';
import { splitLine, kProgram, kHeadWords, kFixedWords, kResultArgumentKept, resultDigestOf, packWords, isEmptySource,
  emptySourceFile } from './line.js';

// A set's line that holds no command: a blank, or a comment of a POSIX shell (#) or of cmd.exe
// (REM, any case, alone or before a space; or ::).
const kSetComment = /^[ \t]*(?:$|#|::|rem(?:[ \t]|$))/i;

// The set's commands, each { number, row, count, head, source, destination, empty }: number counts
// every line of the text from 1, comments and blanks too; row is the line's text, and head its first
// kHeadWords words as the core takes them, the program's name first (see lineWords for all of them);
// empty is true for a line from the empty source (isEmptySource). Only the first words are kept as
// strings: a line of a million codes costs its text, and a line's words are packed for the core when
// it runs. Returns { lines } or { fault }, a sentence naming the line that cannot be run.
export function readSet(text) {
  const lines = [];
  // A byte order mark, as some Windows editors write first, is no part of the first line.
  const rows = text.replace(/^\uFEFF/, '').split('\n');
  for (let i = 0; i < rows.length; i++) {
    const number = i + 1;
    const row = rows[i].endsWith('\r') ? rows[i].slice(0, -1) : rows[i];
    if (row.includes('\0')) return { fault: `line ${number} holds a NUL character, which no command line can` };
    if (kSetComment.test(row)) continue;
    const head = [];
    let count = 0;
    try {
      splitLine(row, (word) => {
        if (count < kHeadWords) head.push(word);
        count += 1;
      });
    } catch (error) {
      // splitLine speaks of "the line"; here it is one line of several.
      return { fault: error.message.replace(/^the line/, `line ${number}`) };
    }
    if (count === 0) continue;
    if (!kProgram.test(head[0])) {
      return { fault: `line ${number} does not run vornbek: its first word is ${head[0]}` };
    }
    if (count < 6) {
      return { fault: `line ${number} is not whole: vornbek needs a source, size, hash, newsize and destination, ` +
        `and the line gives ${count - 1} ${count === 2 ? 'argument' : 'arguments'}` };
    }
    head[0] = 'vornbek';
    lines.push({ number, row, count, head, source: head[1], destination: head[5], empty: isEmptySource(head[1]) });
  }
  if (lines.length === 0) return { fault: 'the set holds no vornbek line' };
  return { lines };
}

// A line's words for the core, packed, with what packWords reads of them, the program's name as
// vornbek. Every word goes to the core as the line has it, md5= arguments among them.
export function lineWords(line) {
  let first = true;
  return packWords((take) => {
    take('vornbek');
    splitLine(line.row, (word) => {
      if (!first) take(word);
      first = false;
    });
  }, line.row.length + 16);
}

// The parts of a set's path inside the folder the set runs in, with either slash between them and
// "." and ".." taken as a shell would: "data/./old/../b.bin" is ['data', 'b.bin']. null where the
// path is not inside that folder: absolute, on a drive ("C:"), or climbing out of it with "..".
function partsInFolder(path) {
  if (/^[\\/]/.test(path) || /^[A-Za-z]:/.test(path)) return null;
  const parts = [];
  for (const part of path.split(/[\\/]/)) {
    if (part === '' || part === '.') continue;
    if (part !== '..') parts.push(part);
    else if (parts.length === 0) return null;
    else parts.pop();
  }
  return parts.length === 0 ? null : parts;
}

// The file a path names, as the set's lines are compared: its parts inside the folder, or the path
// as it is where it has none.
export function samePathKey(path) {
  const parts = partsInFolder(path);
  return parts === null ? path : parts.join('/');
}

// Why the lines cannot be one set, before anything is read, or null. Every line's source is proven
// against the files as they are before the set, and every result replaces its destination at the
// end: a file that two lines write, or that a line reads after an earlier line has written it, would
// be patched from a file that is no longer there.
export function setEdgeFault(lines) {
  const written = new Map();  // a destination's key → the number of the line that writes it
  for (const line of lines) {
    const reads = line.empty ? undefined : written.get(samePathKey(line.source));
    if (reads !== undefined) {
      return `line ${line.number} reads ${line.source}, which line ${reads} writes: each line is proven against ` +
        'the files as they are before the set, so one line cannot patch what another patched. Apply them as ' +
        'two sets, one after the other';
    }
    const writes = written.get(samePathKey(line.destination));
    if (writes !== undefined) {
      return `lines ${writes} and ${line.number} both write ${line.destination}: one of the two results would ` +
        'be lost';
    }
    written.set(samePathKey(line.destination), line.number);
  }
  return null;
}

// Why a set is refused for a line's new-file digest before a byte is read, as vornbek --set refuses
// it: the first line whose md5= is not md5= and exactly 32 hex digits, or that gives it twice. null
// where there is none.
export function setResultDigestFault(lines) {
  for (const line of lines) {
    const prefixed = [];
    let count = 0;
    splitLine(line.row, (word) => {
      if (count >= kFixedWords && prefixed.length < 2 && /^md5=/i.test(word.slice(0, 4))) {
        prefixed.push(word.slice(0, kResultArgumentKept));
      }
      count += 1;
    });
    if (prefixed.length === 0 || (prefixed.length === 1 && resultDigestOf(prefixed) !== null)) continue;
    const shown = (word) => (word.length >= kResultArgumentKept ? `${word.slice(0, kResultArgumentKept - 1)}…` : word);
    return prefixed.length === 2
      ? `line ${line.number} gives the new file's MD5 digest twice, ${shown(prefixed[1])} the second time, and a ` +
        'line gives it once'
      : `line ${line.number}'s md5= argument, ${shown(prefixed[0])}, is not the new file's MD5 digest: it must be ` +
        'md5= and exactly 32 hex digits, so it was probably cut short or changed on the way';
  }
  return null;
}

// The last part of a path, as a picked file is named.
export const lastPart = (path) => path.split(/[\\/]/).pop();

// Gives each line its source among the files picked together, by the last part of its path: picked
// files carry their names only. A line from the empty source needs none. Returns null, or the
// sentence why not.
export function matchPicked(lines, files) {
  const byName = new Map();
  for (const file of files) byName.set(file.name, [...(byName.get(file.name) || []), file]);
  // Two paths of one name are told first: picking fewer files cannot help then, the folder can.
  const readers = new Map();  // a source's last part → the first line that reads it
  const reading = lines.filter((line) => !line.empty);
  for (const line of lines.filter((each) => each.empty)) line.file = emptySourceFile(line.source);
  for (const line of reading) {
    const name = lastPart(line.source);
    const other = readers.get(name);
    if (other !== undefined && samePathKey(other.source) !== samePathKey(line.source)) {
      return `lines ${other.number} and ${line.number} read two files named ${name} (${other.source} and ` +
        `${line.source}), and the set needs both, but picked files carry only their names: ${pickTheFolder()}`;
    }
    readers.set(name, line);
  }
  const missing = [];
  for (const line of reading) {
    const name = lastPart(line.source);
    const picked = byName.get(name) || [];
    if (picked.length > 1) {
      return `line ${line.number} reads ${line.source}, and ${picked.length} of the picked files are named ` +
        `${name}: pick only the one at ${line.source}, or ${pickTheFolder()}`;
    }
    if (picked.length === 0) missing.push(line);
    else line.file = picked[0];
  }
  if (missing.length === 0) return null;
  const said = missing.map((line) => `${line.source} (line ${line.number})`);
  return `the set reads ${said.length === 1 ? said[0] : `${said.slice(0, -1).join(', ')} and ${said[said.length - 1]}`}` +
    `, which ${missing.length === 1 ? 'was' : 'were'} not picked: pick every file the set reads, together`;
}

// How to give the set its files by their paths, where this browser can.
function pickTheFolder() {
  return typeof window.showDirectoryPicker === 'function'
    ? `pick their folder with the button "${$('set-folder').textContent}"`
    : 'pick them in a browser that can pick a folder (Chrome or Edge), or apply their lines as sets of their own';
}

// Gives each line its source and its destination's folder within the picked folder, looked up by
// their paths there; a line from the empty source reads no file of the folder. Returns null, or the
// sentence why not. Nothing is created.
export async function matchInFolder(lines, folder) {
  for (const line of lines) {
    const source = line.empty ? [] : partsInFolder(line.source);
    const destination = partsInFolder(line.destination);
    for (const [path, parts] of [[line.source, source], [line.destination, destination]]) {
      if (parts === null) return `line ${line.number} names ${path}, which is not inside the folder ${folder.name}`;
    }
    try {
      line.file = line.empty ? emptySourceFile(line.source)
        : await (await folderAt(folder, source.slice(0, -1))).getFileHandle(source[source.length - 1])
          .then((handle) => handle.getFile());
    } catch (error) {
      return `line ${line.number} reads ${line.source}, which the folder ${folder.name} does not hold (${error.name})`;
    }
    try {
      line.folder = await folderAt(folder, destination.slice(0, -1));
    } catch (error) {
      return `line ${line.number} writes ${line.destination}, but the folder ${folder.name} has no folder for it ` +
        `(${error.name})`;
    }
    line.name = destination[destination.length - 1];
    // A new file is made only once every line is proven; a name the folder cannot hold as a file (a
    // folder of that name, say) is told now.
    try {
      await line.folder.getFileHandle(line.name);
      line.existed = true;
    } catch (error) {
      if (error.name !== 'NotFoundError') {
        return `line ${line.number} writes ${line.destination}, which cannot be a file in the folder ` +
          `${folder.name} (${error.name})`;
      }
      line.existed = false;
    }
    // A line from the empty source makes a file and replaces none, as vornbek --set has it: a file
    // already there is not one the line was made for.
    if (line.empty && line.existed) {
      return `line ${line.number} makes ${line.destination} from nothing, but the folder ${folder.name} holds a file ` +
        'of that name already: a line from the empty source makes a new file and replaces none';
    }
  }
  return null;
}

// The folder at parts within folder.
async function folderAt(folder, parts) {
  let at = folder;
  for (const part of parts) at = await at.getDirectoryHandle(part);
  return at;
}
