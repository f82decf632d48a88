// The outcome of a run, in words: the verdict first, one sentence made from the tool's message and its
// reason, naming the file the user picked, with notes for the mistakes a person makes most.
import { $, state, builtIn } from './state.js';
import { printedLines } from './runs.js';
import { digestOf, shownArgument } from './line.js';
import { showFacts, mayBePatched, resultWent } from './apply.js';
import { lastPart } from './set-lines.js';
import { knowMd5 } from './picked-md5.js';

export const kCount = new Intl.NumberFormat('en');
// A count of bytes as a person reads it ("52,428,800 bytes"); count is a number or decimal text.
export const byteCount = (count) => `${kCount.format(BigInt(count))} ${BigInt(count) === 1n ? 'byte' : 'bytes'}`;
// A digest inside a sentence: its first eight digits tell it apart; the facts show it whole.
const shortDigest = (digest) => `${digest.slice(0, 8)}…`;
// A large count of bytes in the unit a person thinks in ("1.0 GiB"), with the exact count after it.
export function roundedSize(count) {
  const units = [['GiB', 2 ** 30], ['MiB', 2 ** 20], ['KiB', 2 ** 10]];
  const [unit, scale] = units.find(([, size]) => count >= size) || ['', 0];
  return scale === 0 ? byteCount(count) : `${(count / scale).toFixed(1)} ${unit} (${byteCount(count)})`;
}

// The tool's notes on a run that succeeded but probably not as meant, by their codes (see Reason in
// src/run/Messages.h), each with the sentence the page says for it from the note's fields; a note the
// page does not know is said as it is.
const kNotes = {
  'same-as-source': () => "The line's codes change nothing and its new size adds nothing.",
  'code-ignored': (code) => `${code} is not a patch code, so it was ignored: a code is 8 hex digits (10 to 16 for ` +
    'an offset of 4 GiB or more), a colon, then hex pairs.',
  'code-skipped': (code, size) => `${code} was skipped: it does not fit in the new file of ${byteCount(size)}.`,
  'data-odd': (code) => `${code} has an odd number of digits: its last digit was left out.`,
  'data-cut': (code, rest) => `In ${code}, ${rest} is not a hex pair: it and what follows were left out.`,
  'destination-is-code': (name) => `The result is named ${name}, which has the form of a patch code: was the new ` +
    'size left out?',
  'newsize-not-number': (newSize, read) => `The new size, ${newSize}, is not a number: it was read as ` +
    `${kCount.format(BigInt(read))}.`,
};

// The code of a reason line (see printedLines), or null where the core gave none.
const codeOf = (line) => (line.reason === null ? null : line.reason.code);
// The fields of a reason line where its code is code, or null.
const fieldsOf = (line, code) => (codeOf(line) === code ? line.reason.fields : null);

