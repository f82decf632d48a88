// The line's words: a pasted vornbek line as the core reads it, and the names taken from it.
import { ask } from './runs.js';

// How the core reads line, the text pasted into the box (or, with words, a built-in patch's words):
// { count, head, empty, destinationIsCode, result } or { fault, mark }, see ReadLineAnswer in
// src/programs/Browser.cpp. head is the line's first words as the core takes them, the program's name
// first; result the new file's digest that the line gives after its destination (md5=): { found:
// 'none', 'digest', 'damaged' or 'twice', digest, argument and cut }.
export function readLine(line, words = null) {
  if (words !== null) return ask({ type: 'read-line', words, form: 'packed' });
  const text = new TextEncoder().encode(line);
  return ask({ type: 'read-line', text, form: 'pasted' }, [text.buffer]);
}

// Why the core does not take subject ("the line", "line 3") for one command, from its answer's fault.
export function splitFaultSaid(answer, subject) {
  if (answer.fault === 'nul') return `${subject} holds a NUL character, which no command line can`;
  if (answer.fault === 'command-mark') {
    return `${subject} holds more than one command (an unquoted ${answer.mark}): give vornbek's alone`;
  }
  if (answer.fault === 'lines-of-their-own') {
    return `${subject} holds more than one command, on lines of their own: give vornbek's alone, or, where it is ` +
      'one command wrapped onto two lines, join its lines';
  }
  return `${subject} ends inside quotes`;
}

// An md5= argument the core refused, as the page shows it: its first characters, and … where it goes on.
export const shownArgument = (result) => `${result.argument}${result.cut ? '…' : ''}`;

// The digest a hash argument asks for, in lower case, or null where it holds none.
export function digestOf(hash) {
  const digest = /^(?:64:)?([0-9a-f]{32})(?![0-9a-f]{2})/i.exec(hash);
  return digest === null ? null : digest[1].toLowerCase();
}

// The last part of a path, as the name to save under.
export function baseName(path) {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || 'vornbek-result';
}

// The empty source as the core reads it (a line's source that the core's answer says is empty: the
// null device, which needs no picked file): a file of no bytes, named as the line names it. Its time is
// a whole second, so that its result is a copy (see keepingFor), never one that refers to it.
export const emptySourceFile = (path) => new File([], baseName(path), { lastModified: 0 });

// How large a line's result will be: its new size where the line writes it in decimal, as
// vornbek-make does, or its source's size where that is larger. words are the line's first, the
// program's name first.
export function resultSize(words, source) {
  const newSize = words[4] || '';
  return Math.max(source.size, /^\d{1,15}$/.test(newSize) ? Number(newSize) : 0);
}
