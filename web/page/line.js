// The line's words: a pasted vornbek line split as a shell would, and the names taken from it.

// The line's words, as a POSIX shell or cmd.exe would split them: 'single quotes' keep everything,
// "double quotes" keep all but \" \\ \$ and \` (a backslash before those), and outside quotes a
// backslash keeps the next character when it is a space, a quote, a backslash, $ or `. Any other
// backslash is the character itself, so that Windows paths come through. A backslash at a line's end
// continues the line, and a # that starts a word starts a comment. The line is one command: another
// one after it (on a line of its own, or after ; & or |) is refused, as a shell would run it apart.
// Each word goes to take, in order; without take, the words come back as an array.
export function splitLine(text, take = null) {
  // A C string ends at a NUL: no shell passes one on inside a word, and the core would take it as
  // the end of one.
  if (text.includes('\0')) throw new Error('the line holds a NUL character, which no command line can');
  const words = [];
  const push = take ?? ((word) => words.push(word));
  let count = 0;
  let word = null;
  let quote = null;
  let ended = false;  // a line with words has ended: any more words would be another command
  // Characters with no meaning to the shell run to the next of these, and are taken whole.
  const special = /[ \t\n\r'"\\;&|]/g;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote === "'") {
      if (c === "'") quote = null; else word += c;
    } else if (quote === '"') {
      if (c === '\\' && '"\\$`'.includes(text[i + 1] || '')) word += text[++i];
      else if (c === '"') quote = null;
      else word += c;
    } else if (c === '\\' && (text[i + 1] === '\n' || (text[i + 1] === '\r' && text[i + 2] === '\n'))) {
      i += text[i + 1] === '\n' ? 1 : 2;
    } else if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
      if (word !== null) { push(word); count += 1; }
      word = null;
      if (c === '\n' && count > 0) ended = true;
    } else if (c === '#' && word === null) {
      while (i + 1 < text.length && text[i + 1] !== '\n') i++;
    } else if (';&|'.includes(c)) {
      throw new Error(`the line holds more than one command (an unquoted ${c}): give vornbek's alone`);
    } else {
      if (ended) {
        throw new Error("the line holds more than one command, on lines of their own: give vornbek's alone, " +
          'or, where it is one command wrapped onto two lines, join its lines');
      }
      if (word === null) word = '';
      if (c === "'" || c === '"') {
        quote = c;
      } else if (c === '\\') {
        word += ' \t\'"\\$`'.includes(text[i + 1] || '') ? text[++i] : c;
      } else {
        special.lastIndex = i + 1;
        const stop = special.test(text) ? special.lastIndex - 1 : text.length;
        word += text.slice(i, stop);
        i = stop - 1;
      }
    }
  }
  if (quote !== null) throw new Error('the line ends inside quotes');
  if (word !== null) push(word);
  return words;
}

// The program's name, with or without a folder and .exe.
export const kProgram = /^(.*[\\/])?vornbek(\.exe)?$/i;

