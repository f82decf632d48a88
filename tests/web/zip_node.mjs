// Answers questions about the page's ZIP writer (web/page/zip.js) and CRC-32 (web/page/crc32.js) in
// node, for zip_test.py: a JSON list of questions on standard input, a JSON list of answers out.
//   {"layout": [{name, size, crc}, ...], "when": [year, month, day, hour, minute, second]}
//       → {"heads": [hex, ...], "tail": hex, "size": n}
//   {"names": [[part, ...] or null, ...]}  → {"names": [...]} or {"index": i, "why": text}
//   {"crc": base64, "slices": false}       → {"crc": n}, the bytes read as a Blob (slices: as one
//                                             whose stream is no byte stream, read in slices)
import { readFileSync } from 'node:fs';

// A module of the page, imported from its text: the page's modules are ES modules in files named .js,
// which node would read as CommonJS.
const load = (name) => import(`data:text/javascript;base64,${readFileSync(
  new URL(`../../web/page/${name}`, import.meta.url)).toString('base64')}`);
const { zipNames, zipLayout } = await load('zip.js');
const { makeCrcReader } = await load('crc32.js');

const crcOf = makeCrcReader();  // one for all the questions, as for all of a set's results
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const answers = [];
for (const question of JSON.parse(readFileSync(0, 'utf8'))) {
  if (question.layout !== undefined) {
    const [year, month, day, hour, minute, second] = question.when;
    const { heads, tail, size } = zipLayout(question.layout, new Date(year, month - 1, day, hour, minute, second));
    answers.push({ heads: heads.map(hex), tail: hex(tail), size });
  } else if (question.names !== undefined) {
    answers.push(zipNames(question.names));
  } else {
    const blob = new Blob([Buffer.from(question.crc, 'base64')]);
    const read = question.slices ? { size: blob.size, slice: (...range) => blob.slice(...range),
      stream: () => ({ getReader: () => { throw new TypeError('not a byte stream'); } }) } : blob;
    answers.push({ crc: await crcOf(read, () => {}, () => false) });
  }
}
process.stdout.write(JSON.stringify(answers));
