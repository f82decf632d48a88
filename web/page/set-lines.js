// A set's lines: read by the core from the set's text, checked to be one set, and matched to the
// files picked together or to the picked folder's, by their paths.
import { $ } from './state.js';
import { ask } from './runs.js';
import { splitFaultSaid, shownArgument, emptySourceFile } from './line.js';

// How the core reads the set in bytes (its text in UTF-8): { lines } or { fault }, see ReadSetAnswer
// in src/programs/Browser.cpp. Each line is { number, start, end, count, head, empty,
// destinationIsCode, result, source, destination, sourceParts, destinationParts, sourceKey,
// destinationKey }: number counts every line of the text from 1, comments and blanks too; start and
// end are where its bytes are in the set; head its first words as the core takes them, the program's
// name first; empty is true for a line from the empty source; the parts are a path's inside the
// folder the set runs in (null where it is not inside it), and a key names the file a path leads to
// there. Only the first words are kept as strings: a line of a million codes costs its bytes, which go
// to the core when it runs.
export function readSet(bytes) {
  return ask({ type: 'read-set', text: bytes });
}

// Why the set cannot be run, in a sentence, from the core's fault (see readSet).
export function setFaultSaid(fault) {
  const line = `line ${fault.line}`;
  switch (fault.fault) {
    case 'not-vornbek':
      return `${line} does not run vornbek: its first word is ${fault.word}`;
    case 'not-whole':
      return `${line} is not whole: vornbek needs a source, size, hash, newsize and destination, and the line ` +
        `gives ${fault.given} ${fault.given === 1 ? 'argument' : 'arguments'}`;
    case 'no-line':
      return 'the set holds no vornbek line';
    // Every line's source is proven against the files as they are before the set, and every result
    // replaces its destination at the end: a file that two lines write, or that a line reads after an
    // earlier line has written it, would be patched from a file that is no longer there.
    case 'reads-written':
      return `${line} reads ${fault.path}, which line ${fault.other} writes: each line is proven against the ` +
        'files as they are before the set, so one line cannot patch what another patched. Apply them as two ' +
        'sets, one after the other';
    case 'both-write':
      return `lines ${fault.other} and ${fault.line} both write ${fault.path}: one of the two results would be lost`;
    // The new file's digest that a line gives: refused before a byte is read, as vornbek --set refuses it.
    case 'result-twice':
      return `${line} gives the new file's MD5 digest twice, ${shownArgument(fault)} the second time, and a line ` +
        'gives it once';
    case 'result-damaged':
      return `${line}'s md5= argument, ${shownArgument(fault)}, is not the new file's MD5 digest: it must be md5= ` +
        'and exactly 32 hex digits, so it was probably cut short or changed on the way';
    default:
      return splitFaultSaid(fault, line);
  }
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
    if (other !== undefined && other.sourceKey !== line.sourceKey) {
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
    const source = line.empty ? [] : line.sourceParts;
    const destination = line.destinationParts;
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