// The sentence for one of the tool's notes (a line on standard error, see printedLines).
export function noteSaid(line) {
  const said = kNotes[codeOf(line)];
  if (said !== undefined) return said(...line.reason.fields);
  const { text } = line;
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}${/[.!?]$/.test(text) ? '' : '.'}`;
}

// The md5= argument that the tool refused, from its reason and the line's result (the core's reading
// of the line, see readLine): { argument, twice }, argument as the page shows it, or null where the
// reason is another. The argument is the line's own word: the reason may name it in part or not at all.
function resultDigestFault(reason, result) {
  const twice = codeOf(reason) === 'result-twice';
  if (!twice && codeOf(reason) !== 'result-damaged') return null;
  return { argument: result.argument === undefined ? '' : shownArgument(result), twice };
}

// Sets element's text with each MD5 digest in it (32 hex digits on their own) in a span that never
// breaks (see .digest): split over two lines, a digest reads as two.
export function showText(element, text) {
  element.replaceChildren(...text.split(/\b([0-9a-f]{32})\b/i).map((part, i) => {
    if (i % 2 === 0) return part;
    const digest = document.createElement('span');
    digest.className = 'digest';
    digest.textContent = part;
    return digest;
  }));
}

// The MD5 digest of no bytes, which the empty source has.
const kEmptyMd5 = 'd41d8cd98f00b204e9800998ecf8427e';

// The tool's messages that end a run, the last of which is its outcome.
const kOutcomes = ['Invalid arguments', 'Different file size', 'Different file hash', 'File error', 'Memory error',
  'Patched successfully'];

// The word of a run the person stopped: not done, but no failure, and shown as neither.
export const kCancelled = 'Cancelled:';

// Shows the verdict: ok is true (done), false (not done) or null (nothing to say: idle, or running).
// word is the state in one word or two, before the sentence (kCancelled for a run cancelled, which
// has a look of its own). notes, each a sentence, go under it: done, but not quite as the line
// probably meant.
export function showVerdict(ok, text, word = ok ? 'Done:' : 'Not done:', notes = []) {
  const verdict = $('verdict');
  if (ok === null) delete verdict.dataset.ok;
  else verdict.dataset.ok = String(ok);
  if (ok !== null && notes.length > 0) verdict.dataset.notes = 'true';
  else delete verdict.dataset.notes;
  const cancelled = ok === false && word === kCancelled;
  if (cancelled) verdict.dataset.cancelled = 'true';
  else delete verdict.dataset.cancelled;
  $('verdict-mark').textContent = ok === null || cancelled ? '' : notes.length > 0 ? '⚠' : ok ? '✓' : '✗';
  $('verdict-word').textContent = ok === null ? '' : word;
  showText($('verdict-text'), ok === null ? '' : text);
  $('verdict-notes').replaceChildren(...(ok === null ? [] : notes).map((text) => {
    const item = document.createElement('li');
    showText(item, text);
    return item;
  }));
  $('verdict-notes').hidden = ok === null || notes.length === 0;
  // On a small screen the verdict may be below the fold: it is what the person waits for, with the
  // download under it.
  if (ok !== null) $('run-area').scrollIntoView({ block: 'nearest' });
}

// The label of the new file's digest among the facts.
export const kMadeLabel = "New file's MD5";

// The verdict and the facts after a run, from the tool's lines: its outcome and its reason. empty is
// the line's source where it is the empty source (see readLine), else null; made is the new file's
// digest that the line gives (its md5= argument), else null, and madeResult what the core read of
// that argument (readLine's result).
export function tellOutcome(source, words, saved, name, empty = null, made = null, madeResult = { found: 'none' }) {
  const lines = printedLines();
  const printed = lines.filter((line) => line.stream === 'out').map((line) => line.text);
  const reasons = lines.filter((line) => line.stream === 'err');
  const outcome = printed.filter((text) => kOutcomes.includes(text)).pop();
  const compared = printed.includes('Compared successfully');
  const reason = reasons.length > 0 ? reasons[reasons.length - 1] : { text: '', reason: null };
  const because = reason.text ? ` (${reason.text})` : '';
  const expected = words.length > 3 ? digestOf(words[3]) : null;
  const picked = empty !== null ? empty : source.name;
  // What the file is measured against: the line, or on a page made for one patch, that patch.
  const says = builtIn !== null ? 'the patch needs' : 'the line says';
  const checked = (ok, text) => ({ label: 'Size', text, ok });
  const md5 = (ok, text) => ({ label: 'MD5', text, ok });
  // The new file's digest: what the line or the patch says it is, and the row that shows it (none
  // without one); not checked unless the outcome says otherwise.
  const maker = builtIn !== null ? 'the patch' : 'the line';
  const madeFact = (ok, text) => (made === null ? null : { label: kMadeLabel, text, ok });
  showFacts({ made: madeFact(undefined, 'not checked') });
  const differs = outcome === 'Different file hash' ? fieldsOf(reason, 'result-differs') : null;
  if (outcome === 'Patched successfully' && saved !== null) {
    showFacts({ size: checked(true, `${byteCount(source.size)}, as ${says}`),
      md5: md5(true, `${expected}, as ${says}`), made: madeFact(true, `${made}, as ${maker} says`) });
    if (empty === null) knowMd5(source, expected);
    state.result.unchanged = reasons.some((line) => codeOf(line) === 'same-as-source');
    state.result.notes = reasons.map(noteSaid);
    resultWent(`offered for download below`);
    return;
  }
  if (differs !== null) {
    // The source is the one the line is for; the file its codes make is not the one it was made for.
    const [, would, given] = differs;
    if (empty === null) knowMd5(source, expected);
    showFacts({ size: checked(true, `${byteCount(source.size)}, as ${says}`), md5: md5(true, `${expected}, as ${says}`),
      made: { label: kMadeLabel, text: `${would}; ${maker} says ${given}`, ok: false } });
    showVerdict(false, `${empty !== null ? `${maker.charAt(0).toUpperCase()}${maker.slice(1)} makes ${name} from the ` +
      `empty source ${empty}, but its codes` : `The file you picked, ${picked}, is the file the patch is for, but ` +
      `${maker}'s codes`} do not make the file ${maker} was made for: ${name} would have the MD5 ${would}, not ` +
      `${given} as ${builtIn !== null ? 'the patch says' : 'its md5= says'}. A code or that digest was probably ` +
      'changed or lost on the way; nothing was written.');
    return;
  }
  if (empty !== null && (outcome === 'Different file size' || outcome === 'Different file hash')) {
    const sizeWrong = outcome === 'Different file size';
    const sizes = fieldsOf(reason, 'size-differs');
    const said = sizes ? byteCount(sizes[2]) : 'bytes';
    showFacts({ size: sizeWrong ? checked(false, `${byteCount(0)}; ${says} ${said}`)
      : checked(true, `${byteCount(0)}, as ${says}`),
      md5: sizeWrong ? md5(undefined, 'not checked: the size is wrong')
        : md5(false, `${kEmptyMd5}; ${says} ${expected}`),
      made: madeFact(undefined, `not checked: the ${sizeWrong ? 'size' : 'MD5'} is wrong`) });
    showVerdict(false, `The line makes ${name} from the empty source ${empty}, which has no bytes and the MD5 ` +
      `${kEmptyMd5}, but it says its source has ${sizeWrong ? said : `the MD5 ${expected}`}: it is not a line ` +
      'that makes a new file from nothing. Nothing was written.');
    return;
  }
  if (outcome === 'Different file size') {
    const sizes = fieldsOf(reason, 'size-differs');
    const wanted = sizes ? sizes[2] : null;
    showFacts({ size: checked(false, wanted ? `${byteCount(source.size)}; ${says} ${byteCount(wanted)}`
      : `${byteCount(source.size)}, not what ${says}`),
    md5: md5(undefined, 'not checked: the size is wrong'),
    made: madeFact(undefined, 'not checked: the size is wrong') });
    showVerdict(false, 'This is not the file the patch is for: it should be ' +
      `${wanted ? byteCount(wanted) : 'another size'}${expected ? ` with MD5 ${shortDigest(expected)}` : ''}; ` +
      `the file you picked, ${picked}, is ${byteCount(source.size)}` +
      `${mayBePatched(source.size, words, builtIn !== null ? builtIn.modified : 'the patched file')}.`);
    return;
  }
  if (outcome === 'Different file hash') {
    const digests = fieldsOf(reason, 'hash-differs');
    const found = digests ? digests[1] : null;
    const wanted = digests ? digests[2] : expected;
    knowMd5(source, found);
    showFacts({ size: checked(true, `${byteCount(source.size)}, as ${says}`),
      md5: md5(false, found ? `${found}; ${says} ${wanted}` : `${says} ${wanted}`),
      made: madeFact(undefined, 'not checked: the MD5 is wrong') });
    showVerdict(false, `This is not the file the patch is for: the file you picked, ${picked}, has the right ` +
      `size, ${byteCount(source.size)}, but ${found ? `its MD5 is ${found}, not` : 'not the MD5'} ` +
      `${wanted ? `${wanted}, as ${says}` : `${says}`}: another version of it, or one already patched.`);
    return;
  }
  if (outcome === 'Invalid arguments') {
    showFacts({ size: null, md5: null, made: null });
    const fault = resultDigestFault(reason, madeResult);
    if (fault !== null) {
      showVerdict(false, fault.twice
        ? `The line gives the new file's MD5 digest twice, ${fault.argument} the second time: a line gives it once. ` +
          `${picked} was not read.`
        : `The line's md5= argument, ${fault.argument}, is not the new file's MD5 digest: it must be md5= and exactly 32 hex ` +
          `digits, so it was probably cut short or changed on the way. ${picked} was not read.`);
      return;
    }
    const count = fieldsOf(reason, 'too-few-arguments');
    showVerdict(false, count
      ? `The line is not whole: vornbek needs a source, size, hash, newsize and destination, and the line ` +
        `gives ${count[0]} of them; ${picked} was not read.`
      : `The line's hash, ${words[3]}, is not an MD5 digest: it must be 32 hex digits, with 64: before them ` +
        `only where a size needs more than 32 bits; ${picked} was not read.`);
    return;
  }
  const sizeRight = checked(true, `${byteCount(source.size)}, as ${says}`);
  if (outcome === 'File error' && compared) {
    // Past the proof: a new file whose digest differed would have been refused, not written, and one
    // that could not be made long enough failed before its digest was whole. The row says only what the
    // line gives.
    showFacts({ size: sizeRight, md5: md5(true, `${expected}, as ${says}`),
      made: madeFact(undefined, `${maker} says ${made}`) });
    showVerdict(false, `${picked} is the file the patch is for, but the patched file ${name} could not be ` +
      `written${because}; nothing was kept.`);
    return;
  }
  if (outcome === 'File error') {
    showFacts({ size: sizeRight, md5: md5(undefined, 'not checked: the file could not be read to its end'),
      made: madeFact(undefined, 'not checked: the file could not be read to its end') });
    showVerdict(false, `The file you picked, ${picked}, could not be read to its end${because}; nothing was ` +
      'written.');
    return;
  }
  if (outcome === 'Memory error') {
    showFacts({ size: sizeRight, md5: compared ? md5(true, `${expected}, as ${says}`) : md5(undefined, 'not checked') });
    showVerdict(false, `The page ran out of memory${because}; nothing was written. Closing other tabs may help, ` +
      'or run vornbek itself.');
    return;
  }
  if (words.length === 2 && (words[1] === '--help' || words[1] === '--version')) {
    $('printed').open = true;
    showVerdict(false, `The line asks vornbek for its ${words[1] === '--help' ? 'help' : 'version'}, shown below; ` +
      'nothing was patched.', 'Nothing to patch:');
    return;
  }
  showVerdict(false, `The run ended without an outcome${because}; nothing was kept. What the tool printed is below.`);
}

