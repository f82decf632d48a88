// A patch's file, loaded into Apply mode: a text file that holds a vornbek line (as vornbek-make
// prints it, saved as a .txt), a script vornbek-make --script wrote (.sh or .cmd), or a set, which
// goes to Set mode. What it holds tells it from a file to patch, never its name: a file to patch may
// be a .txt, and a line may be saved under any name.
import { $, showMode } from './state.js';
import { readLine } from './line.js';
import { readSet } from './set-lines.js';
import { holdSet } from './set-box.js';
import { roundedSize } from './outcome.js';

// A line of a million codes is about 12 MB: a larger file is no patch's.
const kLargestPatchFile = 16 * 1024 * 1024;

// The line a script of vornbek-make --script runs, or null where text is no such script: the words
// after vornbek's name on the line that runs it ("$vornbek" in a POSIX shell's, "%vornbek%" in
// cmd.exe's), found by the mark every such script holds on its second line.
function scriptLine(text) {
  if (!/^(?:#|rem) vornbek-make script mark [0-9A-F]{16}$/m.test(text)) return null;
  const run = /^said=\$\("\$vornbek" (.+)\)$/m.exec(text) || /^"%vornbek%" (.+) >"%said%"$/m.exec(text);
  return run === null ? null : `vornbek ${run[1]}`;
}

// What file holds: { line } (a vornbek line's text), { set } (a set's text, of several lines), or
// { none } with why in words ("… holds no vornbek line"). A set's single line is a line.
export async function readPatchFile(file) {
  if (file.size > kLargestPatchFile) return { none: `${file.name} is ${roundedSize(file.size)}: too large to hold a line` };
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = null;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    text = null;
  }
  if (text === null || text.includes('\0')) return { none: `${file.name} is not a text file: it holds no vornbek line` };
  const scripted = scriptLine(text);
  if (scripted !== null) return { line: scripted };
  const set = await readSet(bytes);
  if (set.fault === 'not-vornbek' || set.fault === 'no-line' || set.fault === 'nul') {
    return { none: `${file.name} holds no vornbek line` };
  }
  if (set.fault === undefined) {
    if (set.lines.length > 1) return { set: text };
    const [only] = set.lines;
    return { line: new TextDecoder().decode(bytes.subarray(only.start, only.end)) };
  }
  // A set the core refuses still holds vornbek's lines: where it is one command, Apply runs it and
  // says what is wrong with it; else Set mode does.
  const line = await readLine(text);
  return line.fault === 'lines-of-their-own' ? { set: text } : { line: text };
}

// Loads file into the page: a line into Apply's box (through putLine), a set into Set mode's. Returns
// false, with why beside the control, where it holds neither.
export async function loadPatchFile(file, putLine) {
  const read = await readPatchFile(file);
  $('line-load-note').textContent = read.none === undefined ? '' : `${read.none}, so it was not loaded.`;
  $('line-load-note').hidden = read.none === undefined;
  if (read.line !== undefined) putLine(read.line);
  if (read.set !== undefined) {
    showMode('set');
    holdSet(read.set);
    $('set-line').dispatchEvent(new Event('input'));
  }
  return read.none === undefined;
}