// A shell's prompt copied with the command: "$ ", "# ", "% ", "> ", "user@host:~/dir$ ",
// "[user@host my dir]$ ", "C:\Program Files> ", "PS C:\Games> ", "PS /home/me> ".
const kPrompt = /^[ \t]*(?:\[[^\]\n]*\][$#]|PS [^>\n]*>|[A-Za-z]:\\[^>\n]*>|\S*[$#%>])[ \t]*/;

// The line without a prompt before the program's name. Only there: a prompt is told from a first
// word by the program's name after it, so "$x foo.bin …" keeps its "$x".
function withoutPrompt(line) {
  const prompt = kPrompt.exec(line);
  if (prompt === null) return line;
  const rest = line.slice(prompt[0].length);
  const first = rest.startsWith('"') ? rest.slice(1).split('"')[0] : rest.split(/[ \t\r\n]/)[0];
  return kProgram.test(first) ? rest : line;
}

// How many of a line's first words the page reads: the program, the fixed five and the first code.
export const kHeadWords = 7;
// How many words come before the codes: the program and the fixed five, the destination last.
export const kFixedWords = 6;

// How much of an argument that starts with md5= the page keeps: a whole one (36 characters) and a
// few more, enough to tell a whole one and to show one that is not.
export const kResultArgumentKept = 41;

// The new file's digest that a line gives, from its words after the destination that start with
// md5= (either case, each cut to kResultArgumentKept): the 32 hex digits of the only one, in lower
// case, or null where the line gives none, or one that is not md5= and exactly 32 hex digits, or two
// (the core refuses such a line).
export function resultDigestOf(prefixed) {
  const whole = prefixed.length === 1 ? /^md5=([0-9a-f]{32})$/i.exec(prefixed[0]) : null;
  return whole === null ? null : whole[1].toLowerCase();
}

// Words as the core takes them: { count, head, packed, resultArguments, resultDigest }, head the
// first kHeadWords of them and packed every one in UTF-8, each ended by a NUL, in one buffer that goes
// to the Worker as it is. A million codes cost about their text, where as many strings would cost
// several times it. resultArguments are the first two words after the destination that start with
// md5=, each cut to kResultArgumentKept characters, and resultDigest the new file's digest they give
// (see resultDigestOf), or null. expected is the size the buffer most likely needs (a line's length
// for a line of ASCII): it starts so, and its pages that stay unused cost no memory.
export function packWords(each, expected = 0) {
  const encoder = new TextEncoder();
  let packed = new Uint8Array(Math.max(1 << 16, expected));
  let used = 0;
  let pending = [];  // words not yet encoded, encoded together
  let pendingLength = 0;
  const head = [];
  const prefixed = [];  // the words after the destination that start with md5=, cut (see resultDigestOf)
  let count = 0;
  const flush = () => {
    if (pending.length === 0) return;
    // One word alone is encoded as it is, and its NUL after it.
    const text = pending.length === 1 ? pending[0] : pending.join('\0');
    pending = [];
    pendingLength = 0;
    for (let read = 0; ;) {
      const done = encoder.encodeInto(read === 0 ? text : text.slice(read), packed.subarray(used));
      read += done.read;
      used += done.written;
      if (read === text.length && used < packed.length) {
        packed[used++] = 0;
        return;
      }
      // At most three bytes for each UTF-16 unit left.
      const grown = new Uint8Array(Math.max(packed.length * 2, used + 3 * (text.length - read)));
      grown.set(packed.subarray(0, used));
      packed = grown;
    }
  };
  each((word) => {
    if (count < kHeadWords) head.push(word);
    if (count >= kFixedWords && prefixed.length < 2 && /^md5=/i.test(word.slice(0, 4))) {
      prefixed.push(word.slice(0, kResultArgumentKept));
    }
    count += 1;
    // A long word (a code of a file's worth of digits) is encoded on its own: joined to the others it
    // would be copied whole once more first.
    if (word.length >= 1 << 16) flush();
    pending.push(word);
    pendingLength += word.length + 1;
    if (pendingLength >= 1 << 16) flush();
  });
  flush();
  return { count, head, packed: packed.subarray(0, used), resultArguments: prefixed,
    resultDigest: resultDigestOf(prefixed) };
}

// The core's arguments for a line, packed (see packWords): the program's name first, whether the
// line gave it or not.
export function argumentsOf(line) {
  let first = true;
  return packWords((take) => {
    take('vornbek');
    splitLine(withoutPrompt(line), (word) => {
      if (!(first && kProgram.test(word))) take(word);
      first = false;
    });
  }, line.length + 16);  // each word's NUL where a space was, and the program's name
}

// True when word has the form of a patch code, as the core reads one: 8 hex digits, or 10 to 16
// for an offset of 4 GiB or more, then a colon.
export function hasPatchCodeForm(word) {
  const offset = /^((?:[0-9a-f]{2}){4,8}):/i.exec(word);
  return offset !== null && (offset[1].length === 8 || BigInt('0x' + offset[1]) >= 2n ** 32n);
}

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

// True when a line's source is the null device, the empty source that a line making a new file
// reads: /dev/null for a POSIX shell, NUL (any case) for cmd.exe, as vornbek-make writes them, and
// \\.\NUL, the name every name of it leads to on Windows. Such a line needs no picked file.
export const isEmptySource = (path) => path === '/dev/null' || /^(?:\\\\\.\\)?nul$/i.test(path);

// The empty source as the core reads it: a file of no bytes, named as the line names it. Its time is
// a whole second, so that its result is a copy (see keepingFor), never one that refers to it.
export const emptySourceFile = (path) => new File([], baseName(path), { lastModified: 0 });

// How large a line's result will be: its new size where the line writes it in decimal, as
// vornbek-make does, or its source's size where that is larger. words are the line's first, the
// program's name first.
export function resultSize(words, source) {
  const newSize = words[4] || '';
  return Math.max(source.size, /^\d{1,15}$/.test(newSize) ? Number(newSize) : 0);
}