// Why a line of a set gave no result, in words, from the tool's lines and reasons (lines on standard
// error, see printedLines). A damaged md5= never gets here: the set is refused for it before a byte is
// read (see readSet).
export function lineFailure(line, out, reasons) {
  const outcome = out.filter((text) => kOutcomes.includes(text)).pop();
  const reason = reasons.length > 0 ? reasons[reasons.length - 1] : { text: '', reason: null };
  const file = line.file.name === lastPart(line.source) ? line.source : `${line.source} (${line.file.name})`;
  if (outcome === 'Different file size') {
    const sizes = fieldsOf(reason, 'size-differs');
    return `${file} is not the file the line is for: it is ${byteCount(line.file.size)}` +
      `${sizes ? `, and the line says ${byteCount(sizes[2])}` : ', not the size the line says'}`;
  }
  const differs = outcome === 'Different file hash' ? fieldsOf(reason, 'result-differs') : null;
  if (differs !== null) {
    return `${line.empty ? `it makes ${line.destination} from the empty source ${line.source}, but its codes`
      : `${file} is the file the line is for, but the line's codes`} do not make the file the line was made for: ` +
      `${line.destination} would have the MD5 ${differs[1]}, not ${differs[2]} as its md5= says (a code or that ` +
      'digest was probably changed or lost on the way)';
  }
  if (outcome === 'Different file hash') {
    const digests = fieldsOf(reason, 'hash-differs');
    return `${file} is not the file the line is for: it has the right size, but ` +
      `${digests ? `its MD5 is ${digests[1]}, not ${digests[2]}` : 'not the MD5 the line says'}`;
  }
  if (outcome === 'Invalid arguments') {
    return `its arguments are not valid (${reason.text || 'see what the tool printed'})`;
  }
  return `${outcome ? `${outcome.toLowerCase()}` : 'it ended without an outcome'}` +
    `${reason.text ? ` (${reason.text})` : ''}`;
}
